// Live view end to end: the simulated Nikon camera on the umockdev testbed,
// the real USB transport and the stand-in live-view camera on their own
// threads, the pipeline's fetch and worker threads. Published frames are
// read back: the picture's block-coded number and brightness, the histogram
// panel's peak, a filter switched while running, malformed frames dropped,
// and an unplug in the middle of live view. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "liveviewrun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "device/lvfetchpacer.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "standinlvcamera.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QVector>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace lqsim;

Q_DECLARE_METATYPE(SimLiveView::Malformed)

namespace {

struct Published
{
    int number = -1;
    bool inverted = false;
    cv::Mat frame;
};

Published readPublished(const cv::Mat& rgb)
{
    Published p;
    if (rgb.empty() || rgb.type() != CV_8UC3)
        return p;
    p.number = SimLiveView::readNumber(rgb.data, rgb.cols, rgb.rows, int(rgb.step), &p.inverted);
    p.frame = rgb;
    return p;
}

int patchLevel(const cv::Mat& rgb)
{
    int x, y, w, h;
    SimLiveView::patchRect(rgb.cols, rgb.rows, &x, &y, &w, &h);
    const cv::Scalar mean = cv::mean(rgb(cv::Rect(x + 2, y + 2, w - 4, h - 4)));
    return int(mean[1] + 0.5);
}

// The luminance graph's tallest bar in a panel: the gray level it counts.
int luminancePeak(const cv::Mat& panel)
{
    if (panel.empty() || panel.type() != CV_8UC3 || panel.rows < 150 || panel.cols < 266)
        return -1;
    // Level 0 is left out: its column is also the graph frame's left side.
    int best = -1, bestHeight = -1;
    for (int level = 1; level < 256; ++level) {
        int height = 0;
        for (int y = 11; y < 143; ++y)
            height += panel.at<cv::Vec3b>(y, 10 + level)[1] > 128 ? 1 : 0;
        if (height > bestHeight) {
            bestHeight = height;
            best = level;
        }
    }
    return best;
}

// The requests a camera took, judged against the pace they were asked at.
struct PaceJudged
{
    int skipped = 0;
    // Skipped between two requests no further apart than the pace around
    // them (the median of the nearby gaps) and a fifth more: a tick run
    // later than that is the machine's, not the pace's.
    int skippedOnPace = 0;
    qint64 medianGapMs = 0;
    // The gap a quarter of the gaps are shorter than: the pace the program
    // asked for. A tick the machine ran late lengthens one gap, and the
    // timer's next tick, kept to its schedule, shortens the next; only a
    // pace slower than asked lengthens them all.
    qint64 quarterGapMs = 0;
    QString gaps;
};

qint64 medianOf(QVector<qint64> values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values.at(values.size() / 2);
}

PaceJudged judgePace(const QVector<SimLiveView::Request>& asked)
{
    PaceJudged judged;
    QVector<qint64> gaps;
    for (int i = 1; i < asked.size(); ++i)
        gaps.append(asked.at(i).atMs - asked.at(i - 1).atMs);
    judged.medianGapMs = medianOf(gaps);
    if (!gaps.isEmpty()) {
        QVector<qint64> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        judged.quarterGapMs = sorted.at(sorted.size() / 4);
    }
    // The pace around a gap: the nearby gaps, itself left out.
    constexpr int kNearby = 5;
    for (int i = 0; i < gaps.size(); ++i) {
        const int missed = asked.at(i + 1).number - asked.at(i).number - 1;
        judged.gaps += QStringLiteral(" %1%2").arg(gaps.at(i)).arg(missed > 0 ? QStringLiteral("*") : QString());
        if (missed <= 0)
            continue;
        judged.skipped += missed;
        QVector<qint64> nearby;
        for (int j = std::max(0, i - kNearby); j < std::min(int(gaps.size()), i + kNearby + 1); ++j) {
            if (j != i)
                nearby.append(gaps.at(j));
        }
        if (nearby.isEmpty() || gaps.at(i) * 5 <= medianOf(nearby) * 6)
            judged.skippedOnPace += missed;
    }
    return judged;
}

// How long this process's threads have waited, runnable, for a CPU, in ms;
// -1 where the kernel does not say. A request the machine held back this
// way came late through no fault of the pace it was planned at.
qint64 runQueueWaitMs()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    qint64 waitedNs = 0;
    bool any = false;
    for (const QString& task : tasks) {
        QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 ns = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : 0;
        if (ok) {
            waitedNs += ns;
            any = true;
        }
    }
    return any ? waitedNs / 1000000 : -1;
}

} // namespace

class TestLvUsb : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<StandInLvCamera> m_device;

    SimLiveView& sim() { return m_fx.camera()->liveView(); }

    bool openCamera()
    {
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        auto* device = new StandInLvCamera(transport);
        m_device = device;
        return m_fx.start(device, 20000) && m_fx.run().initialised() && lqtest::startLiveView(device);
    }

    // Waits for a published frame that satisfies `wanted`; the frame, or an
    // empty one (with a failure) when none came.
    Published waitForFrame(const std::function<bool(const Published&)>& wanted, const QString& what)
    {
        Published found;
        lqtest::waitFor(
            [&] {
                if (!m_device)
                    return false;
                const Published p = readPublished(m_device->lvFrame());
                if (p.number >= 0 && wanted(p)) {
                    found = p;
                    return true;
                }
                return false;
            },
            lqtest::scaled(30000), what);
        return found;
    }

    // A frame whose job started after this call, so it has every option set
    // before it; empty (with a failure) when none came.
    cv::Mat frameProcessedAfterNow()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        cv::Mat frame;
        lqtest::waitFor(
            [&] {
                if (!m_device || m_device->lvFrameTime() <= now)
                    return false;
                frame = m_device->lvFrame();
                return true;
            },
            lqtest::scaled(20000), QStringLiteral("a frame processed after the options changed"));
        return frame;
    }

    void saveScreenshot(const QString& name, const cv::Mat& rgb)
    {
        if (!rgb.empty())
            QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888)
                .save(lqtest::screenshotPath(QStringLiteral("lv-%1.png").arg(name)));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }

    void init()
    {
        QVERIFY(m_fx.init());
        QVERIFY(m_fx.plug(SimPersonality::nikon(0x0430)));
    }

    void cleanup()
    {
        QVERIFY(m_fx.cleanup());
        QCOMPARE(LvData::aliveCount(), 0);
    }

    void framesFollowTheCamera_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::newRow("640 x 424, a new picture per request") << 640 << 424 << 0.0;
        QTest::newRow("1024 x 680 at 20 fps") << 1024 << 680 << 20.0;
    }
    void framesFollowTheCamera()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        sim().setSize(width, height);
        sim().setOfferedFps(fps);
        QVERIFY(openCamera());
        // Ten different pictures, in the camera's order, each with the
        // brightness the camera gave that number.
        QList<int> numbers;
        for (int i = 0; i < 10; ++i) {
            const int after = numbers.isEmpty() ? 0 : numbers.last();
            const Published p = waitForFrame([after](const Published& f) { return f.number > after; },
                                             QStringLiteral("a newer picture"));
            QVERIFY(p.number > after);
            QCOMPARE(p.frame.cols, width);
            QCOMPARE(p.frame.rows, height);
            QVERIFY2(qAbs(patchLevel(p.frame) - SimLiveView::brightness(p.number)) <= 3,
                     qPrintable(QString("frame %1: level %2, camera's %3")
                                    .arg(p.number)
                                    .arg(patchLevel(p.frame))
                                    .arg(SimLiveView::brightness(p.number))));
            QVERIFY(!p.inverted);
            numbers.append(p.number);
            if (i == 0)
                saveScreenshot(QString("plain-%1").arg(width), p.frame);
        }
        QVERIFY(numbers.last() <= sim().framesOffered());
        const LvPipelineStats stats = m_device->lvStats();
        QVERIFY(stats.peakQueueDepth <= 3);
        QCOMPARE(stats.droppedFailed, qint64(0));
    }

    // The requests follow the rate at which the camera makes pictures: a
    // little faster, so none is skipped, but nowhere near the fastest tick
    // (50 a second: 2 to 10 requests per picture at these rates). Whether a
    // picture was skipped is asserted at a rate any machine keeps up with.
    // The pace is judged by the requests the camera took, against the pace
    // the program kept around them: a tick the machine ran late skips a
    // picture whatever the pace, a pace slower than the camera's skips them
    // with the requests on time. The requests are counted over several of
    // the program's counting windows (of ten pictures or a second), so one
    // window the machine ran late weighs as one among them.
    void requestsPacedToTheCamera_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<bool>("noneSkipped");
        QTest::newRow("5 pictures a second") << 5.0 << true;
        QTest::newRow("25 pictures a second") << 25.0 << false;
    }
    void requestsPacedToTheCamera()
    {
        QFETCH(double, fps);
        QFETCH(bool, noneSkipped);
        sim().setOfferedFps(fps);
        QVERIFY(openCamera());
        // The pace is found over the first seconds.
        const int settled = int(fps * 3);
        QVERIFY(waitForFrame([settled](const Published& f) { return f.number > settled; },
                             QStringLiteral("three seconds of pictures")).number > settled);
        const int requests = sim().framesServed();
        const int pictures = sim().newPicturesServed();
        const int offered = sim().framesOffered();
        const qint64 waitedBefore = runQueueWaitMs();
        const int measured = std::max(int(fps * 3), 3 * LvFetchPacer::MinPictures);
        const int until = sim().framesOffered() + measured;
        QVERIFY(waitForFrame([until](const Published& f) { return f.number > until; },
                             QStringLiteral("%1 more pictures").arg(measured)).number > until);
        const int newRequests = sim().framesServed() - requests;
        const int newPictures = sim().newPicturesServed() - pictures;
        const int made = sim().framesOffered() - offered;
        const qint64 waitedAfter = runQueueWaitMs();
        const int planned = m_device->lvStats().requestIntervalMs;
        QVERIFY(newPictures > 0);
        // Counted against the pictures the camera made, which no machine
        // changes: a busy one brings fewer of them (a late request skips
        // some) and asks less often, never more.
        const double perPicture = double(newRequests) / made;
        QVERIFY2(perPicture <= 1.6, qPrintable(QStringLiteral("%1 requests while the camera made %2 pictures "
                                                              "(%3 of them brought)")
                                                    .arg(newRequests).arg(made).arg(newPictures)));
        if (!noneSkipped)
            return;

        // The request before the first measured one, for its gap.
        const QVector<SimLiveView::Request> asked = sim().requestsFrom(requests - 1);
        QVERIFY(asked.size() > newRequests);
        const PaceJudged judged = judgePace(asked);
        const QString seen = QStringLiteral("%1 of %2 pictures skipped, %3 with the requests on their pace "
                                            "of %4 ms (lower quarter; median %5 ms; a picture every %6 ms); gaps %7")
                                 .arg(judged.skipped)
                                 .arg(newPictures + judged.skipped)
                                 .arg(judged.skippedOnPace)
                                 .arg(judged.quarterGapMs)
                                 .arg(judged.medianGapMs)
                                 .arg(1000.0 / fps)
                                 .arg(judged.gaps);
        // The pace the program plans and asks for keeps ahead of the
        // camera's, and where the requests kept it, a tenth of the pictures
        // at most was skipped.
        const double pictureMs = 1000.0 / fps;
        const bool plannedAhead = planned > 0 && planned < pictureMs;
        const bool askedAhead = judged.quarterGapMs < pictureMs;
        const bool fewSkipped = judged.skippedOnPace * 10 <= newPictures;
        if (plannedAhead && askedAhead && fewSkipped)
            return;
        // A machine busy many times over holds the program's threads back
        // from a CPU; the requests then come when the machine lets them, and
        // the camera's pace is measured from them, so neither tells of the
        // pace. Past half a picture's time per request, a miss here is
        // not judged; what no machine changes was judged above: the requests
        // counted against the pictures the camera made.
        const qint64 waitedMs = (waitedBefore >= 0 && waitedAfter >= 0) ? waitedAfter - waitedBefore : -1;
        const QString told = QStringLiteral("planned every %1 ms, held back from a CPU %2 ms over %3 requests; %4")
                                 .arg(planned)
                                 .arg(waitedMs)
                                 .arg(newRequests)
                                 .arg(seen);
        if (waitedMs > 0 && double(waitedMs) / newRequests > pictureMs / 2) {
            qInfo("The pace on the wire is the machine's: %s", qPrintable(told));
            return;
        }
        QVERIFY2(plannedAhead, qPrintable(told));
        QVERIFY2(askedAhead, qPrintable(told));
        QVERIFY2(fewSkipped, qPrintable(told));
    }

    void histogramPeakAtTheFixtureLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("mode");
        QTest::newRow("30, separate") << 30 << 1;
        QTest::newRow("128, combined") << 128 << 2;
        QTest::newRow("220, separate") << 220 << 1;
    }
    void histogramPeakAtTheFixtureLevel()
    {
        QFETCH(int, level);
        QFETCH(int, mode);
        sim().setFixture(SimLiveView::Fixture::Gray, level);
        QVERIFY(openCamera());
        m_device->deviceSettings()->setLvHistogramMode(mode);
        int peak = -1;
        QVERIFY(lqtest::waitFor(
            [&] {
                const cv::Mat panel = m_device->lastPanel();
                peak = luminancePeak(panel);
                return qAbs(peak - level) <= 2 && panel.rows == (mode == 1 ? 582 : 296);
            },
            lqtest::scaled(30000), QStringLiteral("a panel with its peak at the fixture's level")));
        // The published frame carries the panel in its lower right corner.
        const Published p = waitForFrame([](const Published&) { return true; }, QStringLiteral("a frame"));
        const int w = p.frame.cols / 4;
        const int h = int(p.frame.rows * (mode == 1 ? 0.8 : 0.4));
        const cv::Rect pip(p.frame.cols - w - 5, p.frame.rows - h - 5, w, h);
        cv::Mat gray, drawn;
        cv::cvtColor(p.frame, gray, cv::COLOR_RGB2GRAY);
        cv::inRange(gray, cv::Scalar(level + 25), cv::Scalar(255), drawn);
        QVERIFY(cv::countNonZero(drawn(pip)) > 100);
        // Away from it, the grid and the number blocks, the picture is plain.
        const cv::Scalar plain = cv::mean(gray(cv::Rect(p.frame.cols / 16, p.frame.rows * 9 / 16, 20, 20)));
        QVERIFY(qAbs(plain[0] - level) <= 3);
        saveScreenshot(QString("histogram-%1-mode%2").arg(level).arg(mode), p.frame);
    }

    void filterSwitchedWhileRunning()
    {
        QVERIFY(openCamera());
        const Published before = waitForFrame([](const Published& f) { return f.number > 2; },
                                              QStringLiteral("live view running"));
        QVERIFY(!before.inverted);
        m_device->deviceSettings()->setLvFilterMode(2); // invert
        // Every frame requested after the switch that is not already queued
        // (at most three) or in the worker's hands (one) is inverted.
        const int servedAtSwitch = sim().framesServed();
        const Published after = waitForFrame(
            [servedAtSwitch](const Published& f) { return f.number > servedAtSwitch + 4; },
            QStringLiteral("a frame requested after the switch"));
        QVERIFY(after.inverted);
        QVERIFY(qAbs(patchLevel(after.frame) - (255 - SimLiveView::brightness(after.number))) <= 3);
        saveScreenshot(QStringLiteral("filter-invert"), after.frame);
        // Other filters on the running view, kept as pictures to look at.
        const int filters[] = {3, 5, 6, 8, 9, 10};
        for (int filter : filters) {
            m_device->deviceSettings()->setLvFilterMode(filter);
            saveScreenshot(QString("filter-%1").arg(filter), frameProcessedAfterNow());
        }
        m_device->deviceSettings()->setLvFilterMode(0);
        m_device->deviceSettings()->setLvCropingMode(2);
        m_device->deviceSettings()->setLvCrossMode(6);
        m_device->deviceSettings()->setLvCenterZoomMode(2);
        m_device->deviceSettings()->setLvHistogramMode(1);
        saveScreenshot(QStringLiteral("overlays"), frameProcessedAfterNow());
    }

    void malformedFramesAreDropped_data()
    {
        QTest::addColumn<SimLiveView::Malformed>("kind");
        QTest::newRow("garbage JPEG") << SimLiveView::Malformed::GarbageJpeg;
        QTest::newRow("JPEG cut in half") << SimLiveView::Malformed::HalfJpeg;
        QTest::newRow("payload shorter than the JPEG offset") << SimLiveView::Malformed::ShortPayload;
        QTest::newRow("12 bytes") << SimLiveView::Malformed::Tiny;
    }
    void malformedFramesAreDropped()
    {
        QFETCH(SimLiveView::Malformed, kind);
        QVERIFY(openCamera());
        const Published first = waitForFrame([](const Published& f) { return f.number > 1; },
                                             QStringLiteral("live view running"));
        QVERIFY(first.number > 1);
        const LvPipelineStats before = m_device->lvStats();
        const int served = sim().framesServed();
        sim().setMalformed(kind, 3);
        // The three spoilt frames are the next three requested; a frame
        // requested after them is shown.
        const Published next = waitForFrame([served](const Published& f) { return f.number > served + 3; },
                                            QStringLiteral("the next good frame"));
        QVERIFY(next.number > served + 3);
        QCOMPARE(patchLevel(next.frame), SimLiveView::brightness(next.number));
        const LvPipelineStats after = m_device->lvStats();
        QCOMPARE(after.droppedFailed, before.droppedFailed);
        // Each spoilt frame was dropped or pushed out of the queue unseen.
        const qint64 dropped = (after.droppedTiny - before.droppedTiny) + (after.droppedEmpty - before.droppedEmpty)
                               + (after.droppedFromQueue - before.droppedFromQueue);
        QVERIFY2(dropped >= 1, qPrintable(QString::number(dropped)));
        if (kind == SimLiveView::Malformed::Tiny)
            QVERIFY(after.droppedTiny > before.droppedTiny || after.droppedFromQueue > before.droppedFromQueue);
    }

    void unplugDuringLiveView()
    {
        QVERIFY(openCamera());
        m_device->deviceSettings()->setLvHistogramMode(1);
        m_device->deviceSettings()->setLvFilterMode(3);
        waitForFrame([](const Published& f) { return f.number > 3; }, QStringLiteral("live view running"));
        QVERIFY(m_fx.usb()->unplug());
        QVERIFY(lqtest::waitFor([this] { return m_fx.run().closed(); }, lqtest::scaled(20000),
                                QStringLiteral("the camera to close after the unplug")));
        QVERIFY(lqtest::waitFor([this] { return !m_device || !m_device->isLiveviewFetchEnabled(); },
                                lqtest::scaled(10000), QStringLiteral("the fetch to stop")));
        QVERIFY(!m_device || m_device->lvFrame().empty());
    }
};

LQ_TEST_MAIN_CORE(TestLvUsb)
#include "tst_lvusb.moc"
