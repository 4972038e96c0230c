// Exposure ramping end to end on the simulated Nikon over the real USB
// transport (libusb on the umockdev testbed): the interval timer takes the
// frames, the camera draws each from a sunset scene that falls by more than
// ten stops and from the shutter and ISO in force, the driver fetches the
// frames the engine asks for into its private folder, and the engine's
// corrections go back to the camera as property writes. Every capture's
// exposure error is read from the simulated camera. Runs under
// umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "lrtfakecamera.h"
#include "signallog.h"
#include "usbcamerafixture.h"

#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/lrtbrightness.h"
#include "device/dslrdevicesettings.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simpersonalitynikonscene.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace lqsim;

namespace {

constexpr quint32 k1_4000 = 0x00010FA0u;
constexpr quint32 k1_15 = 0x0001000Fu;
constexpr quint32 kIsoLimit = 800u;

SimPersonality rampingNikon()
{
    SimPersonality p = SimPersonality::nikon(0x0430);
    nikonUseThirdStopLists(p);
    p.setProperty(SimProperty::enumeration(0xD100, Dt::UInt32, k1_4000, p.findProperty(0xD100)->values));
    p.setProperty(SimProperty::enumeration(0x500F, Dt::UInt16, 100u, p.findProperty(0x500F)->values));
    return p;
}

double measure(const QByteArray& jpeg)
{
    const std::vector<uchar> bytes(jpeg.begin(), jpeg.end());
    double average = 0.0;
    LrtBrightness::measure(cv::imdecode(bytes, cv::IMREAD_ANYCOLOR), false, QRectF(), average);
    return average;
}

int positionIn(const QVariantList& list, quint32 value)
{
    return list.indexOf(QVariant(value));
}

} // namespace

class TestLrtUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;

    SimCamera* camera() const { return m_fx.camera(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init()
    {
        QVERIFY(m_fx.init());
        LrtFakeCamera::forgetLastProfiles();
    }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    // A sunset of ten and a half stops: after the first two cycles every
    // sample stays in the band one stop around the reference gives, no two
    // frames differ by more than the EV step, the exposure never steps back
    // and stays within its limits, and no sample file is left anywhere.
    void sunsetOverUsb()
    {
        const SimPersonality personality = rampingNikon();
        const QVariantList shutters = personality.findProperty(0xD100)->values;
        const QVariantList isos = personality.findProperty(0x500F)->values;
        QVERIFY(m_fx.open(personality, [this](PtpCommunicatorUsb* usb) {
            m_device = new PtpDeviceNikon(usb);
            return m_device.data();
        }));
        DslrLrTimelapse* engine = m_device->lrTimelapse();
        QVERIFY(engine);
        // Host mode on for the whole run, as for a long sequence: the driver
        // then leaves it alone around each frame.
        m_device->changeHostMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isHostModeEnabled(); }, lqtest::scaled(10000), "host mode"));
        QVERIFY(lqtest::waitFor([&] { return engine->isInitialized(); }, lqtest::scaled(10000), "the engine"));

        // Day for the reference and two cycles, a fall of 10.5 stops, night:
        // the fall (0.53 of a stop each three frames) is nearly as fast as
        // the engine can follow at two third-stop positions per correction.
        const int dayFrames = 7, fallFrames = 60, nightFrames = 6;
        const double fall = 10.5;
        nikonSetScene(*camera(), SimSceneCurve::sunset(dayFrames, fall, fallFrames));

        const int slowest = positionIn(shutters, k1_15);
        const int maxIso = positionIn(isos, kIsoLimit);
        QVERIFY(slowest > 0 && maxIso > 0);
        const int evStep = 2;
        engine->setSlowestShutterIndex(slowest);
        engine->setMaxIsoIndex(maxIso);
        engine->setMinIsoIndex(0);
        engine->setLrtEvStep(evStep);
        engine->setCorrectionFrameCount(2);
        engine->setLrtAutoDirection(LRT_SUNSET);
        engine->setIsLrtMode(true);

        // Each analysed sample's brightness, from the pool thread; the
        // connection ends with this function, whichever way it leaves.
        struct Seen
        {
            QMutex lock;
            QList<double> averages;
        };
        const auto seen = std::make_shared<Seen>();
        const QMetaObject::Connection connection = connect(
            engine, &DslrLrTimelapse::renderLrtImage, engine,
            [seen, engine] {
                QMutexLocker locker(&seen->lock);
                seen->averages.append(engine->lastAverage());
            },
            Qt::DirectConnection);
        struct Disconnect
        {
            QMetaObject::Connection connection;
            ~Disconnect() { QObject::disconnect(connection); }
        } const disconnect{connection};
        const auto measured = [seen] {
            QMutexLocker locker(&seen->lock);
            return seen->averages;
        };
        const auto samples = [&] { return measured().size(); };
        const auto idle = [&] { return engine->runningTasks() == 0 && !engine->isSettling(); };

        // The reference: one frame taken by hand in daylight.
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return samples() == 1 && idle(); }, lqtest::scaled(20000), "the reference"));
        const double reference = engine->referencePoint();
        QVERIFY(reference > 0.0);
        // The band: the brightness of the scene drawn a stop below and a
        // stop above the exposure that gives the reference (the engine sets
        // it a little below the first sample's).
        SimNikonScene scene;
        const auto brightnessAt = [&scene](double error) {
            return measure(nikonScenePicture(error, scene.width, scene.height));
        };
        double below = -2.0, above = 2.0;
        for (int i = 0; i < 16; ++i) {
            const double middle = (below + above) / 2.0;
            (brightnessAt(middle) < reference ? below : above) = middle;
        }
        const double referenceError = (below + above) / 2.0;
        const double low = brightnessAt(referenceError - 1.0), high = brightnessAt(referenceError + 1.0);
        QVERIFY2(low < reference && reference < high, qPrintable(QString("%1 %2 %3").arg(low).arg(reference).arg(high)));
        engine->setIsLrtAutoEnabled(true);
        QVERIFY(engine->isLrtAutoEnabled());

        // The interval timer takes the rest at its shortest interval, on a
        // clock that stands for a user's interval longer than the camera's
        // and the engine's work on a frame, whatever the machine's load:
        // while a frame is asked for but not drawn, not handed to the
        // engine, its sample on the way or in analysis, or a settle writes,
        // the clock stays just short of the interval's end (so the timer
        // looks again soon); once all is done, a whole interval has passed.
        DslrIntervalTimer* timer = m_device->intervalTimer();
        QVERIFY(timer);
        const int capturesBefore = nikonSceneCaptureCount(*camera());
        const int framesBefore = engine->frameCount();
        SimCamera* const sim = camera();
        const QString sampleFolder = engine->sampleFolder();
        const auto busy = [=] {
            const int drawn = nikonSceneCaptureCount(*sim) - capturesBefore;
            return drawn < int(timer->currentFrame()) || drawn != engine->frameCount() - framesBefore
                || engine->runningTasks() > 0 || engine->isSettling()
                || !QDir(sampleFolder).entryList(QDir::Files).isEmpty();
        };
        struct FrameClock
        {
            QMutex lock;
            qint64 now = QDateTime::currentMSecsSinceEpoch();
            qint64 intervalStart = now;
        };
        const auto clock = std::make_shared<FrameClock>();
        // The clock reads the simulated camera, which goes before the
        // timer: the wall's clock comes back when this function ends.
        struct WallClockAgain
        {
            DslrIntervalTimer* timer;
            ~WallClockAgain() { timer->setClock(nullptr); }
        } const wallClockAgain{timer};
        timer->setClock([clock, busy] {
            QMutexLocker locker(&clock->lock);
            if (busy()) {
                clock->now = std::max(clock->now, clock->intervalStart + 985);
            } else {
                clock->now += 1000;
                clock->intervalStart = clock->now;
            }
            return clock->now;
        });
        const int frames = dayFrames + fallFrames + nightFrames - 1;
        timer->setInterval(1000);
        timer->setFrameCount(quint32(frames));
        QVERIFY(timer->isValid());
        QElapsedTimer runTime;
        runTime.start();
        timer->startTimer();
        QVERIFY(lqtest::waitFor([&] { return timer->isStarted(); }, lqtest::scaled(5000), "the timer to start"));
        QVERIFY(lqtest::waitFor([&] { return !timer->isStarted(); }, lqtest::scaled(180000), "the interval run"));
        QVERIFY(lqtest::waitFor([&] { return nikonSceneCaptures(*camera()).size() == frames + 1 && idle(); },
                                lqtest::scaled(30000), "the last frame and its analysis"));
        const qint64 runMs = runTime.elapsed();

        const QVector<SimSceneCapture> captures = nikonSceneCaptures(*camera());
        QCOMPARE(captures.size(), frames + 1);
        QVERIFY(captures.last().sceneStops <= -10.0);
        int largestStep = 0;
        double worstError = 0.0, worstFromReference = 0.0;
        for (int i = 1; i < captures.size(); ++i) {
            const SimSceneCapture& was = captures.at(i - 1);
            const SimSceneCapture& now = captures.at(i);
            const int shutter = positionIn(shutters, now.shutter), iso = positionIn(isos, now.iso);
            const int shutterStep = shutter - positionIn(shutters, was.shutter);
            const int isoStep = iso - positionIn(isos, was.iso);
            const QString where = QStringLiteral("capture %1").arg(now.capture);
            // A sunset never steps back, and no change between two frames
            // goes beyond the EV step.
            QVERIFY2(shutterStep >= 0 && isoStep >= 0, qPrintable(where));
            QVERIFY2(shutterStep + isoStep <= evStep, qPrintable(where));
            QVERIFY2(shutter <= slowest && iso <= maxIso && iso >= 0, qPrintable(where));
            QCOMPARE(now.aperture, captures.first().aperture);
            largestStep = std::max(largestStep, shutterStep + isoStep);
            if (now.capture > dayFrames) {
                worstError = std::max(worstError, std::abs(now.errorStops));
                worstFromReference = std::max(worstFromReference, std::abs(now.errorStops - referenceError));
            }
        }
        // The ramp went the whole way down with the scene.
        QVERIFY2(std::abs(captures.last().errorStops) <= 1.0, qPrintable(QString::number(captures.last().errorStops)));
        QVERIFY(captures.last().exposureStops - captures.first().exposureStops >= fall - 1.0);

        const QList<double> averages = measured();
        // The reference, then the first two cycles of the ramp.
        QVERIFY2(averages.size() > 20, qPrintable(QString::number(averages.size())));
        for (int i = 3; i < averages.size(); ++i)
            QVERIFY2(averages.at(i) >= low && averages.at(i) <= high,
                     qPrintable(QString("sample %1: %2 outside %3..%4").arg(i).arg(averages.at(i)).arg(low).arg(high)));

        // No sample left, neither in the engine's folder nor among the
        // user's pictures.
        QVERIFY(QDir(engine->sampleFolder()).entryList(QDir::Files).isEmpty());
        QVERIFY2(QDir(m_fx.saveFolder()).entryList(QDir::Files).isEmpty(),
                 qPrintable(QDir(m_fx.saveFolder()).entryList(QDir::Files).join(' ')));
        qInfo("ramp over USB: %d frames in %lld ms, %d samples, band %.4g..%.4g around %.4g (%.2f EV), worst "
              "exposure error %.2f EV (%.2f EV from the reference's), largest step %d position(s)",
              int(captures.size()), runMs, int(averages.size()), low, high, reference, referenceError, worstError,
              worstFromReference, largestStep);
    }

    // A frame taken into the camera's buffer memory has no other copy: the
    // saved picture stays the user's, and the engine analyses a copy in its
    // own folder, which it deletes.
    void bufferMemoryFrameKept()
    {
        QVERIFY(m_fx.open(rampingNikon(), [this](PtpCommunicatorUsb* usb) {
            m_device = new PtpDeviceNikon(usb);
            return m_device.data();
        }));
        DslrLrTimelapse* engine = m_device->lrTimelapse();
        QVERIFY(engine);
        QVERIFY(lqtest::waitFor([&] { return m_device->deviceSettings(); }, lqtest::scaled(5000), "the options"));
        m_device->deviceSettings()->setCaptureToSdram(true);
        nikonSetScene(*camera(), SimSceneCurve());
        engine->setIsLrtMode(true);
        engine->setDisplayNextJpg(true);
        lqtest::SignalLog analysed(engine, &DslrLrTimelapse::renderLrtImage);
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return analysed.count() == 1 && engine->runningTasks() == 0; },
                                lqtest::scaled(20000), "the sample's analysis"));
        const QStringList saved = QDir(m_fx.saveFolder()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        const QVector<quint32> captured = camera()->capturedHandles();
        QVERIFY(!captured.isEmpty());
        QCOMPARE(lqtest::fileBytes(QDir(m_fx.saveFolder()).filePath(saved.first())),
                 camera()->capturedData(captured.last()));
        QVERIFY(QDir(engine->sampleFolder()).entryList(QDir::Files).isEmpty());
        engine->setIsLrtMode(false);
    }
};

LQ_TEST_MAIN(TestLrtUsb)
#include "tst_lrtusb.moc"
