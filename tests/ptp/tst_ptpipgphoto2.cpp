// gphoto2 (a PTP/IP initiator written elsewhere) and our transport fetch the
// same files from the same simulated camera over PTP/IP: a JPEG, a 25 MB raw
// and a file of 1 MB and one byte, ours in 1 MB pieces as the program
// downloads. Both copies must equal the camera's bytes, so a fault shared by
// our simulator and our client cannot hide.

#include "gphoto2runner.h"
#include "camerarun.h"
#include "lqtest.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>

using namespace lqsim;

// Runs one test in three stages against a single simulated camera. The gphoto2 process first
// downloads everything into one temporary directory and has to exit cleanly. Then the transport
// connects to the same server, opens a session and fetches each handle into a second directory.
// Once the transport is gone, both directories are compared with the camera's own bytes, matched
// by file name.
class TestPtpIpGphoto2 : public QObject
{
    Q_OBJECT
private slots:
    void sameFilesBothWays();

private:
    // True means the command came back within the minute and the transport reported success. It
    // says nothing of the camera's response code, so callers check isResponseOk() as well.
    bool run(PtpCommunicatorPtpIp* transport, PtpCommand* command)
    {
        bool result = false;
        return lqtest::executeOffThread(transport, command, 60000, &result) && result;
    }
};

void TestPtpIpGphoto2::sameFilesBothWays()
{
    QVERIFY2(!gphoto2Program().isEmpty(), "gphoto2 is not installed (scripts/setup installs it)");
    SimCamera camera;
    // The order must match the names list used for the comparison, which pairs the two by index.
    const QList<quint32> handles{
        camera.addJpeg(QStringLiteral("IMG_0001.JPG"), 1600, 1066, 21),
        camera.addRaw(QStringLiteral("IMG_0002.RAW"), 25 * 1000 * 1000, 22),
        camera.addRaw(QStringLiteral("IMG_0003.RAW"), 0x100000 + 1, 23),
    };
    // Declared after the camera it points to, so it is destroyed first.
    SimPtpIpServer server(&camera);
    // gphoto2's own port: its ptpip ports take no number here.
    QVERIFY2(server.start(PtpCommunicatorPtpIp::DefaultPort), "port 15740 is taken");

    QTemporaryDir theirs;
    QTemporaryDir ours;
    QVERIFY(theirs.isValid() && ours.isValid());
    const Gphoto2Result r = runGphoto2({QStringLiteral("--port"), QStringLiteral("ptpip:127.0.0.1"),
                                        QStringLiteral("--get-all-files")},
                                       theirs.path(), lqtest::scaled(180000));
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.output));

    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), server.port());
    // Becomes null when the transport is deleted, which is how the wait at the end sees the
    // deferred deletion finish.
    QPointer<PtpCommunicatorPtpIp> guard(transport);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    transport->startCommunicator();
    QVERIFY(lqtest::waitFor([&] { return guard && guard->isInitialized(); }, lqtest::scaled(5000), "the handshake"));
    PtpCommand open(0x1002);
    open.addParam(1);
    QVERIFY(run(transport, &open) && open.isResponseOk());
    for (quint32 handle : handles) {
        PtpCommand info(0x1008);
        info.addParam(handle);
        QVERIFY(run(transport, &info) && info.isResponseOk());
        PtpObjectInfo object(handle);
        QVERIFY(object.parse(info.dataIn()));
        PtpCommand read(0x101B);
        // The first request never asks beyond the object's end. For the third file qMin(1048576,
        // 1048577) gives 1048576, which leaves one byte for a second piece.
        read.addParam(handle).addParam(0).addParam(qMin<quint32>(0x100000, object.compressedSize()));
        // The processor holds a pointer to the loop's own object, so the command must finish
        // within this pass.
        read.setPartialProcessor(new PtpPartialProcessor(&object, QDir(ours.path()).filePath(object.fileName()),
                                                         0x100000, false));
        QVERIFY(run(transport, &read) && read.isResponseOk());
    }
    transport->stopCommunicator();
    transport->deleteLater();
    QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "transport gone"));

    const QStringList names{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.RAW"), QStringLiteral("IMG_0003.RAW")};
    for (int i = 0; i < handles.size(); ++i) {
        const QByteArray expected = camera.objectData(handles.at(i));
        const QByteArray mine = lqtest::fileBytes(QDir(ours.path()).filePath(names.at(i)));
        const QByteArray gphoto2 = lqtest::fileBytes(QDir(theirs.path()).filePath(names.at(i)));
        // Sizes go first because QCOMPARE prints both numbers, while the byte checks below name
        // only the file.
        QCOMPARE(mine.size(), expected.size());
        QCOMPARE(gphoto2.size(), expected.size());
        QVERIFY2(mine == expected, qPrintable(names.at(i)));
        QVERIFY2(gphoto2 == expected, qPrintable(names.at(i)));
    }
}

LQ_TEST_MAIN_CORE(TestPtpIpGphoto2)
#include "tst_ptpipgphoto2.moc"
