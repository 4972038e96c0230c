// An independent reading of our PTP/IP traffic: tshark (Wireshark's decoder,
// written elsewhere) captures a session of our transport with the simulated
// camera on loopback (handshake, GetDeviceInfo, a property write, a download
// in three pieces, a probe) and decodes it as PTP/IP. The packets that open a
// segment must all be there, and none may be malformed or carry an expert
// error.
//
// tshark's decoder reads only the packet at the start of each TCP segment
// and does not join a packet that spans segments; a Data packet larger than
// a segment would be read from its middle. The download here goes in pieces
// that fit one segment each, so every byte tshark reads is a packet header.

#include "camerarun.h"
#include "lqtest.h"
#include "ptpbytes.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

using namespace lqsim;

namespace {

QString tshark()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

// Runs tshark on a finished capture; its standard output.
QString readCapture(const QStringList& args)
{
    QProcess p;
    p.start(tshark(), args);
    if (!p.waitForFinished(lqtest::scaled(60000))) {
        p.kill();
        p.waitForFinished(5000);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestPtpIpTshark : public QObject
{
    Q_OBJECT
private slots:
    void capturedSessionDecodes();

private:
    bool run(PtpCommunicatorPtpIp* transport, PtpCommand* command)
    {
        bool result = false;
        return lqtest::executeOffThread(transport, command, 30000, &result) && result;
    }
};

void TestPtpIpTshark::capturedSessionDecodes()
{
    QVERIFY2(!tshark().isEmpty(), "tshark is not installed (scripts/setup installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (qEnvironmentVariableIsSet("LQ_KEEP_CAPTURE"))
        dir.setAutoRemove(false);
    SimCamera camera;
    const quint32 piece = 16384;
    const quint32 handle = camera.addRaw(QStringLiteral("DSC_0001.RAW"), int(2 * piece + 1000), 11);
    SimPtpIpServer server(&camera);
    QVERIFY(server.start());
    const QString port = QString::number(server.port());

    // The capture, on loopback, of this camera's port only.
    const QString capture = dir.filePath(QStringLiteral("session.pcapng"));
    QProcess dump;
    dump.setProcessChannelMode(QProcess::MergedChannels);
    dump.start(tshark(), {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
                          QStringLiteral("tcp port ") + port, QStringLiteral("-w"), capture, QStringLiteral("-q")});
    QVERIFY(dump.waitForStarted(lqtest::scaled(10000)));
    QByteArray said;
    QVERIFY(lqtest::waitFor([&] {
        said += dump.readAll();
        return said.contains("Capturing on") || dump.state() == QProcess::NotRunning;
    }, lqtest::scaled(30000), "tshark to start capturing"));
    QVERIFY2(dump.state() == QProcess::Running, said.constData());
    // tshark says it captures a little before its filter takes packets, and
    // writes what it took a little later: knock on the port (a connection
    // without data, which decodes as nothing) until the capture file grows.
    // Packets are written in order, so all before the knock are in then.
    const auto knockUntilWritten = [&](const char* what) {
        const qint64 before = QFileInfo(capture).size();
        return lqtest::waitFor([&] {
            QTcpSocket knock;
            knock.connectToHost(QHostAddress::LocalHost, server.port());
            knock.waitForConnected(1000);
            knock.disconnectFromHost();
            QThread::msleep(100);
            return QFileInfo(capture).size() > before;
        }, lqtest::scaled(30000), what);
    };
    QVERIFY(knockUntilWritten("the capture to take packets"));

    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), server.port());
    transport->setProbeIntervalMs(200);
    QPointer<PtpCommunicatorPtpIp> guard(transport);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    transport->startCommunicator();
    QVERIFY(lqtest::waitFor([&] { return guard && guard->isInitialized(); }, lqtest::scaled(5000), "the handshake"));

    PtpCommand open(0x1002);
    open.addParam(1);
    QVERIFY(run(transport, &open) && open.isResponseOk());
    PtpCommand info(0x1001);
    QVERIFY(run(transport, &info) && info.isResponseOk());
    PtpCommand set(0x1016);
    set.addParam(0x5007);
    set.setDataOut(new DslrBuffer(QByteArray(12, '\0') + ptpbytes::u16(800)));
    QVERIFY(run(transport, &set) && set.isResponseOk());
    PtpCommand objectInfo(0x1008);
    objectInfo.addParam(handle);
    QVERIFY(run(transport, &objectInfo) && objectInfo.isResponseOk());
    PtpObjectInfo object(handle);
    QVERIFY(object.parse(objectInfo.dataIn()));
    PtpCommand read(0x101B);
    read.addParam(handle).addParam(0).addParam(piece);
    const QString path = dir.filePath(QStringLiteral("DSC_0001.RAW"));
    read.setPartialProcessor(new PtpPartialProcessor(&object, path, piece, false));
    QVERIFY(run(transport, &read) && read.isResponseOk());
    QVERIFY(lqtest::fileBytes(path) == camera.objectData(handle));
    QVERIFY(lqtest::waitFor([&] { return server.probesAnswered() >= 1; }, lqtest::scaled(5000), "a probe"));
    PtpCommand close(0x1003);
    QVERIFY(run(transport, &close) && close.isResponseOk());
    transport->stopCommunicator();
    transport->deleteLater();
    QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "transport gone"));

    // tshark writes what it has when asked to stop; the session's last
    // packets are checked for below, so a capture cut short shows.
    QVERIFY(knockUntilWritten("the capture to write the session"));
    dump.terminate();
    QVERIFY(dump.waitForFinished(lqtest::scaled(20000)));

    const QStringList decode{QStringLiteral("-r"), capture, QStringLiteral("-d"),
                             QStringLiteral("tcp.port==") + port + QStringLiteral(",ptpip")};
    const QString fields = readCapture(decode + QStringList{
        QStringLiteral("-Y"), QStringLiteral("ptpip"), QStringLiteral("-T"), QStringLiteral("fields"),
        QStringLiteral("-e"), QStringLiteral("ptpip.pktType"), QStringLiteral("-e"), QStringLiteral("ptpip.opcode"),
        QStringLiteral("-e"), QStringLiteral("ptpip.respcode"), QStringLiteral("-e"), QStringLiteral("ptpip.name"),
        QStringLiteral("-E"), QStringLiteral("occurrence=a"), QStringLiteral("-E"), QStringLiteral("aggregator=;")});
    QVERIFY2(!fields.isEmpty(), "tshark decoded nothing");
    QSet<int> types;
    QSet<QString> operations;
    QStringList names;
    for (const QString& line : fields.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        for (const QString& t : columns.value(0).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            types.insert(t.toInt(nullptr, 0));
        for (const QString& o : columns.value(1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            operations.insert(o.toLower());
        if (!columns.value(3).isEmpty())
            names.append(columns.value(3));
    }
    // Init Command Request/Ack, Init Event Request/Ack, Operation Request
    // and Response, Start Data, Probe Request and Response. (Data and End
    // Data travel behind a Start Data in the same segment.)
    for (int type : {1, 2, 3, 4, 6, 7, 9, 13, 14})
        QVERIFY2(types.contains(type), qPrintable(QStringLiteral("packet type %1 not decoded; seen: %2").arg(type).arg(fields)));
    for (const char* op : {"0x1002", "0x1001", "0x1016", "0x1008", "0x101b", "0x1003"})
        QVERIFY2(operations.contains(QLatin1String(op)), qPrintable(QStringLiteral("operation %1 not decoded").arg(op)));
    for (int type : qAsConst(types))
        QVERIFY2(type >= 1 && type <= 14, qPrintable(QStringLiteral("a segment read from inside a packet: %1").arg(fields)));
    QVERIFY2(names.contains(QStringLiteral("qLumenquarters V1.00")), qPrintable(names.join(QLatin1Char(','))));

    // No malformed packet, no expert error, in the whole capture.
    const QString bad = readCapture(decode + QStringList{
        QStringLiteral("-Y"), QStringLiteral("_ws.malformed || _ws.expert.severity >= 8388608")});
    QVERIFY2(bad.trimmed().isEmpty(), qPrintable(bad));
    const QString expert = readCapture(decode + QStringList{QStringLiteral("-q"), QStringLiteral("-z"),
                                                            QStringLiteral("expert,error")});
    QVERIFY2(!expert.contains(QLatin1String("Errors (")), qPrintable(expert));
    qInfo().noquote() << "tshark:" << fields.count(QLatin1Char('\n')) << "PTP/IP frames decoded; types" << types.values()
                      << "\n" << expert.trimmed();
}

LQ_TEST_MAIN_CORE(TestPtpIpTshark)
#include "tst_ptpiptshark.moc"
