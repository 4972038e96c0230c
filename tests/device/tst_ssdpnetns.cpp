// The SSDP search across a real multicast link: two network namespaces that
// this test makes and joins with a veth pair. In one, lq-camsim serves a
// simulated PTP/IP camera, answers SSDP searches and serves the camera's
// Canon description; in the other, a discovery (child process) searches,
// fetches the description and connects the camera. Loopback cannot carry
// this: the search goes out only on broadcast- and multicast-capable
// interfaces. A second case floods the search with answers from forged
// hosts that nobody has, around a simulated Sony camera's answer.

#include "lqtest.h"
#include "netnspair.h"

#include "device/dslrdevicediscovery.h"

#include <QElapsedTimer>
#include <QProcess>

#ifndef SSDPPEER_PATH
#error "SSDPPEER_PATH must name the SSDP peer program"
#endif
#ifndef SSDPFLOOD_PATH
#error "SSDPFLOOD_PATH must name the SSDP flood program"
#endif
#ifndef SSDPBURST_PATH
#error "SSDPBURST_PATH must name the SSDP burst program"
#endif
#ifndef LQ_CAMSIM_PATH
#error "LQ_CAMSIM_PATH must name lq-camsim"
#endif

namespace {
const QString kCameraAddress = QStringLiteral("10.78.0.2");
const QString kSearchAddress = QStringLiteral("10.78.0.1");
// Forged hosts: the searching side reaches them through the camera's side,
// where nobody has them and nothing is forwarded, so they never answer.
const QString kForgedNetwork = QStringLiteral("10.78.128.0/17");
const QString kFirstForged = QStringLiteral("10.78.128.1");
// Forged hosts that refuse at once: addresses of the camera's side where
// nothing serves a description.
const QString kRefusingNetwork = QStringLiteral("10.79.0.0/16");
const QString kFirstRefusing = QStringLiteral("10.79.0.1");
}

class TestSsdpNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void searchAcrossVethConnectsCanonCamera();
    void sonyFoundAmidForgedFlood();
    void sonyFoundAmidUnpacedFlood();

private:
    lqtest::NetnsPair m_net;
};

void TestSsdpNetns::initTestCase()
{
    QVERIFY(m_net.create(QStringLiteral("lqs%1").arg(QCoreApplication::applicationPid()), kSearchAddress, kCameraAddress));
}

void TestSsdpNetns::cleanupTestCase()
{
    m_net.remove();
}

void TestSsdpNetns::cleanup()
{
    m_net.stopAll();
}

// The generic simulated camera, described as a Canon: the discovery gives
// it whatever driver serves Canon cameras over PTP/IP.
void TestSsdpNetns::searchAcrossVethConnectsCanonCamera()
{
    QProcess* camera = m_net.start(m_net.nsB(), QStringLiteral(LQ_CAMSIM_PATH),
                             {"--personality", "generic", "--address", kCameraAddress, "--images", "0", "--ssdp", "canon"});
    QVERIFY(m_net.waitForLine(camera, "lq-camsim: ssdp: canon camera described at", 15000));

    // Two searches 1 s apart: the second comes while the first runs.
    QProcess* searching = m_net.start(m_net.nsA(), QStringLiteral(SSDPPEER_PATH), {"1000"});
    QString created;
    QVERIFY(m_net.waitForLine(searching, "CREATED ", 20000, &created));
    QVERIFY2(created.startsWith(QStringLiteral("CREATED 04a9:0150 ")), qPrintable(created));
    QVERIFY(searching->waitForFinished(lqtest::scaled(20000)));
    const QStringList peer = m_net.lines(searching);
    QVERIFY2(peer.contains(QStringLiteral("STATUS Found Canon SimCam 100 wireless camera, connecting ....")),
             qPrintable(peer.join('\n')));
    QVERIFY(peer.contains(QStringLiteral("STATUS Connected to Canon Inc. SimCam 100 wireless camera")));
    QCOMPARE(peer.count(QStringLiteral("STATUS Finished searching for Canon/Sony wireless camera")), 1);
    QCOMPARE(peer.count(QStringLiteral("STATUS Searching for Canon/Sony wireless camera")), 2);

    // The camera's side: the search datagram three times, byte for byte (the
    // search asks again twice; the second search came while it ran and
    // asked nothing); one GET, however often the camera answered; one
    // session that named connection number 1 and the description's GUID.
    QVERIFY(m_net.waitForLine(camera, "lq-camsim: ptpip: session 1 initialised", 10000));
    const auto searchLines = [&] {
        QStringList searches;
        for (const QString& line : m_net.lines(camera)) {
            if (line.startsWith(QLatin1String("lq-camsim: ssdp: search from ")))
                searches.append(line);
        }
        return searches;
    };
    // The peer has ended: every search it sent is on its way.
    QVERIFY(lqtest::waitFor([&] { return searchLines().size() >= 3; }, 10000, "three search datagrams"));
    const QStringList log = m_net.lines(camera);
    qInfo().noquote() << "lq-camsim:\n" + log.join('\n');
    const QStringList searches = searchLines();
    QCOMPARE(searches.size(), 3);
    for (const QString& search : searches) {
        QVERIFY2(search.startsWith(QStringLiteral("lq-camsim: ssdp: search from %1:").arg(kSearchAddress)),
                 qPrintable(search));
        QVERIFY2(search.endsWith(QStringLiteral(
                     ": M-SEARCH * HTTP/1.1\\r\\nHost:239.255.255.250:1900\\r\\nST:upnp:rootdevice\\r\\n"
                     "Man:\"ssdp:discover\"\\r\\nMX:4\\r\\n\\r\\n")),
                 qPrintable(search));
    }
    QCOMPARE(log.count(QStringLiteral("lq-camsim: http: GET /desc.xml")), 1);
    QVERIFY(log.contains(QStringLiteral(
        "lq-camsim: ptpip: session 1 initialised, guid e004253f894fd3119a0c0305e82c3301, event connection number 1")));
}

// Answers from forged hosts, ten each, before and after a Sony camera's: the
// first ones hold their fetches and never answer; many more come after the
// camera. Each forged host holds a fetch for a moment only, those behind the
// camera wait behind it, and the camera is found and connected within the
// search. (The search amid ten thousand silent hosts is on loopback, in
// tst_ssdpsilentflood.)
void TestSsdpNetns::sonyFoundAmidForgedFlood()
{
    QVERIFY(lqtest::runIp({"-n", m_net.nsA(), "route", "add", kForgedNetwork, "via", kCameraAddress}));
    constexpr int kBefore = 48;
    constexpr int kAfter = 1000;
    QProcess* flood = m_net.start(m_net.nsB(), QStringLiteral(SSDPFLOOD_PATH),
                                  {kCameraAddress, kFirstForged, QString::number(kBefore), QString::number(kAfter), "10"});
    QVERIFY(m_net.waitForLine(flood, "LISTENING", 15000));
    // The camera answers while the flood pauses between its two parts.
    QProcess* camera = m_net.start(m_net.nsB(), QStringLiteral(LQ_CAMSIM_PATH),
                                   {"--personality", "sony", "--address", kCameraAddress, "--ssdp-delay", "500"});
    QVERIFY(m_net.waitForLine(camera, "lq-camsim: ssdp: sony camera described at", 15000));

    QElapsedTimer clock;
    clock.start();
    QProcess* searching = m_net.start(m_net.nsA(), QStringLiteral(SSDPPEER_PATH), {});
    QString created;
    QVERIFY(m_net.waitForLine(searching, "CREATED ", 20000, &created));
    const qint64 createdMs = clock.elapsed();
    QCOMPARE(created, QStringLiteral("CREATED 054c:0000 SonyRpcDevice"));
    QString flooded;
    QVERIFY(m_net.waitForLine(flood, "FLOOD ", 20000, &flooded));
    // The peer ends once the window is over; it may have already.
    QVERIFY(searching->state() == QProcess::NotRunning || searching->waitForFinished(lqtest::scaled(20000)));
    const QStringList peer = m_net.lines(searching);
    qInfo().noquote() << flooded << QStringLiteral("; the camera answered at 500 ms, was made at %1 ms").arg(createdMs);
    QVERIFY2(peer.contains(QStringLiteral("STATUS Found Sony ILCE-SIM wireless camera, connecting ....")),
             qPrintable(peer.join('\n')));
    QCOMPARE(peer.count(QStringLiteral("STATUS Finished searching for Canon/Sony wireless camera")), 1);
    QCOMPARE(flooded, QStringLiteral("FLOOD %1 answers from %2 hosts").arg(10 * (kBefore + kAfter)).arg(kBefore + kAfter)
                          + flooded.mid(flooded.indexOf(QLatin1String(" in "))));
}

// The flood as fast as it can be sent: 100,000 answers from 10,000 forged
// hosts, a burst for each of the search's requests, nothing waiting for the
// search to read; the camera answers every request three times within its
// burst (the flood starts before the first and goes on after the last).
// Faster than a loaded machine can read, the kernel drops some of it: the
// search must read its socket fast, hold enough of what it has not read
// yet, and ask more than once, so that one of the camera's answers gets
// through. The forged hosts refuse their fetches at once, so what is
// looked at is the answer's reading, not the turns (tst_ssdpsilentflood has
// hosts that never answer). The camera's turn comes after some 7,500 hosts'
// turns: on a loaded machine they take longer than the program's minute of
// turns after the window, so the search gets the time the other waits get.
void TestSsdpNetns::sonyFoundAmidUnpacedFlood()
{
    constexpr int kHosts = 10000;
    constexpr int kAnswersEach = 10;
    constexpr int kSearches = 1 + DslrDeviceDiscovery::SsdpSearchRepeats;
    constexpr int kCameraAnswers = 3;
    QVERIFY(lqtest::runIp({"-n", m_net.nsA(), "route", "replace", kRefusingNetwork, "via", kCameraAddress}));
    QVERIFY(lqtest::runIp({"-n", m_net.nsB(), "route", "replace", "local", kRefusingNetwork, "dev", "lo"}));
    const int turnsMs = lqtest::scaled(DslrDeviceDiscovery::SsdpTurnsAfterWindowMs);
    // The search's time: its window, the turns after it and a margin, as the
    // peers take it (the turns scaled) and as a wait takes it (the waits of
    // m_net scale what they are given, so they get it unscaled).
    const int searchMs = DslrDeviceDiscovery::SsdpSearchWindowMs + turnsMs + lqtest::scaled(6000);
    const int searchWaitMs
        = DslrDeviceDiscovery::SsdpSearchWindowMs + DslrDeviceDiscovery::SsdpTurnsAfterWindowMs + 6000;
    // The camera's own answers come too late to count: the ones that count
    // are sent amid the flood, for it.
    QProcess* camera = m_net.start(m_net.nsB(), QStringLiteral(LQ_CAMSIM_PATH),
                                   {"--personality", "sony", "--address", kCameraAddress, "--ssdp-delay", "60000"});
    QString described;
    QVERIFY(m_net.waitForLine(camera, "lq-camsim: ssdp: sony camera described at ", 15000, &described));
    const QString location = described.section(QLatin1Char(' '), -1);
    QProcess* flood = m_net.start(m_net.nsB(), QStringLiteral(SSDPBURST_PATH),
                                  {kCameraAddress, kFirstRefusing, QString::number(kHosts), QString::number(kAnswersEach),
                                   QString::number(kSearches), kCameraAddress,
                                   "uuid:00000000-0000-0000-0002-0123456789ab::upnp:rootdevice", location,
                                   QString::number(kCameraAnswers), QString::number(searchMs)});
    QVERIFY(m_net.waitForLine(flood, "LISTENING", 60000));

    QElapsedTimer clock;
    clock.start();
    QProcess* searching = m_net.start(m_net.nsA(), QStringLiteral(SSDPPEER_PATH), {"0", QString::number(turnsMs)});
    const QString found = QStringLiteral("STATUS Found Sony ILCE-SIM wireless camera, connecting ....");
    // Within the search: its window and the turns after it.
    const bool wasFound = m_net.waitForLine(searching, found, searchWaitMs);
    const qint64 foundMs = clock.elapsed();
    // The flood ends with its last burst, or when the search's time is up
    // without it.
    QString flooded;
    QVERIFY(m_net.waitForLine(flood, "FLOOD ", searchWaitMs + 20000, &flooded));
    QVERIFY(searching->state() == QProcess::NotRunning
            || searching->waitForFinished(DslrDeviceDiscovery::SsdpSearchWindowMs + turnsMs + lqtest::scaled(16000)));
    const QStringList peer = m_net.lines(searching);
    QString drops = QStringLiteral("no DROPS line");
    for (const QString& line : peer) {
        if (line.startsWith(QLatin1String("DROPS ")))
            drops = line;
    }
    const QStringList bursts = m_net.lines(flood).filter(QStringLiteral("BURST "));
    qInfo().noquote() << flooded << "\n" + bursts.join('\n') + "\n"
                      << QStringLiteral("camera found at %1 ms; the kernel dropped %2 datagrams for the search")
                             .arg(wasFound ? QString::number(foundMs) : QStringLiteral("(never)"))
                             .arg(drops.mid(6));
    QVERIFY2(wasFound, qPrintable(peer.join('\n')));
    QVERIFY(peer.contains(QStringLiteral("CREATED 054c:0000 SonyRpcDevice")));
    QCOMPARE(peer.count(found), 1);
    QCOMPARE(peer.count(QStringLiteral("STATUS Finished searching for Canon/Sony wireless camera")), 1);
    // The search asked as often as it does, and the whole flood came.
    QCOMPARE(bursts.size(), kSearches);
    QCOMPARE(flooded, QStringLiteral("FLOOD %1 answers from %2 hosts").arg(kHosts * kAnswersEach).arg(kHosts)
                          + flooded.mid(flooded.indexOf(QLatin1String(" in "))));
}

LQ_TEST_MAIN_CORE(TestSsdpNetns)
#include "tst_ssdpnetns.moc"
