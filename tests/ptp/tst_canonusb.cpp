// The Canon driver over the real USB transport (libusb on the umockdev
// testbed) against the simulated Canon camera: the session and close
// sequences on the wire, a pushed picture taken in pieces byte for byte, and
// the camera unplugged in the middle of one. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"
#include "relayshare.h"

#include "device/dslrdevicesettings.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptprelayframe.h"
#include "ptp/ptpproperty.h"

#include "gphoto2runner.h"
#include "simcamera.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace lqsim;

namespace {

QString describe(const SimOpRecord& r)
{
    QStringList p;
    for (quint32 v : r.params)
        p << QString::number(v, 16);
    return QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
}

QStringList described(const QVector<SimOpRecord>& log, int count)
{
    QStringList out;
    for (int i = 0; i < log.size() && i < count; ++i)
        out << describe(log[i]);
    return out;
}

} // namespace

class TestCanonUsb : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceCanon> m_device;

    bool plug() { return m_fx.plug(SimPersonality::canon()); }

    bool plugAndOpen() { return plug() && open(); }

    bool open()
    {
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        auto* device = new PtpDeviceCanon(transport);
        m_device = device;
        return m_fx.start(device) && m_fx.run().initialised();
    }

    bool waitPolls(int n)
    {
        const int target = m_fx.camera()->operationCount(0x9116) + n;
        return lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9116) >= target; }, lqtest::scaled(10000),
                               QStringLiteral("%1 more event polls").arg(n));
    }

    QStringList savedFiles() const
    {
        return QDir(m_fx.saveFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    bool captureToSdram()
    {
        if (!lqtest::waitFor([&] { return m_device && m_device->deviceSettings(); }, lqtest::scaled(5000),
                             QStringLiteral("device options")))
            return false;
        m_device->deviceSettings()->setCaptureToSdram(true);
        return true;
    }

private slots:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init() { QVERIFY(m_fx.init()); }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    void initialisationAndCloseOnTheWire()
    {
        QVERIFY(plugAndOpen());
        QCOMPARE(QString::fromLatin1(m_device->metaObject()->className()), QStringLiteral("PtpDeviceCanon"));
        QVERIFY(waitPolls(2));
        const QStringList expected = {"1003()", "1002(1)", "9114(1)", "9115(1)", "9116()", "9116()", "913d(fff)",
                                      "913f(1000000,110,21201020)", "913f(1000000,210,21201000)", "9108()",
                                      "a1e8()", "1014(5001)", "1001()", "1014(5001)", "1004()", "1005(10001)",
                                      "9127(d1d0)", "9116()", "9127(d115)", "9116()", "9127(d1d1)", "9116()",
                                      "9127(d1af)", "9116()", "9116()", "9114(2)", "1001()", "9110()", "9116()",
                                      "1014(5001)", "9114(1)", "9116()", "911b()", "9110()", "9116()", "911a(ffffff,1000,1)",
                                      "911c()", "9116()"};
        const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
        const QStringList seen = described(log, expected.size());
        qInfo().noquote() << "initialisation over USB:" << seen.join(QLatin1Char(' '));
        QCOMPARE(seen, expected);
        QCOMPARE(m_device->deviceSerial(), QStringLiteral("083012345678"));
        QCOMPARE(m_fx.camera()->propertyValue(0xD11C).toUInt(), 5u);

        m_fx.camera()->clearLog();
        QVERIFY(m_fx.run().stop());
        // The battery may be due again in the poll after the write.
        QVector<SimOpRecord> closeLog = m_fx.camera()->operationLog();
        closeLog.erase(std::remove_if(closeLog.begin(), closeLog.end(),
                                      [](const SimOpRecord& r) { return r.code == 0x1014; }),
                       closeLog.end());
        // An event poll under way or already due when the close was asked
        // (on a loaded machine the poll timer can fire first) is no part of
        // the close; the close's own poll comes after its first steps.
        while (!closeLog.isEmpty() && closeLog.first().code == 0x9116)
            closeLog.removeFirst();
        const QStringList close = described(closeLog, 6);
        qInfo().noquote() << "close over USB:" << close.join(QLatin1Char(' '));
        QCOMPARE(close, (QStringList{"9114(1)", "9115(0)", "911b()", "9110()", "9116()", "911c()"}));
        QCOMPARE(m_fx.camera()->propertyValue(0xD11C).toUInt(), 1u);
    }

    void pushedPictureInPieces()
    {
        QVERIFY(plugAndOpen());
        QVERIFY(captureToSdram());
        const QByteArray data = SimFixtures::raw(3 * 1024 * 1024 + 5, 21);
        const quint32 handle = canonPushObject(*m_fx.camera(), QStringLiteral("IMG_0100.CR2"), data, Fmt::CanonCr2);
        QVERIFY(lqtest::waitFor([&] { return operationCount(m_fx.camera()->operationLog(), 0x9117, {handle}) == 1; },
                                lqtest::scaled(20000), QStringLiteral("the transfer closed")));
        QVERIFY(lqtest::waitFor([&] { return m_device->runningJobCount() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("the job to end")));
        // Named once its bytes are on the disk, off the transfer path.
        QVERIFY(lqtest::waitFor([&] { return !savedFiles().isEmpty(); }, lqtest::scaled(10000),
                                QStringLiteral("the picture in the folder")));
        QCOMPARE(savedFiles(), QStringList{QStringLiteral("IMG_0100.CR2")});
        QCOMPARE(lqtest::fileBytes(QDir(m_fx.saveFolder()).filePath(QStringLiteral("IMG_0100.CR2"))), data);
        QCOMPARE(m_fx.camera()->operationCount(0x9107), 4);
    }

    // gphoto2, an initiator written elsewhere with its own reading of the
    // event records, finds the same shutter speed and ISO in the camera's
    // records as the driver does (0x68 is 1/60 s, 0x50 is ISO 200).
    void gphoto2ReadsTheSameValues()
    {
        if (gphoto2Program().isEmpty())
            QFAIL("gphoto2 is not installed (scripts/setup installs it)");
        QVERIFY(plug());
        QTemporaryDir dir;
        const QStringList port{QStringLiteral("--port"), QStringLiteral("usb:001,001")};
        const Gphoto2Result summary = runGphoto2(QStringList(port) << QStringLiteral("--summary"), dir.path(), 60000);
        QVERIFY2(summary.finished && summary.exitCode == 0, qPrintable(summary.output));
        QVERIFY(summary.output.contains(QStringLiteral("Manufacturer: Canon Inc.")));
        QVERIFY(summary.output.contains(QStringLiteral("Battery Level(0x5001)")));
        const Gphoto2Result shutter =
            runGphoto2(QStringList(port) << QStringLiteral("--get-config") << QStringLiteral("shutterspeed"), dir.path(), 60000);
        QVERIFY2(shutter.finished && shutter.exitCode == 0, qPrintable(shutter.output));
        QVERIFY2(shutter.output.contains(QStringLiteral("Current: 1/60")), qPrintable(shutter.output));
        const Gphoto2Result iso =
            runGphoto2(QStringList(port) << QStringLiteral("--get-config") << QStringLiteral("iso"), dir.path(), 60000);
        QVERIFY2(iso.finished && iso.exitCode == 0, qPrintable(iso.output));
        QVERIFY2(iso.output.contains(QStringLiteral("Current: 200")), qPrintable(iso.output));
        // Nothing gphoto2 asked for went unanswered.
        for (const SimOpRecord& r : m_fx.camera()->operationLog())
            QVERIFY2(r.response != Rc::OperationNotSupported, qPrintable(describe(r)));

        QVERIFY(open());
        QCOMPARE(m_device->ptpProperty(0xD102)->currentValue().toUInt(), 0x68u);
        QCOMPARE(m_device->ptpProperty(0xD103)->currentValue().toUInt(), 0x50u);
    }

    // gphoto2 takes a picture with the camera's release operations and
    // downloads it: the file it writes is the simulator's picture byte for
    // byte. Its operations are printed, so that a run that stops shows where.
    void gphoto2CapturesAndDownloads()
    {
        if (gphoto2Program().isEmpty())
            QFAIL("gphoto2 is not installed (scripts/setup installs it)");
        QVERIFY(plug());
        QTemporaryDir dir;
        // The picture goes to the computer (pushed with its size), as this
        // application takes it.
        const QStringList args{QStringLiteral("--port"), QStringLiteral("usb:001,001"),
                               QStringLiteral("--set-config"), QStringLiteral("capturetarget=0"),
                               QStringLiteral("--capture-image-and-download"), QStringLiteral("--filename"),
                               QStringLiteral("shot.%C")};
        const Gphoto2Result run = runGphoto2(args, dir.path(), 90000);
        QStringList ops;
        for (const SimOpRecord& r : m_fx.camera()->operationLog())
            ops << describe(r);
        // The repeated session set-up at the end is gphoto2 leaving the camera.
        ops.removeDuplicates();
        qInfo().noquote() << "gphoto2 capture:" << ops.join(QLatin1Char(' '));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output));
        const QVector<quint32> captured = m_fx.camera()->capturedHandles();
        QVERIFY2(!captured.isEmpty(), qPrintable(run.output));
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        QVERIFY2(!files.isEmpty(), qPrintable(run.output));
        // Every file gphoto2 wrote is one of the pictures of the shot.
        for (const QString& name : files) {
            const QByteArray bytes = lqtest::fileBytes(QDir(dir.path()).filePath(name));
            bool same = false;
            for (quint32 handle : captured)
                same = same || m_fx.camera()->capturedData(handle) == bytes;
            QStringList sizes;
            for (quint32 handle : captured)
                sizes << QString::number(m_fx.camera()->capturedData(handle).size());
            QVERIFY2(same, qPrintable(QStringLiteral("%1 of %2 bytes differs from the camera's pictures (%3 bytes)")
                                          .arg(name)
                                          .arg(bytes.size())
                                          .arg(sizes.join(QLatin1Char(' ')))));
        }
        qInfo().noquote() << "gphoto2 wrote" << files.join(QLatin1Char(' '));
    }

    // The camera shared by another instance through its relay server: this
    // side opens it over USB and shares it; the driver under test reaches it
    // through the relay client, with the USB session sequence (remote mode
    // 1, event mode 1, the finishing block).
    void initialisationOverTheRelay()
    {
        QVERIFY(plugAndOpen());
        lqtest::RelayShare share;
        QPointer<PtpDeviceCanon> shared = m_device;
        QVERIFY(share.start([shared] { return shared.data(); }));
        auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), share.port());
        QVERIFY(lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                       QStringLiteral("the relay greeting")));
        PtpCommand open(PtpRelayFrame::RequestOpen);
        open.addParam(0x04A9).addParam(SimPersonality::CanonDefaultProduct);
        QVERIFY(relay->execute(&open) && open.isResponseOk());
        relay->setUsbIds(0x04A9, SimPersonality::CanonDefaultProduct);
        QVERIFY(lqtest::waitFor([&] { return shared && shared->isProxyDevice(); }, lqtest::scaled(5000),
                                QStringLiteral("the shared camera becomes a proxy")));
        // A poll of the shared camera may still be on its way.
        QVERIFY(lqtest::waitForThreadOf(shared.data()));
        m_fx.camera()->clearLog();
        lqtest::CameraRun remote;
        QVERIFY(remote.start(new PtpDeviceCanon(relay), 30000, QStringLiteral("the camera over the relay")));
        QVERIFY(remote.initialised());
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x9116) >= 12; }, lqtest::scaled(10000),
                                QStringLiteral("the remote camera's polls")));
        const QStringList seen = described(m_fx.camera()->operationLog(), 31);
        qInfo().noquote() << "initialisation over the relay:" << seen.join(QLatin1Char(' '));
        QCOMPARE(seen.mid(0, 6), (QStringList{"1003()", "1002(1)", "9114(1)", "9115(1)", "9116()", "9116()"}));
        QVERIFY2(seen.contains(QStringLiteral("9114(2)")), qPrintable(seen.join(QLatin1Char(' '))));
        QCOMPARE(QString::fromLatin1(remote.device()->metaObject()->className()), QStringLiteral("PtpDeviceCanon"));
        QCOMPARE(remote.device()->deviceSerial(), QStringLiteral("083012345678"));
        m_fx.camera()->clearLog();
        QVERIFY(remote.stop());
        qInfo().noquote() << "close over the relay:" << described(m_fx.camera()->operationLog(), 10).join(QLatin1Char(' '));
        QVERIFY(share.stop());
    }

    // The camera goes between two pieces: no file is left, the transfer
    // job ends, and the camera closes and is deleted.
    void unplugMidTransfer()
    {
        QVERIFY(plugAndOpen());
        QVERIFY(captureToSdram());
        m_fx.camera()->injectFault(SimFault::DisconnectInData, 0x9107, 1);
        canonPushObject(*m_fx.camera(), QStringLiteral("IMG_0101.CR2"), SimFixtures::raw(3 * 1024 * 1024, 22), Fmt::CanonCr2);
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(20000),
                                QStringLiteral("the camera to close")));
        QVERIFY(m_fx.run().stop());
        QCOMPARE(savedFiles(), QStringList());
    }
};

LQ_TEST_MAIN_CORE(TestCanonUsb)
#include "tst_canonusb.moc"
