// A Sony camera found by the SSDP search across a real multicast link: two
// network namespaces that this test makes and joins with a veth pair. In
// one, lq-camsim is the simulated Sony camera (its API and its answers to
// searches); in the other, a discovery (child process) searches, fetches the
// description, connects the camera's API, makes the Sony driver and starts
// it, and prints the properties the camera's event feed filled.

#include "lqtest.h"
#include "netnspair.h"

#include <QProcess>

#ifndef SONYPEER_PATH
#error "SONYPEER_PATH must name the Sony peer program"
#endif
#ifndef LQ_CAMSIM_PATH
#error "LQ_CAMSIM_PATH must name lq-camsim"
#endif

namespace {
const QString kCameraAddress = QStringLiteral("10.79.0.2");
const QString kSearchAddress = QStringLiteral("10.79.0.1");
}

class TestSonyRpcNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void searchFindsAndStartsSonyCamera();

private:
    lqtest::NetnsPair m_net;
};

void TestSonyRpcNetns::initTestCase()
{
    QVERIFY(m_net.create(QStringLiteral("lqy%1").arg(QCoreApplication::applicationPid()), kSearchAddress, kCameraAddress));
}

void TestSonyRpcNetns::cleanupTestCase()
{
    m_net.stopAll();
    m_net.remove();
}

void TestSonyRpcNetns::searchFindsAndStartsSonyCamera()
{
    QProcess* camera = m_net.start(m_net.nsB(), QStringLiteral(LQ_CAMSIM_PATH),
                                   {"--personality", "sony", "--address", kCameraAddress});
    QVERIFY(m_net.waitForLine(camera, "lq-camsim: ssdp: sony camera described at", lqtest::scaled(15000)));

    QProcess* searching = m_net.start(m_net.nsA(), QStringLiteral(SONYPEER_PATH), {});
    QString created;
    QVERIFY(m_net.waitForLine(searching, "CREATED ", lqtest::scaled(20000), &created));
    QCOMPARE(created, QStringLiteral("CREATED 054c:0000 SonyRpcDevice"));
    QVERIFY(m_net.waitForLine(searching, "INITIALISED", lqtest::scaled(20000)));
    const QStringList peer = m_net.lines(searching);
    qInfo().noquote() << "peer:\n" + peer.join('\n');
    QVERIFY(peer.contains(QStringLiteral("PROPERTY 500d 1/125 30\",1\",1/30,1/125,1/1000,1/4000,BULB")));
    QVERIFY(peer.contains(QStringLiteral("PROPERTY 5007 5.6 2.8,4.0,5.6,8.0,11")));
    QVERIFY(peer.contains(QStringLiteral("PROPERTY 500f 100 AUTO,100,200,400,800")));
    QVERIFY(peer.contains(QStringLiteral("PROPERTY 5010 0")));
    QVERIFY(peer.contains(QStringLiteral("PROPERTY 5005 Auto WB")));
    QVERIFY(peer.contains(QStringLiteral("PROPERTY 500e Manual Program Auto,Aperture,Shutter,Manual")));
}

LQ_TEST_MAIN_CORE(TestSonyRpcNetns)
#include "tst_sonyrpcnetns.moc"
