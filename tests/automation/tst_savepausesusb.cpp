// Sequences on the simulated cameras (USB testbed) whose save folder fails:
// a read-only file system of the test's own mounted over it (the test runs
// in a private mount namespace, see CMakeLists.txt).
// - The Canon with its pictures bound for the card only loses nothing to
//   the folder: an interval run goes on to its last frame untold; bound for
//   the computer, the same run pauses before its first frame, told once.
// - The Nikon capturing to its buffer memory, without a card, in each of
//   the interval controller's frames, a focus stack, a sky series and the
//   sound trigger: with the folder read-only (the picture would have no
//   other copy) and after a picture could not be saved, the sequence pauses
//   before its first picture and tells the user once; once the folder takes
//   pictures again and the user goes on (the sound trigger by itself), it
//   shoots the rest, and every picture the camera took is in the folder.
// - An interval-controller program with that Nikon as its camera channel,
//   the save folder a small file system of its own with room for one more
//   picture, not for two: the run takes its first frame, pauses before the
//   next one and tells the user once; nothing is released while it is
//   paused, and once there is room again and the user resumes, it shoots to
//   its end with every picture in the folder.
// - A sequence held that way, on the Nikon at 1/125 s, stopped from its
//   own Stop (the bracketing panel, sky and focus stacking, an interval run
//   or an interval-controller program with a series armed): the run ends at
//   once, nothing more is released, the camera is back at 1/125 s before
//   the next picture, and the screen no longer shows it busy. The notice
//   names the failure and a way on that works, and going on that way
//   shoots the series. A failure whose folder took a picture since holds
//   no later series.
// - The generic camera whose save folder has gone, removed or with the
//   card it was on unmounted (also when the folder is the card's mount
//   point, left standing bare): the folder is not made again, nothing is
//   written where it was, the picture stays on the camera, the user is told
//   the folder is not there, and the interval run pauses before its next
//   frame.
// - The busy panel of a held step says what it waits for, a full disk's
//   hold names its reason, a picture left on the camera's card is said to
//   be there, and a camera without a card that refuses the release (Nikon,
//   generic PTP, Panasonic) is told to have none.
// Runs under umockdev-wrapper, as root (the mount needs it).

#include "lqtest.h"
#include "scratchmount.h"
#include "signallog.h"
#include "textlog.h"
#include "usbcamerafixture.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"
#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "camera/custbracketingmodel.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrpropertybase.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/panasonic/ptpdevicepanasonic.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "shell/messagemodel.h"
#include "shell/savefailurenotice.h"

#include "simcamera.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>

#include <atomic>
#include <memory>

using namespace lqsim;

namespace {

constexpr quint32 k250 = 0x000100FAu;
constexpr quint32 k125 = 0x0001007Du;
constexpr quint32 k60 = 0x0001003Cu;

// The driver with the interval controller's frame entry reachable.
class NikonUnderTest : public PtpDeviceNikon
{
public:
    using PtpDeviceNikon::PtpDeviceNikon;
    using PtpDeviceNikon::onPerformCapture;
};

} // namespace

class TestSavePausesUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    lqtest::ScratchMount m_mount;
    lqtest::TextLog m_notices;

    SimCamera* camera() const { return m_fx.camera(); }

    QStringList notices() const { return m_notices.texts(); }
    void listen(DslrDeviceBase* device) { m_notices.listen(device, &DslrDeviceBase::sequenceNotice); }
    int captured() const { return camera()->capturedHandles().size(); }
    QStringList pictures() const
    {
        return QDir(m_fx.saveFolder()).entryList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
    }
    // Every picture the camera took lies in the folder, whole.
    void verifyNothingLost()
    {
        const QStringList saved = pictures();
        QCOMPARE(saved.size(), captured());
        for (quint32 handle : camera()->capturedHandles()) {
            const QByteArray bytes = camera()->capturedData(handle);
            bool found = false;
            for (const QString& name : saved)
                found = found || lqtest::fileBytes(QDir(m_fx.saveFolder()).filePath(name)) == bytes;
            QVERIFY2(found, qPrintable(QStringLiteral("picture %1 lost").arg(handle)));
        }
    }
    // The driver started on the simulated Nikon capturing to its buffer
    // memory, without a card.
    bool openNikonWithoutCard(QPointer<NikonUnderTest>& device)
    {
        if (!m_fx.plug(SimPersonality::nikon(0x0430)))
            return false;
        camera()->setCardPresent(false, false);
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        device = new NikonUnderTest(transport);
        if (!m_fx.start(device.data()) || !m_fx.run().initialised())
            return false;
        listen(device);
        device->deviceSettings()->setCaptureToSdram(true);
        return true;
    }
    // The shutter speeds written (as "1/250") and the releases ("capture"),
    // in order, from the camera's log.
    QStringList shutterActions() const
    {
        QStringList out;
        for (const SimOpRecord& r : camera()->operationLog()) {
            if (r.response != 0x2001)
                continue;
            if (r.code == 0x1016 && r.params.value(0) == 0xD100 && r.dataOut.size() == 4) {
                const auto* d = reinterpret_cast<const uchar*>(r.dataOut.constData());
                const quint32 v = quint32(d[0]) | quint32(d[1]) << 8 | quint32(d[2]) << 16 | quint32(d[3]) << 24;
                out << QStringLiteral("1/%1").arg(v & 0xFFFF);
            } else if (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E) {
                out << QStringLiteral("capture");
            }
        }
        return out;
    }
    // The Nikon without a card at 1/125 s, its bracketing one step under
    // and one over, one EV apart, shot under, reference, over.
    bool openNikonAt125(QPointer<NikonUnderTest>& device)
    {
        if (!openNikonWithoutCard(device))
            return false;
        if (!camera()->setPropertyValue(0xD100, k125))
            return false;
        if (!lqtest::waitFor([&] { return device->shutterSpeedProperty()
                                          && device->shutterSpeedProperty()->currentValue().toUInt() == k125; },
                             lqtest::scaled(5000), "the camera at 1/125"))
            return false;
        DslrCustomBracketing* bkt = device->customBracketing();
        QMetaObject::invokeMethod(device, [bkt] {
            bkt->setUnderExposureCount(1);
            bkt->setOverExposureCount(1);
            bkt->setBracketingEvStep(3);
            bkt->setBracketingOrder(0);
        }, Qt::BlockingQueuedConnection);
        return true;
    }

    // The save folder takes nothing from now on.
    bool failFolder()
    {
        QString error;
        const bool mounted = m_mount.mount(m_fx.saveFolder(), 1 << 20, true, &error);
        if (!mounted)
            qWarning().noquote() << error;
        return mounted;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper");
        QVERIFY2(lqtest::ScratchMount::inPrivateNamespace(), "run this test under unshare --mount");
    }
    void init()
    {
        QVERIFY(m_fx.init());
        m_notices.clear();
    }
    void cleanup()
    {
        if (DslrDeviceBase* device = m_fx.run().device())
            device->intervalTimer()->stopTimer();
        m_mount.unmount();
        QVERIFY(m_fx.cleanup());
    }

    void canonRunByDestination_data()
    {
        QTest::addColumn<bool>("toComputer");
        QTest::newRow("card") << false;
        QTest::newRow("computer") << true;
    }

    void canonRunByDestination()
    {
        QFETCH(bool, toComputer);
        QPointer<PtpDeviceCanon> device;
        QVERIFY(m_fx.open(SimPersonality::canon(), [&device](PtpCommunicatorUsb* usb) {
            device = new PtpDeviceCanon(usb);
            return device.data();
        }));
        listen(device);
        device->deviceSettings()->setCaptureToSdram(toComputer);
        QVERIFY(failFolder());
        // As a gallery download into the folder would have found it.
        device->reportPictureNotSaved(QStringLiteral("IMG_0001.JPG"), QStringLiteral("Read-only file system"),
                                      m_fx.saveFolder());
        DslrIntervalTimer* timer = device->intervalTimer();
        timer->setInterval(1000);
        timer->setFrameCount(3);
        timer->startTimer();
        if (!toComputer) {
            QVERIFY(lqtest::waitFor([&] { return captured() == 3 && !timer->isStarted(); }, lqtest::scaled(30000),
                                    "three frames on the card"));
            QVERIFY(!timer->isPaused());
            QVERIFY2(notices().isEmpty(), qPrintable(notices().join(" | ")));
            return;
        }
        QVERIFY(lqtest::waitFor([&] { return timer->isPaused(); }, lqtest::scaled(30000), "the run to pause"));
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(5000), "the notice"));
        QCOMPARE(captured(), 0);
        const QStringList told = notices();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("The interval timer on")) && told.first().contains("paused")
                     && told.first().contains(QStringLiteral("Read-only file system")),
                 qPrintable(told.first()));
    }

    void nikonSequencePauses_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("told");
        for (const bool readOnly : {true, false}) {
            const char* cause = readOnly ? "read-only folder" : "picture not saved";
            QTest::addRow("interval controller, %s", cause)
                << "controller" << readOnly << "The interval controller on";
            QTest::addRow("focus stacking, %s", cause) << "focus" << readOnly << "Focus stacking on";
            QTest::addRow("sky stacking, %s", cause) << "sky" << readOnly << "Sky stacking on";
            QTest::addRow("sound trigger, %s", cause) << "sound" << readOnly << "The sound trigger on";
        }
    }

    void nikonSequencePauses()
    {
        QFETCH(QString, sequence);
        QFETCH(bool, readOnly);
        QFETCH(QString, told);
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonWithoutCard(device));
        auto onDevice = [&device](const std::function<void()>& call) {
            QMetaObject::invokeMethod(device, call, Qt::BlockingQueuedConnection);
        };
        QVERIFY(device->intervalChannel());
        lqtest::SignalLog pauseAsked(device->intervalChannel(), &IntervalChannel::pauseRequested);
        const QString reason = readOnly ? QStringLiteral("Read-only file system") : QStringLiteral("No space left on device");
        if (readOnly)
            QVERIFY(failFolder());
        else
            device->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), reason);

        // The sequence's first picture is not released.
        int expected = 1;
        IntervalFrame frame;
        DslrFocusStacking* focus = device->focusStacking();
        DslrSkyStacking* sky = device->skyStacking();
        if (sequence == QLatin1String("controller")) {
            device->setIcPerformCapture(true);
            onDevice([&] { device->onPerformCapture(&frame, 0); });
            QVERIFY(lqtest::waitFor([&] { return pauseAsked.count() == 1 && !device->isPerformingCapture(); },
                                    lqtest::scaled(10000), "the controller asked to pause"));
        } else if (sequence == QLatin1String("focus")) {
            device->changeLiveviewMode(true);
            QVERIFY(lqtest::waitFor([&] { return device->isLiveviewStarted(); }, lqtest::scaled(5000), "live view"));
            focus->setFocusStep(40);
            focus->setFocusDirection(2);
            focus->incDecFrameCount(3 - focus->frameCount());
            onDevice([&] { device->switchCustomMode(4); });
            QVERIFY(focus->isEnabled());
            expected = 3;
            device->performCapture(0);
        } else if (sequence == QLatin1String("sky")) {
            onDevice([&] {
                sky->readSettings(QJsonObject{{"skyStackingSettings", QJsonArray()}});
                SkyStackerItem* item = sky->addItem();
                item->setCount(3);
                device->switchCustomMode(2);
            });
            QVERIFY(sky->isEnabled());
            expected = 3;
            device->performCapture(0);
        } else {
            QVERIFY(!device->soundTriggerMayCapture());
            // However many sounds come while the folder fails. (A folder that
            // takes pictures lets the next sound go on at once.)
            if (readOnly)
                QVERIFY(!device->soundTriggerMayCapture());
        }
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(10000), "the notice"));
        if (sequence == QLatin1String("focus"))
            QVERIFY(focus->isStarted());
        if (sequence == QLatin1String("sky"))
            QVERIFY(sky->isStarted());
        QCOMPARE(captured(), 0);
        QStringList said = notices();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().startsWith(told) && said.first().contains(QStringLiteral("paused"))
                     && said.first().contains(reason) && said.first().contains(m_fx.saveFolder()),
                 qPrintable(said.first()));

        // The folder takes pictures again (the same card, writable: taken
        // away, the folder would be the bare one beneath, not there); the
        // user goes on.
        if (readOnly) {
            QString error;
            QVERIFY2(m_mount.makeWritable(&error), qPrintable(error));
        }
        if (sequence == QLatin1String("controller")) {
            onDevice([&] { device->onPerformCapture(&frame, 0); });
        } else if (sequence == QLatin1String("sound")) {
            QVERIFY(device->soundTriggerMayCapture());
            device->performCapture(0);
        } else {
            // The shutter button goes on with the held step.
            device->performCapture(0);
        }
        QVERIFY(lqtest::waitFor([&] { return captured() == expected && pictures().size() == expected; },
                                lqtest::scaled(30000), "the rest of the sequence, saved"));
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(15000), "the sequence to end"));
        if (sequence == QLatin1String("focus"))
            QVERIFY(!focus->isStarted());
        if (sequence == QLatin1String("sky"))
            QVERIFY(!sky->isStarted());
        verifyNothingLost();
        QCOMPARE(pauseAsked.count(), sequence == QLatin1String("controller") ? 1 : 0);
        said = notices();
        QVERIFY2(said.size() == 1, qPrintable(said.join(" | ")));
        if (sequence == QLatin1String("controller") || sequence == QLatin1String("sound"))
            QCOMPARE(captured(), 1);
    }

    void goneFolderIsNotMadeAgain_data()
    {
        QTest::addColumn<bool>("unmounted");
        QTest::addColumn<bool>("folderIsCard");
        QTest::newRow("folder removed") << false << false;
        QTest::newRow("card unmounted") << true << false;
        // The save folder is the card's mount point: once the card is out a
        // bare folder stands there, on the disk beneath.
        QTest::newRow("card that is the folder unmounted") << true << true;
    }

    void goneFolderIsNotMadeAgain()
    {
        QFETCH(bool, unmounted);
        QFETCH(bool, folderIsCard);
        QPointer<PtpDeviceBase> device;
        QVERIFY(m_fx.open(SimPersonality::generic(), [&device](PtpCommunicatorUsb* usb) {
            device = new PtpDeviceBase(usb);
            return device.data();
        }));
        listen(device);
        lqtest::SignalLog failed(device.data(), &DslrDeviceBase::saveFailed);
        // The card's mount point, with the save folder below it.
        const QString card = QDir(m_fx.saveFolder()).filePath(QStringLiteral("card"));
        QVERIFY(QDir().mkpath(card));
        if (unmounted) {
            QString error;
            QVERIFY2(m_mount.mount(card, 4 << 20, false, &error), qPrintable(error));
        }
        const QString folder = folderIsCard ? card : QDir(card).filePath(QStringLiteral("DCIM/100LQ"));
        QVERIFY(QDir().mkpath(folder));
        DslrSettings::instance()->setSavePath(folder);
        QCOMPARE(DslrSettings::instance()->savePath(), folder);
        if (unmounted)
            m_mount.unmount();
        else
            QVERIFY(QDir(QDir(card).filePath(QStringLiteral("DCIM"))).removeRecursively());
        QCOMPARE(QFileInfo::exists(folder), folderIsCard);

        DslrIntervalTimer* timer = device->intervalTimer();
        timer->setInterval(1500);
        timer->setFrameCount(3);
        timer->startTimer();
        QVERIFY(lqtest::waitFor([&] { return timer->isPaused(); }, lqtest::scaled(30000), "the run to pause"));
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(5000), "the notice"));
        timer->stopTimer();
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(15000), "the first frame to end"));
        DslrSettings::instance()->setSavePath(m_fx.saveFolder());

        // Nothing stands where the folder was, on the disk beneath the card.
        QCOMPARE(QFileInfo::exists(folder), folderIsCard);
        QCOMPARE(QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        // The one frame taken is on the camera still.
        QCOMPARE(captured(), 1);
        QVERIFY(camera()->hasObject(camera()->capturedHandles().first()));
        QVERIFY(failed.count() >= 1);
        QCOMPARE(failed.at(0).value(0).toString(), folder);
        QCOMPARE(failed.at(0).value(1).toString(), QStringLiteral("the folder is not there (card removed?)"));
        // Told as still on the camera's card, where it is.
        QVERIFY(failed.at(0).value(3).toBool());
        // Its card in the capture history says it was not saved.
        const QUuid cameraId = device->deviceId();
        const quint32 handle = camera()->capturedHandles().first();
        QVERIFY(lqtest::waitFor([cameraId, handle] {
            DslrImageObject* history = DslrImageManager::instance()->cameraHistoryFolder(cameraId);
            DslrImageObject* node = history ? history->findObject(handle) : nullptr;
            return node && node->notSaved();
        }, lqtest::scaled(5000), "the capture marked not saved in the history"));
        const QStringList said = notices();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().startsWith(QStringLiteral("The interval timer on")) && said.first().contains("paused")
                     && said.first().contains(QStringLiteral("the save folder %1 is not there (card removed?)")
                                                  .arg(QDir::toNativeSeparators(folder))),
                 qPrintable(said.first()));
    }

    // The Nikon records to its card (the default) and the save folder has
    // gone: the picture taken, then asked for as the review after a capture
    // asks for it, could not be copied, and the user reads that it is still
    // on the camera's card, where it is.
    void pictureLeftOnTheCardIsSaidToBeThere()
    {
        QVERIFY(m_fx.plug(SimPersonality::nikon(0x0430)));
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        QVERIFY(transport);
        QPointer<NikonUnderTest> device = new NikonUnderTest(transport);
        QVERIFY(m_fx.start(device.data()) && m_fx.run().initialised());
        listen(device);
        QVERIFY(!device->deviceSettings()->captureToSdram());
        SaveFailureNotice notice;
        QStringList told;
        connect(&notice, &SaveFailureNotice::displayMessage, this, [&told](MessageModel* message) {
            told << message->message();
            message->deleteLater();
        });
        connect(device.data(), &DslrDeviceBase::saveFailed, &notice, &SaveFailureNotice::onSaveFailed);
        const QString gone = QDir(m_fx.saveFolder()).filePath(QStringLiteral("card"));
        QVERIFY(QDir().mkpath(gone));
        DslrSettings::instance()->setSavePath(gone);
        const auto restore = qScopeGuard([this] { DslrSettings::instance()->setSavePath(m_fx.saveFolder()); });
        QVERIFY(QDir(gone).removeRecursively());

        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return captured() == 1 && device->busyStatus() == 0; }, lqtest::scaled(15000),
                                "the picture"));
        const quint32 handle = camera()->capturedHandles().first();
        DslrImageObject object;
        object.setObjectId(handle);
        object.setStoreId(1);
        device->downloadImageObject(&object);
        QVERIFY(lqtest::waitFor([&] { return !told.isEmpty(); }, lqtest::scaled(15000), "the message"));
        QCOMPARE(told.first(),
                 QStringLiteral("The save folder\n%1\nis not there (card removed?).\nA picture could not be saved; it "
                                "was not copied to this computer. It is still on the camera's card.\nNothing was saved "
                                "anywhere else. Put the card back or choose another save folder in the settings.")
                     .arg(gone));
        QVERIFY(camera()->hasObject(handle));
        QVERIFY(!QFileInfo::exists(gone));
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(device, [done] { *done = true; }, Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return done->load(); }, lqtest::scaled(10000), "the camera to let go"));
    }

    // A camera without a card, set to record to one, refuses the release
    // (Store Not Available): the user reads why no picture came.
    void releaseWithoutACardIsTold_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::newRow("Nikon") << "nikon";
        QTest::newRow("generic PTP") << "generic";
        QTest::newRow("Panasonic") << "panasonic";
    }

    void releaseWithoutACardIsTold()
    {
        QFETCH(QString, vendor);
        const SimPersonality personality = vendor == QLatin1String("nikon")   ? SimPersonality::nikon(0x0430)
                                           : vendor == QLatin1String("generic") ? SimPersonality::generic()
                                                                                : SimPersonality::panasonic();
        QVERIFY(m_fx.plug(personality));
        camera()->setCardPresent(false, false);
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        QVERIFY(transport);
        QPointer<PtpDeviceBase> device = vendor == QLatin1String("nikon")     ? new NikonUnderTest(transport)
                                         : vendor == QLatin1String("generic") ? new PtpDeviceBase(transport)
                                                                              : new PtpDevicePanasonic(transport);
        QVERIFY(m_fx.start(device.data()) && m_fx.run().initialised());
        listen(device);
        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(15000), "the notice"));
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(10000), "the capture to end"));
        QCOMPARE(captured(), 0);
        QCOMPARE(notices(), QStringList{QStringLiteral("There is no memory card in the camera %1: the picture was not "
                                                       "taken. Put a card in the camera.")
                                            .arg(device->productName())});
    }

    void controllerProgramPausesBeforeAPictureIsLost()
    {
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonWithoutCard(device));
        const QString folder = m_fx.saveFolder();
        QString error;
        QVERIFY2(m_mount.mount(folder, 4 << 20, false, &error), qPrintable(error));
        // One picture first, to learn what the camera's pictures weigh.
        device->performCapture(0);
        QVERIFY(lqtest::waitFor(
            [&] { return pictures().size() == 1 && device->busyStatus() == 0 && !device->isPerformingCapture(); },
            lqtest::scaled(20000), "the first picture, saved"));
        const qint64 size = QFileInfo(QDir(folder).filePath(pictures().first())).size();
        QVERIFY(size > 0);
        // Room for one more picture, then less than twice a picture.
        QVERIFY(lqtest::ScratchMount::fillLeaving(folder, size * 5 / 2));

        IntervalController controller;
        controller.setStartingInterval(2000);
        controller.setTargetDuration(6000);
        QCOMPARE(controller.intervalFrame()->frameCount(), 4);
        QVERIFY(controller.intervalFrame()->addChannel(device->intervalChannel()));
        device->setIcPerformCapture(true);
        lqtest::SignalLog pauseAsked(device->intervalChannel(), &IntervalChannel::pauseRequested);
        controller.startTimer();
        QVERIFY(lqtest::waitFor([&] { return controller.isPaused(); }, lqtest::scaled(30000), "the run to pause"));
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(15000), "the last download"));
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(5000), "the notice"));
        // The run's first frame was taken and saved; the next one was not
        // released.
        QCOMPARE(captured(), 2);
        QCOMPARE(pictures().size(), 2);
        QCOMPARE(pauseAsked.count(), 1);
        QStringList said = notices();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().startsWith(QStringLiteral("The interval controller on"))
                     && said.first().contains("paused") && said.first().contains(folder)
                     && said.first().contains("no card"),
                 qPrintable(said.first()));
        // Nothing is released while the run stands paused, past two of its
        // frames.
        QTest::qWait(4000);
        QCOMPARE(captured(), 2);
        QVERIFY(controller.isPaused());

        // Room again; the user resumes, and the run shoots to its end.
        QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral("filler.bin"))));
        controller.pauseResume();
        QVERIFY(!controller.isPaused());
        QVERIFY(lqtest::waitFor([&] { return !controller.isStarted() && controller.liveWorkerCount() == 0; },
                                lqtest::scaled(30000), "the run to end"));
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(15000), "the last download"));
        QVERIFY2(captured() > 2, qPrintable(QString::number(captured())));
        verifyNothingLost();
        said = notices();
        QVERIFY2(said.size() == 1, qPrintable(said.join(" | ")));
        QCOMPARE(pauseAsked.count(), 1);
    }

    void stopEndsAHeldSequence_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("bracketing");
        QTest::newRow("bracketing, its panel's Stop") << "panel" << true;
        QTest::newRow("sky stacking, its Stop") << "sky" << false;
        QTest::newRow("focus stacking, its Stop") << "focus" << false;
        QTest::newRow("interval timer with a series armed, Stop timer") << "timer" << true;
        // Its frames are single pictures: the frame is not shot, the run
        // pauses, and its Stop ends it.
        QTest::newRow("interval controller, Stop timer") << "controller" << false;
    }

    void stopEndsAHeldSequence()
    {
        QFETCH(QString, sequence);
        QFETCH(bool, bracketing);
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonAt125(device));
        auto onDevice = [&device](const std::function<void()>& call) {
            QMetaObject::invokeMethod(device, call, Qt::BlockingQueuedConnection);
        };
        DslrDeviceButtons buttons(nullptr, device.data());
        auto* panel = qobject_cast<CustBracketingModel*>(buttons.custBracketingModel());
        QVERIFY(panel);
        DslrCustomBracketing* bkt = device->customBracketing();
        DslrSkyStacking* sky = device->skyStacking();
        DslrFocusStacking* focus = device->focusStacking();
        DslrIntervalTimer* timer = device->intervalTimer();
        IntervalController controller;
        if (bracketing) {
            onDevice([&] { device->switchCustomMode(1); });
            QVERIFY(bkt->isEnabled());
        } else if (sequence == QLatin1String("controller")) {
        } else if (sequence == QLatin1String("sky")) {
            onDevice([&] {
                sky->readSettings(QJsonObject{{"skyStackingSettings", QJsonArray()}});
                sky->addItem()->setCount(3);
                device->switchCustomMode(2);
            });
            QVERIFY(sky->isEnabled());
        } else {
            device->changeLiveviewMode(true);
            QVERIFY(lqtest::waitFor([&] { return device->isLiveviewStarted(); }, lqtest::scaled(5000), "live view"));
            focus->setFocusStep(40);
            focus->setFocusDirection(2);
            focus->incDecFrameCount(3 - focus->frameCount());
            onDevice([&] { device->switchCustomMode(4); });
            QVERIFY(focus->isEnabled());
        }
        camera()->clearLog();
        // A picture of the last run could not be saved: the next one waits.
        const QString reason = QStringLiteral("No space left on device");
        device->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), reason);
        if (sequence == QLatin1String("timer")) {
            timer->setInterval(1000);
            timer->setFrameCount(3);
            timer->startTimer();
        } else if (sequence == QLatin1String("controller")) {
            controller.setStartingInterval(2000);
            controller.setTargetDuration(6000);
            QVERIFY(controller.intervalFrame()->addChannel(device->intervalChannel()));
            device->setIcPerformCapture(true);
            controller.startTimer();
        } else {
            device->performCapture(0);
        }
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(15000), "the notice"));
        if (sequence == QLatin1String("controller"))
            QVERIFY(lqtest::waitFor([&] { return controller.isPaused(); }, lqtest::scaled(5000), "the run paused"));
        QTest::qWait(300);
        QCOMPARE(captured(), 0);
        if (bracketing) {
            // The first step's speed is on the camera, its release held.
            QCOMPARE(shutterActions(), QStringList{"1/250"});
            QCOMPARE(camera()->propertyValue(0xD100).toUInt(), k250);
        }
        const QString said = notices().first();
        QVERIFY2(said.contains(reason) && said.contains(m_fx.saveFolder()) && !said.contains(QStringLiteral("()")),
                 qPrintable(said));
        if (sequence != QLatin1String("controller"))
            QVERIFY2(said.contains(QStringLiteral("\"Go on\"")) && said.contains(QStringLiteral("\"Stop\"")),
                     qPrintable(said));

        // Stop, as its screen offers it.
        if (sequence == QLatin1String("panel"))
            panel->stopCustBkt();
        else if (sequence == QLatin1String("sky"))
            sky->stopSkyStacking();
        else if (sequence == QLatin1String("focus"))
            focus->stopFocusStacking();
        else if (sequence == QLatin1String("timer"))
            timer->stopTimer();
        else
            controller.stopTimer();
        const bool ended = lqtest::waitFor(
            [&] { return device->busyStatus() == 0 && !device->isPerformingCapture() && !buttons.isDeviceBusy(); },
            lqtest::scaled(3000), "the run to end at once");
        QVERIFY2(ended, qPrintable(QStringLiteral("busy 0x%1").arg(device->busyStatus(), 0, 16)));
        QVERIFY(!bkt->isStarted() && !sky->isStarted() && !focus->isStarted() && !timer->isStarted()
                && !controller.isStarted());
        QCOMPARE(camera()->propertyValue(0xD100).toUInt(), k125);
        QCOMPARE(device->shutterSpeedProperty()->currentValue().toUInt(), k125);
        if (bracketing)
            QCOMPARE(shutterActions(), (QStringList{"1/250", "1/125"}));
        QTest::qWait(1500);
        QCOMPARE(captured(), 0);

        // The next picture, with every sequence off, is taken at 1/125 s.
        onDevice([&] { device->switchCustomMode(0); });
        camera()->clearLog();
        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return captured() == 1 && device->busyStatus() == 0; }, lqtest::scaled(15000),
                                "the next picture"));
        QCOMPARE(shutterActions(), QStringList{"capture"});
        QCOMPARE(camera()->propertyValue(0xD100).toUInt(), k125);
    }

    void heldSeriesGoesOnFromTheScreen()
    {
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonAt125(device));
        DslrDeviceButtons buttons(nullptr, device.data());
        QMetaObject::invokeMethod(device, [&] { device->switchCustomMode(1); }, Qt::BlockingQueuedConnection);
        QVERIFY(device->customBracketing()->isEnabled());
        camera()->clearLog();
        device->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), QStringLiteral("Read-only file system"));
        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return buttons.property("isSequenceHeld").toBool(); }, lqtest::scaled(10000),
                                "the screen showing the step held"));
        QCOMPARE(captured(), 0);
        // The busy panel's "Go on".
        QVERIFY(QMetaObject::invokeMethod(&buttons, "goOnWithHeldSequence"));
        QVERIFY(lqtest::waitFor([&] { return captured() == 3 && device->busyStatus() == 0; }, lqtest::scaled(30000),
                                "the series"));
        QVERIFY(!buttons.property("isSequenceHeld").toBool());
        QStringList released;
        QString current = QStringLiteral("1/125");
        for (const QString& action : shutterActions()) {
            if (action == QLatin1String("capture"))
                released << current;
            else
                current = action;
        }
        QCOMPARE(released, (QStringList{"1/250", "1/125", "1/60"}));
        QVERIFY(lqtest::waitFor([&] { return camera()->propertyValue(0xD100).toUInt() == k125; },
                                lqtest::scaled(5000), "the camera back at 1/125"));
        QCOMPARE(notices().size(), 1);
    }

    // The busy panel says what the held step waits for: pictures that
    // could not be saved only once one could not; before that, the folder
    // that cannot take the next one (the picture would exist only in the
    // buffer memory), or the folder that is not there.
    void heldStepSaysWhyOnTheScreen_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a picture could not be saved") << "failed" << "pictures could not be saved";
        QTest::newRow("folder read-only, nothing failed yet") << "read-only"
                                                              << "the save folder cannot take the next picture";
        QTest::newRow("folder not there") << "gone" << "the save folder is not there (card removed?)";
    }

    void heldStepSaysWhyOnTheScreen()
    {
        QFETCH(QString, cause);
        QFETCH(QString, shown);
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonAt125(device));
        DslrDeviceButtons buttons(nullptr, device.data());
        QMetaObject::invokeMethod(device, [&] { device->switchCustomMode(1); }, Qt::BlockingQueuedConnection);
        const QString gone = QDir(m_fx.saveFolder()).filePath(QStringLiteral("gone"));
        const auto restore = qScopeGuard([this] { DslrSettings::instance()->setSavePath(m_fx.saveFolder()); });
        if (cause == QLatin1String("failed")) {
            device->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), QStringLiteral("Read-only file system"));
        } else if (cause == QLatin1String("read-only")) {
            QVERIFY(failFolder());
        } else {
            QVERIFY(QDir().mkpath(gone));
            DslrSettings::instance()->setSavePath(gone);
            QVERIFY(QDir(gone).removeRecursively());
        }
        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return buttons.property("isSequenceHeld").toBool(); }, lqtest::scaled(10000),
                                "the screen showing the step held"));
        QCOMPARE(buttons.property("sequenceHeldReason").toString(), shown);
        QCOMPARE(captured(), 0);
        device->stopHeldSequence();
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(10000), "the series to end"));
        // The screen hears of the end from the camera's thread, after the
        // camera's own state changed.
        QVERIFY(lqtest::waitFor([&] { return !buttons.property("isSequenceHeld").toBool(); }, lqtest::scaled(10000),
                                "the screen showing the step no longer held"));
        QCOMPARE(buttons.property("sequenceHeldReason").toString(), QString());
    }

    // A disk that fills up during the test write names its reason: the
    // write takes what fits and refuses the rest, which once read as
    // "Unknown error".
    void fullDiskHoldNamesItsReason()
    {
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonWithoutCard(device));
        const QString folder = m_fx.saveFolder();
        QString error;
        QVERIFY2(m_mount.mount(folder, 1 << 20, false, &error), qPrintable(error));
        QVERIFY(lqtest::ScratchMount::fillLeaving(folder, 16 * 1024));
        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(15000), "the notice"));
        QVERIFY(lqtest::waitFor([&] { return device->busyStatus() == 0 && !device->isPerformingCapture(); },
                                lqtest::scaled(10000), "the capture to end"));
        QCOMPARE(captured(), 0);
        const QString said = notices().first();
        QVERIFY2(said.contains(QStringLiteral("(No space left on device)")) && !said.contains(QStringLiteral("Unknown")),
                 qPrintable(said));
    }

    void mendedFailureHoldsNoLaterSeries()
    {
        QPointer<NikonUnderTest> device;
        QVERIFY(openNikonAt125(device));
        // A picture could not be saved, the user was told; then the folder
        // took a picture again.
        device->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), QStringLiteral("No space left on device"));
        device->performCapture(0);
        // Saved as the camera's side knows it, not only as the folder shows
        // it: the file is named before the camera notes the save, and a
        // capture joins its history only after that.
        DslrImageObject* history = DslrImageManager::instance()->cameraHistoryFolder(device->deviceId());
        QVERIFY(history);
        QVERIFY(lqtest::waitFor(
            [&] { return pictures().size() == 1 && history->itemList().size() == 1 && device->busyStatus() == 0; },
            lqtest::scaled(15000), "a picture saved"));
        QMetaObject::invokeMethod(device, [&] { device->switchCustomMode(1); }, Qt::BlockingQueuedConnection);
        QVERIFY(device->customBracketing()->isEnabled());
        device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return captured() == 4 && device->busyStatus() == 0; }, lqtest::scaled(30000),
                                "the whole series, unheld"));
        QVERIFY2(notices().isEmpty(), qPrintable(notices().join(" | ")));
        QVERIFY(lqtest::waitFor([&] { return pictures().size() == 4; }, lqtest::scaled(15000), "every picture saved"));
        verifyNothingLost();
    }
};

LQ_TEST_MAIN(TestSavePausesUsb)
#include "tst_savepausesusb.moc"
