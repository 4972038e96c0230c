// The relay server under a flood from the network, on loopback: connections
// held idle beyond the cap (once at a low open-file limit), frames announcing
// huge sizes, half-sent frames of the largest size a request may have, and
// frames sent a byte at a time. The process must live, the clients held and
// the bytes buffered must stay inside the limits, every attacking
// connection must be let go in bounded time, and a proper client must be
// served during the flood (while there is room) and after it.
//
// The attackers are raw non-blocking sockets, so what they send waits in the
// system's socket buffers and the heap of this process shows what the
// server keeps.

#include "lqtest.h"
#include "relaybytes.h"
#include "relaysocket.h"

#include "device/dslrdevicebase.h"
#include "ptp/ptpdeviceserver.h"
#include "ptp/ptprelayframe.h"
#include "core/threadworker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace relaybytes;
using relaysocket::readBytes;

#include "tabletransport.h"

namespace {

enum class Attack { Idle, HugeAnnouncement, HalfFrame, SlowDrip };

constexpr int kCap = 8;
constexpr qint64 kSharedBuffer = 4 * 1024 * 1024;
// Bytes each attacker pushes behind a huge announcement at most: enough
// that a server keeping them shows on the heap.
constexpr qint64 kHugePush = 8 * 1024 * 1024;
constexpr quint32 kHugeLength = 256 * 1024 * 1024;
// A slow drip announces an ordinary request, so it takes nothing from the
// shared budget and only the frame time-out can end it.
constexpr quint32 kDripLength = 1000;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps the count (its runtime provides it; the
// compiler ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the program holds allocated on its heap, as the allocator counts
// them: what was asked for, touched or not, and not the pages the kernel
// happens to keep resident for it.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// One attacking connection: a raw socket that connects without blocking
// and sends what its attack calls for as far as the socket takes it.
struct Attacker
{
    int fd = -1;
    bool connected = false;
    bool closed = false;
    qint64 sent = 0;
    qint64 toSend = 0;
    qint64 nextSendMs = 0;
    QByteArray head; // sent first
};

// A dripping attacker sends one byte this often: slow enough that its frame
// never completes before the server's time-out would have to end it.
constexpr qint64 kDripIntervalMs = 50;

qint64 nowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

Q_DECLARE_METATYPE(Attack)

class TestRelayFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void requestSizeBound_data();
    void requestSizeBound();
    void floodLeavesServerUsable_data();
    void floodLeavesServerUsable();
    void otherHostServedDuringFlood();
    void pastItsPlacesAHostIsGreetedOnly();
    void silentConnectionLetGoFirst();
    void hostKey_data();
    void hostKey();
    void ipv6HostCountedByPrefix();

private:
    // From `source` (host order; 0: the system's choice) to the listener.
    bool openAttackers(QList<Attacker>& attackers, int count, Attack attack, quint32 source = 0);
    // One round of sending and of looking for connections the server ended.
    void pump(QList<Attacker>& attackers, Attack attack);
    static int closedCount(const QList<Attacker>& attackers);
    // Connects (from `source` when given), lists, opens, runs an operation
    // on the camera and leaves.
    bool serveProperClient(const QString& when, const QHostAddress& source = QHostAddress());

    QTcpServer* m_listener = nullptr;
    TableTransport* m_transport = nullptr;
    DslrDeviceBase* m_device = nullptr;
    int m_accepted = 0;
    int m_refused = 0;
};

void TestRelayFlood::initTestCase()
{
    PtpDeviceServer::setDeviceSource(
        [this](quint16 vendorId, quint16 productId) -> DslrDeviceBase* {
            if (!m_device || m_device->isProxyDevice() || vendorId != 0x04B0 || productId != 0x0430)
                return nullptr;
            return m_device;
        },
        [this] {
            QList<DslrDeviceBase*> devices;
            if (m_device && !m_device->isProxyDevice())
                devices.append(m_device);
            return devices;
        });
    PtpDeviceServer::Limits limits;
    limits.maximumClients = kCap;
    limits.idleTimeoutMs = lqtest::scaled(1500);
    limits.frameTimeoutMs = lqtest::scaled(1500);
    limits.sharedBufferBytes = kSharedBuffer;
    // The floods below come from one address, as does their proper client:
    // here only the overall cap is looked at.
    limits.maximumClientsPerAddress = kCap;
    PtpDeviceServer::setLimits(limits);
}

void TestRelayFlood::cleanupTestCase()
{
    PtpDeviceServer::setLimits(PtpDeviceServer::Limits());
    PtpDeviceServer::resetDeviceSource();
}

void TestRelayFlood::init()
{
    m_transport = new TableTransport;
    new ThreadWorker(QStringLiteral("USB communicator"), m_transport);
    m_device = new DslrDeviceBase(m_transport);
    m_device->setVendorName(QStringLiteral("Nikon"));
    m_device->setProductName(QStringLiteral("D810"));
    m_transport->startCommunicator();
    QVERIFY(lqtest::waitFor([this] { return m_transport->isInitialized(); }, 5000, "transport up"));

    m_accepted = m_refused = 0;
    m_listener = new QTcpServer(this);
    QVERIFY(m_listener->listen(QHostAddress::LocalHost, 0));
    // The accept path of the sharing side.
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_listener->nextPendingConnection())
            ++(PtpDeviceServer::acceptClient(socket) ? m_accepted : m_refused);
    });
}

void TestRelayFlood::cleanup()
{
    delete m_listener;
    m_listener = nullptr;
    lqtest::waitFor([] { return PtpDeviceServer::clientCount() == 0; }, 10000, "servers gone");
    delete m_device;
    m_device = nullptr;
    m_transport = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool TestRelayFlood::openAttackers(QList<Attacker>& attackers, int count, Attack attack, quint32 source)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_listener->serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In batches, so the listen queue has room and no connection waits for
    // the system to try again.
    constexpr int kBatch = 32;
    for (int start = 0; start < count; start += kBatch) {
        const int end = qMin(count, start + kBatch);
        for (int i = start; i < end; ++i) {
            Attacker attacker;
            attacker.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (attacker.fd < 0) {
                qWarning("attacker socket: %s", strerror(errno));
                return false;
            }
            if (source != 0) {
                sockaddr_in from {};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(source);
                if (::bind(attacker.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                    qWarning("attacker bind: %s", strerror(errno));
                    ::close(attacker.fd);
                    return false;
                }
            }
            if (::connect(attacker.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                && errno != EINPROGRESS) {
                qWarning("attacker connect: %s", strerror(errno));
                ::close(attacker.fd);
                return false;
            }
            switch (attack) {
            case Attack::Idle:
                break;
            case Attack::HugeAnnouncement:
                attacker.head = u32(kHugeLength) + container(1, 0x1001, 1);
                attacker.toSend = kHugePush;
                break;
            case Attack::HalfFrame:
                attacker.head = u32(quint32(PtpRelayFrame::MaximumRequestSize)) + container(1, 0x1016, 1);
                attacker.toSend = PtpRelayFrame::MaximumRequestSize / 2;
                break;
            case Attack::SlowDrip:
                attacker.head = u32(kDripLength) + container(1, 0x1016, 1);
                attacker.toSend = kDripLength - 1;
                break;
            }
            attackers.append(attacker);
        }
        const bool settled = lqtest::waitFor([&] {
            pump(attackers, Attack::Idle);
            for (int i = start; i < end; ++i)
                if (!attackers[i].connected && !attackers[i].closed)
                    return false;
            return true;
        }, 10000, QStringLiteral("attackers %1 to %2 connected").arg(start).arg(end));
        if (!settled)
            return false;
    }
    return true;
}

void TestRelayFlood::pump(QList<Attacker>& attackers, Attack attack)
{
    static const QByteArray filler(256 * 1024, '\x55');
    for (Attacker& attacker : attackers) {
        if (attacker.closed)
            continue;
        if (!attacker.connected) {
            int error = 0;
            socklen_t length = sizeof error;
            pollfd entry {attacker.fd, POLLOUT, 0};
            if (::poll(&entry, 1, 0) <= 0)
                continue;
            ::getsockopt(attacker.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                attacker.closed = true;
                continue;
            }
            attacker.connected = true;
        }
        // The greeting and whatever else comes are read and dropped; the end
        // of the stream or a reset is the server letting go.
        char sink[4096];
        for (;;) {
            const ssize_t got = ::recv(attacker.fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                attacker.closed = true;
            break;
        }
        if (attacker.closed || attack == Attack::Idle || attacker.sent >= attacker.toSend)
            continue;
        QByteArray chunk;
        if (attacker.sent < attacker.head.size())
            chunk = attacker.head.mid(int(attacker.sent));
        else
            chunk = filler.left(int(qMin<qint64>(filler.size(), attacker.toSend - attacker.sent)));
        if (attack == Attack::SlowDrip) {
            if (nowMs() < attacker.nextSendMs)
                continue;
            attacker.nextSendMs = nowMs() + kDripIntervalMs;
            chunk = chunk.left(1);
        }
        const ssize_t put = ::send(attacker.fd, chunk.constData(), size_t(chunk.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0)
            attacker.sent += put;
        else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            attacker.closed = true;
    }
}

int TestRelayFlood::closedCount(const QList<Attacker>& attackers)
{
    int closed = 0;
    for (const Attacker& attacker : attackers)
        closed += attacker.closed ? 1 : 0;
    return closed;
}

bool TestRelayFlood::serveProperClient(const QString& when, const QHostAddress& source)
{
    QTcpSocket client;
    if (!source.isNull() && !client.bind(source)) {
        qWarning().noquote() << "proper client" << when << ": cannot bind to" << source.toString();
        return false;
    }
    client.connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    if (!lqtest::waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000,
                         QStringLiteral("proper client connected %1").arg(when)))
        return false;
    // Asked at once, as the discovery does once the greeting is in.
    client.write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestList, 1, {}));
    const QByteArray expected =
        PtpRelayFrame::greeting()
        + PtpRelayFrame::listReply(1, {{0x04B0, 0x0430, QStringLiteral("Nikon"), QStringLiteral("D810")}});
    if (readBytes(&client, expected.size()) != expected) {
        qWarning().noquote() << "proper client" << when << ": no greeting and list";
        return false;
    }
    client.write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestOpen, 2, {0x04B0, 0x0430}));
    if (readBytes(&client, 32) != PtpRelayFrame::openReply(2, 0x04B0, 0x0430)) {
        qWarning().noquote() << "proper client" << when << ": camera not opened";
        return false;
    }
    client.write(PtpRelayFrame::requestFrame(0x1001, 3, {}));
    if (readBytes(&client, 328) != frame(container(2, 0x1001, 3, QByteArray(300, 'd')) + response(0x2001, 3))) {
        qWarning().noquote() << "proper client" << when << ": no DeviceInfo";
        return false;
    }
    client.disconnectFromHost();
    return lqtest::waitFor([this] { return !m_device->isProxyDevice(); }, 5000,
                           QStringLiteral("camera handed back after the proper client %1").arg(when));
}

void TestRelayFlood::requestSizeBound_data()
{
    QTest::addColumn<int>("dataOutSize");
    QTest::addColumn<bool>("served");

    // A command container with five parameters and a data container: the
    // largest request there is.
    const int largest = PtpRelayFrame::MaximumRequestSize - 4 - 32;
    QTest::newRow("largest request") << largest << true;
    QTest::newRow("one byte more") << largest + 1 << false;
}

void TestRelayFlood::requestSizeBound()
{
    QFETCH(int, dataOutSize);
    QFETCH(bool, served);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    QCOMPARE(readBytes(&client, 29), PtpRelayFrame::greeting());
    client.write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestOpen, 1, {0x04B0, 0x0430}));
    QCOMPARE(readBytes(&client, 32), PtpRelayFrame::openReply(1, 0x04B0, 0x0430));

    const QByteArray dataOut(dataOutSize, '\x5a');
    const QByteArray request = PtpRelayFrame::requestFrame(0x1016, 2, {1, 2, 3, 4, 5}, &dataOut);
    QCOMPARE(request.size(), 4 + 32 + dataOutSize);
    client.write(request);
    if (served) {
        QCOMPARE(readBytes(&client, 16), frame(response(0x2001, 2)));
        QCOMPARE(m_transport->lastDataOut().size(), dataOutSize);
    } else {
        QVERIFY(relaysocket::waitClosed(&client));
    }
    client.disconnectFromHost();
    QVERIFY(lqtest::waitFor([this] { return !m_device->isProxyDevice(); }, 5000, "camera handed back"));
}

void TestRelayFlood::floodLeavesServerUsable_data()
{
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("lowFileLimit");

    QTest::newRow("idle connections beyond the cap") << Attack::Idle << 3 * kCap << false;
    // Each client used to cost a thread with its wake-up descriptor and a
    // socket: this many at 1024 open files was the end of the process.
    QTest::newRow("idle connections at a low file limit") << Attack::Idle << 400 << true;
    QTest::newRow("huge announcements") << Attack::HugeAnnouncement << 2 * kCap << false;
    // One place left for the proper client.
    QTest::newRow("half frames of the largest request") << Attack::HalfFrame << kCap - 1 << false;
    QTest::newRow("slow drip") << Attack::SlowDrip << kCap - 1 << false;
}

void TestRelayFlood::floodLeavesServerUsable()
{
    QFETCH(Attack, attack);
    QFETCH(int, count);
    QFETCH(bool, lowFileLimit);

    rlimit saved {};
    if (lowFileLimit) {
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = qMin<rlim_t>(saved.rlim_max, 1024);
        if (low.rlim_cur < rlim_t(count) + 256)
            QSKIP("the open-file limit is too low to hold the attackers");
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    }

    const qint64 heapBefore = heapInUse();
    QList<Attacker> attackers;
    const bool opened = openAttackers(attackers, count, attack);

    int mostClients = 0;
    qint64 mostBuffered = 0;
    qint64 mostHeap = heapBefore;
    auto sample = [&] {
        mostClients = qMax(mostClients, PtpDeviceServer::clientCount());
        mostBuffered = qMax(mostBuffered, PtpDeviceServer::bufferedBytes());
        mostHeap = qMax(mostHeap, heapInUse());
    };
    // The attack goes on for a while: everything announced is pushed, as far
    // as the server takes it.
    QElapsedTimer attackClock;
    attackClock.start();
    while (attackClock.elapsed() < 500) {
        pump(attackers, attack);
        sample();
        QTest::qWait(5);
    }

    bool servedDuring = true;
    if (count < kCap)
        servedDuring = serveProperClient(QStringLiteral("during the flood"));

    // Every attacker is let go: refused at accept, its frame refused, or its
    // time run out, however busy it keeps itself.
    const bool allLetGo = lqtest::waitFor([&] {
        pump(attackers, attack);
        sample();
        return closedCount(attackers) == attackers.size();
    }, 20000, "every attacking connection ended by the server");
    const int stillOpen = attackers.size() - closedCount(attackers);
    for (const Attacker& attacker : qAsConst(attackers))
        ::close(attacker.fd);
    if (lowFileLimit)
        ::setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(opened);
    QVERIFY(lqtest::waitFor([] { return PtpDeviceServer::clientCount() == 0; }, 10000,
                            "servers gone after the flood"));
    const bool servedAfter = serveProperClient(QStringLiteral("after the flood"));

    const qint64 grownKiB = (mostHeap - heapBefore) / 1024;
    qInfo().noquote() << QStringLiteral("flood \"%1\": %2 attackers, at most %3 clients held (cap %4), %5 accepted, "
                                        "%6 refused at accept, at most %7 bytes of requests buffered, heap "
                                        "+%8 MiB at most; proper client served during the flood: %9, after: %10")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(count)
                             .arg(mostClients)
                             .arg(kCap)
                             .arg(m_accepted)
                             .arg(m_refused)
                             .arg(mostBuffered)
                             .arg(grownKiB / 1024)
                             .arg(count < kCap ? (servedDuring ? "yes" : "NO") : "no room left")
                             .arg(servedAfter ? "yes" : "NO");

    QVERIFY2(allLetGo, qPrintable(QStringLiteral("%1 attacking connections still held").arg(stillOpen)));
    QVERIFY(mostClients <= kCap);
    QVERIFY(mostBuffered <= kSharedBuffer + qint64(kCap) * PtpDeviceServer::OrdinaryRequestSize);
    // What the attackers announced or pushed was never allocated here: the
    // heap grows by the buffers counted above and the servers' own objects
    // (3 MiB at most here), while a server that kept two attackers' pushes
    // would hold 16 MiB, and one that made room for an announced frame
    // 256 MiB.
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("the heap grew by %1 KiB").arg(grownKiB)));
    QVERIFY(servedDuring);
    QVERIFY(servedAfter);
}

// One host holds idle connections, more than the server serves at once; a
// client of another host is served meanwhile, because one address gets only
// a few places.
void TestRelayFlood::otherHostServedDuringFlood()
{
    const PtpDeviceServer::Limits saved = PtpDeviceServer::limits();
    PtpDeviceServer::Limits limits = saved;
    limits.maximumClients = kCap;
    limits.maximumClientsPerAddress = 4;
    // The flood's connections are held for the whole test: it is the cap by
    // address that makes the room, not a time-out.
    limits.idleTimeoutMs = 60000;
    limits.firstRequestTimeoutMs = 60000;
    PtpDeviceServer::setLimits(limits);

    const QHostAddress flooding(QStringLiteral("127.0.0.2"));
    QList<Attacker> attackers;
    const bool opened = openAttackers(attackers, 20, Attack::Idle, flooding.toIPv4Address());
    // Every attacker has been taken or refused at accept.
    const bool settled = lqtest::waitFor([&] {
        pump(attackers, Attack::Idle);
        return m_accepted + m_refused >= attackers.size();
    }, 10000, "every flooding connection accepted or refused");
    const int heldByFlood = PtpDeviceServer::clientCount(flooding);
    const bool served = serveProperClient(QStringLiteral("of another host"), QHostAddress(QStringLiteral("127.0.0.3")));
    const int heldAfter = PtpDeviceServer::clientCount(flooding);
    // The refused ones see their connection end; the held ones stay open.
    lqtest::waitFor([&] {
        pump(attackers, Attack::Idle);
        return closedCount(attackers) >= attackers.size() - heldAfter;
    }, 5000, "the refused flooding connections ended");
    const int openAttackersLeft = attackers.size() - closedCount(attackers);
    for (const Attacker& attacker : qAsConst(attackers))
        ::close(attacker.fd);
    PtpDeviceServer::setLimits(saved);

    qInfo().noquote() << QStringLiteral("20 idle connections from %1: %2 held, %3 refused; a client of 127.0.0.3 "
                                        "served: %4")
                             .arg(flooding.toString())
                             .arg(heldByFlood)
                             .arg(m_refused)
                             .arg(served ? "yes" : "NO");
    QVERIFY(opened);
    QVERIFY(settled);
    QCOMPARE(heldByFlood, 4);
    // Still held while the other host was served: it was not a time-out
    // that made the room.
    QCOMPARE(heldAfter, 4);
    QCOMPARE(openAttackersLeft, 4);
    QVERIFY(served);
}

// A connection that never sends a request is let go after the short bound
// for a first request; one that has sent a request is kept for the longer
// idle bound.
void TestRelayFlood::silentConnectionLetGoFirst()
{
    const PtpDeviceServer::Limits saved = PtpDeviceServer::limits();
    PtpDeviceServer::Limits limits = saved;
    limits.idleTimeoutMs = 60000;
    limits.firstRequestTimeoutMs = 300;
    PtpDeviceServer::setLimits(limits);

    QTcpSocket talking;
    talking.connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    QCOMPARE(readBytes(&talking, 29), PtpRelayFrame::greeting());
    talking.write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestList, 1, {}));
    const QByteArray list =
        PtpRelayFrame::listReply(1, {{0x04B0, 0x0430, QStringLiteral("Nikon"), QStringLiteral("D810")}});
    QCOMPARE(readBytes(&talking, list.size()), list);

    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    QCOMPARE(readBytes(&silent, 29), PtpRelayFrame::greeting());
    const bool silentLetGo = relaysocket::waitClosed(&silent, 10000);
    talking.readAll();
    const bool talkingKept = talking.state() == QAbstractSocket::ConnectedState;
    PtpDeviceServer::setLimits(saved);

    QVERIFY(silentLetGo);
    QVERIFY(talkingKept);
    talking.disconnectFromHost();
}

LQ_TEST_MAIN_CORE(TestRelayFlood)
#include "tst_relayflood.moc"

// The host a client's places are counted under: an IPv6 host may send from
// any address of its /64, so the prefix names it; IPv4 stays per address.
void TestRelayFlood::hostKey_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4") << "192.0.2.7" << "192.0.2.7";
    QTest::newRow("IPv4 next door") << "192.0.2.8" << "192.0.2.8";
    QTest::newRow("IPv4 mapped into IPv6") << "::ffff:192.0.2.7" << "192.0.2.7";
    QTest::newRow("IPv6") << "2001:db8:1:2:a:b:c:d" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2:ffff:ffff:ffff:ffff" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, next /64") << "2001:db8:1:3::1" << "2001:db8:1:3::/64";
    QTest::newRow("IPv6 loopback") << "::1" << "::/64";
    QTest::newRow("link-local with scope") << "fe80::1:2%lo" << "fe80::/64%lo";
}

void TestRelayFlood::hostKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QCOMPARE(PtpDeviceServer::addressKey(QHostAddress(address)), key);
}

// A host whose links fill its places asks over a new connection whether
// the instance is there: that connection is greeted and closed, served
// nothing, and its place is free again at once; the host still holds only
// its own places.
void TestRelayFlood::pastItsPlacesAHostIsGreetedOnly()
{
    const PtpDeviceServer::Limits saved = PtpDeviceServer::limits();
    PtpDeviceServer::Limits limits = saved;
    limits.maximumClientsPerAddress = 1;
    limits.firstRequestTimeoutMs = 60000;
    PtpDeviceServer::setLimits(limits);
    const auto restore = qScopeGuard([&] { PtpDeviceServer::setLimits(saved); });
    QTcpSocket holder;
    holder.connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    QVERIFY(lqtest::waitFor([&] { return holder.bytesAvailable() >= 29; }, 5000, "the first link greeted"));
    for (int i = 0; i < 3; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
        QByteArray got;
        QVERIFY(lqtest::waitFor([&] {
            got += probe.readAll();
            return probe.state() == QAbstractSocket::UnconnectedState;
        }, 5000, "the probe greeted and closed"));
        got += probe.readAll();
        QCOMPARE(got, PtpRelayFrame::greeting());
    }
    QVERIFY(lqtest::waitFor([] { return PtpDeviceServer::probeCount() == 0; }, 5000, "the probe places free"));
    QCOMPARE(PtpDeviceServer::clientCount(QHostAddress::LocalHost), 1);
    QCOMPARE(m_accepted, 1);
    QCOMPARE(m_refused, 3);
}

// Connections from ::1 fill the places of its whole /64: another address of
// that prefix finds them taken, another prefix and an IPv4 host do not.
void TestRelayFlood::ipv6HostCountedByPrefix()
{
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback in this namespace");
    connect(&listener, &QTcpServer::newConnection, this, [this, &listener] {
        while (QTcpSocket* socket = listener.nextPendingConnection())
            ++(PtpDeviceServer::acceptClient(socket) ? m_accepted : m_refused);
    });
    const PtpDeviceServer::Limits saved = PtpDeviceServer::limits();
    PtpDeviceServer::Limits limits = saved;
    limits.maximumClients = kCap;
    limits.maximumClientsPerAddress = 3;
    limits.idleTimeoutMs = 60000;
    limits.firstRequestTimeoutMs = 60000;
    PtpDeviceServer::setLimits(limits);

    QList<QTcpSocket*> clients;
    for (int i = 0; i < 5; ++i) {
        auto* client = new QTcpSocket(this);
        client->connectToHost(QHostAddress::LocalHostIPv6, listener.serverPort());
        clients.append(client);
    }
    const bool settled = lqtest::waitFor([&] { return m_accepted + m_refused >= clients.size(); }, 10000,
                                         "every IPv6 connection accepted or refused");
    const int accepted = m_accepted;
    const int heldByPrefix = PtpDeviceServer::clientCount(QHostAddress(QStringLiteral("::1:2:3:4")));
    const int heldByOtherPrefix = PtpDeviceServer::clientCount(QHostAddress(QStringLiteral("0:0:0:1::1")));
    const bool servedIpv4 = serveProperClient(QStringLiteral("of an IPv4 host"), QHostAddress::LocalHost);
    for (QTcpSocket* client : qAsConst(clients))
        client->abort();
    qDeleteAll(clients);
    PtpDeviceServer::setLimits(saved);
    QVERIFY(settled);
    QCOMPARE(accepted, 3);
    QCOMPARE(heldByPrefix, 3);
    QCOMPARE(heldByOtherPrefix, 0);
    QVERIFY(servedIpv4);
}
