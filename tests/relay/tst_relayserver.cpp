// The relay server against a raw client on loopback, serving a camera whose
// transport answers from a table: the greeting, list, open, forwarded
// operations under the client's transaction id, the proxy flag while served,
// and frames that do not add up, which end that one connection and leave the
// camera and the listening side as they were.

#include "lqtest.h"
#include "relaybytes.h"
#include "relaysocket.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpdeviceserver.h"
#include "ptp/ptprelayframe.h"
#include "core/threadworker.h"

#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace relaybytes;

#include "tabletransport.h"

// Each test talks raw bytes to servers built the way the init() handler builds them: one
// PtpDeviceServer with its own ThreadWorker per accepted connection, all drawing on the single
// camera in m_device. A client made by connectClient() has already consumed the greeting, so its
// first read starts at the first reply. The proxy flag is the shared state most tests watch: the
// device source offers the camera only while the flag is clear, so an open takes it from the other
// connections until the flag clears again. Camera, listener and server list are renewed around
// every test, whereas the device source is installed once.
class TestRelayServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void greetingComesFirst();
    void listOpenForwardAndRelease();
    void twoRequestsInOneSegment();
    void operationBeforeOpenIsRefused();
    void emptyListIsFailure();
    void openOfProxiedCameraCloses();
    void simultaneousOpensShareOneCamera();
    void closingCameraEndsServer();
    void malformedFrameEndsOnlyThatConnection_data();
    void malformedFrameEndsOnlyThatConnection();

private:
    QTcpSocket* connectClient();
    QByteArray readBytes(QTcpSocket* socket, int size);
    bool waitClosed(QTcpSocket* socket);
    QByteArray request(quint16 code, quint32 tid, const QList<quint32>& params = {}, const QByteArray& dataOut = QByteArray());

    QTcpServer* m_listener = nullptr;
    // Guarded pointers: an entry turns null when its server is deleted, which is how cleanup() and
    // the release test see that a server has ended.
    QList<QPointer<PtpDeviceServer>> m_servers;
    TableTransport* m_transport = nullptr;
    DslrDeviceBase* m_device = nullptr;
    // When true, the device source offers no camera although m_device exists; init() resets it, so
    // one test's setting doesn't reach the next.
    bool m_shareNothing = false;
};

void TestRelayServer::initTestCase()
{
    // The lambdas read the members at each call, not at installation, so this one registration
    // follows the new m_device and m_transport that init() makes for each test.
    PtpDeviceServer::setDeviceSource(
        [this](quint16 vendorId, quint16 productId) -> DslrDeviceBase* {
            // A camera already lent to a connection counts as absent. A second open therefore gets
            // the same null result as an unknown id pair.
            if (m_shareNothing || !m_device || m_device->isProxyDevice())
                return nullptr;
            if (m_transport->usbVendorId() != vendorId || m_transport->usbProductId() != productId)
                return nullptr;
            return m_device;
        },
        [this] {
            QList<DslrDeviceBase*> devices;
            if (!m_shareNothing && m_device && !m_device->isProxyDevice())
                devices.append(m_device);
            return devices;
        });
}

void TestRelayServer::cleanupTestCase()
{
    // The installed lambdas capture this object, so they must be withdrawn before it is destroyed.
    PtpDeviceServer::resetDeviceSource();
}

void TestRelayServer::init()
{
    m_shareNothing = false;
    m_transport = new TableTransport;
    new ThreadWorker(QStringLiteral("USB communicator"), m_transport);
    m_device = new DslrDeviceBase(m_transport);
    m_device->setVendorName(QStringLiteral("Nikon"));
    m_device->setProductName(QStringLiteral("D810"));
    m_transport->startCommunicator();
    QVERIFY(lqtest::waitFor([this] { return m_transport->isInitialized(); }, lqtest::scaled(5000), "transport up"));

    m_listener = new QTcpServer(this);
    QVERIFY(m_listener->listen(QHostAddress::LocalHost, 0));
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting sockets, so the loop takes them
        // until nextPendingConnection() gives null.
        while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
            auto* server = new PtpDeviceServer;
            m_servers.append(server);
            new ThreadWorker(QStringLiteral("tcp client worker"), server);
            server->setSocket(socket);
        }
    });
}

void TestRelayServer::cleanup()
{
    // The order matters: without a listener no further server can join m_servers while the
    // existing ones are being stopped and waited for. The camera is deleted only after that wait,
    // because servers on their own threads may still be using it.
    delete m_listener;
    m_listener = nullptr;
    for (const QPointer<PtpDeviceServer>& server : qAsConst(m_servers)) {
        if (server)
            QMetaObject::invokeMethod(server, "stopServer", Qt::QueuedConnection);
    }
    lqtest::waitFor([this] {
        for (const QPointer<PtpDeviceServer>& server : qAsConst(m_servers))
            if (server)
                return false;
        return true;
    }, lqtest::scaled(5000), "servers gone");
    m_servers.clear();
    delete m_device;
    m_device = nullptr;
    m_transport = nullptr;
    // Runs the deleteLater() requests still queued on this thread, so that leftovers of one test
    // don't linger into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns null on failure instead of using QVERIFY, whose bare return doesn't fit a function with
// a result; callers check the pointer themselves. Listener and client live on the same thread, so
// the greeting can arrive only after the event loop has run the newConnection handler.
QTcpSocket* TestRelayServer::connectClient()
{
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    if (!lqtest::waitFor([socket] { return socket->state() == QAbstractSocket::ConnectedState; },
                         lqtest::scaled(5000), "client connected"))
        return nullptr;
    if (readBytes(socket, 29) != PtpRelayFrame::greeting())
        return nullptr;
    return socket;
}

QByteArray TestRelayServer::readBytes(QTcpSocket* socket, int size)
{
    return relaysocket::readBytes(socket, size, lqtest::scaled(5000));
}

bool TestRelayServer::waitClosed(QTcpSocket* socket)
{
    return relaysocket::waitClosed(socket, lqtest::scaled(5000));
}

QByteArray TestRelayServer::request(quint16 code, quint32 tid, const QList<quint32>& params, const QByteArray& dataOut)
{
    // Null and empty differ here: the default argument is a null array and sends no data part,
    // while an empty but non-null array would still be passed on as data.
    return PtpRelayFrame::requestFrame(code, tid, params, dataOut.isNull() ? nullptr : &dataOut);
}

void TestRelayServer::greetingComesFirst()
{
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(QHostAddress::LocalHost, m_listener->serverPort());
    // Spelled out byte by byte instead of calling PtpRelayFrame::greeting(), so a change to that
    // helper is noticed. The leading 0x1d is the little-endian length and counts itself: 8 fixed
    // bytes + 20 characters + 1 terminator = 29.
    QCOMPARE(readBytes(socket, 29), QByteArray::fromHex("1d00000001000100") + "qLumenquartersServer" + QByteArray(1, '\0'));
    // The server must now wait for a request; anything it sent unasked would show up as extra
    // bytes.
    QTest::qWait(100);
    QCOMPARE(socket->bytesAvailable(), 0);
}

void TestRelayServer::listOpenForwardAndRelease()
{
    QTcpSocket* client = connectClient();
    QVERIFY(client);
    client->write(request(2, 11));
    const QByteArray list = readBytes(client, 47);
    QCOMPARE(list, PtpRelayFrame::listReply(11, {{0x04B0, 0x0430, QStringLiteral("Nikon"), QStringLiteral("D810")}}));

    client->write(request(1, 12, {0x04B0, 0x0430}));
    QCOMPARE(readBytes(client, 32), PtpRelayFrame::openReply(12, 0x04B0, 0x0430));
    QVERIFY(lqtest::waitFor([this] { return m_device->isProxyDevice(); }, lqtest::scaled(2000), "proxy flag set"));

    // GetDeviceInfo with 300 data bytes: 4 + 312 + 12, under the client's id.
    client->write(request(0x1001, 42));
    QCOMPARE(readBytes(client, 328), u32(328) + container(2, 0x1001, 42, QByteArray(300, 'd')) + response(0x2001, 42));

    // A response alone, with the camera's code.
    client->write(request(0x9999, 43));
    QCOMPARE(readBytes(client, 16), frame(response(0x2005, 43)));

    // Data-out reaches the camera whole; its header is the camera's own.
    client->write(request(0x1016, 44, {0x5007}, QByteArray(12, '\0') + u16(0x0190)));
    QCOMPARE(readBytes(client, 16), frame(response(0x2001, 44)));
    QCOMPARE(m_transport->lastParams(), QList<quint32>{0x5007});
    // The 12 zero bytes sent above only hold the place of a header, and the 2 payload bytes
    // follow, hence 14 in total. Offset 8 is the transaction id, which must not be the client's
    // 44.
    const QByteArray dataOut = m_transport->lastDataOut();
    QCOMPARE(dataOut.size(), 14);
    QCOMPARE(dataOut.mid(12), u16(0x0190));
    QVERIFY(PtpRelayFrame::u32At(dataOut, 8) != 44u);

    // The camera's transport fails: the failure reply.
    client->write(request(0x7777, 45));
    QCOMPARE(readBytes(client, 16), PtpRelayFrame::failureReply(45));

    QCOMPARE(m_servers.size(), 1);
    // This test made one connection, so the first entry is its server. The client just
    // disconnects, without a close request, and that alone must release the camera and end the
    // server.
    QPointer<PtpDeviceServer> server = m_servers.first();
    client->disconnectFromHost();
    QVERIFY(lqtest::waitFor([this] { return !m_device->isProxyDevice(); }, lqtest::scaled(5000), "proxy flag cleared"));
    QVERIFY(lqtest::waitFor([&] { return server.isNull(); }, lqtest::scaled(5000), "server ends"));
}

void TestRelayServer::twoRequestsInOneSegment()
{
    QTcpSocket* client = connectClient();
    QVERIFY(client);
    // Both frames go out in one write, so the server has to keep the bytes behind the first frame
    // and handle them next. The operation depends on the open before it; handled out of order it
    // would get a failure reply.
    client->write(request(1, 1, {0x04B0, 0x0430}) + request(0x1002, 2, {1}));
    QCOMPARE(readBytes(client, 32 + 16), PtpRelayFrame::openReply(1, 0x04B0, 0x0430) + frame(response(0x2001, 2)));
}

void TestRelayServer::operationBeforeOpenIsRefused()
{
    QTcpSocket* client = connectClient();
    QVERIFY(client);
    // Answered, so the client never waits for a reply that cannot come.
    client->write(request(0x1001, 5));
    QCOMPARE(readBytes(client, 16), PtpRelayFrame::failureReply(5));
    QVERIFY(!m_device->isProxyDevice());
    // The refusal must not end the connection: a list request on the same socket is still
    // answered.
    client->write(request(2, 6));
    QCOMPARE(readBytes(client, 47).size(), 47);
}

void TestRelayServer::emptyListIsFailure()
{
    m_shareNothing = true;
    QTcpSocket* client = connectClient();
    QVERIFY(client);
    client->write(request(2, 9));
    QCOMPARE(readBytes(client, 16), PtpRelayFrame::failureReply(9));
}

void TestRelayServer::openOfProxiedCameraCloses()
{
    QTcpSocket* first = connectClient();
    QVERIFY(first);
    first->write(request(1, 1, {0x04B0, 0x0430}));
    QCOMPARE(readBytes(first, 32).size(), 32);
    QTcpSocket* second = connectClient();
    QVERIFY(second);
    // The transaction id 1 is used by both clients on purpose or not without conflict, since each
    // id is matched within its own connection.
    second->write(request(1, 1, {0x04B0, 0x0430}));
    QVERIFY(waitClosed(second));
    // The first client still has the camera.
    QVERIFY(m_device->isProxyDevice());
    first->write(request(0x1002, 2, {1}));
    QCOMPARE(readBytes(first, 16), frame(response(0x2001, 2)));
}

void TestRelayServer::simultaneousOpensShareOneCamera()
{
    QList<QTcpSocket*> clients;
    for (int i = 0; i < 6; ++i) {
        QTcpSocket* client = connectClient();
        QVERIFY(client);
        clients.append(client);
    }
    // All greetings were read beforehand, so the opens go out back to back and compete; none waits
    // for another's reply.
    for (QTcpSocket* client : qAsConst(clients))
        client->write(request(1, 1, {0x04B0, 0x0430}));
    // Each connection either gets the camera or is closed; only one gets it.
    QHash<QTcpSocket*, QByteArray> replies;
    QVERIFY(lqtest::waitFor([&] {
        int settled = 0;
        for (QTcpSocket* client : qAsConst(clients)) {
            // The condition is evaluated repeatedly and a reply may come in pieces, so bytes are
            // collected across calls. A client is settled with a whole 32-byte open reply or once
            // its connection is closed. With six clients, one must end the first way and five the
            // second.
            replies[client].append(client->readAll());
            if (replies[client].size() >= 32 || client->state() == QAbstractSocket::UnconnectedState)
                ++settled;
        }
        return settled == clients.size();
    }, lqtest::scaled(5000), "every open answered or refused"));
    int opened = 0;
    for (QTcpSocket* client : qAsConst(clients))
        opened += replies.value(client) == PtpRelayFrame::openReply(1, 0x04B0, 0x0430) ? 1 : 0;
    QCOMPARE(opened, 1);
    QVERIFY(m_device->isProxyDevice());
}

void TestRelayServer::closingCameraEndsServer()
{
    QTcpSocket* client = connectClient();
    QVERIFY(client);
    client->write(request(1, 1, {0x04B0, 0x0430}));
    QCOMPARE(readBytes(client, 32).size(), 32);
    // Only the signal is raised, no actual close is run, so this covers the server's reaction to
    // the announcement alone.
    emit m_device->isClosingChanged(true);
    QVERIFY(waitClosed(client));
}

void TestRelayServer::malformedFrameEndsOnlyThatConnection_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("short frame") << false << u32(8) + u32(0);
    // Only 20 bytes are ever sent, so the server must refuse on the length field itself; waiting
    // for the announced amount would never end.
    QTest::newRow("huge length") << false << u32(0xFFFFFFF0) + QByteArray(16, 'x');
    // The outer length is right (4 + 12 = 16), but the command claims 4 bytes, less than its own
    // 12-byte header. The next row errs the other way: 65535 claimed with 16 present.
    QTest::newRow("command length under a header") << true << u32(16) + u32(4) + u16(1) + u16(0x1001) + u32(3);
    QTest::newRow("command length past the frame") << true << u32(20) + u32(0xFFFF) + u16(1) + u16(0x1001) + u32(3) + u32(0);
    // The command takes 16 bytes and leaves "xyz", 3 bytes where a data part needs at least a
    // 12-byte header.
    QTest::newRow("data tail under a header") << true << frame(container(1, 0x1016, 3, u32(1)) + "xyz");
    // From here on the frames are well formed; it is the request itself that ends the connection.
    QTest::newRow("open with three parameters") << false << request(1, 1, {0x04B0, 0x0430, 7});
    QTest::newRow("open of an unknown camera") << false << request(1, 1, {0x04A9, 0x0001});
    QTest::newRow("close request") << true << request(3, 4);
}

void TestRelayServer::malformedFrameEndsOnlyThatConnection()
{
    QFETCH(bool, openFirst);
    QFETCH(QByteArray, bytes);
    // Connected before the bad bytes are sent, so it shows that a connection already open at that
    // moment survives.
    QTcpSocket* bystander = connectClient();
    QVERIFY(bystander);
    QTcpSocket* client = connectClient();
    QVERIFY(client);
    if (openFirst) {
        client->write(request(1, 1, {0x04B0, 0x0430}));
        QCOMPARE(readBytes(client, 32).size(), 32);
        QVERIFY(m_device->isProxyDevice());
    }
    client->write(bytes);
    QVERIFY(waitClosed(client));
    // The camera goes back to this instance and stays usable.
    QVERIFY(lqtest::waitFor([this] { return !m_device->isProxyDevice(); }, lqtest::scaled(5000), "proxy flag cleared"));
    QVERIFY(m_transport->isInitialized());
    PtpCommand local(0x1002);
    // Runs before the bystander's open, while the flag is clear and the camera belongs to this
    // instance.
    QVERIFY(m_transport->execute(&local));
    QVERIFY(local.isResponseOk());
    // The other connection and new ones are served as before.
    bystander->write(request(1, 7, {0x04B0, 0x0430}));
    QCOMPARE(readBytes(bystander, 32), PtpRelayFrame::openReply(7, 0x04B0, 0x0430));
    QTcpSocket* later = connectClient();
    QVERIFY(later);
}

LQ_TEST_MAIN_CORE(TestRelayServer)
#include "tst_relayserver.moc"
