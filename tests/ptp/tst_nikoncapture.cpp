// The Nikon driver's capture, focus and movie operations over the real USB
// transport (libusb on the umockdev testbed) against the simulated Nikon,
// read from the camera's operation log: the release matrix (product, 0x9207,
// buffer memory, live view, autofocus first) with the AF mode switched to
// manual and back, bulb through 0xA200 and 0x920C, refused bulbs that still
// finish (also inside a bracketing series), an exposure reported complete only after its end, mirror-up,
// interval-controller frames, autofocus, the focus drive with its ends, the
// remembered lens positions, movie recording with the automatic restart,
// and the HDR mode written back. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "device/dslrpropertybase.h"
#include "interval/intervalchannel.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "interval/intervalframe.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simptpipserver.h"
#include "uprightthumb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <memory>

using namespace lqsim;

namespace {

using P = SimProperty;

// The driver with its capture internals reachable.
class NikonUnderTest : public PtpDeviceNikon
{
public:
    using PtpDeviceNikon::PtpDeviceNikon;
    using PtpDeviceNikon::onPerformCapture;
};

// The same bits appear in the expected lists as 9207(ffffffff,0), where they are a parameter of
// the release and have nothing to do with bulb.
constexpr quint32 kBulb = 0xFFFFFFFFu;
// The upper half is the numerator and the lower half the denominator: 2/1 here, 1/250 for
// 0x000100FA and 1/1 for 0x00010001.
constexpr quint32 kTwoSeconds = 0x00020001u;

// What a capture, focus or movie operation sends: releases, autofocus, live
// view, host mode, the drive, bulb end, mirror-up cancel, recording, and the
// writes of the properties the driver switches around a shot.
QStringList actions(const QVector<SimOpRecord>& log)
{
    // Operations outside this set, the 0x90C8 polls above all, are dropped because their number
    // depends on timing. What remains is fixed for a given case and can be compared as a whole
    // list.
    static const QSet<quint16> codes = {0x90C0, 0x90C1, 0x90C2, 0x90CB, 0x9207, 0x100E, 0x9201, 0x9202,
                                        0x9204, 0x920A, 0x920B, 0x920C, 0x941D, 0x9206};
    // Writes of other properties stay out of the list. The shutter speed 0xD100 is one of them, so
    // the bracketing test collects those writes itself.
    static const QSet<quint32> written = {0xD161, 0xD061, 0xD130, 0xD1F0, 0xD1A6};
    QStringList out;
    for (const SimOpRecord& r : log) {
        // value(0) yields 0 for a record without parameters, where an index would be out of range.
        if (r.code == 0x1016 && written.contains(r.params.value(0))) {
            // The written bytes are shown in the order they were sent: a one-byte property reads
            // as 04, and a four-byte one would start with its lowest byte.
            out << QStringLiteral("1016 %1=%2").arg(r.params.value(0), 4, 16).arg(QString::fromLatin1(r.dataOut.toHex()));
            continue;
        }
        if (!codes.contains(r.code))
            continue;
        QStringList p;
        for (quint32 v : r.params)
            p << QString::number(v, 16);
        out << QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
    }
    return out;
}

// The product's usual camera is the base; the extra properties are then set on it, and operations
// are taken away and added last. Since adding follows removing, a code given in both lists ends up
// supported.
SimPersonality nikonWith(quint16 product, const QVector<SimProperty>& extra, const QVector<quint16>& without = {},
                         const QVector<quint16>& with = {})
{
    SimPersonality p = SimPersonality::nikon(product);
    for (const SimProperty& q : extra)
        p.setProperty(q);
    for (quint16 code : without)
        p.operations.removeAll(code);
    p.addOperations(with);
    return p;
}

// A live-view AF mode that offers manual focus, and shutter speeds with a
// two-second one.
QVector<SimProperty> captureProperties(uint afMode = 0)
{
    // afMode has to be one of the listed 0 to 4. Value 4 is the one the driver writes to both AF
    // properties for a shot without autofocus. The shutter starts at 1/250 s, so captures stay
    // short unless a test changes it.
    return {P::enumeration(0xD161, Dt::UInt8, afMode, {0u, 1u, 2u, 3u, 4u}),
            P::enumeration(0xD061, Dt::UInt8, 0u, {0u, 2u, 4u}),
            P::enumeration(0xD100, Dt::UInt32, 0x000100FAu, {0x000100FAu, 0x00010001u, kTwoSeconds, kBulb})};
}

} // namespace

// open() chooses the transport, camera() hides which one is in use, and onDevice() carries calls
// over to the device's thread. The usual pattern is to open, bring the camera into the wanted
// state, clear the log, act, wait for the end, and compare cameraActions() with an exact list.
class TestNikonCapture : public QObject
{
    Q_OBJECT
private:
    // The fixture's run drives the device for PTP/IP too, so stopping and cleaning up work the
    // same way for both transports.
    lqtest::UsbCameraFixture m_fx;
    QPointer<NikonUnderTest> m_device;
    // Interval-controller reports of the current camera, counted on the
    // channel's thread with the time since the test's mark.
    std::shared_ptr<std::atomic<int>> m_completions;
    // Nanoseconds since m_mark was started, or -1 until the first report.
    std::shared_ptr<std::atomic<qint64>> m_completionAt;
    // Times taken with this timer can only be compared within one open(), which starts it anew.
    QElapsedTimer m_mark;

    // The Wi-Fi camera: the same simulated camera behind its PTP/IP front-end
    // on loopback.
    std::unique_ptr<SimCamera> m_wifiCamera;
    // The server uses m_wifiCamera through a plain pointer, so it has to be stopped and deleted
    // before the camera.
    std::unique_ptr<SimPtpIpServer> m_server;

    // A set m_wifiCamera is what marks a PTP/IP test. If cleanup() left it in place, a later USB
    // test would look at the wrong camera.
    SimCamera* camera() const { return m_wifiCamera ? m_wifiCamera.get() : m_fx.camera(); }

    bool openOverPtpIp(const SimPersonality& personality)
    {
        m_wifiCamera.reset(new SimCamera(personality));
        m_server.reset(new SimPtpIpServer(m_wifiCamera.get()));
        // Port 0 asks for a free port, and the transport below is given the one the server
        // reports. No fixed port has to be free on the machine.
        if (!m_server->start(0, QHostAddress::LocalHost))
            return false;
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
        // A network connection has no USB descriptor to read ids from, so they are passed on here.
        // The matrix rows for product 0x0420 run over this transport too and expect that product's
        // operations.
        transport->setUsbIds(personality.usbVendorId, personality.usbProductId);
        if (!lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                    QStringLiteral("the PTP/IP transport")))
            return false;
        m_device = new NikonUnderTest(transport);
        return m_fx.run().start(m_device, 30000, QStringLiteral("the Wi-Fi camera to initialise"))
            && m_fx.run().initialised();
    }

    // The transport comes from the global data row, so a test only names the camera it wants. Both
    // branches leave an initialised device in m_device, or make this return false.
    bool open(const SimPersonality& personality)
    {
        QFETCH_GLOBAL(QString, transport);
        const bool opened = transport == QLatin1String("ptpip")
            ? openOverPtpIp(personality)
            : m_fx.open(personality, [this](PtpCommunicatorUsb* usb) {
                  m_device = new NikonUnderTest(usb);
                  return m_device.data();
              });
        if (!opened)
            return false;
        // New counters are made for each camera and the handler below holds its own references to
        // them. A late report from an earlier camera therefore lands in that camera's counter and
        // cannot satisfy a wait in the current test.
        m_completions = std::make_shared<std::atomic<int>>(0);
        m_completionAt = std::make_shared<std::atomic<qint64>>(-1);
        m_mark.start();
        auto count = m_completions;
        auto at = m_completionAt;
        QElapsedTimer* mark = &m_mark;
        // The direct connection runs the handler on the thread that sends the report, so the time
        // is that of the report and not of the test's next turn in its event loop. That is also
        // why the counters are atomic. Without a channel nothing is counted, and waits for a
        // report time out.
        if (IntervalChannel* channel = m_device->intervalChannel())
            connect(channel, &IntervalChannel::dslrCaptureComplete, this, [count, at, mark]() {
                // The time is stored before the count goes up, so a test that sees the new count
                // also finds the time that belongs to it.
                at->store(mark->nsecsElapsed());
                ++*count;
            }, Qt::DirectConnection);
        return true;
    }

    // The caller waits until the call has run, so lambdas may refer to its local variables and
    // results can be read at once. It must not be used from the device's thread, where it would
    // wait for itself. Work already running there finishes first, which makes even an empty call
    // useful as a barrier.
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }

    QStringList cameraActions() const { return actions(camera()->operationLog()); }

    // The camera reports a new value (a dial turned) and the driver has it.
    bool cameraSets(quint16 code, const QVariant& value)
    {
        // The value is changed on the camera, and the driver has to learn of it by itself.
        // Comparing as 64-bit integers lets a UInt8 and a UInt32 of equal value match; a property
        // the driver does not have yet counts as not arrived.
        camera()->setPropertyValue(code, value);
        return lqtest::waitFor(
            [&] {
                DslrPropertyBase* p = m_device->dslrProperty(code);
                return p && p->currentValue().toLongLong() == value.toLongLong();
            },
            lqtest::scaled(5000), QStringLiteral("property %1 to read %2").arg(code, 4, 16).arg(value.toString()));
    }

    bool startLiveView()
    {
        // Live view starts after this call has returned, hence the wait. Tests call this before
        // clearing the log, so the 0x9201 that starts it is not in their expected lists.
        m_device->changeLiveviewMode(true);
        return lqtest::waitFor([&] { return m_device->isLiveviewStarted(); }, lqtest::scaled(5000),
                               QStringLiteral("live view to start"));
    }

    // Until the capture is over: nothing running, no busy bit left.
    bool captureOver()
    {
        // Only the two lowest busy bits are looked at. Tests that need the device wholly idle
        // compare busyStatus() with 0 themselves.
        return lqtest::waitFor(
            [&] { return !m_device->isPerformingCapture() && (m_device->busyStatus() & 0x3) == 0; },
            lqtest::scaled(15000), QStringLiteral("the capture to finish"));
    }

    // One capture from the camera screen, until it has finished.
    bool captureAndFinish(quint64 bulbTime = 0)
    {
        // The count is taken before the release, so a report that comes very quickly is still seen
        // as new.
        const int before = m_completions->load();
        // The wait below is for the interval channel's report, so the flag asking for it is set
        // ahead of each capture.
        m_device->setIcNotifyCaptureComplete(true);
        m_device->performCapture(bulbTime);
        // The report can come before the driver has cleared its state, so the end of the capture
        // is awaited as a second step. If no report comes, that second wait is skipped and the
        // result is false.
        return lqtest::waitFor([&] { return m_completions->load() > before; }, lqtest::scaled(15000),
                               QStringLiteral("the capture to be reported"))
            && captureOver();
    }

    // A body in mirror-up mode whose first release raised the mirror.
    bool raiseMirror()
    {
        // The release mode 0x5013 starts at 0x8012, which makes the first release raise the mirror
        // without taking a picture. On success the capture is still running, so the caller has to
        // release again or cancel. The log is cleared before that first release and so contains
        // it.
        QVector<SimProperty> props = captureProperties();
        props << P::plain(0xD1F6, Dt::UInt8, 0u, false)
              << P::enumeration(0x5013, Dt::UInt16, 0x8012u, {1u, 2u, 0x8010u, 0x8012u}, false);
        if (!open(nikonWith(0x0430, props)))
            return false;
        camera()->clearLog();
        m_device->performCapture(0);
        return lqtest::waitFor([&] { return m_device->isMirrorUp(); }, lqtest::scaled(5000),
                               QStringLiteral("the mirror to go up"));
    }

    // Runs a lens drive on the device thread and returns when it is over.
    void drive(quint8 direction, quint16 steps)
    {
        // Direction 2 raises the driver's position count and direction 1 lowers it. Since the call
        // blocks, the log and the limits can be checked right after it.
        onDevice([&] { m_device->moveFocus(direction, steps); });
    }

    bool limit(quint8 direction)
    {
        // Reading on the device's thread means no drive or autofocus is half done when the limit
        // is looked at.
        bool reached = false;
        onDevice([&] { reached = m_device->driveLimitReached(direction); });
        return reached;
    }

    void script(const QVector<quint16>& answers)
    {
        // The camera reads these answers on another thread, so they are replaced under its lock.
        // The list takes the place of the previous one.
        camera()->runLocked([&] { camera()->vendor().nikonCapture.driveScript = answers; });
    }

private slots:
    // Runs once, before any test. If it fails, Qt Test skips all test functions, so a start
    // without the wrapper gives this one message instead of many failures.
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    // Every row runs over USB and over PTP/IP.
    void initTestCase_data()
    {
        // open() reads this column with QFETCH_GLOBAL. The global rows multiply with a test's own:
        // the 14 rows of the release matrix make 28 runs.
        QTest::addColumn<QString>("transport");
        QTest::newRow("usb") << QStringLiteral("usb");
        QTest::newRow("ptpip") << QStringLiteral("ptpip");
    }
    void init()
    {
        QVERIFY(m_fx.init());
        // The settings object is shared by the whole process. Switching the HDR option off here
        // matters when hdrWrittenBack() fails halfway and never reaches its own reset.
        DslrSettings::instance()->setRestoreNikonHdr(false);
    }
    // The device is shut down first, while its camera still answers. The server goes next, because
    // it points at the camera, and the Wi-Fi camera last.
    void cleanup()
    {
        QVERIFY(m_fx.cleanup());
        if (m_server)
            m_server->stop();
        m_server.reset();
        m_wifiCamera.reset();
    }

    // ---- The release matrix ----

    void releaseMatrix_data()
    {
        QTest::addColumn<quint16>("product");
        QTest::addColumn<QVector<quint16>>("without");
        QTest::addColumn<QVector<quint16>>("with");
        QTest::addColumn<uint>("afMode");
        QTest::addColumn<bool>("sdram");
        QTest::addColumn<bool>("liveView");
        QTest::addColumn<bool>("af");
        QTest::addColumn<QStringList>("expected");

        const QVector<quint16> none;
        const QVector<quint16> no9207 = {0x9207};
        // The changes are undone in reverse order: host mode on, AF to manual, release, AF back,
        // host mode off. The value written back is the one found before the shot, 00 here and 01
        // in the next row, and not a fixed default.
        QTest::newRow("card, no AF, AF-S: manual for the shot, AF-S after")
            << quint16(0x0430) << none << none << 0u << false << false << false
            << QStringList{"90c2(1)", "1016 d161=04", "9207(ffffffff,0)", "1016 d161=00", "90c2(0)"};
        QTest::newRow("card, no AF, AF-C: manual for the shot, AF-C after")
            << quint16(0x0430) << none << none << 1u << false << false << false
            << QStringList{"90c2(1)", "1016 d161=04", "9207(ffffffff,0)", "1016 d161=01", "90c2(0)"};
        QTest::newRow("card, no AF, lens switch at M: left alone")
            << quint16(0x0430) << none << none << 3u << false << false << false
            << QStringList{"90c2(1)", "9207(ffffffff,0)", "90c2(0)"};
        // No AF mode is written, since manual focus would keep the camera from focusing. The
        // request is made in the release itself, whose parameters both differ from those of the
        // rows above.
        QTest::newRow("buffer, AF first: the camera focuses")
            << quint16(0x0430) << none << none << 0u << true << false << true
            << QStringList{"90c2(1)", "9207(fffffffe,1)", "90c2(0)"};
        // In live view there is no 0x90C2 pair around the shot. Focusing is a separate 0x90C1
        // beforehand, so the release is the plain one without focus.
        QTest::newRow("live view, AF first: autofocus, then the shot")
            << quint16(0x0430) << none << none << 0u << false << true << true
            << QStringList{"90c1()", "9207(ffffffff,0)"};
        // Live view has an AF mode of its own, so 0xD061 is switched and 0xD161 is not touched.
        QTest::newRow("live view, no AF: live-view AF manual and back")
            << quint16(0x0430) << none << none << 0u << false << true << false
            << QStringList{"1016 d061=04", "9207(ffffffff,0)", "1016 d061=00"};
        // This product takes 0x90C0 for the buffer even though 0x9207 is available, as the next
        // row shows. It also gets no switch to manual focus, although autofocus is off.
        QTest::newRow("0x0420 buffer: 0x90C0 with one parameter")
            << quint16(0x0420) << none << none << 0u << true << false << false
            << QStringList{"90c2(1)", "90c0(ffffffff)", "90c2(0)"};
        QTest::newRow("0x0420 card: 0x9207 with one parameter")
            << quint16(0x0420) << none << none << 0u << false << false << false
            << QStringList{"90c2(1)", "9207(ffffffff)", "90c2(0)"};
        QTest::newRow("no 0x9207, buffer, no AF: 0x90C0")
            << quint16(0x0430) << no9207 << none << 0u << true << false << false
            << QStringList{"90c2(1)", "1016 d161=04", "90c0(ffffffff)", "1016 d161=00", "90c2(0)"};
        QTest::newRow("no 0x9207, buffer, AF first: 0x90CB")
            << quint16(0x0430) << no9207 << QVector<quint16>{0x90CB} << 0u << true << false << true
            << QStringList{"90c2(1)", "90cb()", "90c2(0)"};
        // The fallback changes only the release itself; the operations around it are the same as
        // in the 0x90C0 row.
        QTest::newRow("no 0x9207 nor 0x90C0, buffer: InitiateCapture")
            << quint16(0x0430) << QVector<quint16>{0x9207, 0x90C0} << none << 0u << true << false << false
            << QStringList{"90c2(1)", "1016 d161=04", "100e()", "1016 d161=00", "90c2(0)"};
        // Live view ends before the AF mode is touched, so it is 0xD161 that is switched here and
        // not the live-view property. Restarting live view is the last step, after the mode is
        // back.
        QTest::newRow("no 0x9207, card, live view, no AF: live view ends for the shot")
            << quint16(0x0430) << no9207 << none << 0u << false << true << false
            << QStringList{"9202()", "1016 d161=04", "100e()", "1016 d161=00", "9201()"};
        // Focusing needs live view and therefore comes before it ends. The switch to manual then
        // keeps the camera from focusing again on release; here it precedes 0x9202, where in the
        // row above it follows.
        QTest::newRow("no 0x9207, card, live view, AF first: focus, then live view ends")
            << quint16(0x0430) << no9207 << none << 0u << false << true << true
            << QStringList{"90c1()", "1016 d161=04", "9202()", "100e()", "1016 d161=00", "9201()"};
        // A shot into buffer memory can be released with live view running, so neither 0x9202 nor
        // 0x9201 appears.
        QTest::newRow("no 0x9207, buffer, live view, AF first: live view stays")
            << quint16(0x0430) << no9207 << none << 0u << true << true << true
            << QStringList{"90c1()", "90c0(ffffffff)"};
    }
    void releaseMatrix()
    {
        QFETCH(quint16, product);
        QFETCH(QVector<quint16>, without);
        QFETCH(QVector<quint16>, with);
        QFETCH(uint, afMode);
        QFETCH(bool, sdram);
        QFETCH(bool, liveView);
        QFETCH(bool, af);
        QFETCH(QStringList, expected);
        QVERIFY(open(nikonWith(product, captureProperties(afMode), without, with)));
        // Live view is started before the options are set and the log is cleared, so the list
        // begins with the capture.
        if (liveView)
            QVERIFY(startLiveView());
        m_device->deviceSettings()->setCaptureToSdram(sdram);
        m_device->deviceSettings()->setAfBeforeCapture(af);
        camera()->clearLog();
        QVERIFY(captureAndFinish());
        // Live view comes back on the camera's thread after the capture is
        // reported: the log and the state are awaited, then compared.
        lqtest::waitFor([&] { return cameraActions() == expected && m_device->isLiveviewStarted() == liveView; },
                        lqtest::scaled(5000), QStringLiteral("the release's operations"));
        // The result of the wait above is ignored on purpose: if the log never matches, this
        // comparison prints the actual operations.
        QCOMPARE(cameraActions(), expected);
        QCOMPARE(m_device->isLiveviewStarted(), liveView);
        // The mode is read from the camera itself, which shows that the write back was accepted
        // and not merely sent.
        QCOMPARE(camera()->propertyValue(0xD161).toUInt(), afMode);
    }

    // ---- Bulb ----

    void bulbEndsAtTheRequestedTime()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        QVERIFY(cameraSets(0xD100, kBulb));
        // The bulb flag follows the property on the camera's thread.
        QVERIFY(lqtest::waitFor([&] { return m_device->isBulbModeEnabled(); }, lqtest::scaled(5000),
                                QStringLiteral("bulb mode")));
        camera()->clearLog();
        QElapsedTimer elapsed;
        elapsed.start();
        // The bulb time is in milliseconds. The clock starts before the request, so the total can
        // only be longer than the exposure, never shorter.
        QVERIFY(captureAndFinish(1200));
        // The shutter stayed open until the bulb timer ended it.
        QVERIFY2(elapsed.elapsed() >= 1200, qPrintable(QString::number(elapsed.elapsed())));
        // 0x920C stands between the release and the AF write: settings are put back only after the
        // exposure has been ended.
        QCOMPARE(cameraActions(), (QStringList{"90c2(1)", "1016 d161=04", "9207(ffffffff,0)", "920c(0,0)",
                                               "1016 d161=00", "90c2(0)"}));
        const QVector<SimOpRecord> log = camera()->operationLog();
        bool bulbAnswered = false;
        // 0xA200 as the answer to a poll shows the driver was polling while the shutter was open,
        // and did not just sleep for the requested time.
        for (const SimOpRecord& r : log)
            bulbAnswered = bulbAnswered || (r.code == 0x90C8 && r.response == 0xA200);
        QVERIFY(bulbAnswered);
        QCOMPARE(camera()->capturedHandles().size(), 1);
    }

    void refusedBulbStillFinishes_data()
    {
        // Either reason alone is enough to refuse: a camera that cannot end the exposure, or an
        // exposure program other than 1.
        QTest::addColumn<bool>("has920C");
        QTest::addColumn<uint>("program");
        QTest::newRow("no 0x920C") << false << 1u;
        QTest::newRow("not in manual exposure") << true << 2u;
    }
    void refusedBulbStillFinishes()
    {
        QFETCH(bool, has920C);
        QFETCH(uint, program);
        QVERIFY(open(nikonWith(0x0430, captureProperties(), has920C ? QVector<quint16>{} : QVector<quint16>{0x920C})));
        QVERIFY(cameraSets(0xD100, kBulb));
        // The camera starts in program 1, so only the other value has to be set and awaited.
        if (program != 1)
            QVERIFY(cameraSets(0x500E, program));
        camera()->clearLog();
        // Nothing is released, yet the capture ends and is reported.
        QVERIFY(captureAndFinish(1000));
        // The list is empty to the last entry: the refusal comes before host mode or the AF mode
        // is touched, so there is nothing to undo.
        QCOMPARE(cameraActions(), QStringList());
        QCOMPARE(m_device->isPerformingBulbCapture(), false);
        QCOMPARE(m_device->busyStatus(), 0u);
    }

    // A bracketing series around a bulb reference on a body that cannot end
    // an exposure from the computer: the listed steps are shot, the first bulb
    // step is refused, and the series then ends (a failed step ends a series
    // with the reference put back) instead of waiting for an exposure that
    // never began. The camera takes a second request as well.
    void bracketingWithRefusedBulbStepEnds()
    {
        // The third argument takes 0x920C away from the camera, which is what gets the bulb steps
        // refused.
        QVERIFY(open(nikonWith(0x0430, captureProperties(), {0x920C})));
        QVERIFY(cameraSets(0xD100, kBulb));
        DslrCustomBracketing* engine = m_device->customBracketing();
        QVERIFY(engine);
        onDevice([&] {
            // Two steps under, one over and the reference make a series of four. The shutter
            // starts from bulb, for which a reference time of 2.0 is given.
            engine->readSettings(QJsonObject{
                {"bktSettings",
                 QJsonObject{{"bktUnderCount", 2}, {"bktOverCount", 1}, {"bktFocusFirst", false}, {"bktEvStep", 3},
                             {"bktOrder", 0}, {"bktBulbValue", 2.0}, {"bktUseBulbForShutter", true},
                             {"bktUserSeparateEv", false}, {"bktOverEvStep", 3}}}});
            engine->setEnabled(true);
        });
        QVERIFY(engine->isEnabled());
        // Two listed times (1/250 s and 1 s), then the bulb steps: the
        // reference time and one longer.
        QList<bool> bulbSteps;
        onDevice([&] {
            for (DslrCustomBracketingValue* step : engine->series())
                bulbSteps << step->isBulb();
        });
        QCOMPARE(bulbSteps, (QList<bool>{false, false, true, true}));

        // The second round repeats everything on the same camera. It fails if the first one left a
        // started series, a busy bit or a changed shutter speed behind.
        for (int request = 1; request <= 2; ++request) {
            camera()->clearLog();
            m_device->performCapture(0);
            // Waiting for the two releases first is essential. Just after the request the series
            // may not have started yet, and the idle check below would then pass at once.
            QVERIFY(lqtest::waitFor([&] { return camera()->operationCount(0x9207) >= 2; }, lqtest::scaled(15000),
                                    QStringLiteral("the listed steps to be released")));
            QVERIFY(lqtest::waitFor(
                [&] { return !engine->isStarted() && m_device->busyStatus() == 0 && !m_device->isPerformingCapture(); },
                lqtest::scaled(15000), QStringLiteral("the series to end")));
            // Still exactly two once the series has ended: the refused step released nothing and
            // the fourth step was not tried.
            QCOMPARE(camera()->operationCount(0x9207), 2);
            QCOMPARE(camera()->operationCount(0x920C), 0);
            QCOMPARE(m_device->isPerformingBulbCapture(), false);
            // The listed steps were written, then bulb for the refused step;
            // the reference (bulb) is what the camera is left on.
            QStringList shutterWrites;
            for (const SimOpRecord& r : camera()->operationLog()) {
                if (r.code == 0x1016 && r.params.value(0) == 0xD100)
                    shutterWrites << QString::fromLatin1(r.dataOut.toHex());
            }
            // Two listed times and the bulb value make at least three writes. The count is a lower
            // bound because putting the reference back may add another.
            QVERIFY2(shutterWrites.size() >= 3, qPrintable(shutterWrites.join(QLatin1Char(' '))));
            // The bytes fa 00 01 00 are 0x000100FA with the lowest byte first, which is 1/250 s,
            // the shortest time of the series.
            QCOMPARE(shutterWrites.first(), QStringLiteral("fa000100"));
            QCOMPARE(shutterWrites.last(), QStringLiteral("ffffffff"));
            QCOMPARE(camera()->propertyValue(0xD100).toUInt(), kBulb);
            // Camera and driver have to agree on bulb. If only the camera had it, the next request
            // would build on a stale value.
            QCOMPARE(m_device->dslrProperty(0xD100)->currentValue().toUInt(), kBulb);
        }
    }

    // ---- Exposure time ----

    void exposureReportedAfterItsEnd()
    {
        // Three values depend on each other here. The 500 ms limit is shorter than the 2 s
        // exposure, so ending at the limit would be too early. A poll every 200 ms makes about ten
        // during the exposure, one every 10 ms about two hundred; the bound of 40 tells the two
        // apart.
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        QVERIFY(cameraSets(0xD100, kTwoSeconds));
        // Shorter than the exposure: the wait must still last the exposure.
        onDevice([&] { m_device->setBusyWaitTimeout(500); });
        QElapsedTimer elapsed;
        elapsed.start();
        camera()->clearLog();
        QVERIFY(captureAndFinish());
        QVERIFY2(m_completionAt->load() >= 0, "no report");
        QVERIFY2(elapsed.elapsed() >= 2000, qPrintable(QString::number(elapsed.elapsed())));
        // Polled at a tenth of the exposure, not every 10 ms.
        QVERIFY2(camera()->operationCount(0x90C8) < 40,
                 qPrintable(QString::number(camera()->operationCount(0x90C8))));
    }

    // ---- Mirror-up ----

    void mirrorUpSecondReleaseShoots()
    {
        QVERIFY(raiseMirror());
        // With the mirror up the capture counts as running although no picture exists. The
        // settings changed for it stay changed until the second release or a cancel.
        QVERIFY(m_device->isPerformingCapture());
        QCOMPARE(camera()->capturedHandles().size(), 0);
        m_device->performMirrorUpCapture(0);
        QVERIFY(captureOver());
        QVERIFY(lqtest::waitFor([&] { return !m_device->isMirrorUp(); }, lqtest::scaled(5000),
                                QStringLiteral("the mirror to come down")));
        QCOMPARE(camera()->capturedHandles().size(), 1);
        // Two releases share one pair of AF writes and one pair of host-mode calls. The second
        // release neither switches again nor loses the mode to be put back.
        QCOMPARE(cameraActions(), (QStringList{"90c2(1)", "1016 d161=04", "9207(ffffffff,0)", "9207(ffffffff,0)",
                                               "1016 d161=00", "90c2(0)"}));
    }

    void mirrorUpCancelled()
    {
        QVERIFY(raiseMirror());
        m_device->cancelMirrorUp();
        QVERIFY(captureOver());
        QVERIFY(lqtest::waitFor([&] { return !m_device->isMirrorUp() && m_device->busyStatus() == 0; },
                                lqtest::scaled(5000), QStringLiteral("the mirror to come down")));
        QCOMPARE(camera()->capturedHandles().size(), 0);
        // 0x941D takes the place of the second release, and the cleanup after it is the same as
        // for a shot that was taken.
        QCOMPARE(cameraActions(),
                 (QStringList{"90c2(1)", "1016 d161=04", "9207(ffffffff,0)", "941d()", "1016 d161=00", "90c2(0)"}));
    }

    // ---- Interval controller ----

    void intervalFrameReleases()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        camera()->clearLog();
        // With this flag the driver releases the camera itself for the frame.
        // intervalNotifyAfterExposure() clears it, and then no operation is sent.
        m_device->setIcPerformCapture(true);
        m_device->setIcNotifyCaptureComplete(true);
        IntervalFrame frame;
        onDevice([&] { m_device->onPerformCapture(&frame, 0); });
        QVERIFY(lqtest::waitFor([&] { return m_completions->load() > 0; }, lqtest::scaled(10000),
                                QStringLiteral("the frame's capture to be reported")));
        QVERIFY(captureOver());
        // Without autofocus: the AF mode goes to manual for the frame.
        QCOMPARE(cameraActions(),
                 (QStringList{"90c2(1)", "1016 d161=04", "9207(ffffffff,0)", "1016 d161=00", "90c2(0)"}));
    }

    void intervalNotifyAfterExposure_data()
    {
        QTest::addColumn<quint32>("shutter");
        QTest::addColumn<int>("jobs");
        // 1/250 s is 4 ms, so 500 ms of the 504 come on top of the exposure.
        QTest::newRow("1/250 s: reported after 504 ms") << 0x000100FAu << 1;
        // The end of a bulb exposure cannot be worked out from the shutter value, so no job is
        // started that would report it.
        QTest::newRow("bulb: not reported") << kBulb << 0;
    }
    void intervalNotifyAfterExposure()
    {
        QFETCH(quint32, shutter);
        QFETCH(int, jobs);
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        if (shutter != 0x000100FAu)
            QVERIFY(cameraSets(0xD100, shutter));
        m_device->setIcPerformCapture(false);
        m_device->setIcNotifyCaptureComplete(true);
        camera()->clearLog();
        IntervalFrame frame;
        int started = -1;
        qint64 begin = 0;
        // Start time, call and job count are taken in one go on the device's thread. Time spent
        // waiting in its queue is thus left out of the measurement, and the job is counted right
        // after the call that starts it.
        onDevice([&] {
            begin = m_mark.nsecsElapsed();
            m_device->onPerformCapture(&frame, 0);
            started = m_device->runningJobCount();
        });
        QCOMPARE(started, jobs);
        // For bulb the zero count is the whole check; there is no report to wait for.
        if (jobs == 0)
            return;
        QVERIFY(lqtest::waitFor([&] { return m_completions->load() > 0; }, lqtest::scaled(5000),
                                QStringLiteral("the frame to be reported")));
        // Nanoseconds: whole milliseconds on both ends could read 503 for a
        // wait of 504.
        const qint64 afterNs = m_completionAt->load() - begin;
        qInfo() << "frame reported" << afterNs / 1000000.0 << "ms after it began";
        QVERIFY2(afterNs >= 504 * qint64(1000000), qPrintable(QString::number(afterNs)));
        // The camera released nothing itself: the motion controller did.
        QCOMPARE(cameraActions(), QStringList());
    }

    void intervalNotifyNotAfterClose()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        // One second of exposure keeps the job asleep long enough for the camera to be closed in
        // the middle of it. At 1/250 s the report might win that race.
        QVERIFY(cameraSets(0xD100, 0x00010001u));
        m_device->setIcNotifyCaptureComplete(true);
        IntervalFrame frame;
        onDevice([&] { m_device->onPerformCapture(&frame, 0); });
        // The camera goes while the job sleeps: the job ends with it, silent.
        QVERIFY(m_fx.run().stop());
        // The counter is owned by this test and its handler, so it can still be read after the
        // device is gone.
        QCOMPARE(m_completions->load(), 0);
    }

    // ---- HDR ----

    void hdrWrittenBack()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        DslrSettings::instance()->setRestoreNikonHdr(true);
        QVERIFY(cameraSets(0xD130, 2u));
        camera()->clearLog();
        QVERIFY(captureAndFinish());
        QVERIFY(lqtest::waitFor([&] { return camera()->propertyValue(0xD130).toUInt() == 2; },
                                lqtest::scaled(5000), QStringLiteral("HDR mode to be written back")));
        // The value alone would not prove a write, since the wait above also passes if the camera
        // never left mode 2. The log shows the write itself.
        QVERIFY(cameraActions().contains(QStringLiteral("1016 d130=02")));
        DslrSettings::instance()->setRestoreNikonHdr(false);
    }

    // ---- Autofocus ----

    void autofocusWhileOneRuns()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        camera()->clearLog();
        quint16 answer = 0;
        onDevice([&] {
            // The running autofocus is only pretended by setting the flag. Setting, asking and
            // clearing happen in one call on the device's thread, so nothing else there can act on
            // the false state.
            m_device->setIsPerformingAf(true);
            answer = m_device->autofocus();
            m_device->setIsPerformingAf(false);
        });
        // The driver answers 0x2000 itself without asking the camera. The later answers, 0x2001
        // for success and 0xA002 for a failed focus, come from real attempts.
        QCOMPARE(answer, quint16(0x2000));
        QCOMPARE(camera()->operationCount(0x90C1), 0);
        onDevice([&] { answer = m_device->autofocus(); });
        QCOMPARE(answer, quint16(0x2001));
        camera()->runLocked([&] { camera()->vendor().nikonCapture.afFails = true; });
        onDevice([&] { answer = m_device->autofocus(); });
        QCOMPARE(answer, quint16(0xA002));
    }

    void autofocusFailsBeforeLiveViewShot_data()
    {
        QTest::addColumn<QVector<quint16>>("without");
        // The two rows cover both release paths. The second would normally end live view for the
        // shot.
        QTest::newRow("0x9207") << QVector<quint16>{};
        QTest::newRow("InitiateCapture") << QVector<quint16>{0x9207};
    }
    void autofocusFailsBeforeLiveViewShot()
    {
        QFETCH(QVector<quint16>, without);
        QVERIFY(open(nikonWith(0x0430, captureProperties(), without)));
        QVERIFY(startLiveView());
        m_device->deviceSettings()->setAfBeforeCapture(true);
        camera()->runLocked([&] { camera()->vendor().nikonCapture.afFails = true; });
        camera()->clearLog();
        // Nothing released, the settings as they were, the capture finished.
        QVERIFY(captureAndFinish());
        // The failed focus comes before any setting is changed, so the AF mode is not written and
        // live view is not interrupted. The capture is still reported, or whoever waits for it
        // would hang.
        QCOMPARE(cameraActions(), QStringList{"90c1()"});
        QCOMPARE(camera()->capturedHandles().size(), 0);
        QVERIFY(m_device->isLiveviewStarted());
    }

    // ---- Focus drive ----

    void driveStepCodes_data()
    {
        QTest::addColumn<quint16>("steps");
        QTest::addColumn<QStringList>("expected");
        // The three highest values are codes for fixed distances and not step counts: 20, 120 and
        // 360 are sent as 14, 78 and 168 in hex. Taken literally, 0xFFFF would be a drive of 65535
        // steps.
        QTest::newRow("0xFFFF: 20") << quint16(0xFFFF) << QStringList{"9204(2,14)"};
        QTest::newRow("0xFFFE: 120") << quint16(0xFFFE) << QStringList{"9204(2,78)"};
        QTest::newRow("0xFFFD: 360") << quint16(0xFFFD) << QStringList{"9204(2,168)"};
        QTest::newRow("10: itself") << quint16(10) << QStringList{"9204(2,a)"};
        // Nine steps are not rounded up to ten: the request is dropped, and the camera sees
        // nothing.
        QTest::newRow("9: nothing") << quint16(9) << QStringList{};
    }
    void driveStepCodes()
    {
        QFETCH(quint16, steps);
        QFETCH(QStringList, expected);
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        camera()->clearLog();
        drive(2, steps);
        QCOMPARE(cameraActions(), expected);
    }

    void driveEndsOfTravel()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        camera()->runLocked([&] { camera()->vendor().nikonCapture.lensPosition = 1000; });
        camera()->clearLog();
        // At the far end: 0xA00C, and the way on is closed.
        drive(2, 20);
        // An end closes one direction only. The other must stay open, or the lens could not be
        // driven away from it.
        QVERIFY(limit(2));
        QVERIFY(!limit(1));
        drive(2, 20);
        // One entry for two calls: the second drive was stopped in the driver and did not reach
        // the camera.
        QCOMPARE(cameraActions(), QStringList{"9204(2,14)"});
        // Back by 100: still at the end as far as the driver knows.
        drive(1, 100);
        QVERIFY(limit(2));
        drive(2, 20);
        // Two entries, the first drive and the way back. The third attempt was held back again, as
        // 100 steps are not enough to forget the end.
        QCOMPARE(cameraActions().size(), 2);
        // More than 110 away: the end is forgotten.
        drive(1, 20);
        QVERIFY(!limit(2));
        // 100 and 20 steps make 120, which is past the 110. The count starts from zero again
        // together with the end.
        QCOMPARE(m_device->driveTravel(), 0);
        drive(2, 20);
        QCOMPARE(cameraActions().size(), 4);
        // An autofocus forgets it as well.
        script({0xA00C});
        // The scripted 0xA00C reports an end in direction 1 wherever the lens really is. It sets
        // up the autofocus check: focusing moves the lens by an unknown amount, so a remembered
        // end no longer holds.
        drive(1, 20);
        QVERIFY(limit(1));
        onDevice([&] { m_device->autofocus(); });
        QVERIFY(!limit(1));
    }

    void driveMovedLess_data()
    {
        QTest::addColumn<QVector<quint16>>("answers");
        QTest::addColumn<bool>("end");
        QTest::newRow("five in a row: the end") << QVector<quint16>(5, 0xA00E) << true;
        QTest::newRow("four in a row: not yet") << QVector<quint16>(4, 0xA00E) << false;
        // Eight answers hold seven 0xA00E, but the OK in the fourth place splits them into three
        // and four. Neither run reaches five, so it is the unbroken run that counts and not the
        // total.
        QTest::newRow("an OK between starts again")
            << QVector<quint16>{0xA00E, 0xA00E, 0xA00E, 0x2001, 0xA00E, 0xA00E, 0xA00E, 0xA00E} << false;
        QTest::newRow("five after an OK: the end")
            << QVector<quint16>{0xA00E, 0xA00E, 0x2001, 0xA00E, 0xA00E, 0xA00E, 0xA00E, 0xA00E} << true;
        QTest::newRow("an unknown answer changes nothing") << QVector<quint16>{0xA001} << false;
    }
    void driveMovedLess()
    {
        QFETCH(QVector<quint16>, answers);
        QFETCH(bool, end);
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        script(answers);
        // Each drive uses up one answer. In the rows that reach the end it is the last answer that
        // completes the run of five, so no drive is held back and every answer is consumed.
        for (int i = 0; i < answers.size(); ++i)
            drive(2, 20);
        QCOMPARE(limit(2), end);
        QVERIFY(!limit(1));
        // The unknown answer leaves the travel at zero as well: steps that were not confirmed are
        // not counted.
        if (answers == QVector<quint16>{0xA001})
            QCOMPARE(m_device->driveTravel(), 0);
    }

    void driveEndsWhenTheTransportStops()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        // The limit is ten minutes. A drive that ends within the five seconds allowed below can
        // therefore only have ended because of the transport.
        onDevice([&] { m_device->setBusyWaitTimeout(600000); });
        // A busy answer keeps the driver polling for the end of the movement.
        script({0x2019});
        camera()->clearLog();
        // Not through drive(), which would block the test until a movement is over that does not
        // end by itself.
        m_device->moveFocus(2, 20);
        QVERIFY(lqtest::waitFor([&] { return camera()->operationCount(0x90C8) > 5; }, lqtest::scaled(5000),
                                QStringLiteral("the lens to be polled")));
        // The transport stops with the lens still busy: the poll ends at
        // once instead of at the long bound, and the device thread is free.
        QMetaObject::invokeMethod(m_device->communicator(), "stopCommunicator", Qt::QueuedConnection);
        // The flag is set by a call queued behind the drive, so it turns true only once the
        // device's thread is free. It is shared because that call may still run after the test has
        // failed and returned.
        auto free = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(m_device, [free]() { free->store(true); }, Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return free->load(); }, lqtest::scaled(5000),
                                QStringLiteral("the drive to end with the transport")));
        QVERIFY(m_fx.run().stop());
    }

    // ---- Remembered positions ----

    void focusPointsRememberedAndReached()
    {
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        onDevice([&] { m_device->focusPointRemember(0); });
        QVERIFY(m_device->focusPoint(0)->isSet());
        // Positions are counted in steps from where the lens started. Point 0 is remembered at 0
        // and point 1 at 120; going back to 0 is then a drive of 120 (78 in hex) in direction 1,
        // and going to point 1 the same distance in direction 2.
        drive(2, 120);
        QCOMPARE(m_device->focusPointAmount(), 120);
        onDevice([&] { m_device->focusPointRemember(1); });
        QCOMPARE(m_device->focusPoint(1)->focusPoint(), 120);
        camera()->clearLog();
        onDevice([&] { m_device->focusPointMoveTo(0); });
        QCOMPARE(cameraActions(), QStringList{"9204(1,78)"});
        QCOMPARE(m_device->focusPointAmount(), 0);
        onDevice([&] { m_device->focusPointMoveTo(1); });
        QCOMPARE(cameraActions(), (QStringList{"9204(1,78)", "9204(2,78)"}));
        QCOMPARE(m_device->focusPointAmount(), 120);
    }

    // ---- Movie ----

    void movieStart_data()
    {
        QTest::addColumn<uint>("state");
        QTest::addColumn<QStringList>("expected");
        // 0x4000 has only bit 14 set. With it the driver writes 1 to 0xD1F0 before 0x920A; without
        // it that write is left out.
        QTest::newRow("bit 14: application mode first") << 0x4000u << QStringList{"1016 d1f0=01", "920a()"};
        QTest::newRow("without") << 0u << QStringList{"920a()"};
    }
    void movieStart()
    {
        QFETCH(uint, state);
        QFETCH(QStringList, expected);
        QVERIFY(open(nikonWith(0x0430, {P::plain(0xD0A4, Dt::UInt32, state, false)})));
        QVERIFY(startLiveView());
        camera()->clearLog();
        m_device->startStopMovieRecording(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to start")));
        QCOMPARE(cameraActions(), expected);
    }

    void movieRestart_data()
    {
        QTest::addColumn<bool>("byUser");
        QTest::newRow("stopped by the user: not restarted") << true;
        QTest::newRow("stopped by the camera: restarted after 1 s") << false;
    }
    void movieRestart()
    {
        QFETCH(bool, byUser);
        QVERIFY(open(nikonWith(0x0430, {})));
        // The restart option is on in both rows, so the only difference between them is who
        // stopped the recording.
        m_device->deviceSettings()->setRestartMovieRecording(true);
        QVERIFY(startLiveView());
        m_device->startStopMovieRecording(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to start")));
        camera()->clearLog();
        QElapsedTimer stopped;
        // The clock starts before the stop, so the measured time includes the wait for the driver
        // to notice it. It can therefore exceed the delay but not fall short of it.
        stopped.start();
        if (byUser)
            m_device->startStopMovieRecording(false);
        else
            nikonStopRecordingByCamera(*camera());
        QVERIFY(lqtest::waitFor([&] { return !m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to stop")));
        bool pending = false;
        // The restart is marked as pending by the time the driver shows the recording as stopped.
        // Asking on the device's thread lets the handling of the stop finish first.
        onDevice([&] { pending = m_device->isMovieRestartPending(); });
        QCOMPARE(pending, !byUser);
        if (byUser) {
            QCOMPARE(cameraActions(), QStringList{"920b()"});
            return;
        }
        QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to start again")));
        QVERIFY2(stopped.elapsed() >= 1000, qPrintable(QString::number(stopped.elapsed())));
        // There is no 0x920B in the list: the camera ended the recording itself, and the driver
        // sends only the new start.
        QCOMPARE(cameraActions(), QStringList{"920a()"});
    }

    void movieRestartNotAfterClose()
    {
        QVERIFY(open(nikonWith(0x0430, {})));
        m_device->deviceSettings()->setRestartMovieRecording(true);
        QVERIFY(startLiveView());
        m_device->startStopMovieRecording(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to start")));
        nikonStopRecordingByCamera(*camera());
        QVERIFY(lqtest::waitFor([&] { return !m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to stop")));
        // Counted while the restart is still pending, so one that slipped through during the
        // shutdown would show as one start too many.
        const int starts = camera()->operationCount(0x920A);
        // The camera goes within the restart's second: the restart goes with it.
        QVERIFY(m_fx.run().stop());
        QCOMPARE(camera()->operationCount(0x920A), starts);
    }

    void movieModeSwitch()
    {
        QVERIFY(open(nikonWith(0x0430, {})));
        QVERIFY(startLiveView());
        camera()->clearLog();
        onDevice([&] { m_device->changeMovieRecordingMode(true); });
        QCOMPARE(cameraActions(), QStringList{"1016 d1a6=01"});
        m_device->startStopMovieRecording(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(5000),
                                QStringLiteral("the recording to start")));
        camera()->clearLog();
        // Not while recording.
        onDevice([&] { m_device->changeMovieRecordingMode(true); });
        // The request is the same one that was written above, and now it is dropped without a
        // message to the camera.
        QCOMPARE(cameraActions(), QStringList());
    }

    // ---- Pictures taken with the camera on its side ----

    // The camera's thumbnail is the bare EXIF thumbnail, stored unturned: a
    // picture on the card, one picked from it, and one taken into buffer
    // memory and saved to the computer all get upright thumbnails.
    void sidewaysPicturesGetUprightThumbnails()
    {
        // The thumbnail cache is switched on before the camera is opened; the picked and the saved
        // picture are later looked up in it by file name.
        lqtest::enableThumbnailCache();
        QVERIFY(open(nikonWith(0x0430, captureProperties())));
        DslrImageManager* manager = DslrImageManager::instance();
        const QString saveFolder = DslrSettings::instance()->savePath();
        const QString name = QStringLiteral("DSC_0100.JPG");
        // The card picture has orientation 6 and the later shot 8, so the thumbnails have to be
        // turned in opposite directions. A fixed turn would get one of them wrong.
        const quint32 card = camera()->addOrientedJpeg(name, 640, 480, 6);

        const QString cardThumb = QDir(saveFolder).filePath(QStringLiteral("card-thumb.jpg"));
        DslrThumb* job = DslrThumb::createCameraJob(m_device->deviceId(), QUuid::createUuid(), cardThumb, card, 0x3801);
        // The job is deleted on the next line and its file checked right after, so this call has
        // to be complete when it returns.
        m_device->loadThumb(job);
        delete job;
        // An empty text means the thumbnail matches the picture turned upright; otherwise it says
        // what differs.
        QString mismatch = lqtest::uprightThumbnailMismatch(cardThumb, camera()->objectData(card));
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("card: ") + mismatch));
        QFile::remove(cardThumb);

        DslrImageObject picked;
        picked.setObjectId(card);
        picked.setStoreId(1);
        m_device->downloadImageObject(&picked);
        const QString pickedPath = QDir(saveFolder).filePath(name);
        // The contents are compared and not just the file's existence, because the file can be
        // seen while it is still being written.
        QVERIFY(lqtest::waitFor([&] { return lqtest::fileBytes(pickedPath) == camera()->objectData(card); },
                                lqtest::scaled(10000), QStringLiteral("the picked picture")));
        // The job uses the node to its end: a call queued behind it says when.
        onDevice([] {});
        const QString pickedThumb = manager->localThumbPath(name);
        QVERIFY(lqtest::waitFor([&] { return QFile::exists(pickedThumb); }, lqtest::scaled(10000),
                                QStringLiteral("the picked picture's thumbnail")));
        mismatch = lqtest::uprightThumbnailMismatch(pickedThumb, camera()->objectData(card));
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("picked: ") + mismatch));

        camera()->setCaptureOrientation(8);
        m_device->deviceSettings()->setCaptureToSdram(true);
        // The count from before the shot is also the index of the new picture in the list of
        // handles.
        const int before = camera()->capturedHandles().size();
        QVERIFY(captureAndFinish());
        QVERIFY(lqtest::waitFor([&] { return camera()->capturedHandles().size() > before; }, lqtest::scaled(10000),
                                QStringLiteral("the shot")));
        const QByteArray shot = camera()->capturedData(camera()->capturedHandles().at(before));
        QString shotPath;
        // The driver chooses the name of the saved file, so it is found by comparing every file in
        // the folder with the bytes the camera produced. A partly written file does not match and
        // is looked at again on the next try.
        QVERIFY(lqtest::waitFor([&] {
            for (const QString& file : QDir(saveFolder).entryList(QDir::Files)) {
                if (lqtest::fileBytes(QDir(saveFolder).filePath(file)) == shot)
                    shotPath = QDir(saveFolder).filePath(file);
            }
            return !shotPath.isEmpty();
        }, lqtest::scaled(10000), QStringLiteral("the shot saved to the computer")));
        const QString shotThumb = manager->localThumbPath(QFileInfo(shotPath).fileName());
        // The thumbnail is made after the picture is saved, so it needs a wait of its own.
        QVERIFY(lqtest::waitFor([&] { return QFile::exists(shotThumb); }, lqtest::scaled(10000),
                                QStringLiteral("the shot's thumbnail")));
        mismatch = lqtest::uprightThumbnailMismatch(shotThumb, shot);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("saved shot: ") + mismatch));
    }
};

LQ_TEST_MAIN_CORE(TestNikonCapture)
#include "tst_nikoncapture.moc"
