// The relay client transport against a raw peer on loopback: the greeting
// rule, the exact request bytes, replies that arrive in pieces or together,
// the list reply of the oldest servers, and replies that cannot be frames.

#include "lqtest.h"
#include "relaybytes.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptprelayframe.h"
#include "core/threadworker.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QFuture>

using namespace relaybytes;

namespace {
// A command executed off the test thread, so that the raw peer on the test
// thread can answer while the caller waits.
struct PendingCommand
{
    // Borrowed, usually from the row's stack. The pool thread uses it until result is finished, so
    // it has to live that long.
    PtpCommand* command = nullptr;
    QFuture<bool> result;
};
}

// The rows play the server by hand. init() listens on loopback, startClient() connects the real
// client, acceptPeer() or greetedPeer() takes the server's end, and run() leaves a command waiting
// while the row reads the request and writes the reply. The client's signals arrive through queued
// connections, so the members they change are touched on the test thread alone.
class TestRelayClient : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void greetingInTwoPieces();
    void legacyGreeting();
    void greetingRefused_data();
    void greetingRefused();
    void requestBytesAndReplyInPieces();
    void replyComesWithNextNothingElse();
    void oldServerListReplyBigEndian();
    void newerServerListReplyLittleEndian();
    void malformedReply_data();
    void malformedReply();
    void serverGoneFailsWaitingCommand();
    void silentServerToldByWhatWasAwaited();
    void noServerReportsError();

private:
    PtpCommunicatorNetwork* startClient();
    QTcpSocket* acceptPeer();
    // The client's connection accepted and greeted as a relay server greets;
    // null unless the client then reports itself initialised.
    QTcpSocket* greetedPeer(PtpCommunicatorNetwork* client);
    PendingCommand run(PtpCommand* command);
    QByteArray readRequest(int size);
    // Counts the client's errors in m_errors while the row it was made in
    // runs.
    void countErrors(PtpCommunicatorNetwork* client);

    // New for each row. It owns the sockets it accepts, so deleting it deletes the peer as well.
    QTcpServer* m_server = nullptr;
    // Turns null once the client is really destroyed, which is what cleanup() waits for.
    QPointer<PtpCommunicatorNetwork> m_client;
    QPointer<QTcpSocket> m_peer;
    int m_errors = 0;
    // Which row counts errors now. An error a row's client emits as it
    // goes may arrive after the next row began; it counts in its own row.
    int m_row = 0;
    QList<bool> m_initialized;
};

void TestRelayClient::init()
{
    m_server = new QTcpServer(this);
    // Port 0 lets the system pick a free port; startClient() reads it back with serverPort().
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_errors = 0;
    // Raised before the row makes its client, so that countErrors() captures the new number.
    ++m_row;
    m_initialized.clear();
}

void TestRelayClient::countErrors(PtpCommunicatorNetwork* client)
{
    connect(client, &DslrCommunicatorBase::communicatorError, this,
            [this, row = m_row] {
                // The row number was copied when the connection was made. An error queued in row 3
                // but delivered in row 4 compares 3 with 4 and is not counted.
                if (row == m_row)
                    ++m_errors;
            },
            Qt::QueuedConnection);
}

void TestRelayClient::cleanup()
{
    if (m_client) {
        // The client goes before the server: it is stopped, then deleted by its own thread's event
        // loop, and the wait keeps the next row from starting beside it.
        m_client->stopCommunicator();
        m_client->deleteLater();
        lqtest::waitFor([this] { return m_client.isNull(); }, lqtest::scaled(5000), "client transport gone");
    }
    delete m_server;
    m_server = nullptr;
}

PtpCommunicatorNetwork* TestRelayClient::startClient()
{
    auto* client = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), m_server->serverPort());
    m_client = client;
    // Both signals are connected before startCommunicator(), so that an error or a change of state
    // right at the start is not missed.
    countErrors(client);
    connect(client, &DslrCommunicatorBase::isInitializedChanged, this,
            [this](DslrCommunicatorBase*, bool value) { m_initialized.append(value); }, Qt::QueuedConnection);
    new ThreadWorker(QStringLiteral("PTP network communicator"), client);
    client->startCommunicator();
    return client;
}

QTcpSocket* TestRelayClient::acceptPeer()
{
    // Null on a time-out, so callers check the result before they write to it.
    if (!lqtest::waitFor([this] { return m_server->hasPendingConnections(); }, lqtest::scaled(5000), "client connects"))
        return nullptr;
    // Kept in the member as well, because readRequest() reads from there.
    m_peer = m_server->nextPendingConnection();
    return m_peer;
}

QTcpSocket* TestRelayClient::greetedPeer(PtpCommunicatorNetwork* client)
{
    QTcpSocket* peer = acceptPeer();
    if (!peer)
        return nullptr;
    // The client takes this greeting for a newer server of version 1.1, as greetingInTwoPieces()
    // checks. Rows that need an older server send their own greeting instead.
    peer->write(PtpRelayFrame::greeting());
    if (!lqtest::waitFor([&] { return client->isInitialized(); }, lqtest::scaled(5000), "initialised"))
        return nullptr;
    return peer;
}

PendingCommand TestRelayClient::run(PtpCommand* command)
{
    PendingCommand pending;
    pending.command = command;
    // A plain pointer is taken here, on the test thread, so that the pool thread does not read the
    // m_client member.
    PtpCommunicatorNetwork* client = m_client;
    // execute() blocks until the command is answered or given up. Its result says whether the
    // transaction ran, not whether the camera agreed: a refusal such as 0x2002 still gives true.
    pending.result = QtConcurrent::run([client, command] { return client->execute(command); });
    return pending;
}

QByteArray TestRelayClient::readRequest(int size)
{
    QByteArray bytes;
    // A request may come in several pieces, so they are gathered until size is reached. The bytes
    // are not cut to size: surplus that has already arrived is returned too, and on a time-out the
    // result is short. Rows that compare the size notice both.
    lqtest::waitFor([&] {
        bytes.append(m_peer->readAll());
        return bytes.size() >= size;
    }, lqtest::scaled(5000), "request bytes");
    return bytes;
}

void TestRelayClient::greetingInTwoPieces()
{
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    const QByteArray g = PtpRelayFrame::greeting();
    // In the layout of relaybytes::greeting(), 13 bytes are the length, both versions and five
    // letters of the name, so the cut falls inside the name.
    peer->write(g.left(13));
    peer->flush();
    // Gives the client time to read the first piece alone. Without the pause both pieces could
    // arrive together and the check below would prove nothing.
    QTest::qWait(200);
    QVERIFY(!client->isInitialized());
    peer->write(g.mid(13));
    peer->flush();
    QVERIFY(lqtest::waitFor([&] { return client->isInitialized(); }, lqtest::scaled(5000), "initialised"));
    QVERIFY(client->isNewerServer());
    QCOMPARE(client->serverMajorVersion(), quint16(1));
    QCOMPARE(client->serverMinorVersion(), quint16(1));
    QCOMPARE(m_errors, 0);
}

void TestRelayClient::legacyGreeting()
{
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    // Version 1.1 again, as in greetingInTwoPieces(), but the name lacks the leading q: the name,
    // not the version, makes this an older server.
    const QByteArray g = greeting("LumenquartersServer");
    QCOMPARE(g.size(), 28);
    peer->write(g);
    QVERIFY(lqtest::waitFor([&] { return client->isInitialized(); }, lqtest::scaled(5000), "initialised"));
    QVERIFY(!client->isNewerServer());
}

void TestRelayClient::greetingRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A high minor version does not make up for major 0.
    QTest::newRow("major 0") << greeting("qLumenquartersServer", 0, 9);
    QTest::newRow("other name") << greeting("SomeOtherServer");
    // The length and the two versions alone take 8 bytes, so 4 cannot be a greeting's length.
    QTest::newRow("length below the header") << u32(4) + QByteArray(30, 'x');
    // Announces 1 GiB but sends 34 bytes in all. The client has to refuse on the length itself, as
    // the rest will not come.
    QTest::newRow("huge length") << u32(0x40000000) + QByteArray(30, 'x');
}

void TestRelayClient::greetingRefused()
{
    QFETCH(QByteArray, bytes);
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    peer->write(bytes);
    QVERIFY(lqtest::waitFor([this] { return m_errors > 0; }, lqtest::scaled(5000), "communicatorError"));
    QVERIFY(!client->isInitialized());
    // The connection is dropped rather than left waiting.
    QVERIFY(lqtest::waitFor([&] { return !m_peer || m_peer->state() != QAbstractSocket::ConnectedState; },
                            lqtest::scaled(5000), "connection closed"));
}

void TestRelayClient::requestBytesAndReplyInPieces()
{
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = greetedPeer(client);
    QVERIFY(peer);

    PtpCommand open(PtpRelayFrame::RequestOpen);
    open.addParam(0x04B0).addParam(0x0430);
    PendingCommand pending = run(&open);
    // 4 bytes of frame length, 12 of container header and two parameters of 4 bytes each.
    const QByteArray request = readRequest(24);
    QCOMPARE(request.size(), 24);
    // The transaction id lies at offset 12: after the frame length (4), the container length (4),
    // the type (2) and the code (2).
    const quint32 tid = PtpRelayFrame::u32At(request, 12);
    QCOMPARE(request, u32(24) + container(1, 1, tid, u32(0x04B0) + u32(0x0430)));

    // The reply goes out three bytes at a time.
    const QByteArray reply = PtpRelayFrame::openReply(tid, 0x04B0, 0x0430);
    // Steps of three cut through the 4-byte fields, so the client has to collect bytes before it
    // reads even the length. mid() shortens the last piece by itself.
    for (int i = 0; i < reply.size(); i += 3) {
        peer->write(reply.mid(i, 3));
        peer->flush();
        QTest::qWait(5);
    }
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "open completes"));
    QVERIFY(pending.result.result());
    QVERIFY(open.isResponseOk());
    // The 12-byte container header stays in the buffer, followed by two 16-bit ids. Reading
    // therefore starts at position 12.
    QCOMPARE(open.dataIn()->size(), 16);
    DslrBuffer* data = open.dataIn();
    data->setPosition(12);
    QCOMPARE(data->readUInt16(), quint16(0x04B0));
    QCOMPARE(data->readUInt16(), quint16(0x0430));

    // A forwarded operation with data-out: 4 + 16 + 14 bytes.
    PtpCommand set(0x1016);
    set.addParam(0x5007);
    // The first 12 bytes are room for the container header, the last two are the value. On the
    // wire that room holds length 14, type 2, the code and the transaction id, as the comparison
    // below checks.
    set.setDataOut(new DslrBuffer(QByteArray(12, '\0') + u16(0x0190)));
    pending = run(&set);
    const QByteArray setRequest = readRequest(34);
    QCOMPARE(setRequest.size(), 34);
    const quint32 setTid = PtpRelayFrame::u32At(setRequest, 12);
    // Ids rise from one request to the next, so the reply has to carry the new one.
    QVERIFY(setTid > tid);
    QCOMPARE(setRequest, u32(34) + container(1, 0x1016, setTid, u32(0x5007)) + container(2, 0x1016, setTid, u16(0x0190)));
    // A response without a data container is a whole reply.
    peer->write(frame(response(0x2002, setTid)));
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "set completes"));
    // The transaction ran; the camera said no.
    QVERIFY(pending.result.result());
    QVERIFY(!set.isResponseOk());
    QCOMPARE(set.responseCode(), quint16(0x2002));
    QCOMPARE(m_errors, 0);
}

void TestRelayClient::replyComesWithNextNothingElse()
{
    // The greeting and the first reply arrive in one write; the reply must
    // not be lost behind the greeting.
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = greetedPeer(client);
    QVERIFY(peer);
    PtpCommand first(0x1001);
    PendingCommand pending = run(&first);
    // Without parameters a request is only the frame length and one header: 4 + 12.
    const QByteArray request = readRequest(16);
    const quint32 tid = PtpRelayFrame::u32At(request, 12);
    // The reply and a stray frame after it in one segment: the reply
    // completes the command, the stray one is dropped without harm.
    peer->write(PtpRelayFrame::replyFrame(container(2, 0x1001, tid, "info"), response(0x2001, tid), tid)
                + frame(response(0x2001, 999)));
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "completes"));
    QVERIFY(pending.result.result());
    // Skips the container header, which dataIn() keeps in front of the payload.
    QCOMPARE(first.dataIn()->byteArray().mid(12), QByteArray("info"));
    QVERIFY(client->isInitialized());
    QCOMPARE(m_errors, 0);
}

void TestRelayClient::oldServerListReplyBigEndian()
{
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    // The newer name with version 1.0: the kind of server whose list reply has a big-endian
    // length.
    peer->write(greeting("qLumenquartersServer", 1, 0));
    QVERIFY(lqtest::waitFor([&] { return client->isInitialized(); }, lqtest::scaled(5000), "initialised"));
    PtpCommand list(PtpRelayFrame::RequestList);
    PendingCommand pending = run(&list);
    const quint32 tid = PtpRelayFrame::u32At(readRequest(16), 12);
    QByteArray reply = PtpRelayFrame::listReply(tid, {{0x04A9, 0x3218, QStringLiteral("Canon"), QStringLiteral("EOS")}});
    // Only the frame length in the first four bytes is turned round; the containers stay
    // little-endian. A size of 40 would go out as 00 00 00 28 instead of 28 00 00 00.
    qToBigEndian<quint32>(quint32(reply.size()), reinterpret_cast<uchar*>(reply.data()));
    peer->write(reply);
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "list completes"));
    QVERIFY(pending.result.result());
    QVERIFY(list.isResponseOk());
    QCOMPARE(PtpRelayFrame::u16At(list.dataIn()->byteArray(), 12), quint16(1));
}

void TestRelayClient::newerServerListReplyLittleEndian()
{
    // The same big-endian bytes from a 1.1 server are read the usual way:
    // a length far beyond any frame, so the connection is dropped.
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = greetedPeer(client);
    QVERIFY(peer);
    PtpCommand list(PtpRelayFrame::RequestList);
    PendingCommand pending = run(&list);
    const quint32 tid = PtpRelayFrame::u32At(readRequest(16), 12);
    QByteArray reply = PtpRelayFrame::listReply(tid, {{0x04A9, 0x3218, QStringLiteral("Canon"), QStringLiteral("EOS")}});
    // Read as little-endian, a size of 40 (0x28) would become 0x28000000, or 671088640.
    qToBigEndian<quint32>(quint32(reply.size()), reinterpret_cast<uchar*>(reply.data()));
    peer->write(reply);
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "list fails"));
    // False, unlike a refusal by the camera: no usable reply was received, so the transaction
    // itself failed.
    QVERIFY(!pending.result.result());
    QVERIFY(lqtest::waitFor([this] { return m_errors > 0; }, lqtest::scaled(5000), "communicatorError"));
}

void TestRelayClient::malformedReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("told"); // what the lost camera's notice says
    // Shared by the three rows whose frame length is right while a container inside it is not.
    const QString parts = QStringLiteral("the LQServer sent a reply whose parts do not fit its length");
    // After the frame length, 8 leaves four bytes, less than the 12 of the smallest container.
    QTest::newRow("length under a header") << u32(8) + u32(0)
                                           << QStringLiteral("the LQServer announced a reply of 8 bytes, too short "
                                                             "to be an answer");
    QTest::newRow("length 0") << u32(0) + QByteArray(16, '\0')
                              << QStringLiteral("the LQServer announced a reply of 0 bytes, too short to be an answer");
    // The largest signed 32-bit number; adding even 1 to it in that type would overflow.
    QTest::newRow("huge length") << u32(0x7FFFFFFF) + QByteArray(16, '\0')
                                 << QStringLiteral("the LQServer announced a reply of 2147483647 bytes, more than any "
                                                   "answer may carry");
    // 28 is the true size, 4 + 12 + 12, but the data container claims 500 bytes.
    QTest::newRow("data container past the frame") << u32(28) + u32(500) + u16(2) + u16(0x1001) + u32(1) + response(0x2001, 1)
                                                   << parts;
    // The data container fits with its 14 bytes; the response after it claims 100 where 12 are
    // left.
    QTest::newRow("response past the frame") << frame(container(2, 0x1001, 1, "ab") + u32(100) + u16(3) + u16(0x2001) + u32(1))
                                             << parts;
    // A reader that moves on by the container's length would not advance at all on 0.
    QTest::newRow("container of length 0") << frame(u32(0) + u16(3) + u16(0x2001) + u32(1)) << parts;
}

void TestRelayClient::malformedReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, told);
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = greetedPeer(client);
    QVERIFY(peer);
    PtpCommand command(0x1001);
    PendingCommand pending = run(&command);
    // Waits until the request is out, so that the bad reply meets a command already waiting for
    // it.
    readRequest(16);
    peer->write(reply);
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "command released"));
    QVERIFY(!pending.result.result());
    QVERIFY(lqtest::waitFor([this] { return m_errors > 0; }, lqtest::scaled(5000), "communicatorError"));
    QVERIFY(!client->isInitialized());
    // The row's text says what was wrong; the ending is the same for every row.
    QCOMPARE(client->lossReason(), told + QStringLiteral(", which broke the protocol; the connection was closed"));
    // Later callers are refused at once instead of waiting on a dead link.
    PtpCommand later(0x1001);
    // Called directly on the test thread, so a call that waited would hold up the row itself.
    QVERIFY(!client->execute(&later));
}

void TestRelayClient::serverGoneFailsWaitingCommand()
{
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = greetedPeer(client);
    QVERIFY(peer);
    PtpCommand command(0x1001);
    PendingCommand pending = run(&command);
    readRequest(16);
    // Closed after the request has arrived and with no reply sent, so the loss has to release the
    // waiting command.
    peer->close();
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "command released"));
    QVERIFY(!pending.result.result());
    QVERIFY(lqtest::waitFor([this] { return m_errors > 0; }, lqtest::scaled(5000), "communicatorError"));
    // What the lost camera's notice says, in plain words.
    QCOMPARE(client->lossReason(), QStringLiteral("the LQServer closed the connection"));
}

// A server that greets and then leaves a request unanswered past the
// time-out is given up; the lost camera's notice names what was awaited
// in words, not the operation's number.
void TestRelayClient::silentServerToldByWhatWasAwaited()
{
    PtpCommunicatorNetwork* client = startClient();
    QTcpSocket* peer = greetedPeer(client);
    QVERIFY(peer);
    // Set after the greeting and before the command. One second stays well inside the 5-second
    // wait below, so the client's own time-out ends the command.
    client->setTransactionTimeoutMs(1000);
    PtpCommand command(0x1015);
    command.addParam(0x5007);
    PendingCommand pending = run(&command);
    // One parameter makes the request 16 + 4 bytes.
    readRequest(20);
    QVERIFY(lqtest::waitFor([&] { return pending.result.isFinished(); }, lqtest::scaled(5000), "command released"));
    QVERIFY(!pending.result.result());
    // Tells a silent server from one that closed the connection, since execute() returns false for
    // both.
    QVERIFY(client->answerTimedOut());
    // The 1000 ms are told as 1 s, and operation 0x1015 as a property.
    QCOMPARE(client->lossReason(),
             QStringLiteral("the LQServer sent nothing for 1 s while the program waited for a property"));
}

void TestRelayClient::noServerReportsError()
{
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = m_server->serverPort();
    m_server->close();
    // Made by hand, as startClient() would ask the closed server for its port. The same order
    // holds: errors are connected before the start.
    auto* client = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), port);
    m_client = client;
    countErrors(client);
    new ThreadWorker(QStringLiteral("PTP network communicator"), client);
    client->startCommunicator();
    QVERIFY(lqtest::waitFor([this] { return m_errors > 0; }, lqtest::scaled(7000), "communicatorError"));
    // Leaves time for a second error to arrive, so that the next check proves there was exactly
    // one.
    QTest::qWait(100);
    QCOMPARE(m_errors, 1);
    QVERIFY(!client->isInitialized());
    QCOMPARE(client->lossReason(), QStringLiteral("the LQServer refused the connection"));
}

LQ_TEST_MAIN_CORE(TestRelayClient)
#include "tst_relayclient.moc"
