// Live view end to end with the Nikon driver: the simulated Nikon on the
// umockdev testbed, the real USB transport, the driver's own event poll and
// the pipeline's threads. Published frames are read back for the areas the
// camera reported (per group of models), the remaining time, the base
// overlays and ghost that only an unzoomed view gets, clicks and keys that
// move the AF area (and what the camera received for them), and frames with
// lying information blocks that never stop the pipeline. Runs under
// umockdev-wrapper.

#include "camerarun.h"
#include "liveviewrun.h"
#include "logcounter.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simptpipserver.h"

#include <QDir>
#include <QImage>
#include <QPointer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>

using namespace lqsim;

Q_DECLARE_METATYPE(SimLiveView::Malformed)

namespace {

constexpr int Width = 640;
constexpr int Height = 424;
constexpr int Gray = 90;

// Camera coordinates of the simulated sensor (6000 x 4000) on the picture.
int toX(double cx) { return int(cx * Width / 6000.0 + 0.5); }
int toY(double cy) { return int(cy * Height / 4000.0 + 0.5); }

// On the gray picture, what the overlay added at a pixel (RGB).
bool greenAt(const cv::Mat& rgb, int x, int y)
{
    const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
    return p[1] > p[0] + 50 && p[1] > p[2] + 50;
}

bool yellowAt(const cv::Mat& rgb, int x, int y)
{
    const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
    return p[0] > p[2] + 50 && p[1] > p[2] + 50;
}

bool plainAt(const cv::Mat& rgb, int x, int y)
{
    const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
    return qAbs(p[0] - p[1]) < 12 && qAbs(p[1] - p[2]) < 12;
}

QString opsText(const QVector<SimOpRecord>& log, const QSet<quint16>& codes)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (!codes.contains(r.code))
            continue;
        QStringList p;
        for (quint32 v : r.params)
            p << QString::number(v);
        out << QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
    }
    return out.join(QLatin1Char(' '));
}

// Operations other than the live-view picture request (the event poll).
int otherOperations(const QVector<SimOpRecord>& log)
{
    return int(std::count_if(log.begin(), log.end(), [](const SimOpRecord& r) { return r.code != 0x9203; }));
}

} // namespace

class TestNikonLvPipeline : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;

    static void prepareFrames(SimCamera* camera)
    {
        camera->liveView().setSize(Width, Height);
        camera->liveView().setFixture(SimLiveView::Fixture::Gray, Gray);
    }

    bool openCamera(const SimPersonality& personality)
    {
        if (!m_fx.plug(personality))
            return false;
        prepareFrames(m_fx.camera());
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        return transport && runWithLiveView(transport);
    }

    // The real PTP/IP transport against the simulated camera's PTP/IP
    // front-end on loopback, with live view running.
    bool openCameraOverPtpIp(SimPtpIpServer& server)
    {
        if (!server.start(0, QHostAddress::LocalHost))
            return false;
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), server.port());
        transport->setUsbIds(0x04B0, 0x0430);
        return lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                      QStringLiteral("the PTP/IP transport"))
               && runWithLiveView(transport);
    }

    // Runs the driver over this transport and starts live view and its
    // fetch, as the camera screen does.
    bool runWithLiveView(DslrCommunicatorBase* transport)
    {
        m_device = new PtpDeviceNikon(transport);
        if (!m_fx.start(m_device) || !m_fx.run().initialised())
            return false;
        m_device->deviceSettings()->setShowLvOsd(true);
        return lqtest::startLiveView(m_device);
    }

    // A frame whose job started after this call; empty (with a failure)
    // when none came.
    cv::Mat frameProcessedAfterNow() { return lqtest::frameProcessedAfterNow(m_device); }

    // A frame the camera made after the AF area moved to (x, y).
    cv::Mat frameWithAfAt(int x, int y)
    {
        lqtest::waitFor(
            [&] {
                const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
                return operationCount(log, 0x9205, {quint32(x), quint32(y)}) > 0;
            },
            lqtest::scaled(10000), QStringLiteral("the AF area moved to %1, %2").arg(x).arg(y));
        // Up to three frames fetched before the move may still wait in the
        // pipeline's queue (oldest first); the fourth processed from now on
        // was fetched after it. A transport that keeps up with the fetch
        // timer keeps that queue full.
        for (int i = 0; i < 3; ++i)
            frameProcessedAfterNow();
        return frameProcessedAfterNow();
    }

    void saveScreenshot(const QString& name, const cv::Mat& rgb)
    {
        if (!rgb.empty())
            QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888)
                .save(lqtest::screenshotPath(QStringLiteral("nikonlv-%1.png").arg(name)));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }

    void init()
    {
        QVERIFY(m_fx.init());
        DslrSettings::instance()->setLiveViewAFAfterFocus(false);
    }

    void cleanup()
    {
        QVERIFY(m_fx.cleanup());
        QCOMPARE(LvData::aliveCount(), 0);
    }

    // The AF area (600 x 400 at the centre) and the detection area
    // (300 x 300 around it) where the camera has them, per group of models.
    void areasPerModelGroup_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<bool>("detection");
        QTest::addColumn<bool>("levelBars");
        QTest::newRow("0x0430, movie live view") << 0x0430 << true << true << true;
        QTest::newRow("0x0430, photo live view") << 0x0430 << false << true << false;
        QTest::newRow("0x0428") << 0x0428 << true << true << false;
        QTest::newRow("0x0426") << 0x0426 << true << false << false;
        QTest::newRow("0x0421") << 0x0421 << true << true << false;
        QTest::newRow("0x0420") << 0x0420 << true << false << false;
    }
    void areasPerModelGroup()
    {
        QFETCH(int, product);
        QFETCH(bool, movie);
        QFETCH(bool, detection);
        QFETCH(bool, levelBars);
        SimPersonality p = SimPersonality::nikon(quint16(product));
        p.setProperty(SimProperty::enumeration(0xD1A6, Dt::UInt8, movie ? 1u : 0u, {0u, 1u}));
        QVERIFY(openCamera(p));
        const cv::Mat frame = frameProcessedAfterNow();
        QCOMPARE(frame.cols, Width);
        QCOMPARE(frame.rows, Height);
        const int midY = toY(2000);
        QVERIFY2(greenAt(frame, toX(2700), midY), "AF area's left side");
        QVERIFY2(greenAt(frame, toX(3300), midY), "AF area's right side");
        QCOMPARE(yellowAt(frame, toX(2850), midY), detection);
        QVERIFY(plainAt(frame, toX(3000), midY));
        QCOMPARE(greenAt(frame, 40, Height - 30), levelBars);
        QCOMPARE(m_device->lvRemain(), qulonglong(1800));
        saveScreenshot(QStringLiteral("%1%2").arg(product, 4, 16, QLatin1Char('0')).arg(movie ? "-movie" : ""), frame);
    }

    // The same pipeline over the camera's Wi-Fi: the real PTP/IP transport
    // against the simulated Nikon's PTP/IP front-end on loopback. Frames
    // come through the transport's one command connection with the event
    // poll between them.
    void liveViewOverPtpIp()
    {
        SimCamera camera(SimPersonality::nikon(0x0430));
        prepareFrames(&camera);
        SimPtpIpServer server(&camera);
        QVERIFY(openCameraOverPtpIp(server));
        const cv::Mat frame = frameProcessedAfterNow();
        QCOMPARE(frame.cols, Width);
        QCOMPARE(frame.rows, Height);
        QVERIFY2(greenAt(frame, toX(2700), toY(2000)), "AF area's left side");
        QVERIFY(plainAt(frame, toX(3000), toY(2000)));
        QVERIFY(camera.operationCount(0x9203) > 0);
        QVERIFY(m_fx.run().stop());
        server.stop();
    }

    // Over the camera's Wi-Fi, frames whose 159 bytes claim 14,000 x 14,000
    // pixels are dropped before anything is decoded, with one log line for
    // the whole run of them; the camera's other operations go on between them
    // and live view shows the next good frame.
    void overclaimingFramesDroppedWithOneLine()
    {
        SimCamera camera(SimPersonality::nikon(0x0430));
        prepareFrames(&camera);
        SimPtpIpServer server(&camera);
        QVERIFY(openCameraOverPtpIp(server));
        QVERIFY(!frameProcessedAfterNow().empty());

        lqtest::LogCounter lines(QStringLiteral("live-view frames dropped"));
        const qint64 emptyBefore = m_device->lvStats().droppedEmpty;
        const int others = otherOperations(camera.operationLog());
        const int served = camera.liveView().framesServed();
        constexpr int Bad = 30;
        camera.liveView().setMalformed(SimLiveView::Malformed::Overclaiming, Bad);
        QVERIFY(lqtest::waitFor([&] { return camera.liveView().framesServed() > served + Bad; },
                                lqtest::scaled(20000), QStringLiteral("the overclaiming frames served")));
        const cv::Mat after = frameProcessedAfterNow();
        QCOMPARE(after.cols, Width);
        QVERIFY(m_device->lvStats().droppedEmpty > emptyBefore);
        QCOMPARE(lines.count(), 1);
        QVERIFY(otherOperations(camera.operationLog()) > others);
        QVERIFY(m_fx.run().stop());
        server.stop();
    }

    void modelOutsideTheTableShowsNothing()
    {
        QVERIFY(openCamera(SimPersonality::nikon(0x0410)));
        QVERIFY(lqtest::waitFor([this] { return m_device->lvStats().droppedEmpty >= 3; }, lqtest::scaled(10000),
                                QStringLiteral("frames dropped undecoded")));
        QCOMPARE(m_device->lvStats().published, qint64(0));
        QVERIFY(m_device->lvFrame().empty());
    }

    void zoomedViewHasNoBaseOverlaysAndNoGhost()
    {
        QVERIFY(openCamera(SimPersonality::nikon(0x0430)));
        // A red ghost picture and the thirds grid.
        const QString ghostPath = QDir(m_fx.saveFolder()).filePath(QStringLiteral("ghost.png"));
        QVERIFY(cv::imwrite(ghostPath.toLocal8Bit().constData(), cv::Mat(Height, Width, CV_8UC3, cv::Scalar(0, 0, 255))));
        m_device->enableLvGhostFile(ghostPath);
        QVERIFY(lqtest::waitFor([this] { return m_device->isLvGhostEnabled(); }, lqtest::scaled(10000),
                                QStringLiteral("the ghost picture")));
        m_device->deviceSettings()->setLvGridDisplayMode(1);
        // A row nothing else is drawn on; the grid line is greener than the
        // picture beside it.
        const int gridX = Width / 3;
        const int rowY = 300;
        auto gridShows = [&](const cv::Mat& rgb) {
            return rgb.at<cv::Vec3b>(rowY, gridX)[1] > rgb.at<cv::Vec3b>(rowY, gridX + 10)[1] + 30;
        };
        const cv::Mat whole = frameProcessedAfterNow();
        QVERIFY2(gridShows(whole), "grid line on the whole view");
        QVERIFY2(whole.at<cv::Vec3b>(Height - 5, Width - 5)[0] > whole.at<cv::Vec3b>(Height - 5, Width - 5)[2] + 40,
                 "ghost on the whole view");

        // Zoom 2 of 8: the camera shows 3000 x 2000 around the AF area.
        m_device->changeLvZoomRatio(0, 2);
        QVERIFY(lqtest::waitFor([this] { return m_fx.camera()->propertyValue(0xD1A3).toInt() == 2; }, lqtest::scaled(10000),
                                QStringLiteral("zoom 2")));
        // Frames fetched before the camera zoomed may still wait in the
        // queue, however many are drawn after now on a slow machine; the
        // first frame of the zoomed picture shows the 600 x 400 AF area twice
        // as large, and that frame is the one looked at.
        const int zoomedAfX = int(Width / 2.0 - 64 + 0.5);
        cv::Mat zoomed;
        QVERIFY(lqtest::waitFor(
            [&] {
                zoomed = frameProcessedAfterNow();
                return !zoomed.empty() && greenAt(zoomed, zoomedAfX, Height / 2);
            },
            lqtest::scaled(20000), QStringLiteral("a frame of the zoomed picture")));
        QVERIFY2(!gridShows(zoomed) && plainAt(zoomed, gridX, rowY), "no grid when zoomed");
        QVERIFY2(plainAt(zoomed, Width - 5, Height - 5), "no ghost when zoomed");
        saveScreenshot(QStringLiteral("zoomed"), zoomed);
    }

    // Clicks on the 640 x 424 picture shown in an item, with the flip mode
    // and AF after the move; the point the camera receives and where the
    // next frames show the AF area (the same place on the screen).
    void clicksMoveTheAfArea_data()
    {
        QTest::addColumn<double>("itemWidth");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("flip");
        QTest::addColumn<bool>("afAfterMove");
        QTest::addColumn<int>("fx");
        QTest::addColumn<int>("fy");
        QTest::addColumn<int>("boxSideX");
        QTest::newRow("plain, AF after the move") << 640.0 << 160 << 0 << true << 1500 << 1000 << 128;
        QTest::newRow("horizontal flip") << 640.0 << 160 << 2 << false << 4500 << 1000 << 128;
        QTest::newRow("vertical flip") << 640.0 << 160 << 1 << false << 1500 << 3000 << 128;
        QTest::newRow("in the left margin of a wide item") << 1040.0 << 100 << 0 << false << 0 << 1000 << 64;
    }
    void clicksMoveTheAfArea()
    {
        QFETCH(double, itemWidth);
        QFETCH(int, x);
        QFETCH(int, flip);
        QFETCH(bool, afAfterMove);
        QFETCH(int, fx);
        QFETCH(int, fy);
        QFETCH(int, boxSideX);
        DslrSettings::instance()->setLiveViewAFAfterFocus(afAfterMove);
        QVERIFY(openCamera(SimPersonality::nikon(0x0430)));
        m_device->deviceSettings()->setLvFlipMode(flip);
        frameProcessedAfterNow();
        m_fx.camera()->clearLog();
        m_device->setLvMouseClick(itemWidth, Height, x, Height / 4);
        const cv::Mat frame = frameWithAfAt(fx, fy);
        QString expected = QStringLiteral("9206() 9205(%1,%2)").arg(fx).arg(fy);
        if (afAfterMove)
            expected += QStringLiteral(" 90c1()");
        QCOMPARE(opsText(m_fx.camera()->operationLog(), {0x9205, 0x9206, 0x90C1}), expected);
        QVERIFY2(greenAt(frame, boxSideX, Height / 4), "AF area where the click was");
        if (flip == 2)
            saveScreenshot(QStringLiteral("click-flipped"), frame);
    }

    void keyMovesTheAfArea()
    {
        QVERIFY(openCamera(SimPersonality::nikon(0x0430)));
        m_device->deviceSettings()->setLvFlipMode(2);
        frameProcessedAfterNow();
        m_fx.camera()->clearLog();
        // Right on a mirrored picture moves the camera's AF area left.
        m_device->setLvFocusRectKey(0x01000014);
        frameWithAfAt(2950, 2000);
        QCOMPARE(opsText(m_fx.camera()->operationLog(), {0x9205, 0x9206}), QStringLiteral("9206() 9205(2950,2000)"));
    }

    void lyingBlocksLeaveThePipelineRunning()
    {
        QVERIFY(openCamera(SimPersonality::nikon(0x0421)));
        frameProcessedAfterNow();
        using M = SimLiveView::Malformed;
        for (M kind : {M::ZeroShownWidth, M::ZeroShownHeight, M::DetectionCount255, M::ShortBlock, M::ShortPayload,
                       M::GarbageJpeg, M::HalfJpeg, M::Tiny}) {
            const int served = m_fx.camera()->liveView().framesServed();
            m_fx.camera()->liveView().setMalformed(kind, 3);
            // A click while the block may lie: never a division by zero.
            m_device->setLvMouseClick(Width, Height, Width / 2, Height / 2);
            QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->liveView().framesServed() > served + 3; },
                                    lqtest::scaled(10000), QStringLiteral("the lying frames served")));
            const cv::Mat next = frameProcessedAfterNow();
            QVERIFY2(!next.empty(), qPrintable(QStringLiteral("kind %1").arg(int(kind))));
        }
        const LvPipelineStats stats = m_device->lvStats();
        QCOMPARE(stats.droppedFailed, qint64(0));
        QVERIFY(stats.droppedEmpty >= 1);
        QVERIFY(m_device->isLiveviewStarted());
        // No click went to the camera with a point outside its image.
        for (const SimOpRecord& r : m_fx.camera()->operationLog()) {
            if (r.code == 0x9205)
                QVERIFY(r.params.value(0) <= 6000 && r.params.value(1) <= 4000);
        }
    }
};

LQ_TEST_MAIN_CORE(TestNikonLvPipeline)
#include "tst_nikonlvpipeline.moc"
