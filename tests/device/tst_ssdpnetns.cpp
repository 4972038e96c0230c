// The SSDP search across a real multicast link: two network namespaces that
// this test makes and joins with a veth pair. In one, lq-camsim serves a
// simulated PTP/IP camera, answers SSDP searches and serves the camera's
// Canon description; in the other, a discovery (child process) searches,
// fetches the description and connects the camera. Loopback cannot carry
// this: the search goes out only on broadcast- and multicast-capable
// interfaces.

#include "lqtest.h"

#include <QProcess>

#ifndef SSDPPEER_PATH
#error "SSDPPEER_PATH must name the SSDP peer program"
#endif
#ifndef LQ_CAMSIM_PATH
#error "LQ_CAMSIM_PATH must name lq-camsim"
#endif

namespace {
bool ip(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("ip"), args);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "ip" << args.join(' ') << ":" << process.readAllStandardError().trimmed();
        return false;
    }
    return true;
}

const QString kCameraAddress = QStringLiteral("10.78.0.2");
const QString kSearchAddress = QStringLiteral("10.78.0.1");
}

class TestSsdpNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void searchAcrossVethConnectsCanonCamera();

private:
    QProcess* start(const QString& ns, const QString& program, const QStringList& args);
    QStringList lines(QProcess* process) const { return m_lines.value(process); }
    bool waitForLine(QProcess* process, const QString& prefix, int timeoutMs, QString* line = nullptr);

    QString m_nsA;
    QString m_nsB;
    QList<QProcess*> m_processes;
    QHash<QProcess*, QStringList> m_lines;
};

void TestSsdpNetns::initTestCase()
{
    const QString tag = QStringLiteral("lqs%1").arg(QCoreApplication::applicationPid());
    m_nsA = tag + QStringLiteral("a");
    m_nsB = tag + QStringLiteral("b");
    const QString vethA = tag + QStringLiteral("x");
    const QString vethB = tag + QStringLiteral("y");
    QVERIFY(ip({"netns", "add", m_nsA}));
    QVERIFY(ip({"netns", "add", m_nsB}));
    QVERIFY(ip({"link", "add", vethA, "type", "veth", "peer", "name", vethB}));
    QVERIFY(ip({"link", "set", vethA, "netns", m_nsA}));
    QVERIFY(ip({"link", "set", vethB, "netns", m_nsB}));
    const QList<QStringList> setup = {
        {"-n", m_nsA, "addr", "add", kSearchAddress + "/24", "dev", vethA},
        {"-n", m_nsB, "addr", "add", kCameraAddress + "/24", "dev", vethB},
        {"-n", m_nsA, "link", "set", "lo", "up"},
        {"-n", m_nsB, "link", "set", "lo", "up"},
        {"-n", m_nsA, "link", "set", vethA, "up"},
        {"-n", m_nsB, "link", "set", vethB, "up"},
        {"-n", m_nsA, "route", "add", "224.0.0.0/4", "dev", vethA},
        {"-n", m_nsB, "route", "add", "224.0.0.0/4", "dev", vethB},
    };
    for (const QStringList& args : setup)
        QVERIFY(ip(args));
}

void TestSsdpNetns::cleanupTestCase()
{
    for (QProcess* process : qAsConst(m_processes)) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        delete process;
    }
    m_processes.clear();
    if (!m_nsA.isEmpty())
        ip({"netns", "del", m_nsA});
    if (!m_nsB.isEmpty())
        ip({"netns", "del", m_nsB});
}

QProcess* TestSsdpNetns::start(const QString& ns, const QString& program, const QStringList& args)
{
    auto* process = new QProcess;
    m_processes.append(process);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        while (process->canReadLine())
            m_lines[process].append(QString::fromUtf8(process->readLine()).trimmed());
    });
    process->start(QStringLiteral("ip"), QStringList{"netns", "exec", ns, program} + args);
    return process;
}

bool TestSsdpNetns::waitForLine(QProcess* process, const QString& prefix, int timeoutMs, QString* line)
{
    return lqtest::waitFor(
        [&] {
            for (const QString& l : m_lines.value(process)) {
                if (l.startsWith(prefix)) {
                    if (line)
                        *line = l;
                    return true;
                }
            }
            return false;
        },
        timeoutMs, prefix);
}

// The generic simulated camera, described as a Canon: the discovery gives
// it whatever driver serves Canon cameras over PTP/IP.
void TestSsdpNetns::searchAcrossVethConnectsCanonCamera()
{
    QProcess* camera = start(m_nsB, QStringLiteral(LQ_CAMSIM_PATH),
                             {"--personality", "generic", "--address", kCameraAddress, "--images", "0", "--ssdp", "canon"});
    QVERIFY(waitForLine(camera, "lq-camsim: ssdp: canon camera described at", lqtest::scaled(15000)));

    // Two searches 1 s apart: the second comes while the first runs.
    QProcess* searching = start(m_nsA, QStringLiteral(SSDPPEER_PATH), {"1000"});
    QString created;
    QVERIFY(waitForLine(searching, "CREATED ", lqtest::scaled(20000), &created));
    QVERIFY2(created.startsWith(QStringLiteral("CREATED 04a9:0150 ")), qPrintable(created));
    QVERIFY(searching->waitForFinished(lqtest::scaled(20000)));
    const QStringList peer = lines(searching);
    QVERIFY2(peer.contains(QStringLiteral("STATUS Found Canon SimCam 100 wireless camera, connecting ....")),
             qPrintable(peer.join('\n')));
    QVERIFY(peer.contains(QStringLiteral("STATUS Connected to Canon Inc. SimCam 100 wireless camera")));
    QCOMPARE(peer.count(QStringLiteral("STATUS Finished searching for Canon/Sony wireless camera")), 1);
    QCOMPARE(peer.count(QStringLiteral("STATUS Searching for Canon/Sony wireless camera")), 2);

    // The camera's side: one search datagram, byte for byte; one GET; one
    // session that named connection number 1 and the description's GUID.
    QVERIFY(waitForLine(camera, "lq-camsim: ptpip: session 1 initialised", lqtest::scaled(10000)));
    const QStringList log = lines(camera);
    qInfo().noquote() << "lq-camsim:\n" + log.join('\n');
    QStringList searches;
    for (const QString& line : log) {
        if (line.startsWith(QLatin1String("lq-camsim: ssdp: search from ")))
            searches.append(line);
    }
    QCOMPARE(searches.size(), 1);
    QVERIFY2(searches.first().startsWith(QStringLiteral("lq-camsim: ssdp: search from %1:").arg(kSearchAddress)),
             qPrintable(searches.first()));
    QVERIFY2(searches.first().endsWith(QStringLiteral(
                 ": M-SEARCH * HTTP/1.1\\r\\nHost:239.255.255.250:1900\\r\\nST:upnp:rootdevice\\r\\n"
                 "Man:\"ssdp:discover\"\\r\\nMX:4\\r\\n\\r\\n")),
             qPrintable(searches.first()));
    QCOMPARE(log.count(QStringLiteral("lq-camsim: http: GET /desc.xml")), 1);
    QVERIFY(log.contains(QStringLiteral(
        "lq-camsim: ptpip: session 1 initialised, guid e004253f894fd3119a0c0305e82c3301, event connection number 1")));
}

LQ_TEST_MAIN_CORE(TestSsdpNetns)
#include "tst_ssdpnetns.moc"
