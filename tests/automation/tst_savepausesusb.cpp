// Sequences on the simulated cameras (USB testbed) whose save folder fails:
// a read-only file system of the test's own mounted over it (the test runs
// in a private mount namespace, see CMakeLists.txt).
// - The Canon with its pictures bound for the card only loses nothing to
//   the folder: an interval run goes on to its last frame untold; bound for
//   the computer, the same run pauses before its first frame, told once.
// Runs under umockdev-wrapper, as root (the mount needs it).

#include "lqtest.h"
#include "scratchmount.h"
#include "usbcamerafixture.h"

#include "automation/dslrintervaltimer.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"

#include <QMutex>
#include <QPointer>

using namespace lqsim;

class TestSavePausesUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    lqtest::ScratchMount m_mount;
    QMutex m_noticeLock;
    QStringList m_notices;

    SimCamera* camera() const { return m_fx.camera(); }

    QStringList notices()
    {
        QMutexLocker locker(&m_noticeLock);
        return m_notices;
    }
    void listen(DslrDeviceBase* device)
    {
        connect(device, &DslrDeviceBase::sequenceNotice, this, [this](const QString& text) {
            QMutexLocker locker(&m_noticeLock);
            m_notices.append(text);
        }, Qt::DirectConnection);
    }
    int captured() const { return camera()->capturedHandles().size(); }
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
        QMutexLocker locker(&m_noticeLock);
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
};

LQ_TEST_MAIN(TestSavePausesUsb)
#include "tst_savepausesusb.moc"
