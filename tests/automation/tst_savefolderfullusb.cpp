// An interval run on the simulated Nikon (USB testbed) whose save folder is
// a small file system of its own (a tmpfs in the test's private mount
// namespace) that fills up while the run goes on:
// - pictures released into the camera's buffer memory, no card: the run
//   pauses before a picture would have nowhere to go, and every picture the
//   camera took is in the folder, whole;
// - the same with a card in: the pictures are kept on the card, and the
//   user is told so;
// - the simulated Sony over Wi-Fi (loopback), which keeps its pictures and
//   hands copies over, the folder full: the run pauses before its next
//   picture once a copy could not be saved.
// Runs under umockdev-wrapper, as root (the mount needs it).

#include "camerarun.h"
#include "lqtest.h"
#include "scratchmount.h"
#include "textlog.h"
#include "usbcamerafixture.h"

#include "automation/dslrintervaltimer.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simsony.h"
#include "sonytestcamera.h"
#include "sony/sonyrpcdevice.h"

#include <QDir>
#include <QPointer>

#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lqsim;

namespace {

// The small file system, mounted before main() while the process has one
// thread (a mount namespace cannot be entered by a process with more).
struct SmallDisk
{
    std::string path;
    std::string error;

    SmallDisk()
    {
        if (unshare(CLONE_NEWNS) != 0) {
            error = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here may reach the system's own mount table.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        char pattern[] = "/tmp/lq-smalldisk-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        if (mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
            error = std::string("tmpfs: ") + std::strerror(errno);
            rmdir(pattern);
            return;
        }
        path = pattern;
    }
    ~SmallDisk()
    {
        if (!path.empty()) {
            umount2(path.c_str(), MNT_DETACH);
            rmdir(path.c_str());
        }
    }
};

SmallDisk g_smallDisk;

} // namespace

class TestSaveFolderFullUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;
    QString m_folder;
    std::unique_ptr<SimSony> m_sony;
    std::unique_ptr<lqtest::CameraRunOf<SonyRpcDevice>> m_sonyRun;
    lqtest::TextLog m_notices;

    SimCamera* camera() const { return m_fx.camera(); }

    QStringList notices() const { return m_notices.texts(); }
    // The JPEG pictures on the camera's card.
    int cardPictures() const
    {
        int count = 0;
        for (quint32 handle : camera()->fileHandles()) {
            const SimObject* object = camera()->store().object(handle);
            count += object && object->name.endsWith(QLatin1String(".JPG")) ? 1 : 0;
        }
        return count;
    }
    QStringList pictures() const
    {
        return QDir(m_folder).entryList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
    }
    // Releases by where they put the picture.
    int releases(bool toBuffer) const
    {
        int count = 0;
        for (const SimOpRecord& r : camera()->operationLog()) {
            if (r.response != 0x2001)
                continue;
            if (r.code == 0x90C0)
                count += toBuffer ? 1 : 0;
            else if (r.code == 0x9207)
                count += (r.params.value(1) != 0) == toBuffer ? 1 : 0;
            else if (r.code == 0x100E)
                count += toBuffer ? 0 : 1;
        }
        return count;
    }

    bool open(bool card, bool toBuffer)
    {
        if (!m_fx.plug(SimPersonality::nikon(0x0430)))
            return false;
        if (!card)
            camera()->setCardPresent(false, false);
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        m_device = new PtpDeviceNikon(transport);
        if (!m_fx.start(m_device.data()) || !m_fx.run().initialised())
            return false;
        m_notices.listen(m_device.data(), &DslrDeviceBase::sequenceNotice);
        m_device->deviceSettings()->setCaptureToSdram(toBuffer);
        return true;
    }

    void startRun()
    {
        DslrIntervalTimer* timer = m_device->intervalTimer();
        timer->setInterval(1500);
        timer->setFrameCount(0);
        timer->startTimer();
    }

    // Every picture the camera kept for itself lies in the folder, whole.
    void verifyNothingLost(int expected)
    {
        const QStringList saved = pictures();
        QCOMPARE(saved.size(), expected);
        for (quint32 handle : camera()->capturedHandles()) {
            const QByteArray bytes = camera()->capturedData(handle);
            bool found = false;
            for (const QString& name : saved)
                found = found || lqtest::fileBytes(QDir(m_folder).filePath(name)) == bytes;
            QVERIFY2(found, qPrintable(QStringLiteral("picture %1 lost").arg(handle)));
        }
        const QStringList hidden = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : hidden)
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper");
        QVERIFY2(g_smallDisk.error.empty(), g_smallDisk.error.c_str());
        m_folder = QString::fromStdString(g_smallDisk.path);
    }
    void init()
    {
        QVERIFY(m_fx.init());
        DslrSettings::instance()->setRestoreNikonHdr(false);
        DslrSettings::instance()->setSavePath(m_folder);
        m_notices.clear();
    }
    void cleanup()
    {
        if (m_device)
            m_device->intervalTimer()->stopTimer();
        if (m_sonyRun)
            QVERIFY(m_sonyRun->stop());
        m_sonyRun.reset();
        m_sony.reset();
        QVERIFY(m_fx.cleanup());
        QDir dir(m_folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
    }

    void bufferRunPausesBeforeAPictureIsLost()
    {
        QVERIFY(open(false, true));
        startRun();
        DslrIntervalTimer* timer = m_device->intervalTimer();
        QVERIFY(lqtest::waitFor([&] { return pictures().size() >= 1; }, lqtest::scaled(20000), "the first picture"));
        const qint64 size = QFileInfo(QDir(m_folder).filePath(pictures().first())).size();
        QVERIFY(size > 0);
        // Room for one more picture, not for two.
        QVERIFY(lqtest::ScratchMount::fillLeaving(m_folder, size + size / 2));
        QVERIFY(lqtest::waitFor([&] { return timer->isPaused(); }, lqtest::scaled(30000), "the run to pause"));
        QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() == 0 && !m_device->isPerformingCapture(); },
                                lqtest::scaled(15000), "the last download"));
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(5000), "the notice"));
        const QStringList told = notices();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("The interval timer on")) && told.first().contains("paused")
                     && told.first().contains(m_folder) && told.first().contains("no card"),
                 qPrintable(told.first()));
        // Nothing more is released while paused.
        const int released = releases(true);
        QTest::qWait(3000);
        QCOMPARE(releases(true), released);
        QCOMPARE(releases(false), 0);
        verifyNothingLost(released);
        qInfo().noquote() << "buffer memory, no card:" << released << "pictures, all saved; paused:" << told.first();
    }

    void bufferRunKeepsPicturesOnTheCard()
    {
        QVERIFY(open(true, true));
        const int cardBefore = cardPictures();
        startRun();
        DslrIntervalTimer* timer = m_device->intervalTimer();
        QVERIFY(lqtest::waitFor([&] { return pictures().size() >= 1; }, lqtest::scaled(20000), "the first picture"));
        const qint64 size = QFileInfo(QDir(m_folder).filePath(pictures().first())).size();
        QVERIFY(lqtest::ScratchMount::fillLeaving(m_folder, size + size / 2));
        // The next release goes to the card, and the user hears of it.
        QVERIFY(lqtest::waitFor([&] { return releases(false) >= 1 && !notices().isEmpty(); }, lqtest::scaled(30000),
                                "a picture on the card"));
        QVERIFY(lqtest::waitFor([&] { return timer->isPaused() || releases(false) >= 2; }, lqtest::scaled(30000),
                                "the run to go on or pause for a picture it could not save"));
        timer->stopTimer();
        QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() == 0 && !m_device->isPerformingCapture(); },
                                lqtest::scaled(15000), "the last download"));
        const QStringList told = notices();
        QVERIFY2(told.first().contains(QStringLiteral("kept on the camera's card")), qPrintable(told.first()));
        // What went to the buffer memory is in the folder; what went to the
        // card is on the card.
        QCOMPARE(pictures().size() >= releases(true), true);
        // (The simulated camera also keeps a card copy of a buffer release.)
        const bool allOnCard = lqtest::waitFor([&] { return cardPictures() - cardBefore >= releases(false); },
                                               lqtest::scaled(10000), "every card release on the card");
        QStringList ops;
        for (const SimOpRecord& r : camera()->operationLog()) {
            if (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E)
                ops << QStringLiteral("%1(%2,%3)=%4").arg(r.code, 0, 16).arg(r.params.value(0)).arg(r.params.value(1)).arg(r.response, 0, 16);
        }
        QVERIFY2(allOnCard, qPrintable(QStringLiteral("%1 on the card: %2").arg(cardPictures() - cardBefore).arg(ops.join(' '))));
        qInfo().noquote() << "buffer memory, card in:" << releases(true) << "to the buffer," << releases(false)
                          << "to the card";
    }

    void fullFolderPausesWifiRun()
    {
        // The Sony keeps its picture on its card and hands a copy over.
        m_sony = std::make_unique<SimSony>();
        QVERIFY(m_sony->start());
        m_sonyRun = std::make_unique<lqtest::CameraRunOf<SonyRpcDevice>>();
        QVERIFY(sonytest::startSonyCamera(*m_sony, *m_sonyRun));
        DslrDeviceBase* device = m_sonyRun->device();
        m_notices.listen(device, &DslrDeviceBase::sequenceNotice);
        DslrIntervalTimer* timer = device->intervalTimer();
        timer->setInterval(1500);
        timer->setFrameCount(0);
        timer->startTimer();
        QVERIFY(lqtest::waitFor([&] { return pictures().size() >= 1; }, lqtest::scaled(20000), "the first picture"));
        QVERIFY(lqtest::ScratchMount::fillLeaving(m_folder, 0));
        QVERIFY(lqtest::waitFor([&] { return timer->isPaused(); }, lqtest::scaled(30000), "the run to pause"));
        QVERIFY(lqtest::waitFor([&] { return !notices().isEmpty(); }, lqtest::scaled(5000), "the notice"));
        const int taken = m_sony->count(QStringLiteral("actTakePicture"));
        QTest::qWait(3000);
        QCOMPARE(m_sony->count(QStringLiteral("actTakePicture")), taken);
        const QStringList told = notices();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("The interval timer on")) && told.first().contains("paused")
                     && told.first().contains("could not be saved"),
                 qPrintable(told.first()));
        QVERIFY(pictures().size() < taken);
        timer->stopTimer();
        qInfo().noquote() << "Wi-Fi camera, folder full:" << taken << "taken," << pictures().size() << "saved; paused";
    }
};

LQ_TEST_MAIN(TestSaveFolderFullUsb)
#include "tst_savefolderfullusb.moc"
