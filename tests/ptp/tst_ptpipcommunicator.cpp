// The PTP/IP transport against a raw peer on loopback: the exact bytes of the
// handshake and of requests, replies rebuilt as USB-layout containers whether
// they come whole, together or in pieces, and hostile or silent peers, after
// which the caller gets false within its bound and the transport either goes
// on or reports its error.

#include "lqtest.h"
#include "ptpbytes.h"

#include "core/threadworker.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ptpbytes;

namespace {

QByteArray packet(quint32 type, const QByteArray& body)
{
    return u32(quint32(8 + body.size())) + u32(type) + body;
}
QByteArray startData(quint32 tid, quint64 total) { return packet(9, u32(tid) + u64(total)); }
QByteArray dataPacket(quint32 tid, const QByteArray& payload) { return packet(10, u32(tid) + payload); }
QByteArray endData(quint32 tid, const QByteArray& payload) { return packet(12, u32(tid) + payload); }
QByteArray opResponse(quint16 code, quint32 tid, const QList<quint32>& params = {})
{
    QByteArray body = u16(code) + u32(tid);
    for (quint32 p : params)
        body += u32(p);
    return packet(7, body);
}
QByteArray initCommandAck(quint32 number)
{
    QByteArray body = u32(number) + QByteArray(16, '\x5A');
    for (QChar c : QStringLiteral("Peer"))
        body += u16(c.unicode());
    return packet(2, body + u16(0) + u32(0x00010000));
}
QByteArray bytesOf(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

// Writes Event packets to one connection from a thread of its own, as fast
// as the other side takes them, until told to stop or the connection ends.
class EventFlooder
{
public:
    explicit EventFlooder(QTcpSocket* socket)
        : m_fd(::dup(int(socket->socketDescriptor())))
    {
        const QByteArray one = packet(8, u16(0x4002) + u32(0xFFFFFFFF) + u32(7));
        QByteArray block;
        while (block.size() + one.size() <= 64 * 1024)
            block += one;
        m_thread = std::thread([this, block] {
            while (!m_stop.load()) {
                pollfd entry {m_fd, POLLOUT, 0};
                if (::poll(&entry, 1, 20) <= 0)
                    continue;
                const ssize_t put = ::send(m_fd, block.constData(), size_t(block.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put > 0)
                    m_sent += put;
                else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
            }
            m_ended = true;
        });
    }
    ~EventFlooder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    qint64 sent() const { return m_sent.load(); }
    // The connection refused more: closed by the other side.
    bool ended() const { return m_ended.load(); }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// A command executed off the test thread, so that the peer on the test
// thread can answer while the caller waits.
struct Pending
{
    PtpCommand* command = nullptr;
    QFuture<bool> result;
    QElapsedTimer clock;
};

} // namespace

class TestPtpIpCommunicator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void initCommandRequestBytes();
    void eventRequestCarriesConnectionNumber_data();
    void eventRequestCarriesConnectionNumber();
    void eventPacketsTogetherWithAck();
    void requestBytes_data();
    void requestBytes();
    void replyRebuilt_data();
    void replyRebuilt();
    void splitPacketWaitsForItsLastByte();
    void probesAtInterval();
    void chunkedResendsFromTransportThread();
    void hostileHandshake_data();
    void hostileHandshake();
    void refusalIsToldInPlainWords_data();
    void refusalIsToldInPlainWords();
    void hostileTransaction_data();
    void hostileTransaction();
    void refusedEventPort();
    void noCameraAtAddress();
    void eventFloodLeavesCommandsServed();
    void eventFloodClosedWithMessage();
    void slowDataPhase_data();
    void slowDataPhase();
    void oversizedDataPhaseFailsEarly();
    void oversizedDeviceInfoToldByDiscovery();

private:
    // Starts a transport towards the peer's port (or `port`), with shorter
    // bounds where the test asks for them.
    PtpCommunicatorPtpIp* startTransport(int transactionTimeoutMs = 0, int probeIntervalMs = 0, quint16 port = 0);
    bool handshake(quint32 number = 1, int transactionTimeoutMs = 0);
    QTcpSocket* accept(QPointer<QTcpSocket>& slot);
    QByteArray readExactly(QTcpSocket* socket, int size);
    Pending run(PtpCommand* command);
    bool finish(Pending& pending, int timeoutMs);
    // Reads the request the transport wrote for the command in progress and
    // returns its transaction id.
    quint32 readRequestId(int size);
    // Runs `next` (its request `requestSize` bytes long) on the connection
    // and answers it with `payload` as its data phase (none when null): the
    // call succeeds with the payload in place. With `failedTid`, the request
    // carries another id than that failed transaction's.
    void nextTransactionWorks(PtpCommand* next, int requestSize, const QByteArray& payload, quint32 failedTid = 0);

    QTcpServer* m_server = nullptr;
    QPointer<PtpCommunicatorPtpIp> m_transport;
    QPointer<QTcpSocket> m_command;
    QPointer<QTcpSocket> m_event;
    std::atomic<int> m_errors{0};
    QList<bool> m_initialized;
    // What the transport told the user.
    QStringList m_problems;
};

void TestPtpIpCommunicator::init()
{
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_errors = 0;
    m_initialized.clear();
    m_problems.clear();
}

void TestPtpIpCommunicator::cleanup()
{
    if (m_transport) {
        m_transport->stopCommunicator();
        m_transport->deleteLater();
        QVERIFY(lqtest::waitFor([this] { return m_transport.isNull(); }, lqtest::scaled(5000), "transport gone"));
    }
    delete m_command;
    delete m_event;
    delete m_server;
    m_server = nullptr;
}

PtpCommunicatorPtpIp* TestPtpIpCommunicator::startTransport(int transactionTimeoutMs, int probeIntervalMs, quint16 port)
{
    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), port ? port : m_server->serverPort());
    if (transactionTimeoutMs > 0)
        transport->setTransactionTimeoutMs(transactionTimeoutMs);
    if (probeIntervalMs > 0)
        transport->setProbeIntervalMs(probeIntervalMs);
    m_transport = transport;
    connect(transport, &DslrCommunicatorBase::communicatorError, this, [this] { ++m_errors; }, Qt::DirectConnection);
    connect(transport, &DslrCommunicatorBase::isInitializedChanged, this,
            [this](DslrCommunicatorBase*, bool value) { m_initialized.append(value); }, Qt::QueuedConnection);
    connect(transport, &PtpCommunicatorPtpIp::transportProblem, this,
            [this](const QString& text) { m_problems.append(text); }, Qt::QueuedConnection);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    transport->startCommunicator();
    return transport;
}

QTcpSocket* TestPtpIpCommunicator::accept(QPointer<QTcpSocket>& slot)
{
    if (!lqtest::waitFor([this] { return m_server->hasPendingConnections(); }, lqtest::scaled(5000), "a connection"))
        return nullptr;
    slot = m_server->nextPendingConnection();
    return slot;
}

QByteArray TestPtpIpCommunicator::readExactly(QTcpSocket* socket, int size)
{
    QByteArray bytes;
    lqtest::waitFor([&] {
        bytes.append(socket->read(size - bytes.size()));
        return bytes.size() >= size || socket->state() != QAbstractSocket::ConnectedState;
    }, lqtest::scaled(5000), QStringLiteral("%1 bytes from the transport").arg(size));
    return bytes;
}

bool TestPtpIpCommunicator::handshake(quint32 number, int transactionTimeoutMs)
{
    startTransport(transactionTimeoutMs);
    if (!accept(m_command))
        return false;
    if (readExactly(m_command, 70).size() != 70)
        return false;
    m_command->write(initCommandAck(number));
    if (!accept(m_event))
        return false;
    if (readExactly(m_event, 12).size() != 12)
        return false;
    m_event->write(packet(4, {}));
    return lqtest::waitFor([this] { return m_transport && m_transport->isInitialized(); }, lqtest::scaled(5000),
                           "initialised");
}

Pending TestPtpIpCommunicator::run(PtpCommand* command)
{
    Pending pending;
    pending.command = command;
    PtpCommunicatorPtpIp* transport = m_transport;
    pending.clock.start();
    pending.result = QtConcurrent::run([transport, command] { return transport->execute(command); });
    return pending;
}

bool TestPtpIpCommunicator::finish(Pending& pending, int timeoutMs)
{
    if (!lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(timeoutMs), "the call returns"))
        return false;
    return true;
}

quint32 TestPtpIpCommunicator::readRequestId(int size)
{
    const QByteArray request = readExactly(m_command, size);
    return request.size() >= 18 ? qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(request.constData()) + 14)
                                : 0;
}

void TestPtpIpCommunicator::nextTransactionWorks(PtpCommand* next, int requestSize, const QByteArray& payload,
                                                 quint32 failedTid)
{
    Pending again = run(next);
    const quint32 nextTid = readRequestId(requestSize);
    if (failedTid != 0)
        QVERIFY(nextTid != failedTid);
    QByteArray reply;
    if (!payload.isNull())
        reply = startData(nextTid, quint64(payload.size())) + endData(nextTid, payload);
    m_command->write(reply + opResponse(0x2001, nextTid));
    QVERIFY(finish(again, 5000));
    QVERIFY(again.result.result());
    if (!payload.isNull())
        QCOMPARE(next->dataIn()->byteArray().mid(12), payload);
}

// ---------------------------------------------------------------------------

void TestPtpIpCommunicator::initCommandRequestBytes()
{
    startTransport();
    QVERIFY(accept(m_command));
    const QByteArray request = readExactly(m_command, 70);
    QCOMPARE(request.size(), 70);
    QCOMPARE(request.left(8), QByteArray::fromHex("4600000001000000"));
    QCOMPARE(request.mid(8, 16), PtpCommunicatorPtpIp::initiatorGuid());
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(request.constData() + 24), 20),
             QStringLiteral("qLumenquarters V1.00"));
    QCOMPARE(request.mid(64), QByteArray::fromHex("000000000100"));
    // The same GUID at every start: the camera pairs with it.
    QCOMPARE(PtpCommunicatorPtpIp::initiatorGuid(), PtpCommunicatorPtpIp::initiatorGuid());
    QVERIFY(PtpCommunicatorPtpIp::initiatorGuid() != QByteArray(16, '\0'));
    QTest::qWait(50);
    QCOMPARE(m_command->bytesAvailable(), qint64(0)); // nothing but the request
}

void TestPtpIpCommunicator::eventRequestCarriesConnectionNumber_data()
{
    QTest::addColumn<quint32>("number");
    QTest::newRow("5") << 5u;
    QTest::newRow("1") << 1u;
    QTest::newRow("large") << 0x12345678u;
}

void TestPtpIpCommunicator::eventRequestCarriesConnectionNumber()
{
    QFETCH(quint32, number);
    startTransport();
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    m_command->write(initCommandAck(number));
    QVERIFY(accept(m_event));
    QCOMPARE(readExactly(m_event, 12), QByteArray::fromHex("0c00000003000000") + u32(number));
    QVERIFY(!m_transport->isInitialized());
    m_event->write(packet(4, {}));
    QVERIFY(lqtest::waitFor([this] { return m_transport->isInitialized(); }, lqtest::scaled(5000), "initialised"));
    QCOMPARE(m_errors.load(), 0);
    QCOMPARE(m_transport->usbVendorId(), quint16(0x04B0));
}

// Every whole packet that one reception brings is handled: the Ack behind an
// event in the same read does not wait for another reception.
void TestPtpIpCommunicator::eventPacketsTogetherWithAck()
{
    startTransport();
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    m_command->write(initCommandAck(3));
    QVERIFY(accept(m_event));
    QCOMPARE(readExactly(m_event, 12).size(), 12);
    m_event->write(packet(8, u16(0x4006) + u32(0xFFFFFFFF) + u32(0x5007)) + packet(4, {}));
    QVERIFY(lqtest::waitFor([this] { return m_transport->isInitialized(); }, lqtest::scaled(5000), "initialised"));
    // Two events in one read once running, then a transaction still works.
    m_event->write(packet(8, u16(0x4002) + u32(0xFFFFFFFF) + u32(7)) + packet(8, u16(0x400D) + u32(0xFFFFFFFF)));
    PtpCommand info(0x1001);
    nextTransactionWorks(&info, 18, QByteArray());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_errors.load(), 0);
}

void TestPtpIpCommunicator::requestBytes_data()
{
    QTest::addColumn<quint16>("code");
    QTest::addColumn<QList<quint32>>("params");
    QTest::addColumn<QByteArray>("payload"); // empty: no data-out
    QTest::addColumn<QByteArray>("expected"); // with tid 1; empty: as the command builds it

    QTest::newRow("GetDeviceInfo") << quint16(0x1001) << QList<quint32>{} << QByteArray()
                                   << QByteArray::fromHex("120000000600000001000000011001000000");
    QTest::newRow("SetDevicePropValue, 2-byte value")
        << quint16(0x1016) << QList<quint32>{0x5007} << QByteArray::fromHex("2003")
        << QByteArray::fromHex("16000000060000000200000016100100000007500000"
                               "14000000090000000100000002000000" "00000000"
                               "0e0000000c00000001000000" "2003");
    QTest::newRow("three parameters") << quint16(0x101B) << QList<quint32>{9, 0x100000, 0x200000} << QByteArray()
                                      << QByteArray::fromHex("1e00000006000000010000001b1001000000"
                                                             "09000000" "00001000" "00002000");
    // More than the connection takes at once (the camera's side keeps a
    // small receive buffer, the sending side holds 4 MiB at most): what the
    // socket did not take must follow, in order, behind what it did.
    QByteArray large(6 * 1024 * 1024, '\0');
    for (int i = 0; i < large.size(); i += 4096)
        large[i] = char(i / 4096);
    QTest::newRow("data-out larger than the socket takes at once")
        << quint16(0x100D) << QList<quint32>{} << large << QByteArray();
}

// One write per request; the Start Data and End Data of a data-out phase go
// with it, no Data packet between them.
void TestPtpIpCommunicator::requestBytes()
{
    QFETCH(quint16, code);
    QFETCH(QList<quint32>, params);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    if (expected.isEmpty()) {
        PtpCommand whole(code);
        for (quint32 p : params)
            whole.addParam(p);
        whole.setDataOut(new DslrBuffer(QByteArray(12, '\0') + payload));
        expected = whole.ptpIpPackets(1);
    }

    const auto fill = [&](PtpCommand& command) {
        for (quint32 p : params)
            command.addParam(p);
        if (!payload.isEmpty())
            command.setDataOut(new DslrBuffer(QByteArray(12, '\0') + payload));
    };
    // The bytes the command builds, for transaction id 1.
    PtpCommand built(code);
    fill(built);
    QCOMPARE(built.ptpIpPackets(1).toHex(), expected.toHex());
    QCOMPARE(built.transactionId(), 1u);

    // And on the wire, with whatever id the transport takes.
    QVERIFY(handshake());
    m_command->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    PtpCommand command(code);
    fill(command);
    Pending pending = run(&command);
    const QByteArray wire = readExactly(m_command, expected.size());
    QCOMPARE(wire.size(), expected.size());
    const quint32 tid = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(wire.constData()) + 14);
    QCOMPARE(wire.toHex(), command.ptpIpPackets(tid).toHex());
    QTest::qWait(50);
    QCOMPARE(m_command->bytesAvailable(), qint64(0));
    m_command->write(opResponse(0x2001, tid));
    QVERIFY(finish(pending, 5000));
    QVERIFY(pending.result.result());
    QVERIFY(command.isResponseOk());
}

void TestPtpIpCommunicator::replyRebuilt_data()
{
    QTest::addColumn<QList<int>>("pieces");      // payload sizes: Start Data total, Data, End Data
    QTest::addColumn<QList<quint32>>("params");  // response parameters
    QTest::addColumn<int>("dataInSize");         // -1: no data-in
    QTest::addColumn<int>("responseSize");

    QTest::newRow("Start, Data 60, End 40, Response in one read") << QList<int>{100, 60, 40} << QList<quint32>{}
                                                                 << 112 << 12;
    QTest::newRow("response with two parameters") << QList<int>{} << QList<quint32>{7, 0x12345678} << -1 << 20;
    QTest::newRow("End Data only") << QList<int>{5, 0, 5} << QList<quint32>{1} << 17 << 16;
    QTest::newRow("empty data phase") << QList<int>{0, 0, 0} << QList<quint32>{} << 12 << 12;
}

void TestPtpIpCommunicator::replyRebuilt()
{
    QFETCH(QList<int>, pieces);
    QFETCH(QList<quint32>, params);
    QFETCH(int, dataInSize);
    QFETCH(int, responseSize);

    QVERIFY(handshake());
    PtpCommand command(0x1009);
    command.addParam(4);
    Pending pending = run(&command);
    const quint32 tid = readRequestId(22);
    QByteArray reply;
    QByteArray payload;
    if (!pieces.isEmpty()) {
        payload = bytesOf(pieces.at(0), 3);
        reply += startData(tid, quint64(pieces.at(0)));
        if (pieces.at(1) > 0)
            reply += dataPacket(tid, payload.left(pieces.at(1)));
        reply += endData(tid, payload.mid(pieces.at(1)));
    }
    reply += opResponse(0x2001, tid, params);
    m_command->write(reply);
    QVERIFY(finish(pending, 5000));
    QVERIFY(pending.result.result());

    QCOMPARE(command.response()->size(), responseSize);
    QCOMPARE(command.response()->byteArray().left(4).toHex(), u32(quint32(responseSize)).toHex());
    QCOMPARE(command.response()->byteArray().mid(4, 8).toHex(), (u16(3) + u16(0x2001) + u32(tid)).toHex());
    for (int i = 0; i < params.size(); ++i)
        QCOMPARE(command.responseParam(i), params.at(i));
    if (dataInSize < 0) {
        QVERIFY(!command.hasData());
    } else {
        QVERIFY(command.hasData());
        QCOMPARE(command.dataIn()->size(), dataInSize);
        QCOMPARE(command.dataIn()->byteArray().left(12).toHex(),
                 (u32(quint32(dataInSize)) + u16(2) + u16(0x1009) + u32(tid)).toHex());
        QCOMPARE(command.dataIn()->byteArray().mid(12), payload);
    }
    QCOMPARE(m_errors.load(), 0);
}

void TestPtpIpCommunicator::splitPacketWaitsForItsLastByte()
{
    QVERIFY(handshake());
    PtpCommand command(0x1009);
    command.addParam(4);
    Pending pending = run(&command);
    const quint32 tid = readRequestId(22);
    const QByteArray payload = bytesOf(3000, 9);
    const QByteArray reply = startData(tid, 3000) + endData(tid, payload) + opResponse(0x2001, tid);
    // Cut inside the End Data's header, then inside its payload, then one
    // byte before the response's end.
    const QList<int> cuts{20 + 6, 20 + 1500, reply.size() - 1};
    int at = 0;
    for (int cut : cuts) {
        m_command->write(reply.mid(at, cut - at));
        m_command->flush();
        at = cut;
        QTest::qWait(30);
        QVERIFY(!pending.result.isFinished());
    }
    m_command->write(reply.mid(at));
    QVERIFY(finish(pending, 5000));
    QVERIFY(pending.result.result());
    QCOMPARE(command.dataIn()->byteArray().mid(12), payload);
    QCOMPARE(command.dataIn()->size(), 3012);
}

void TestPtpIpCommunicator::probesAtInterval()
{
    PtpCommunicatorPtpIp* transport = startTransport(0, 40);
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    m_command->write(initCommandAck(2));
    QVERIFY(accept(m_event));
    QCOMPARE(readExactly(m_event, 12).size(), 12);
    m_event->write(packet(4, {}));
    const QByteArray probes = readExactly(m_event, 24);
    QCOMPARE(probes.toHex(), QByteArray::fromHex("080000000d000000").repeated(3).toHex());
    // A probe response, or none, changes nothing.
    m_event->write(packet(14, {}));
    QVERIFY(lqtest::waitFor([&] { return transport->probesSent() >= 4; }, lqtest::scaled(5000), "more probes"));
    QVERIFY(transport->isInitialized());
    QCOMPARE(m_errors.load(), 0);
}

// The response of every piece but the last sends the next request, under a
// new id, from the transport thread; the caller sees one call.
void TestPtpIpCommunicator::chunkedResendsFromTransportThread()
{
    QVERIFY(handshake());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("piece.bin"));
    const QByteArray object = bytesOf(10, 5);
    PtpObjectInfo info(0x42, 0x3801, quint32(object.size()), QStringLiteral("piece.bin"));
    PtpCommand command(0x101B);
    command.addParam(0x42).addParam(0).addParam(4);
    command.setPartialProcessor(new PtpPartialProcessor(&info, path, 4, false));
    Pending pending = run(&command);
    QList<quint32> ids;
    for (int offset = 0; offset < object.size(); offset += 4) {
        const QByteArray request = readExactly(m_command, 30);
        QCOMPARE(request.size(), 30);
        const quint32 tid = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(request.constData()) + 14);
        ids.append(tid);
        const int length = qMin(4, object.size() - offset);
        QCOMPARE(request.mid(18).toHex(), (u32(0x42) + u32(quint32(offset)) + u32(quint32(length))).toHex());
        QVERIFY(!pending.result.isFinished());
        m_command->write(startData(tid, quint64(length)) + endData(tid, object.mid(offset, length))
                         + opResponse(0x2001, tid));
    }
    QVERIFY(finish(pending, 5000));
    QVERIFY(pending.result.result());
    QVERIFY(command.isResponseOk());
    QCOMPARE(ids.size(), 3);
    QVERIFY(ids.at(0) < ids.at(1) && ids.at(1) < ids.at(2));
    QCOMPARE(lqtest::fileBytes(path), object);
}

void TestPtpIpCommunicator::hostileHandshake_data()
{
    QTest::addColumn<QByteArray>("answer"); // to the Init Command Request; empty: silence

    QTest::newRow("Init Fail") << packet(5, u32(1));
    QTest::newRow("silence") << QByteArray();
    QTest::newRow("length 0") << QByteArray::fromHex("0000000002000000");
    QTest::newRow("length 7") << QByteArray::fromHex("0700000002000000");
    QTest::newRow("length 0xFFFFFFFF") << QByteArray::fromHex("ffffffff02000000");
    QTest::newRow("Ack too short for its number") << QByteArray::fromHex("0a000000020000000500");
}

// The attempt ends with communicatorError within the connect time, so the
// discovery drops it; it never becomes initialised.
void TestPtpIpCommunicator::hostileHandshake()
{
    QFETCH(QByteArray, answer);
    startTransport();
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    QElapsedTimer clock;
    clock.start();
    if (!answer.isEmpty())
        m_command->write(answer);
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(10000), "communicatorError"));
    QVERIFY(!m_transport->isInitialized());
    QVERIFY(!m_initialized.contains(true));
    QVERIFY(lqtest::waitFor([this] { return m_command->state() == QAbstractSocket::UnconnectedState; },
                            lqtest::scaled(5000), "the transport closes its connection"));
    QCOMPARE(m_errors.load(), 1);
    QVERIFY(!m_server->hasPendingConnections()); // no event connection was opened
}

void TestPtpIpCommunicator::refusalIsToldInPlainWords_data()
{
    QTest::addColumn<QByteArray>("answer"); // to the Init Command Request
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("advice");

    const QString held = QStringLiteral("turn the camera's Wi-Fi off and on, then connect again");
    const QString unexplained = QStringLiteral("the camera refused the connection without saying why");
    const QString restart = held + QStringLiteral("; if it still refuses, switch the camera off and on");
    QTest::newRow("this computer not accepted")
        << packet(5, u32(1)) << QStringLiteral("the camera did not accept this computer")
        << QStringLiteral("on the camera, allow this computer to connect (pair it again in the camera's Wi-Fi "
                          "settings), then connect again");
    QTest::newRow("busy")
        << packet(5, u32(2))
        << QStringLiteral("the camera is busy with another connection, perhaps an earlier one of this computer that "
                          "it has not let go")
        << held;
    QTest::newRow("unspecified") << packet(5, u32(3)) << unexplained << restart;
    QTest::newRow("a reason of its own") << packet(5, u32(0x80000001)) << unexplained << restart;
    QTest::newRow("no reason field") << packet(5, QByteArray()) << unexplained << restart;
}

// What the user reads of a refused start says what the refusal means and
// what to do, and names no field of the protocol.
void TestPtpIpCommunicator::refusalIsToldInPlainWords()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    QFETCH(QString, advice);
    startTransport();
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    m_command->write(answer);
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(10000), "communicatorError"));
    QCOMPARE(m_transport->failureReason(), reason);
    QCOMPARE(m_transport->failureAdvice(), advice);
}

void TestPtpIpCommunicator::hostileTransaction_data()
{
    QTest::addColumn<QString>("reply");  // what the peer answers (built in the test, for the request's id)
    QTest::addColumn<bool>("fatal");     // communicatorError and a stopped transport
    QTest::addColumn<QString>("told");   // what the lost camera's notice says (a pattern), when fatal

    const QString broke = QStringLiteral(", which broke the protocol; the connection was closed$");
    QTest::newRow("length 0") << "len0" << true
                              << "^the camera sent a packet that cannot be read \\(packet length below 8\\)" + broke;
    QTest::newRow("length 7") << "len7" << true << broke;
    QTest::newRow("data length 0xFFFFFFFF") << "dataHuge" << true << broke;
    QTest::newRow("response length 0xFFFFFFFF") << "responseHuge" << true << broke;
    QTest::newRow("response too short for its id") << "shortResponse" << true << broke;
    QTest::newRow("Start Data of 2^33") << "start2^33" << true << broke;
    QTest::newRow("data past the announced total") << "pastTotal" << true << broke;
    QTest::newRow("close mid-data") << "closeMidData" << true << "^the camera closed the connection$";
    QTest::newRow("unknown type") << "unknownType" << false << QString();
    QTest::newRow("Data without Start Data") << "dataWithoutStart" << false << QString();
    QTest::newRow("wrong id") << "wrongId" << false << QString();
    QTest::newRow("data shorter than announced") << "shortData" << false << QString();
    QTest::newRow("silence") << "silence" << false << QString();
}

// The caller gets false within its bound. A stream that cannot be PTP/IP
// closes the transport with communicatorError; packets that can be dropped
// are, the transaction fails, and the next one on the same connection works.
void TestPtpIpCommunicator::hostileTransaction()
{
    QFETCH(QString, reply);
    QFETCH(bool, fatal);
    QFETCH(QString, told);

    const int timeoutMs = 1500;
    startTransport(timeoutMs);
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    m_command->write(initCommandAck(1));
    QVERIFY(accept(m_event));
    QCOMPARE(readExactly(m_event, 12).size(), 12);
    m_event->write(packet(4, {}));
    QVERIFY(lqtest::waitFor([this] { return m_transport->isInitialized(); }, lqtest::scaled(5000), "initialised"));

    PtpCommand command(0x1009);
    command.addParam(4);
    Pending pending = run(&command);
    const quint32 tid = readRequestId(22);
    QVERIFY(tid != 0);
    const QByteArray half = bytesOf(50, 1);
    QByteArray bytes;
    if (reply == "len0")
        bytes = QByteArray::fromHex("0000000007000000");
    else if (reply == "len7")
        bytes = QByteArray::fromHex("07000000070000000000");
    else if (reply == "dataHuge")
        bytes = startData(tid, 100) + QByteArray::fromHex("ffffffff0a000000") + u32(tid) + half;
    else if (reply == "responseHuge")
        bytes = QByteArray::fromHex("ffffffff07000000012000000000");
    else if (reply == "shortResponse")
        bytes = QByteArray::fromHex("0a0000000700000001200000");
    else if (reply == "start2^33")
        bytes = startData(tid, quint64(1) << 33) + dataPacket(tid, half) + opResponse(0x2001, tid);
    else if (reply == "pastTotal")
        bytes = startData(tid, 40) + dataPacket(tid, half) + opResponse(0x2001, tid);
    else if (reply == "closeMidData")
        bytes = startData(tid, 100) + dataPacket(tid, half);
    else if (reply == "unknownType")
        bytes = packet(99, u32(tid) + half);
    else if (reply == "dataWithoutStart")
        bytes = dataPacket(tid, half) + opResponse(0x2001, tid);
    else if (reply == "wrongId")
        bytes = startData(tid + 100, 50) + endData(tid + 100, half) + opResponse(0x2001, tid + 100);
    else if (reply == "shortData")
        bytes = startData(tid, 100) + endData(tid, half) + opResponse(0x2001, tid);
    if (!bytes.isEmpty())
        m_command->write(bytes);
    m_command->flush();
    if (reply == "closeMidData") {
        QVERIFY(m_command->waitForBytesWritten(lqtest::scaled(2000)) || m_command->bytesToWrite() == 0);
        m_command->disconnectFromHost();
    }

    QVERIFY(finish(pending, timeoutMs + 8000));
    QVERIFY(!pending.result.result());
    QVERIFY(!command.isResponseOk());
    if (fatal) {
        QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(5000), "communicatorError"));
        QVERIFY(!m_transport->isInitialized());
        QVERIFY2(QRegularExpression(told).match(m_transport->lossReason()).hasMatch(),
                 qPrintable(m_transport->lossReason()));
        // A stopped transport refuses further calls at once.
        PtpCommand next(0x1001);
        QVERIFY(!m_transport->execute(&next));
        return;
    }
    QCOMPARE(m_errors.load(), 0);
    QVERIFY(m_transport->isInitialized());
    if (reply == "silence") {
        // The user reads what was awaited in words, not the operation's number.
        QVERIFY(lqtest::waitFor([this] { return !m_problems.isEmpty(); }, lqtest::scaled(5000), "the user told"));
        QVERIFY2(m_problems.last().endsWith(QLatin1String(
                     " is not answering (the camera sent nothing for 1.5 s while the program waited for a picture)")),
                 qPrintable(m_problems.join(QLatin1Char('\n'))));
    }
    // Late packets of the failed transaction are dropped by their id, and
    // the next transaction goes through.
    m_command->write(startData(tid, 4) + endData(tid, "late") + opResponse(0x2001, tid));
    PtpCommand next(0x1009);
    next.addParam(5);
    nextTransactionWorks(&next, 22, QByteArray("abc"), tid);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(next.isResponseOk());
    QCOMPARE(m_errors.load(), 0);
}

void TestPtpIpCommunicator::refusedEventPort()
{
    startTransport();
    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    // Nothing listens on the port any more when the event connection comes.
    m_server->close();
    m_command->write(initCommandAck(4));
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(10000), "communicatorError"));
    QVERIFY(!m_transport->isInitialized());
    QVERIFY(!m_initialized.contains(true));
}

void TestPtpIpCommunicator::noCameraAtAddress()
{
    const quint16 port = m_server->serverPort();
    m_server->close();
    PtpCommunicatorPtpIp* transport = startTransport(0, 0, port);
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(10000), "communicatorError"));
    QCOMPARE(m_errors.load(), 1);
    QVERIFY(!transport->isInitialized());
}

// A camera floods its event connection with small Event packets as fast as
// they are taken. Commands on the command connection are still answered in
// the middle of it, and the events past the rate are dropped.
void TestPtpIpCommunicator::eventFloodLeavesCommandsServed()
{
    QVERIFY(handshake());
    // No end to the flood's tolerance here: only the serving is looked at.
    m_transport->setEventFloodLimits(PtpCommunicatorPtpIp::EventsPerSecond, 1000000);
    EventFlooder flooder(m_event);
    QVERIFY(lqtest::waitFor([&] { return flooder.sent() > 4 * 1024 * 1024; }, lqtest::scaled(10000),
                            "the flood under way"));
    for (int i = 0; i < 20; ++i) {
        const qint64 sentBefore = flooder.sent();
        PtpCommand info(0x1001);
        Pending pending = run(&info);
        const quint32 tid = readRequestId(18);
        QVERIFY2(tid != 0, qPrintable(QStringLiteral("request %1 not sent during the flood").arg(i)));
        m_command->write(startData(tid, 4) + endData(tid, "info") + opResponse(0x2001, tid));
        QVERIFY2(finish(pending, 10000), qPrintable(QStringLiteral("command %1 not completed").arg(i)));
        QVERIFY(pending.result.result());
        QVERIFY(info.isResponseOk());
        QCOMPARE(info.dataIn()->byteArray().mid(12), QByteArray("info"));
        // The flood went on meanwhile: its packets kept being taken.
        QVERIFY(lqtest::waitFor([&] { return flooder.sent() > sentBefore; }, lqtest::scaled(10000),
                                "the flood taken between commands"));
    }
    QVERIFY(!flooder.ended());
    QVERIFY(m_transport->eventsDropped() > 0);
    QCOMPARE(m_errors.load(), 0);
}

// A camera that keeps flooding past its tolerance loses its connection, and
// the user is told why.
void TestPtpIpCommunicator::eventFloodClosedWithMessage()
{
    QVERIFY(handshake());
    m_transport->setEventFloodLimits(100, 1);
    EventFlooder flooder(m_event);
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(20000),
                            "the flooding camera's connection closed"));
    QVERIFY(lqtest::waitFor([&] { return flooder.ended(); }, lqtest::scaled(5000), "the flooder refused"));
    QVERIFY(lqtest::waitFor([this] { return !m_problems.isEmpty(); }, lqtest::scaled(5000), "the user told"));
    QVERIFY2(m_problems.last().contains(QLatin1String("floods its event connection")),
             qPrintable(m_problems.join(QLatin1Char('\n'))));
    QVERIFY(!m_transport->isInitialized());
    QVERIFY(m_transport->lastProblem().contains(QLatin1String("floods")));
}

void TestPtpIpCommunicator::slowDataPhase_data()
{
    QTest::addColumn<bool>("shortOperation");
    QTest::addColumn<int>("windowMs");      // of the rate; 0: the production window
    QTest::addColumn<int>("deadlineMs");    // of a short operation; 0: the production deadline
    QTest::addColumn<quint64>("announced");
    QTest::addColumn<int>("bytesPerSecond"); // what the peer sends
    QTest::addColumn<QString>("problem");    // what the user is told; empty: the transaction completes

    const quint64 huge = 32 * 1024 * 1024;
    QTest::newRow("drip, ordinary operation") << false << 1000 << 0 << huge << 10 << "of a live-view frame came in";
    QTest::newRow("drip, short operation") << true << 1000 << 0 << huge << 10 << "of a live-view frame came in";
    QTest::newRow("steady but endless, short operation")
        << true << 0 << 1500 << huge << 200 * 1024 << "a live-view frame did not come whole within 1.5 s";
    // Ten times the least rate, judged over 1.5 s windows: the feed may
    // stall for over a second on a busy machine and still bring enough.
    QTest::newRow("slow link, ordinary operation")
        << false << 1500 << 0 << quint64(3200 * 1024) << 10 * PtpCommunicatorPtpIp::MinimumDataRate << "";
}

// A data phase whose camera sends a little now and then, each piece well
// inside the transaction's time-out, however much it announced: it fails
// within one rate window once it flows, or, for a short operation, at its
// deadline, the user is told that the camera is not answering properly, and
// the connection serves the next transaction. A steady slow link, many
// windows long, completes.
void TestPtpIpCommunicator::slowDataPhase()
{
    QFETCH(bool, shortOperation);
    QFETCH(int, windowMs);
    QFETCH(int, deadlineMs);
    QFETCH(quint64, announced);
    QFETCH(int, bytesPerSecond);
    QFETCH(QString, problem);

    QVERIFY(handshake());
    if (windowMs > 0)
        m_transport->setDataRateWindowMs(windowMs);
    if (deadlineMs > 0)
        m_transport->setShortOperationDeadlineMs(deadlineMs);
    PtpCommand frame(0x9203);
    frame.setShortOperation(shortOperation);
    Pending pending = run(&frame);
    const quint32 tid = readRequestId(18);
    QVERIFY(tid != 0);
    m_command->write(startData(tid, announced));
    QElapsedTimer flowing;
    flowing.start();
    quint64 sent = 0;
    const bool ended = lqtest::waitFor([&] {
        if (pending.result.isFinished())
            return true;
        // What the rate allows by now, as one Data packet; the last piece
        // goes as End Data with the response behind it.
        const quint64 due = qMin<quint64>(announced, quint64(flowing.elapsed()) * quint64(bytesPerSecond) / 1000);
        if (due > sent) {
            const QByteArray piece(int(due - sent), 'x');
            sent = due;
            if (sent == announced)
                m_command->write(endData(tid, piece) + opResponse(0x2001, tid));
            else
                m_command->write(dataPacket(tid, piece));
            m_command->flush();
        }
        return false;
    }, 20000, "the transaction ends");
    QVERIFY(ended);
    const qint64 tookMs = flowing.elapsed();
    if (problem.isEmpty()) {
        QVERIFY(pending.result.result());
        QCOMPARE(quint64(frame.dataIn()->size()), announced + 12);
        // It was slow: several windows long.
        QVERIFY2(tookMs > 3 * windowMs, qPrintable(QString::number(tookMs)));
        QVERIFY(m_problems.isEmpty());
        QCOMPARE(m_errors.load(), 0);
        return;
    }
    QVERIFY(!pending.result.result());
    QVERIFY(!frame.isResponseOk());
    // Within its bound, well before the silent camera's time-out.
    QVERIFY2(tookMs < PtpCommunicatorPtpIp::TransactionTimeoutMs / 2, qPrintable(QString::number(tookMs)));
    QVERIFY(lqtest::waitFor([this] { return !m_problems.isEmpty(); }, lqtest::scaled(5000), "the user told"));
    QVERIFY2(m_problems.last().contains(QLatin1String("not answering properly"))
                 && m_problems.last().contains(problem) && !m_problems.last().contains(QLatin1String("0x")),
             qPrintable(m_problems.join(QLatin1Char('\n'))));
    // The camera was not silent, so it was not the plain time-out.
    QVERIFY(sent > 0);
    QCOMPARE(m_errors.load(), 0);

    // The rest of the data phase is dropped by its id; the next transaction works.
    m_command->write(dataPacket(tid, QByteArray(1, 'x')));
    PtpCommand info(0x1001);
    nextTransactionWorks(&info, 18, QByteArray("abc"), tid);
}

// GetDeviceInfo answered with a data phase of 2 GiB: the transaction fails
// on the announcement, before the data is taken in, and the user is told.
// The camera gets out no more than the sockets' own buffers hold before the
// connection is closed.
void TestPtpIpCommunicator::oversizedDataPhaseFailsEarly()
{
    QVERIFY(handshake());
    PtpCommand info(0x1001);
    Pending pending = run(&info);
    const quint32 tid = readRequestId(18);
    QVERIFY(tid != 0);
    const qint64 announced = qint64(1) << 31;
    QVERIFY(quint64(announced) > PtpCommunicatorPtpIp::DatasetDataLimit);
    m_command->write(startData(tid, quint64(announced)));
    m_command->flush();
    // Up to 64 MiB in 1 MiB Data packets, as far as the transport takes them.
    // A descriptor of our own: the socket may close its one when it sees
    // the connection end.
    const int fd = ::dup(int(m_command->socketDescriptor()));
    QVERIFY(fd >= 0);
    const QByteArray piece = dataPacket(tid, QByteArray(1024 * 1024, 'd'));
    const qint64 pushLimit = qint64(64) * 1024 * 1024;
    qint64 pushed = 0;
    int at = 0;
    bool closed = false;
    lqtest::waitFor([&] {
        while (pushed < pushLimit) {
            const ssize_t put = ::send(fd, piece.constData() + at, size_t(piece.size() - at), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put < 0) {
                closed = errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
            pushed += put;
            at = (at + int(put)) % piece.size();
        }
        return closed || pushed >= pushLimit;
    }, 20000, "the data phase pushed or refused");
    ::close(fd);
    QVERIFY(finish(pending, 10000));
    QVERIFY(!pending.result.result());
    QVERIFY(!info.isResponseOk());
    QVERIFY2(closed, qPrintable(QStringLiteral("%1 bytes taken, and the connection still open").arg(pushed)));
    QVERIFY2(pushed < 32 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes taken before the close").arg(pushed)));
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(5000), "communicatorError"));
    QVERIFY(lqtest::waitFor([this] { return !m_problems.isEmpty(); }, lqtest::scaled(5000), "the user told"));
    QVERIFY2(m_problems.last().contains(QLatin1String("announced 2147483648 bytes")),
             qPrintable(m_problems.join(QLatin1Char('\n'))));
}

// The same camera reached through the discovery, as the Wi-Fi button does:
// it does not open, and the status log says why instead of nothing.
void TestPtpIpCommunicator::oversizedDeviceInfoToldByDiscovery()
{
    auto* discovery = new DslrDeviceDiscovery;
    QPointer<DslrDeviceDiscovery> guard(discovery);
    QStringList status;
    int created = 0;
    connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
            [&status](const QString& message) { status.append(message); });
    connect(discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this, [&created] { ++created; });
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->connectToPtpIp(QStringLiteral("127.0.0.1"), m_server->serverPort());

    QVERIFY(accept(m_command));
    QCOMPARE(readExactly(m_command, 70).size(), 70);
    m_command->write(initCommandAck(1));
    QVERIFY(accept(m_event));
    QCOMPARE(readExactly(m_event, 12).size(), 12);
    m_event->write(packet(4, {}));
    const quint32 tid = readRequestId(18);
    QVERIFY(tid != 0);
    m_command->write(startData(tid, quint64(1) << 31) + dataPacket(tid, QByteArray(64 * 1024, 'd')));
    const bool told = lqtest::waitFor([&] {
        for (const QString& line : qAsConst(status))
            if (line.contains(QLatin1String("announced 2147483648 bytes")))
                return true;
        return false;
    }, 15000, "the status log telling why the camera did not open");
    const int cameras = created;
    discovery->deleteLater();
    QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(10000), "discovery gone"));
    QVERIFY2(told, qPrintable(status.join(QLatin1Char('\n'))));
    QCOMPARE(cameras, 0);
}

LQ_TEST_MAIN_CORE(TestPtpIpCommunicator)
#include "tst_ptpipcommunicator.moc"
