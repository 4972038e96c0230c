// The stacking engines end to end on the simulated Nikon over the real USB
// transport (libusb on the umockdev testbed), read from the camera's
// operation log: a focus stack of four frames drives the lens by its step
// between frames (capture, drive, capture, ...) and the lens has moved by
// three steps; a sky series writes each row's shutter speed and ISO before
// its release and the camera's own values last; a camera unplugged in the
// middle of a series ends it, with its busy bits cleared; three interval
// frames started from the interval-timer dialog are three releases, after
// which the timer stops and no busy bit stays. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrskystacking.h"
#include "automation/intervaltimerdialog.h"
#include "automation/skystackeritem.h"
#include "core/dslrsettings.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace lqsim;

namespace {

using P = SimProperty;

constexpr quint32 kShort = 0x000100FAu; // 1/250 s
constexpr quint32 kSecond = 0x00010001u;

SimPersonality stackingNikon()
{
    SimPersonality p = SimPersonality::nikon(0x0430);
    p.setProperty(P::enumeration(0xD100, Dt::UInt32, kShort, {kShort, kSecond, 0xFFFFFFFFu}));
    p.setProperty(P::enumeration(0x500F, Dt::UInt16, 400u, {100u, 200u, 400u, 800u}));
    return p;
}

// Releases, lens drives and the writes of shutter speed and ISO, in order.
QStringList stackActions(const QVector<SimOpRecord>& log)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (r.code == 0x1016 && (r.params.value(0) == 0xD100 || r.params.value(0) == 0x500F)) {
            out << QStringLiteral("write %1=%2").arg(r.params.value(0), 4, 16).arg(QString::fromLatin1(r.dataOut.toHex()));
        } else if (r.code == 0x9207 || r.code == 0x90C0 || r.code == 0x100E) {
            out << QStringLiteral("capture");
        } else if (r.code == 0x9204) {
            out << QStringLiteral("drive %1,%2").arg(r.params.value(0)).arg(r.params.value(1));
        }
    }
    return out;
}

} // namespace

class TestStackingUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;
    std::unique_ptr<IntervalTimerDialog> m_dialog;

    SimCamera* camera() const { return m_fx.camera(); }

    bool open()
    {
        return m_fx.open(stackingNikon(), [this](PtpCommunicatorUsb* usb) {
            m_device = new PtpDeviceNikon(usb);
            return m_device.data();
        });
    }
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }
    int lensPosition()
    {
        int position = 0;
        camera()->runLocked([&] { position = camera()->vendor().nikonCapture.lensPosition; });
        return position;
    }
    void printLog(const QString& title)
    {
        qInfo().noquote() << title;
        for (const QString& line : stackActions(camera()->operationLog()))
            qInfo().noquote() << "  " << line;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init()
    {
        QVERIFY(m_fx.init());
        DslrSettings::instance()->setRestoreNikonHdr(false);
    }
    void cleanup()
    {
        m_dialog.reset();
        QVERIFY(m_fx.cleanup());
    }

    void nikonFocusStack()
    {
        QVERIFY(open());
        QVERIFY(m_device->hasFocusStep());
        m_device->changeLiveviewMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewStarted(); }, lqtest::scaled(5000), "live view"));
        DslrFocusStacking* stacking = m_device->focusStacking();
        stacking->setFocusStep(40);
        stacking->setFocusDirection(2);
        stacking->incDecFrameCount(4 - stacking->frameCount());
        QCOMPARE(stacking->frameCount(), 4);
        onDevice([&] { m_device->switchCustomMode(4); });
        QVERIFY(stacking->isEnabled());
        const int before = lensPosition();
        camera()->clearLog();
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return stackActions(camera()->operationLog()).count("capture") == 4; },
                                lqtest::scaled(30000), "four frames"));
        QVERIFY(lqtest::waitFor([&] { return !stacking->isStarted() && m_device->busyStatus() == 0; },
                                lqtest::scaled(15000), "the stack to end"));
        printLog(QStringLiteral("focus stack, simulated Nikon:"));
        QCOMPARE(stackActions(camera()->operationLog()),
                 (QStringList{"capture", "drive 2,40", "capture", "drive 2,40", "capture", "drive 2,40", "capture"}));
        QCOMPARE(lensPosition(), before + 3 * 40);
    }

    void skySeries()
    {
        QVERIFY(open());
        DslrSkyStacking* sky = m_device->skyStacking();
        onDevice([&] {
            sky->readSettings(QJsonObject{{"skyStackingSettings", QJsonArray()}});
            SkyStackerItem* first = sky->addItem();
            first->setCount(2);
            first->setIsoValue(200u);
            first->setDelay(100);
            SkyStackerItem* second = sky->addItem();
            second->setShutterValue(kSecond);
            second->setIsoValue(800u);
            m_device->switchCustomMode(2);
        });
        QVERIFY(sky->isEnabled());
        camera()->clearLog();
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return stackActions(camera()->operationLog()).count("capture") == 3; },
                                lqtest::scaled(30000), "three frames"));
        QVERIFY(lqtest::waitFor([&] { return !sky->isStarted() && m_device->busyStatus() == 0; },
                                lqtest::scaled(15000), "the series to end"));
        printLog(QStringLiteral("sky series, simulated Nikon:"));
        const QString shortShutter = QStringLiteral("write d100=fa000100");
        QCOMPARE(stackActions(camera()->operationLog()),
                 (QStringList{shortShutter, "write 500f=c800", "capture", shortShutter, "write 500f=c800", "capture",
                              "write d100=01000100", "write 500f=2003", "capture", shortShutter,
                              "write 500f=9001"}));
        QCOMPARE(camera()->propertyValue(0xD100).toUInt(), kShort);
        QCOMPARE(camera()->propertyValue(0x500F).toUInt(), 400u);
    }

    // The camera goes during a pause row: the series ends with it, nothing
    // more is shot and no busy bit stays.
    void unplugMidSeries()
    {
        QVERIFY(open());
        DslrSkyStacking* sky = m_device->skyStacking();
        onDevice([&] {
            sky->readSettings(QJsonObject{{"skyStackingSettings", QJsonArray()}});
            sky->addItem();
            SkyStackerItem* pause = sky->addItem();
            pause->setIsPauseItem(true);
            pause->setBulbTime(600000);
            sky->addItem();
            m_device->switchCustomMode(2);
        });
        camera()->clearLog();
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return sky->isPauseTimerStarted(); }, lqtest::scaled(15000), "the pause row"));
        QVERIFY(m_device->busyStatus() & DslrDeviceBase::BUSY_SKY_STACKING);
        QVERIFY(m_fx.usb()->unplug());
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(15000), "the camera to close"));
        lqtest::waitFor([&] { return !sky->isStarted() && m_device->busyStatus() == 0; }, lqtest::scaled(5000),
                        "the series ended with its busy bits");
        QVERIFY(!sky->isStarted());
        QVERIFY2(m_device->busyStatus() == 0, qPrintable(QString::number(m_device->busyStatus(), 16)));
        QVERIFY(!sky->isPaused());
        QCOMPARE(stackActions(camera()->operationLog()).count("capture"), 1);
    }

    // The dialog drives the camera's own intervalometer: a run of three
    // frames at the shortest interval releases the shutter three times and
    // nothing else, then ends by itself with the camera idle.
    void intervalFromTheDialog()
    {
        QVERIFY(open());
        QVERIFY(m_device->intervalTimer());
        m_dialog.reset(new IntervalTimerDialog(nullptr, m_device.data()));
        QCOMPARE(m_dialog->timer(), m_device->intervalTimer());
        m_dialog->setInterval(1000);
        m_dialog->setFrameCount(3);
        QVERIFY(lqtest::waitFor([&] { return m_dialog->interval() == 1000 && m_dialog->frameCount() == 3; },
                                lqtest::scaled(5000), "the dialog's values"));
        QVERIFY(m_dialog->isValid());
        QVERIFY(!m_dialog->isStarted());
        QSignalSpy started(m_dialog.get(), &IntervalTimerDialog::isStartedChanged);
        camera()->clearLog();
        m_dialog->startTimer();
        QVERIFY(lqtest::waitFor([&] { return stackActions(camera()->operationLog()).count("capture") == 3; },
                                lqtest::scaled(30000), "three frames"));
        QVERIFY(lqtest::waitFor([&] { return !m_dialog->isStarted() && m_device->busyStatus() == 0; },
                                lqtest::scaled(15000), "the run to end"));
        QVERIFY(lqtest::waitFor([&] { return started.count() == 2; }, lqtest::scaled(5000),
                                "start and end announced"));
        QVERIFY(!m_device->intervalTimer()->isStarted());
        QCOMPARE(m_dialog->currentFrame(), 3u);
        QVERIFY2(m_device->busyStatus() == 0, qPrintable(QString::number(m_device->busyStatus(), 16)));
        printLog(QStringLiteral("interval run from the dialog, simulated Nikon:"));
        QCOMPARE(stackActions(camera()->operationLog()), (QStringList{"capture", "capture", "capture"}));
    }
};

LQ_TEST_MAIN(TestStackingUsb)
#include "tst_stackingusb.moc"
