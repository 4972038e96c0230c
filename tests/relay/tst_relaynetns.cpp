// The relay-server search across a real multicast link: two instances (child
// processes) in two network namespaces that this test makes and joins with a
// veth pair. One shares a camera; the other searches, is answered, and lists
// the shared camera from the answering address. Loopback cannot carry this:
// the search goes out only on broadcast- and multicast-capable interfaces.

#include "lqtest.h"
#include "netnspair.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#ifndef RELAYPEER_PATH
#error "RELAYPEER_PATH must name the relay peer program"
#endif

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

    lqtest::NetnsPair m_net;
};

void TestRelayNetns::initTestCase()
{
    QVERIFY(m_net.create(QStringLiteral("lqr%1").arg(QCoreApplication::applicationPid()), QStringLiteral("10.77.0.1"),
                         QStringLiteral("10.77.0.2")));
}

void TestRelayNetns::cleanupTestCase()
{
    m_net.remove();
}

void TestRelayNetns::cleanup()
{
    // Each test brings its own peers; the sharing one holds the relay port.
    m_net.stopAll();
}

QProcess* TestRelayNetns::startPeer(const QString& ns, const QStringList& args, const QStringList& wrapper)
{
    return m_net.start(ns, QStringLiteral(RELAYPEER_PATH), args, wrapper);
}

void TestRelayNetns::searchAcrossVethFindsSharingInstance()
{
    QProcess* sharing = startPeer(m_net.nsB(), {"share"});
    QVERIFY(m_net.waitForLine(sharing, "READY", lqtest::scaled(15000)));
    QProcess* searching = startPeer(m_net.nsA(), {"search", "192.0.2.1"});
    QString listLine;
    QVERIFY(m_net.waitForLine(searching, "LIST ", lqtest::scaled(15000), &listLine));
    const QStringList lines = m_net.lines(searching);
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
    QVERIFY2(!m_net.lines(sharing).join('\n').contains(QStringLiteral("LQServer not found")),
             qPrintable(m_net.lines(sharing).join('\n')));
    QVERIFY(!m_net.lines(sharing).join('\n').contains(QStringLiteral("List connected DSLR")));
}

// The sharing instance opens the simulated USB camera (umockdev testbed in
// its own process); the searching one finds it across the link, opens it
// through the relay and reads its DeviceInfo.
void TestRelayNetns::searchFindsSharedUsbCamera()
{
    QProcess* sharing = startPeer(m_net.nsB(), {"share-usb"}, {"umockdev-wrapper"});
    QVERIFY(m_net.waitForLine(sharing, "READY", lqtest::scaled(30000)));
    QProcess* searching = startPeer(m_net.nsA(), {"search", "192.0.2.1", "open"});
    QString listLine;
    QVERIFY(m_net.waitForLine(searching, "LIST ", lqtest::scaled(15000), &listLine));
    QVERIFY(m_net.lines(searching).contains(QStringLiteral("STATUS LQServer found at 10.77.0.2")));
    const QJsonObject list = QJsonDocument::fromJson(listLine.mid(5).toUtf8()).object();
    const QJsonArray devices = list.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    // The simulated camera's USB ids and its DeviceInfo names.
    QCOMPARE(devices.first().toObject().value(QStringLiteral("vId")).toInt(), 0x1d6b);
    QCOMPARE(devices.first().toObject().value(QStringLiteral("pId")).toInt(), 0x0150);
    QVERIFY(!devices.first().toObject().value(QStringLiteral("vName")).toString().isEmpty());
    QVERIFY(m_net.waitForLine(searching, "OPENED 1d6b:0150", lqtest::scaled(10000)));
    QString info;
    QVERIFY(m_net.waitForLine(searching, "INFO ", lqtest::scaled(10000), &info));
    QVERIFY2(info.startsWith(QStringLiteral("INFO 2001 ")), qPrintable(info));
    QVERIFY(info.section(' ', 2).toInt() > 12);
}

LQ_TEST_MAIN_CORE(TestRelayNetns)
#include "tst_relaynetns.moc"
