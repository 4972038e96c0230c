// The relay-server search across a real multicast link: two instances (child
// processes) in two network namespaces that this test makes and joins with a
// veth pair. One shares a camera; the other searches, is answered, and lists
// the shared camera from the answering address. Loopback cannot carry this:
// the search goes out only on broadcast- and multicast-capable interfaces.

#include "lqtest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#ifndef RELAYPEER_PATH
#error "RELAYPEER_PATH must name the relay peer program"
#endif

namespace {
// Runs `ip` with a bounded wait; true on exit code 0.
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
}

class TestRelayNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void searchAcrossVethFindsSharingInstance();
    void searchFindsSharedUsbCamera();

private:
    QProcess* startPeer(const QString& ns, const QStringList& args, const QStringList& wrapper = {});
    bool waitForLine(QProcess* process, const QString& prefix, int timeoutMs, QString* line = nullptr);

    QString m_nsA;
    QString m_nsB;
    QList<QProcess*> m_peers;
    QHash<QProcess*, QStringList> m_lines;
};

void TestRelayNetns::initTestCase()
{
    const QString tag = QStringLiteral("lqr%1").arg(QCoreApplication::applicationPid());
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
        {"-n", m_nsA, "addr", "add", "10.77.0.1/24", "dev", vethA},
        {"-n", m_nsB, "addr", "add", "10.77.0.2/24", "dev", vethB},
        {"-n", m_nsA, "link", "set", "lo", "up"},
        {"-n", m_nsB, "link", "set", "lo", "up"},
        {"-n", m_nsA, "link", "set", vethA, "up"},
        {"-n", m_nsB, "link", "set", vethB, "up"},
        // Multicast leaves and is joined on the link, not on loopback.
        {"-n", m_nsA, "route", "add", "224.0.0.0/4", "dev", vethA},
        {"-n", m_nsB, "route", "add", "224.0.0.0/4", "dev", vethB},
    };
    for (const QStringList& args : setup)
        QVERIFY(ip(args));
}

void TestRelayNetns::cleanupTestCase()
{
    for (QProcess* peer : qAsConst(m_peers)) {
        if (peer->state() != QProcess::NotRunning) {
            peer->kill();
            peer->waitForFinished(5000);
        }
        delete peer;
    }
    m_peers.clear();
    // Deleting a namespace takes its end of the veth pair, and the pair goes.
    if (!m_nsA.isEmpty())
        ip({"netns", "del", m_nsA});
    if (!m_nsB.isEmpty())
        ip({"netns", "del", m_nsB});
}

void TestRelayNetns::cleanup()
{
    // Each test brings its own peers; the sharing one holds the relay port.
    for (QProcess* peer : qAsConst(m_peers)) {
        if (peer->state() != QProcess::NotRunning) {
            peer->kill();
            peer->waitForFinished(5000);
        }
        delete peer;
    }
    m_peers.clear();
    m_lines.clear();
}

QProcess* TestRelayNetns::startPeer(const QString& ns, const QStringList& args, const QStringList& wrapper)
{
    auto* process = new QProcess;
    m_peers.append(process);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        while (process->canReadLine())
            m_lines[process].append(QString::fromUtf8(process->readLine()).trimmed());
    });
    process->start(QStringLiteral("ip"), QStringList{"netns", "exec", ns} + wrapper + QStringList{QStringLiteral(RELAYPEER_PATH)} + args);
    return process;
}

bool TestRelayNetns::waitForLine(QProcess* process, const QString& prefix, int timeoutMs, QString* line)
{
    return lqtest::waitFor([&] {
        for (const QString& l : m_lines.value(process)) {
            if (l.startsWith(prefix)) {
                if (line)
                    *line = l;
                return true;
            }
        }
        return false;
    }, timeoutMs, prefix);
}

void TestRelayNetns::searchAcrossVethFindsSharingInstance()
{
    QProcess* sharing = startPeer(m_nsB, {"share"});
    QVERIFY(waitForLine(sharing, "READY", lqtest::scaled(15000)));
    QProcess* searching = startPeer(m_nsA, {"search", "192.0.2.1"});
    QString listLine;
    QVERIFY(waitForLine(searching, "LIST ", lqtest::scaled(15000), &listLine));
    const QStringList lines = m_lines.value(searching);
    QVERIFY2(lines.contains(QStringLiteral("STATUS LQServer found at 10.77.0.2")), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("STATUS Found 1 DSLR at IP: 10.77.0.2")));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("LQServer not found")));

    const QJsonObject list = QJsonDocument::fromJson(listLine.mid(5).toUtf8()).object();
    QCOMPARE(list.value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(list.value(QStringLiteral("ip")).toString(), QStringLiteral("10.77.0.2"));
    QCOMPARE(list.value(QStringLiteral("port")).toInt(), 4757);
    const QJsonArray devices = list.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().toObject().value(QStringLiteral("vName")).toString(), QStringLiteral("Nikon"));
    QCOMPARE(devices.first().toObject().value(QStringLiteral("pName")).toString(), QStringLiteral("D810"));

    // Answering the search did not start the sharing instance's own wait:
    // it never falls back to its own last address.
    QTest::qWait(lqtest::scaled(2500));
    QVERIFY2(!m_lines.value(sharing).join('\n').contains(QStringLiteral("LQServer not found")),
             qPrintable(m_lines.value(sharing).join('\n')));
    QVERIFY(!m_lines.value(sharing).join('\n').contains(QStringLiteral("List connected DSLR")));
}

// The sharing instance opens the simulated USB camera (umockdev testbed in
// its own process); the searching one finds it across the link, opens it
// through the relay and reads its DeviceInfo.
void TestRelayNetns::searchFindsSharedUsbCamera()
{
    QProcess* sharing = startPeer(m_nsB, {"share-usb"}, {"umockdev-wrapper"});
    QVERIFY(waitForLine(sharing, "READY", lqtest::scaled(30000)));
    QProcess* searching = startPeer(m_nsA, {"search", "192.0.2.1", "open"});
    QString listLine;
    QVERIFY(waitForLine(searching, "LIST ", lqtest::scaled(15000), &listLine));
    QVERIFY(m_lines.value(searching).contains(QStringLiteral("STATUS LQServer found at 10.77.0.2")));
    const QJsonObject list = QJsonDocument::fromJson(listLine.mid(5).toUtf8()).object();
    const QJsonArray devices = list.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    // The simulated camera's USB ids and its DeviceInfo names.
    QCOMPARE(devices.first().toObject().value(QStringLiteral("vId")).toInt(), 0x1d6b);
    QCOMPARE(devices.first().toObject().value(QStringLiteral("pId")).toInt(), 0x0150);
    QVERIFY(!devices.first().toObject().value(QStringLiteral("vName")).toString().isEmpty());
    QVERIFY(waitForLine(searching, "OPENED 1d6b:0150", lqtest::scaled(10000)));
    QString info;
    QVERIFY(waitForLine(searching, "INFO ", lqtest::scaled(10000), &info));
    QVERIFY2(info.startsWith(QStringLiteral("INFO 2001 ")), qPrintable(info));
    QVERIFY(info.section(' ', 2).toInt() > 12);
}

LQ_TEST_MAIN_CORE(TestRelayNetns)
#include "tst_relaynetns.moc"
