// Live view end to end with the Canon driver: the simulated Canon on the
// umockdev testbed, the real USB transport, the driver's event poll and the
// pipeline's threads. The output writes of each product and the start the
// camera reports, the published picture against the camera's (JPEG and raw,
// size and mean colour), clicks and keys that reach the camera as
// focus-frame moves, the focus result that ends the autofocus, zoom steps
// and quick zoom, movie live view on and off, and hostile frames that never
// stop the pipeline. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "liveviewrun.h"
#include "logcounter.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrpropertybase.h"
#include "device/lvdata.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simcanonliveview.h"
#include "simwire.h"

#include <QPointer>

#include <opencv2/core.hpp>

using namespace lqsim;

Q_DECLARE_METATYPE(CanonLvFault)

namespace {

constexpr int kLeft = 0x01000012;

QString opsText(const QVector<SimOpRecord>& log, const QSet<quint16>& codes)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (!codes.contains(r.code))
            continue;
        QStringList p;
        for (quint32 v : r.params)
            p << QString::number(v);
        if (r.code == 0x9110) {
            SimReader reader(r.dataOut);
            reader.u32();
            const quint32 code = reader.u32();
            p << QString::number(code, 16) << QString::number(reader.u32());
        }
        out << QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
    }
    return out.join(QLatin1Char(' '));
}

// The writes of 0x9110 as "code=value" texts, in order.
QStringList writes(const QVector<SimOpRecord>& log)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (r.code != 0x9110)
            continue;
        SimReader reader(r.dataOut);
        reader.u32();
        const quint32 code = reader.u32();
        out << QStringLiteral("%1=%2").arg(code, 4, 16).arg(reader.u32());
    }
    return out;
}

} // namespace

class TestCanonLvPipeline : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceCanon> m_device;

    bool openCamera(quint16 product = SimPersonality::CanonDefaultProduct)
    {
        if (!m_fx.plug(SimPersonality::canon(product)))
            return false;
        m_fx.camera()->liveView().setFixture(SimLiveView::Fixture::Gray, 90);
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        m_device = new PtpDeviceCanon(transport);
        return m_fx.start(m_device) && m_fx.run().initialised();
    }

    bool startLiveView() { return lqtest::startLiveView(m_device); }

    bool openWithLiveView(quint16 product = SimPersonality::CanonDefaultProduct)
    {
        return openCamera(product) && startLiveView();
    }

    // A frame whose job started after this call; empty when none came.
    cv::Mat frameProcessedAfterNow() { return lqtest::frameProcessedAfterNow(m_device); }

    bool waitForOp(quint16 code, const QVector<quint32>& params, const QString& what)
    {
        return lqtest::waitFor([&] { return operationCount(m_fx.camera()->operationLog(), code, params) > 0; },
                               lqtest::scaled(10000), what);
    }

    bool waitZoom(int value)
    {
        return lqtest::waitFor([&] { return m_device->lvZoomValue() == value; }, lqtest::scaled(10000),
                               QStringLiteral("zoom %1 reported by a frame").arg(value));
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

    // The output value the start writes depends on the product; a camera
    // that reports 1 waits for the computer, which answers with 2.
    void startWritesThenReport_data()
    {
        QTest::addColumn<quint16>("product");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default product") << SimPersonality::CanonDefaultProduct
                                         << QStringLiteral("d1b0=2 d1b3=0 d1c1=4");
        QTest::newRow("product 0cb2") << quint16(0x0CB2) << QStringLiteral("d1b0=1 d1b0=2 d1b3=0 d1c1=4");
        QTest::newRow("product 3299") << quint16(0x3299) << QStringLiteral("d1b0=8 d1b3=0 d1c1=4");
        QTest::newRow("product 3199") << quint16(0x3199) << QStringLiteral("d1b0=2 d1b3=0 d1c1=4");
    }
    void startWritesThenReport()
    {
        QFETCH(quint16, product);
        QFETCH(QString, expected);
        QVERIFY(openCamera(product));
        QVERIFY(!m_device->isLiveviewStarted());
        QVERIFY(startLiveView());
        // The camera reports the output during the first write's event poll.
        QVERIFY(lqtest::waitFor([&] { return writes(m_fx.camera()->operationLog()).contains(QStringLiteral("d1c1=4")); },
                                lqtest::scaled(10000), QStringLiteral("the last start write")));
        const QStringList w = writes(m_fx.camera()->operationLog());
        const int at = w.indexOf(expected.section(QLatin1Char(' '), 0, 0));
        QVERIFY2(at >= 0, qPrintable(w.join(QLatin1Char(' '))));
        QVERIFY2(w.mid(at, expected.count(QLatin1Char(' ')) + 1).join(QLatin1Char(' ')) == expected,
                 qPrintable(w.join(QLatin1Char(' '))));
        QVERIFY(!m_device->isLiveviewMovieMode());
    }

    // The first frames answer "not ready"; then the picture comes through
    // the pipeline as the camera made it.
    void publishedPicture_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QSize>("size");
        QTest::newRow("JPEG 1024 x 680") << false << QSize(1024, 680);
        QTest::newRow("raw UYVY 960 x 640") << true << QSize(960, 640);
    }
    void publishedPicture()
    {
        QFETCH(bool, raw);
        QFETCH(QSize, size);
        QVERIFY(openCamera());
        canonLiveViewSetRaw(*m_fx.camera(), raw, size.width(), size.height());
        m_device->deviceSettings()->setShowLvOsd(false);
        QVERIFY(startLiveView());
        const cv::Mat frame = frameProcessedAfterNow();
        QCOMPARE(QSize(frame.cols, frame.rows), size);
        QCOMPARE(frame.type(), CV_8UC3);
        QVERIFY(operationCount(m_fx.camera()->operationLog(), 0x9153, {0x00200000, 0, 0})
                > SimCanonLiveView::NotReadyFrames);
        const SimCanonLiveView state = canonLiveViewState(*m_fx.camera());
        const cv::Scalar mean = cv::mean(frame); // RGB
        for (int c = 0; c < 3; ++c)
            QVERIFY2(qAbs(mean[c] - state.meanBgr[2 - c]) < 4.0,
                     qPrintable(QStringLiteral("channel %1: %2 against the camera's %3")
                                    .arg(c)
                                    .arg(mean[c])
                                    .arg(state.meanBgr[2 - c])));
    }

    void clickAndKeyMoveTheFrame()
    {
        QVERIFY(openWithLiveView());
        QVERIFY(!frameProcessedAfterNow().empty());
        // 6000 x 4000 fills a 1500 x 1000 item: its centre is the sensor's.
        m_device->setLvMouseClick(1500, 1000, 750, 500);
        QVERIFY(waitForOp(0x9159, {3000, 2000}, QStringLiteral("0x9159 for the click")));
        // The camera reports the frame there; Left moves it 50 to the left.
        QVERIFY(lqtest::waitFor([&] { return canonLiveViewState(*m_fx.camera()).frameX == 3000; },
                                lqtest::scaled(5000), QStringLiteral("the frame moved")));
        frameProcessedAfterNow();
        frameProcessedAfterNow();
        m_device->setLvFocusRectKey(kLeft);
        QVERIFY(waitForOp(0x9159, {2950, 2000}, QStringLiteral("0x9159 for the key")));
        // Each move stops the autofocus first.
        const QString ops = opsText(m_fx.camera()->operationLog(), {0x9159, 0x9160});
        QVERIFY2(ops.contains(QStringLiteral("9160() 9159(3000,2000)")), qPrintable(ops));
    }

    // In a focus-frame mode the frame's centre goes where the click was.
    void clickInFocusFrameMode()
    {
        QVERIFY(openWithLiveView());
        canonTurnDial(*m_fx.camera(), 0xD1BA, 1);
        QVERIFY(lqtest::waitFor([&] { return m_device->dslrProperty(0xD1BA)
                                            && m_device->dslrProperty(0xD1BA)->currentValue().toUInt() == 1; },
                                lqtest::scaled(10000), QStringLiteral("focus-frame mode")));
        QVERIFY(!frameProcessedAfterNow().empty());
        m_device->setLvMouseClick(1500, 1000, 750, 500);
        QVERIFY(waitForOp(0x9159, {2500, 1600}, QStringLiteral("0x9159 less half the frame")));
    }

    // A frame with a focus result draws it and ends the autofocus.
    void focusResultEndsAutofocus()
    {
        QVERIFY(openWithLiveView());
        QVERIFY(!frameProcessedAfterNow().empty());
        const int stopsBefore = m_fx.camera()->operationCount(0x9160);
        m_device->performAf(true);
        QVERIFY(waitForOp(0x9154, {}, QStringLiteral("autofocus started")));
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9160) > stopsBefore; },
                                lqtest::scaled(10000), QStringLiteral("0x9160 after the focus result")));
        QVERIFY(lqtest::waitFor([&] { return !m_device->isPerformingAf(); }, lqtest::scaled(10000),
                                QStringLiteral("autofocus over")));
    }

    void zoomSteps()
    {
        QVERIFY(openWithLiveView());
        QVERIFY(waitZoom(1));
        // At 1, out sends nothing: the in that follows is the only 0x9158.
        const int atOne = m_fx.camera()->operationCount(0x9158);
        m_device->changeLvZoomRatio(0, -1);
        m_device->changeLvZoomRatio(0, 1);
        QVERIFY(waitForOp(0x9158, {5}, QStringLiteral("zoom in to 5")));
        QCOMPARE(m_fx.camera()->operationCount(0x9158), atOne + 1);
        QVERIFY(waitZoom(5));
        m_device->changeLvZoomRatio(0, 1);
        QVERIFY(waitForOp(0x9158, {10}, QStringLiteral("zoom in to 10")));
        QVERIFY(waitZoom(10));
        // At 10 the picture is the camera's centre crop of a quarter.
        const cv::Mat ten = frameProcessedAfterNow();
        QCOMPARE(QSize(ten.cols, ten.rows), QSize(1024 / 2 - 1024 / 4, 680 / 2 - 680 / 4));
        // At 10, in again sends nothing; out sends 5 (the two run in order).
        const int before = m_fx.camera()->operationCount(0x9158);
        m_device->changeLvZoomRatio(0, 1);
        m_device->changeLvZoomRatio(0, -1);
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9158) > before; },
                                lqtest::scaled(10000), QStringLiteral("zoom out")));
        QCOMPARE(m_fx.camera()->operationCount(0x9158), before + 1);
        QCOMPARE(operationCount(m_fx.camera()->operationLog(), 0x9158, {5}), 2);
        QVERIFY(waitZoom(5));

        // Quick zoom keeps 5 and then goes between 1 and 5.
        m_device->toggleQuickZoom();
        QVERIFY(lqtest::waitFor([&] { return m_device->deviceSettings()->isLvQuickZoomEnabled(); },
                                lqtest::scaled(5000), QStringLiteral("quick zoom on")));
        QCOMPARE(m_device->deviceSettings()->lvQuickZoomValue(), 5);
        m_device->changeQuickZoom();
        QVERIFY(waitForOp(0x9158, {1}, QStringLiteral("quick zoom to 1")));
        QVERIFY(waitZoom(1));
        const int fives = operationCount(m_fx.camera()->operationLog(), 0x9158, {5});
        m_device->changeQuickZoom();
        QVERIFY(lqtest::waitFor(
            [&] { return operationCount(m_fx.camera()->operationLog(), 0x9158, {5}) > fives; },
            lqtest::scaled(10000), QStringLiteral("quick zoom back to 5")));
    }

    void stopInMovieLiveView()
    {
        QVERIFY(openWithLiveView());
        m_device->changeMovieRecordingMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewMovieMode(); }, lqtest::scaled(10000),
                                QStringLiteral("movie live view")));
        m_device->changeLiveviewMode(false);
        QVERIFY(lqtest::waitFor([&] { return !m_device->isLiveviewStarted(); }, lqtest::scaled(10000),
                                QStringLiteral("live view off")));
        const QString ops = opsText(m_fx.camera()->operationLog(), {0x9133, 0x9134, 0x9110});
        QVERIFY2(ops.contains(QStringLiteral("9133()")), qPrintable(ops));
        QVERIFY2(ops.contains(QStringLiteral("9134() 9110(d1b0,0)")), qPrintable(ops));
    }

    // Movie live view on: the 0x3199 product also takes the output to 3
    // itself; the others switch it on the operation alone.
    void movieOnWritesPerProduct_data()
    {
        QTest::addColumn<quint16>("product");
        QTest::addColumn<bool>("writesMovieOutput");
        QTest::newRow("default product") << SimPersonality::CanonDefaultProduct << false;
        QTest::newRow("product 3199") << quint16(0x3199) << true;
        QTest::newRow("product 3299") << quint16(0x3299) << false;
    }
    void movieOnWritesPerProduct()
    {
        QFETCH(quint16, product);
        QFETCH(bool, writesMovieOutput);
        QVERIFY(openWithLiveView(product));
        m_device->changeMovieRecordingMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewMovieMode(); }, lqtest::scaled(10000),
                                QStringLiteral("movie live view")));
        // A zoom queued after it marks the end of the movie call on the
        // device thread: by its 0x9158 every write of that call is in.
        m_device->changeLvZoomRatio(1, 0);
        QVERIFY(waitForOp(0x9158, {1}, QStringLiteral("0x9158 after the movie call")));
        const QString ops = opsText(m_fx.camera()->operationLog(), {0x9133, 0x9110});
        QVERIFY2(ops.contains(QStringLiteral("9133()")), qPrintable(ops));
        QVERIFY2(ops.contains(QStringLiteral("9133() 9110(d1b0,3)")) == writesMovieOutput, qPrintable(ops));
        QCOMPARE(writes(m_fx.camera()->operationLog()).count(QStringLiteral("d1b0=3")), writesMovieOutput ? 1 : 0);
    }

    // Hostile frames drop, the pipeline goes on, and the next good frame is
    // published.
    void hostileFrames_data()
    {
        QTest::addColumn<CanonLvFault>("fault");
        QTest::addColumn<bool>("raw");
        QTest::newRow("first record of size 0") << CanonLvFault::FirstRecordSizeZero << false;
        QTest::newRow("record past the end") << CanonLvFault::RecordPastEnd << false;
        QTest::newRow("raw beyond its bytes") << CanonLvFault::RawBeyondBytes << true;
        QTest::newRow("short histogram") << CanonLvFault::ShortHistogram << false;
        QTest::newRow("AF count beyond the record") << CanonLvFault::AfCountBeyondRecord << false;
        QTest::newRow("JPEG that does not decode") << CanonLvFault::BadJpeg << false;
    }
    void hostileFrames()
    {
        QFETCH(CanonLvFault, fault);
        QFETCH(bool, raw);
        QVERIFY(openCamera());
        canonLiveViewSetRaw(*m_fx.camera(), raw, 320, 200);
        m_device->deviceSettings()->setShowLvOsd(true);
        m_device->deviceSettings()->setLvHistogramMode(1);
        QVERIFY(startLiveView());
        QVERIFY(!frameProcessedAfterNow().empty());
        canonLiveViewSetFault(*m_fx.camera(), fault, 5);
        QVERIFY(lqtest::waitFor([&] { return canonLiveViewState(*m_fx.camera()).faultFrames == 0; },
                                lqtest::scaled(10000), QStringLiteral("the hostile frames served")));
        const cv::Mat after = frameProcessedAfterNow();
        QVERIFY(!after.empty());
        QVERIFY(m_device->isLiveviewFetchEnabled());
    }
    // Pictures whose 159 bytes claim 14,000 x 14,000 pixels are dropped
    // before anything is decoded, with one log line for the whole run of
    // them; the camera's event poll goes on and the next good frame shows.
    void overclaimingPicturesDroppedWithOneLine()
    {
        QVERIFY(openWithLiveView());
        QVERIFY(!frameProcessedAfterNow().empty());
        lqtest::LogCounter lines(QStringLiteral("live-view frames dropped"));
        const qint64 emptyBefore = m_device->lvStats().droppedEmpty;
        const int polls = m_fx.camera()->operationCount(0x9116);
        const int served = m_fx.camera()->liveView().framesServed();
        constexpr int Bad = 30;
        m_fx.camera()->liveView().setMalformed(SimLiveView::Malformed::Overclaiming, Bad);
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->liveView().framesServed() > served + Bad; },
                                lqtest::scaled(20000), QStringLiteral("the overclaiming frames served")));
        QVERIFY(!frameProcessedAfterNow().empty());
        QVERIFY(m_device->lvStats().droppedEmpty > emptyBefore);
        QCOMPARE(lines.count(), 1);
        QVERIFY(m_fx.camera()->operationCount(0x9116) > polls);
    }
};

QTEST_MAIN(TestCanonLvPipeline)
#include "tst_canonlvpipeline.moc"
