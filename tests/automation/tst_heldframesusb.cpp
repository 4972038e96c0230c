// Every kind of sequence paused for the save folder delivers the frames it
// was asked for once it goes on: the frame that was held is taken, not
// skipped. On the simulated Nikon capturing to its buffer memory without a
// card (USB testbed), whose pictures have no other copy, and on the
// simulated Sony over Wi-Fi (loopback), which keeps its pictures and hands
// copies over:
// - an interval run, plain or exposure ramping, whose folder is moved away
//   before its first frame or after its second;
// - a bracketing series, a sky series, a focus stack and an interval run
//   of bracketing series whose folder is missing when they start.
// The folder comes back, the run goes on the way the screen offers (the
// interval timer's Resume, the busy panel's "Go on"), and the camera's
// releases and the pictures in the folder are counted: the Nikon releases
// every frame once and every one is in the folder; the Sony releases every
// frame once, and each is in the folder unless its copy was told as not
// saved (it stays on the camera's card).
// Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "signallog.h"
#include "textlog.h"
#include "usbcamerafixture.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"
#include "sony/sonyrpcdevice.h"

#include "simcamera.h"
#include "simsony.h"
#include "sonytestcamera.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <memory>

using namespace lqsim;

class TestHeldFramesUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    std::unique_ptr<SimSony> m_sony;
    std::unique_ptr<lqtest::CameraRunOf<SonyRpcDevice>> m_sonyRun;
    QPointer<DslrDeviceBase> m_device;
    lqtest::TextLog m_notices;

    QString folder() const { return m_fx.saveFolder(); }
    QString away() const { return folder() + QStringLiteral(".away"); }
    QStringList pictures() const
    {
        return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The camera's releases, from its own log.
    int releases() const
    {
        if (m_sony)
            return m_sony->count(QStringLiteral("actTakePicture"));
        int count = 0;
        for (const SimOpRecord& r : m_fx.camera()->operationLog()) {
            if (r.response == 0x2001 && (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E))
                ++count;
        }
        return count;
    }
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }

    bool open(const QString& camera)
    {
        if (camera == QLatin1String("sony")) {
            m_sony = std::make_unique<SimSony>();
            if (!m_sony->start())
                return false;
            m_sonyRun = std::make_unique<lqtest::CameraRunOf<SonyRpcDevice>>();
            if (!sonytest::startSonyCamera(*m_sony, *m_sonyRun))
                return false;
            m_device = m_sonyRun->device();
        } else {
            if (!m_fx.plug(SimPersonality::nikon(0x0430)))
                return false;
            m_fx.camera()->setCardPresent(false, false);
            PtpCommunicatorUsb* transport = m_fx.openTransport();
            if (!transport)
                return false;
            auto* nikon = new PtpDeviceNikon(transport);
            if (!m_fx.start(nikon) || !m_fx.run().initialised())
                return false;
            m_device = nikon;
            m_device->deviceSettings()->setCaptureToSdram(true);
        }
        m_notices.listen(m_device.data(), &DslrDeviceBase::sequenceNotice);
        return true;
    }

    // Arms the sequence of this kind; the number of frames it is asked for.
    int arm(const QString& kind, int frames)
    {
        DslrDeviceBase* device = m_device;
        if (kind == QLatin1String("timer+bracketing")) {
            // Each frame of the run is a whole series.
            const int steps = arm(QStringLiteral("bracketing"), 0);
            arm(QStringLiteral("timer"), frames);
            return steps > 0 ? steps * frames : -1;
        }
        if (kind == QLatin1String("bracketing")) {
            DslrCustomBracketing* bkt = device->customBracketing();
            onDevice([&] {
                bkt->setBracketingEvStep(qRound(1.0 / device->evStepValue()));
                bkt->setUnderExposureCount(1);
                bkt->setOverExposureCount(1);
                bkt->setBracketingOrder(0);
                device->switchCustomMode(1);
            });
            return bkt->isEnabled() ? bkt->bracketingCount() : -1;
        }
        if (kind == QLatin1String("sky")) {
            DslrSkyStacking* sky = device->skyStacking();
            onDevice([&] {
                sky->readSettings(QJsonObject{{"skyStackingSettings", QJsonArray()}});
                sky->addItem()->setCount(frames);
                device->switchCustomMode(2);
            });
            return sky->isEnabled() ? frames : -1;
        }
        if (kind == QLatin1String("focus")) {
            device->changeLiveviewMode(true);
            if (!lqtest::waitFor([&] { return device->isLiveviewStarted(); }, lqtest::scaled(5000), "live view"))
                return -1;
            DslrFocusStacking* focus = device->focusStacking();
            focus->setFocusStep(40);
            focus->setFocusDirection(2);
            focus->incDecFrameCount(frames - focus->frameCount());
            onDevice([&] { device->switchCustomMode(4); });
            return focus->isEnabled() ? frames : -1;
        }
        if (kind == QLatin1String("ramping"))
            device->lrTimelapse()->setIsLrtMode(true);
        DslrIntervalTimer* timer = device->intervalTimer();
        timer->setInterval(2000);
        timer->setFrameCount(quint32(frames));
        return frames;
    }

    // Started by the interval timer.
    bool isTimed(const QString& kind) const { return kind.startsWith(QLatin1String("timer")) || kind == "ramping"; }
    // Paused by the interval timer (its frames are single pictures), not
    // held on the camera screen.
    bool pausesTimer(const QString& kind) const { return kind == QLatin1String("timer") || kind == "ramping"; }

    bool moveFolderAway() { return QDir().rename(folder(), away()); }
    bool bringFolderBack() { return QDir().rename(away(), folder()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper");
    }
    void init()
    {
        QVERIFY(m_fx.init());
        DslrSettings::instance()->setRestoreNikonHdr(false);
        m_notices.clear();
    }
    void cleanup()
    {
        if (QFileInfo::exists(away()))
            bringFolderBack();
        if (m_device) {
            m_device->intervalTimer()->stopTimer();
            if (m_device->lrTimelapse())
                m_device->lrTimelapse()->setIsLrtMode(false);
        }
        if (m_sonyRun)
            QVERIFY(m_sonyRun->stop());
        m_sonyRun.reset();
        m_sony.reset();
        QVERIFY(m_fx.cleanup());
    }

    void everyFrameAskedForIsDelivered_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("frames");
        // Frames taken before the folder goes; -1: missing from the start.
        QTest::addColumn<int>("takenBefore");
        for (const QString camera : {"nikon", "sony"}) {
            const char* name = camera == QLatin1String("nikon") ? "Nikon USB" : "Sony Wi-Fi";
            QTest::addRow("%s, interval timer, folder away after frame 2", name) << camera << "timer" << 5 << 2;
            QTest::addRow("%s, interval timer, folder missing at the start", name) << camera << "timer" << 3 << -1;
            QTest::addRow("%s, bracketing, folder missing at the start", name) << camera << "bracketing" << 3 << -1;
            QTest::addRow("%s, sky stacking, folder missing at the start", name) << camera << "sky" << 3 << -1;
        }
        QTest::addRow("Nikon USB, exposure ramping, folder away after frame 2") << "nikon" << "ramping" << 5 << 2;
        QTest::addRow("Nikon USB, exposure ramping, folder missing at the start") << "nikon" << "ramping" << 3 << -1;
        QTest::addRow("Nikon USB, focus stacking, folder missing at the start") << "nikon" << "focus" << 3 << -1;
        QTest::addRow("Nikon USB, interval timer of series, folder missing at the start")
            << "nikon" << "timer+bracketing" << 2 << -1;
    }

    void everyFrameAskedForIsDelivered()
    {
        QFETCH(QString, camera);
        QFETCH(QString, kind);
        QFETCH(int, frames);
        QFETCH(int, takenBefore);
        QVERIFY(open(camera));
        DslrDeviceButtons buttons(nullptr, m_device.data());
        lqtest::SignalLog failed(m_device.data(), &DslrDeviceBase::saveFailed);
        const int asked = arm(kind, frames);
        QVERIFY2(asked > 0, qPrintable(kind + QStringLiteral(" could not be armed")));
        DslrIntervalTimer* timer = m_device->intervalTimer();
        const int releasedBefore = releases();

        if (takenBefore < 0)
            QVERIFY(moveFolderAway());
        if (isTimed(kind))
            timer->startTimer();
        else
            m_device->performCapture(0);
        if (takenBefore > 0) {
            QVERIFY(lqtest::waitFor([&] { return pictures().size() == takenBefore && m_device->busyStatus() == 0; },
                                    lqtest::scaled(20000), "the frames before the folder goes"));
            QVERIFY(moveFolderAway());
        }

        // The run stops short of its end: paused or held for the folder.
        auto stands = [&] {
            return pausesTimer(kind) ? timer->isPaused() : buttons.property("isSequenceHeld").toBool();
        };
        auto over = [&] {
            const bool running = isTimed(kind) ? timer->isStarted() : false;
            return !running && m_device->busyStatus() == 0 && !m_device->isPerformingCapture();
        };
        QVERIFY(lqtest::waitFor([&] { return stands() || (releases() - releasedBefore == asked && over()); },
                                lqtest::scaled(30000), "the run to pause"));
        const bool paused = stands();
        const int releasedAtPause = releases() - releasedBefore;
        if (paused) {
            QVERIFY(lqtest::waitFor([&] { return !m_notices.texts().isEmpty(); }, lqtest::scaled(5000), "the notice"));
            // Nothing is released while it stands.
            QTest::qWait(isTimed(kind) ? 3000 : 1000);
            QCOMPARE(releases() - releasedBefore, releasedAtPause);
            QVERIFY2(releasedAtPause < asked, qPrintable(QString::number(releasedAtPause)));
        }

        // The folder is back; the user goes on.
        QVERIFY(bringFolderBack());
        if (paused) {
            if (pausesTimer(kind))
                timer->pauseResumeTimer(false);
            else
                QVERIFY(QMetaObject::invokeMethod(&buttons, "goOnWithHeldSequence"));
        }
        QVERIFY(lqtest::waitFor([&] { return releases() - releasedBefore >= asked && over(); },
                                lqtest::scaled(60000), "the run to end"));
        // Nothing more is released after the run's end; the last copies
        // arrive (the Sony hands its copies over after its releases).
        QTest::qWait(isTimed(kind) ? 2500 : 500);
        QVERIFY(lqtest::waitFor([&] { return over() && pictures().size() + failed.count() >= asked; },
                                lqtest::scaled(15000), "the last download"));

        const int released = releases() - releasedBefore;
        const int saved = pictures().size();
        const int notSaved = failed.count();
        qInfo().noquote() << camera << kind << ": asked" << asked << "released" << released << "saved" << saved
                          << "told not saved" << notSaved << (paused ? "(paused once)" : "(never paused)");
        QCOMPARE(released, asked);
        if (camera == QLatin1String("nikon")) {
            // Pictures in buffer memory only: none may be lost.
            QVERIFY(paused);
            QCOMPARE(saved, asked);
            QCOMPARE(notSaved, 0);
        } else {
            QCOMPARE(saved + notSaved, asked);
        }
        if (pausesTimer(kind))
            QCOMPARE(timer->currentFrame(), quint32(asked));
    }
};

LQ_TEST_MAIN(TestHeldFramesUsb)
#include "tst_heldframesusb.moc"
