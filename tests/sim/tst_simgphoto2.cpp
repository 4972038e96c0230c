// gphoto2, a PTP initiator nobody here wrote, against the simulated camera
// over PTP/IP: summary, file list, byte-identical download and capture, for
// the generic and the Nikon personality.

#include "gphoto2runner.h"
#include "lqtest.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace lqsim;

namespace {

// Drives the gphoto2 program as a separate process against a simulated camera and checks the
// result from both ends. Each test builds a SimCamera, serves it through a SimPtpIpServer on
// kStandardPort and passes that address to runGphoto2 together with a fresh temporary directory.
// What gphoto2 printed or saved there is then compared with what the camera object holds and
// recorded: its personality, objects, captures and operation codes. Tests that run for both
// personalities take their rows from personalities_data.
const int kRunTimeoutMs = 60000;
// gphoto2 opens the event connection on the standard PTP/IP port whatever
// port the command connection used, so these runs need 15740 itself (the
// test holds the "ptpip-15740" resource lock).
const quint16 kStandardPort = 15740;

// Any name but "nikon" gives the generic camera, so a new data row needs its own branch here or it
// would run as generic.
SimPersonality personalityNamed(const QString& name)
{
    return name == QLatin1String("nikon") ? SimPersonality::nikon(0x0430) : SimPersonality::generic();
}

// A file that cannot be opened reads as empty instead of raising an error, so callers need a check
// that empty data fails, such as a size or the JPEG start marker.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSimGphoto2 : public QObject
{
    Q_OBJECT

    QStringList portArgs(const SimPtpIpServer& server) const
    {
        // The port comes from the server, so call this after start() has succeeded. It is returned
        // by value, which lets callers append their own options with <<.
        return {QStringLiteral("--port"), QStringLiteral("ptpip:127.0.0.1:%1").arg(server.port())};
    }

private slots:
    void initTestCase()
    {
        // When a check in initTestCase fails, Qt Test runs none of the test functions, so a
        // missing program is reported once and not as a series of failed runs.
        QVERIFY2(!gphoto2Program().isEmpty(), "gphoto2 is not installed (scripts/setup installs it)");
    }

    // Qt Test does not run a slot ending in _data as a test. The _data functions below call this
    // one, and the rows land in the table of the test being set up.
    void personalities_data()
    {
        QTest::addColumn<QString>("personality");
        QTest::newRow("generic") << "generic";
        QTest::newRow("nikon") << "nikon";
    }

    void summary_data() { personalities_data(); }
    void summary()
    {
        QFETCH(QString, personality);
        SimCamera cam(personalityNamed(personality));
        // The server keeps working on the camera it was given by address, so the camera is
        // declared first: locals are destroyed in reverse order, and the server goes before it.
        SimPtpIpServer server(&cam);
        QVERIFY2(server.start(kStandardPort), "port 15740 is taken");
        QTemporaryDir dir;
        const Gphoto2Result r = runGphoto2(portArgs(server) << QStringLiteral("--summary"), dir.path(), kRunTimeoutMs);
        // A run that hit the time limit has no meaningful exit code, so both are tested. The whole
        // gphoto2 output becomes the failure message.
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));
        QVERIFY2(r.output.contains(QStringLiteral("Manufacturer: ") + cam.personality().manufacturer), qPrintable(r.output));
        QVERIFY2(r.output.contains(QStringLiteral("Model: ") + cam.personality().model), qPrintable(r.output));
        QVERIFY(r.output.contains(QStringLiteral("Serial Number: ") + cam.personality().serialNumber));
        QVERIFY(r.output.contains(QStringLiteral("StorageDescription: SD card slot 1")));
        // Property descriptions in range and enumeration form, as gphoto2 read them.
        QVERIFY2(r.output.contains(QStringLiteral("Range [0 - 100, step 10]")), qPrintable(r.output));
        QVERIFY(r.output.contains(QStringLiteral("Enumeration [280,350,400,560,800,1100,1600]")));
        const QVector<quint16> ops = cam.operationCodes();
        QVERIFY(ops.contains(0x1001));
        QVERIFY(ops.contains(0x1002));
        QVERIFY(ops.contains(0x1005));
        QVERIFY(ops.contains(0x1014));
        // One gphoto2 run must complete the two-connection handshake exactly once.
        QCOMPARE(server.initialisedSessions(), 1);
    }

    void listAndDownload_data() { personalities_data(); }
    void listAndDownload()
    {
        QFETCH(QString, personality);
        SimCamera cam(personalityNamed(personality));
        const QString prefix = cam.personality().filePrefix;
        const quint32 jpeg = cam.addJpeg(prefix + QStringLiteral("0001.JPG"), 1600, 1066, 11);
        // 2621440 bytes are 2.5 MiB; the extra 123 make the length 2621563, so a transfer that
        // drops or pads an incomplete last block fails the comparison below.
        const quint32 raw = cam.addRaw(prefix + QStringLiteral("0002.") + cam.personality().rawExtension, 2621440 + 123, 12);
        SimPtpIpServer server(&cam);
        QVERIFY2(server.start(kStandardPort), "port 15740 is taken");
        QTemporaryDir dir;

        const Gphoto2Result list = runGphoto2(portArgs(server) << QStringLiteral("--list-files"), dir.path(), kRunTimeoutMs);
        QVERIFY2(list.finished && list.exitCode == 0, qPrintable(list.output));
        QVERIFY2(list.output.contains(QStringLiteral("There are 2 files in folder")), qPrintable(list.output));
        QVERIFY(list.output.contains(prefix + QStringLiteral("0001.JPG")));
        QVERIFY(list.output.contains(prefix + QStringLiteral("0002.")));

        // This second run is a new initiator on the same server, so it also needs the camera to be
        // free again after the listing run has gone.
        const Gphoto2Result get = runGphoto2(portArgs(server) << QStringLiteral("--get-all-files"), dir.path(), kRunTimeoutMs);
        QVERIFY2(get.finished && get.exitCode == 0, qPrintable(get.output));
        const QByteArray gotJpeg = readFile(QDir(dir.path()).filePath(prefix + QStringLiteral("0001.JPG")));
        const QByteArray gotRaw = readFile(QDir(dir.path()).filePath(prefix + QStringLiteral("0002.") + cam.personality().rawExtension));
        // Sizes are compared first, so a truncated download is reported as two numbers; the byte
        // comparison after it only says whether the contents match.
        QCOMPARE(gotJpeg.size(), cam.objectData(jpeg).size());
        QVERIFY(gotJpeg == cam.objectData(jpeg));
        QCOMPARE(gotRaw.size(), 2621440 + 123);
        QVERIFY(gotRaw == cam.objectData(raw));
    }

    void capture_data() { personalities_data(); }
    void capture()
    {
        QFETCH(QString, personality);
        SimCamera cam(personalityNamed(personality));
        SimPtpIpServer server(&cam);
        QVERIFY2(server.start(kStandardPort), "port 15740 is taken");
        QTemporaryDir dir;
        // With --keep the picture stays on the camera after the download, and --filename fixes the
        // local name, so the test need not know what the camera called it.
        const Gphoto2Result r = runGphoto2(portArgs(server) << QStringLiteral("--capture-image-and-download")
                                                            << QStringLiteral("--keep") << QStringLiteral("--filename")
                                                            << QStringLiteral("shot.jpg"),
                                           dir.path(), kRunTimeoutMs);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));
        const QVector<quint32> shots = cam.capturedHandles();
        QCOMPARE(shots.size(), 1);
        const QByteArray got = readFile(QDir(dir.path()).filePath(QStringLiteral("shot.jpg")));
        // FF D8 opens a JPEG. The check also fails for the empty array that readFile gives when
        // gphoto2 saved nothing.
        QVERIFY(got.startsWith("\xFF\xD8"));
        // Byte-identical, also when gphoto2 cleared the camera's buffer memory.
        QVERIFY(got == cam.capturedData(shots.first()));
        // gphoto2 chose the capture operation from DeviceInfo: the standard
        // one for the generic camera, a Nikon one for the Nikon personality.
        const QVector<quint16> ops = cam.operationCodes();
        if (personality == QLatin1String("nikon"))
            QVERIFY(ops.contains(0x90C0) || ops.contains(0x9207));
        else
            QVERIFY(ops.contains(0x100E));
    }

    // gphoto2 finds the JPEG in the Nikon live-view frame by its own rules:
    // an independent check of the frame layout.
    void nikonLiveViewPreview()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        SimPtpIpServer server(&cam);
        QVERIFY2(server.start(kStandardPort), "port 15740 is taken");
        QTemporaryDir dir;
        const Gphoto2Result r = runGphoto2(portArgs(server) << QStringLiteral("--capture-preview"), dir.path(), kRunTimeoutMs);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));
        const QByteArray got = readFile(QDir(dir.path()).filePath(QStringLiteral("capture_preview.jpg")));
        // Start and end markers must sit at the very edges: frame header bytes left in front or
        // padding left behind would fail one of the two checks.
        QVERIFY(got.startsWith("\xFF\xD8"));
        QVERIFY(got.endsWith("\xFF\xD9"));
        QVERIFY(cam.operationCodes().contains(0x9201));
        // Requests and served frames are counted apart, because a camera out of live view refuses
        // the request and serves nothing.
        QVERIFY(cam.operationCount(0x9203) >= 1);
        QVERIFY(cam.liveViewFramesServed() >= 1);
    }
};

LQ_TEST_MAIN_CORE(TestSimGphoto2)
#include "tst_simgphoto2.moc"
