// The simulated camera's PTP/IP front-end, driven by a plain socket client:
// handshake, transactions with data phases both ways, events, probes and the
// fault switches as they show on the wire.

#include "lqtest.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include <QProcess>
#include <QTcpSocket>

#include <signal.h>

using namespace lqsim;

namespace {

// Talks PTP/IP to the simulated camera packet by packet, with blocking reads, so the tests see
// what is on the wire and can send malformed bytes themselves. A client first runs handshake(),
// which opens a command and an event connection, and then transact(), which writes one request and
// collects packets up to its response. Both go through read(), which keeps surplus bytes in a
// buffer, so a socket must stay paired with its own buffer. Most tests compare what arrived with
// what the SimCamera in the same process recorded; the last one serves from a separate runner
// process.
struct Packet
{
    quint32 type = 0;
    QByteArray body; // after length and type
    bool valid = false;
};

// The members are public because tests also use the sockets and buffers directly, to read events,
// send half a request or watch a connection close.
class PtpIpClient
{
public:
    // The socket is a parameter so that a test can open just one of the two connections, as the
    // refusal tests do.
    bool connectTo(quint16 port, QTcpSocket& s)
    {
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(lqtest::scaled(3000));
    }

    // Reads one packet; an invalid packet means time-out or closed connection.
    static Packet read(QTcpSocket& s, QByteArray& buf, int timeoutMs = 3000)
    {
        // One timer covers the whole packet, so bytes that trickle in do not extend the limit:
        // with 3000 ms and a first piece after 1000 ms, 2000 ms are left for the rest.
        QElapsedTimer t;
        t.start();
        for (;;) {
            if (buf.size() >= 8) {
                SimReader r(buf);
                const quint32 len = r.u32();
                // The length counts its own four bytes and the four of the type, so less than 8 is
                // impossible. The buffer is left as it is, and the zero-length fault test looks at
                // it afterwards.
                if (len < 8)
                    return {};
                if (quint32(buf.size()) >= len) {
                    Packet p;
                    p.type = r.u32();
                    // A response of length 14 gives a body of 6 bytes from offset 8. Just those 14
                    // bytes are then removed, since the next packet may already follow in the
                    // buffer.
                    p.body = buf.mid(8, int(len) - 8);
                    p.valid = true;
                    buf.remove(0, int(len));
                    return p;
                }
            }
            const int left = timeoutMs - int(t.elapsed());
            // Complete packets in the buffer are handed out before this check, so one that was
            // read before the connection closed is still delivered.
            if (left <= 0 || s.state() != QAbstractSocket::ConnectedState)
                return {};
            // The wait can also fail because the peer closed. Bytes that came in just before that
            // are still available and must be appended, so only an empty socket ends the read.
            if (!s.waitForReadyRead(left) && s.bytesAvailable() == 0)
                return {};
            buf.append(s.readAll());
        }
    }

    static QByteArray initCommandRequest()
    {
        SimWriter w;
        // The length 70 is fixed by hand: 8 for length and type, 16 for the GUID, 40 for the 20
        // characters of the name in UTF-16 and 6 for its terminator and the version. A name of
        // another length needs another number here.
        w.u32(70).u32(1);
        for (int i = 0; i < 16; ++i)
            w.u8(quint8(0x10 + i));
        const QString name = QStringLiteral("qLumenquarters V1.00");
        for (QChar c : name)
            w.u16(c.unicode());
        // These six bytes cross a field border. In little-endian order the first two zeros end the
        // name, and the remaining 00 00 01 00 are the version, 0x00010000.
        w.u32(0).u16(1);
        return w.data();
    }

    // The command connection has to come first, because its Ack (type 2) carries the number that
    // the event connection must present. Type 4 accepts the second one; any other answer, a
    // time-out or a close makes the handshake fail.
    bool handshake(quint16 port)
    {
        if (!connectTo(port, cmd))
            return false;
        cmd.write(initCommandRequest());
        const Packet ack = read(cmd, cmdBuf);
        if (!ack.valid || ack.type != 2)
            return false;
        connectionNumber = SimReader(ack.body).u32();
        if (!connectTo(port, evt))
            return false;
        SimWriter w;
        w.u32(12).u32(3).u32(connectionNumber);
        evt.write(w.data());
        const Packet eack = read(evt, evtBuf);
        return eack.valid && eack.type == 4;
    }

    static QByteArray request(quint16 code, quint32 tid, const QVector<quint32>& params, const QByteArray* dataOut)
    {
        SimWriter w;
        // The fixed part is 18 bytes: 8 for length and type, 4 for the data phase, 2 for the code
        // and 4 for the transaction id. Two parameters make it 26. The data phase is 2 when the
        // client sends data and 1 otherwise.
        w.u32(quint32(18 + 4 * params.size())).u32(6).u32(dataOut ? 2 : 1).u16(code).u32(tid);
        for (quint32 p : params)
            w.u32(p);
        // A null pointer means no data phase at all, while an empty array would still send Start
        // Data and End Data.
        if (dataOut) {
            // Start Data and End Data in the same write, as the application sends them.
            w.u32(20).u32(9).u32(tid).u32(quint32(dataOut->size())).u32(0);
            // The payload rides in the End Data packet itself: a two-byte value gives length 14,
            // that is 8 for the header, 4 for the transaction id and 2 for the value.
            w.u32(quint32(12 + dataOut->size())).u32(12).u32(tid).bytes(*dataOut);
        }
        return w.data();
    }

    // ok turns true only for a whole response with the right transaction id. Otherwise the other
    // fields keep what had arrived until then, and last holds the packet that ended the exchange,
    // which the fault tests examine.
    struct Result
    {
        bool ok = false;
        quint16 code = 0;
        quint64 announced = 0;
        QByteArray data;
        int dataPackets = 0;
        bool sawStart = false;
        QVector<quint32> params;
        Packet last;
    };

    Result transact(quint16 code, const QVector<quint32>& params, const QByteArray* dataOut = nullptr, int timeoutMs = 3000)
    {
        const quint32 tid = ++nextTid;
        cmd.write(request(code, tid, params, dataOut));
        Result r;
        // The time limit applies to each packet, not to the transaction, so this bound is what
        // ends an exchange whose packets keep coming without a response.
        for (int guard = 0; guard < 10000; ++guard) {
            const Packet p = read(cmd, cmdBuf, timeoutMs);
            r.last = p;
            if (!p.valid)
                return r;
            SimReader rd(p.body);
            if (p.type == 9) {
                rd.u32();
                // The announced total is only recorded, never enforced, so a test can compare a
                // false one with the bytes that really came.
                r.announced = rd.u64();
                r.sawStart = true;
            } else if (p.type == 10 || p.type == 12) {
                // Data (10) and End Data (12) have the same layout, transaction id and then
                // payload, and both count in dataPackets. End Data does not end the loop, as the
                // response is still to come.
                if (rd.u32() != tid)
                    return r;
                r.data += p.body.mid(4);
                ++r.dataPackets;
            } else if (p.type == 7) {
                // Code and transaction id need 6 bytes. The short-container fault sends only 2,
                // and the exchange stops here with ok still false.
                if (p.body.size() < 6)
                    return r;
                r.code = rd.u16();
                if (rd.u32() != tid)
                    return r;
                // The response has no parameter count; whatever follows in whole groups of four
                // bytes is taken as parameters.
                while (rd.remaining() >= 4)
                    r.params.append(rd.u32());
                r.ok = true;
                return r;
            }
        }
        return r;
    }

    QTcpSocket cmd, evt;
    QByteArray cmdBuf, evtBuf;
    quint32 connectionNumber = 0;
    quint32 nextTid = 0;
};

} // namespace

class TestSimPtpIp : public QObject
{
    Q_OBJECT

private slots:
    void handshakeAndDeviceInfo()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        SimPtpIpServer server(&cam);
        // Port 0 lets the system pick a free port, so these tests need no fixed one; the client
        // asks the server which it got.
        QVERIFY(server.start(0));
        QVERIFY(server.port() != 0);
        PtpIpClient c;
        QVERIFY(c.handshake(server.port()));
        QCOMPARE(c.connectionNumber, 1u);
        QCOMPARE(server.initialisedSessions(), 1);
        QCOMPARE(server.lastInitiatorName(), QStringLiteral("qLumenquarters V1.00"));
        QCOMPARE(server.lastInitiatorGuid().size(), 16);

        const PtpIpClient::Result info = c.transact(0x1001, {});
        QVERIFY(info.ok);
        QCOMPARE(info.code, quint16(Rc::Ok));
        QVERIFY(info.sawStart);
        QCOMPARE(info.announced, quint64(info.data.size()));
        QCOMPARE(info.data, cam.deviceInfoDataset());
    }

    void wrongEventConnectionIsRefused()
    {
        SimCamera cam;
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient c;
        QVERIFY(c.connectTo(server.port(), c.evt));
        SimWriter w;
        w.u32(12).u32(3).u32(7); // no such connection
        c.evt.write(w.data());
        const Packet p = PtpIpClient::read(c.evt, c.evtBuf);
        QVERIFY(p.valid);
        QCOMPARE(p.type, 5u); // Init Fail
        // The result of waitForReadyRead does not matter. The call gives the socket a chance to
        // notice the close, and without it the state might stay connected.
        QVERIFY(lqtest::waitFor([&c] { c.evt.waitForReadyRead(20); return c.evt.state() != QAbstractSocket::ConnectedState; },
                                lqtest::scaled(3000), "server closes the refused connection"));
        QCOMPARE(server.initialisedSessions(), 0);
    }

    void dataPhasesBothWays()
    {
        SimCamera cam;
        const quint32 big = cam.addRaw(QStringLiteral("IMG_0001.RAW"), 700000, 6);
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient c;
        QVERIFY(c.handshake(server.port()));
        QCOMPARE(c.transact(0x1002, {1}).code, quint16(Rc::Ok));

        // A large object comes as Data packets and a closing End Data.
        const PtpIpClient::Result obj = c.transact(0x1009, {big});
        QCOMPARE(obj.code, quint16(Rc::Ok));
        QCOMPARE(obj.data, cam.objectData(big));
        QCOMPARE(obj.announced, quint64(700000));
        // Data and End Data are counted together, so this proves that the object was split and did
        // not come in one piece.
        QVERIFY(obj.dataPackets >= 3);

        // 20 03 is 0x0320 in little-endian order, that is 800; the f-number property counts in
        // hundredths, so this is f/8.
        const QByteArray f8("\x20\x03", 2);
        const PtpIpClient::Result set = c.transact(0x1016, {0x5007}, &f8);
        QCOMPARE(set.code, quint16(Rc::Ok));
        QCOMPARE(cam.propertyValue(0x5007).toUInt(), 800u);
        QCOMPARE(cam.operationLog().last().dataOutSize, 2);

        // Response parameters travel behind code and transaction id.
        const PtpIpClient::Result part = c.transact(0x101B, {big, 699990, 100});
        // The object has 700000 bytes, so from offset 699990 only 10 of the 100 requested are
        // left. Data and response parameter must both say 10.
        QCOMPARE(part.data.size(), 10);
        QCOMPARE(part.params, QVector<quint32>{10});

        // A request split across writes is answered once its last byte is in.
        const QByteArray req = PtpIpClient::request(0x1004, ++c.nextTid, {}, nullptr);
        c.cmd.write(req.left(7));
        c.cmd.flush();
        QTest::qWait(50);
        QCOMPARE(cam.operationCount(0x1004), 0);
        c.cmd.write(req.mid(7));
        const Packet sd = PtpIpClient::read(c.cmd, c.cmdBuf);
        QCOMPARE(sd.type, 9u);
        QVERIFY(lqtest::waitFor([&cam] { return cam.operationCount(0x1004) == 1; }, lqtest::scaled(2000), "split request handled"));
    }

    void eventsAndProbe()
    {
        SimCamera cam;
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient c;
        QVERIFY(c.handshake(server.port()));
        QCOMPARE(c.transact(0x1002, {1}).code, quint16(Rc::Ok));
        const PtpIpClient::Result cap = c.transact(0x100E, {0, 0});
        QCOMPARE(cap.code, quint16(Rc::Ok));
        // Capture events arrive on the event connection, object added before capture complete. The
        // body is the event code, the transaction id, skipped below, and then the handle of the
        // new object.
        const Packet added = PtpIpClient::read(c.evt, c.evtBuf);
        QCOMPARE(added.type, 8u);
        SimReader a(added.body);
        QCOMPARE(a.u16(), quint16(0x4002));
        a.u32();
        QVERIFY(cam.hasObject(a.u32()));
        const Packet done = PtpIpClient::read(c.evt, c.evtBuf);
        QCOMPARE(SimReader(done.body).u16(), quint16(0x400D));

        SimWriter probe;
        // A probe is only the 8-byte header, with type 13 and no body; the answer has type 14.
        probe.u32(8).u32(13);
        c.evt.write(probe.data());
        const Packet pr = PtpIpClient::read(c.evt, c.evtBuf);
        QCOMPARE(pr.type, 14u);
        QCOMPARE(server.probesAnswered(), 1);
    }

    void faults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("busy") << int(SimFault::DeviceBusy);
        QTest::newRow("stall") << int(SimFault::Stall);
        QTest::newRow("short container") << int(SimFault::ShortContainer);
        QTest::newRow("zero-length container") << int(SimFault::ZeroLengthContainer);
        QTest::newRow("oversized container") << int(SimFault::OversizedContainer);
        QTest::newRow("zero-length chunk") << int(SimFault::ZeroLengthChunk);
        QTest::newRow("disconnect in data") << int(SimFault::DisconnectInData);
        QTest::newRow("unplug") << int(SimFault::Unplug);
    }

    void faults()
    {
        QFETCH(int, fault);
        const SimFault f = SimFault(fault);
        SimCamera cam;
        const quint32 h = cam.addRaw(QStringLiteral("IMG_0001.RAW"), 60000, 7);
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient c;
        QVERIFY(c.handshake(server.port()));
        QCOMPARE(c.transact(0x1002, {1}).code, quint16(Rc::Ok));
        // The fault is tied to the partial read and to one occurrence, so the session above opens
        // normally and the retry at the end can succeed.
        cam.injectFault(f, 0x101B, 1);
        // A stalled camera never answers, so the client always waits out the full limit; 300 ms
        // keeps that case short.
        const PtpIpClient::Result r = c.transact(0x101B, {h, 0, 50000}, nullptr, f == SimFault::Stall ? 300 : 3000);
        switch (f) {
        case SimFault::DeviceBusy:
            QCOMPARE(r.code, quint16(Rc::DeviceBusy));
            QVERIFY(!r.sawStart);
            break;
        case SimFault::Stall:
            QVERIFY(!r.ok);
            QVERIFY(!r.last.valid);
            // The connection is still up, which shows that the read ended by time-out and not by a
            // close.
            QCOMPARE(c.cmd.state(), QAbstractSocket::ConnectedState);
            break;
        case SimFault::ShortContainer:
            QVERIFY(!r.ok);
            QCOMPARE(r.last.type, 7u);
            QCOMPARE(r.last.body.size(), 2); // a response without its transaction id
            break;
        case SimFault::ZeroLengthContainer:
            // A packet length below 8 is no packet: the client stops there.
            QVERIFY(!r.ok);
            QVERIFY(!r.last.valid);
            QCOMPARE(c.cmdBuf.left(4), QByteArray(4, '\0'));
            break;
        case SimFault::OversizedContainer:
            QCOMPARE(r.code, quint16(Rc::Ok));
            // The announced size exceeds the real one by more than 0x10000000 bytes, yet all 50000
            // bytes and an Ok response still arrive.
            QVERIFY(r.announced > quint64(r.data.size()) + 0x10000000ull);
            QCOMPARE(r.data.size(), 50000);
            break;
        case SimFault::ZeroLengthChunk:
            QCOMPARE(r.code, quint16(Rc::Ok));
            QVERIFY(r.sawStart);
            QCOMPARE(r.announced, quint64(0));
            QCOMPARE(r.data.size(), 0);
            break;
        case SimFault::DisconnectInData:
        case SimFault::Unplug:
            QVERIFY(!r.ok);
            // Here the connection breaks after half of the 50000 bytes. For the unplug case the
            // amount received is left open.
            if (f == SimFault::DisconnectInData) {
                QCOMPARE(r.data.size(), 25000);
            }
            QVERIFY(lqtest::waitFor([&c] { c.evt.waitForReadyRead(20); return c.evt.state() != QAbstractSocket::ConnectedState; },
                                    lqtest::scaled(3000), "event connection closed too"));
            // The camera is back on the network: a new session works.
            {
                PtpIpClient again;
                QVERIFY(again.handshake(server.port()));
                QCOMPARE(again.transact(0x1001, {}).code, quint16(Rc::Ok));
            }
            // The sockets of c are closed, so this case must not reach the retry below, which uses
            // the same connection.
            return;
        default:
            QFAIL("unexpected fault");
        }
        if (f == SimFault::Stall || f == SimFault::ShortContainer || f == SimFault::ZeroLengthContainer)
            return; // that connection's transaction state is now undefined, as on a real camera
        // Fail once, then succeed.
        const PtpIpClient::Result again = c.transact(0x101B, {h, 0, 50000});
        // Only the busy, oversized and zero-length chunk cases get here: their response was
        // complete, so the next transaction starts on a packet boundary.
        QCOMPARE(again.code, quint16(Rc::Ok));
        QCOMPARE(again.data, cam.objectData(h).left(50000));
    }

    void oversizedPacketFromInitiatorEndsConnection()
    {
        SimCamera cam;
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient c;
        QVERIFY(c.handshake(server.port()));
        SimWriter w;
        // Only 12 bytes are sent although the length field claims almost 4 GiB, so the server has
        // to decide from the length alone, before the rest arrives.
        w.u32(0xFFFFFFF0u).u32(6).u32(1);
        c.cmd.write(w.data());
        QVERIFY(lqtest::waitFor([&c] { c.cmd.waitForReadyRead(20); return c.cmd.state() != QAbstractSocket::ConnectedState; },
                                lqtest::scaled(3000), "server drops a packet it will not buffer"));
        QVERIFY(cam.operationLog().isEmpty());
    }

    void dropConnectionsKeepsListening()
    {
        SimCamera cam;
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient c;
        QVERIFY(c.handshake(server.port()));
        QCOMPARE(server.openConnections(), 2);
        server.dropConnections();
        QVERIFY(lqtest::waitFor([&c] { c.cmd.waitForReadyRead(20); return c.cmd.state() != QAbstractSocket::ConnectedState; },
                                lqtest::scaled(3000), "command connection closed"));
        PtpIpClient d;
        QVERIFY(d.handshake(server.port()));
        // The counter adds up handshakes over the server's life and does not fall when connections
        // are dropped, hence 2 here.
        QCOMPARE(server.initialisedSessions(), 2);
    }

    // A computer whose connections have closed no longer holds the camera:
    // the next one is numbered as the first was (a Canon initiator names
    // connection 1 whatever the Ack said), and finds no session open and
    // nothing the last one switched on. The close is also seen when its
    // news has not yet come through the camera's queue (frozen meanwhile).
    void goneComputerFreesTheCamera_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("frozen");
        for (const char* vendor : {"generic", "nikon", "canon", "panasonic"}) {
            QTest::addRow("%s, closed", vendor) << QString::fromLatin1(vendor) << false;
            QTest::addRow("%s, closed while frozen", vendor) << QString::fromLatin1(vendor) << true;
        }
    }

    void goneComputerFreesTheCamera()
    {
        QFETCH(QString, vendor);
        QFETCH(bool, frozen);
        const SimPersonality personality = vendor == QLatin1String("nikon")   ? SimPersonality::nikon(0x0430)
                                           : vendor == QLatin1String("canon") ? SimPersonality::canon()
                                           : vendor == QLatin1String("panasonic") ? SimPersonality::panasonic()
                                                                                  : SimPersonality::generic();
        SimCamera cam(personality);
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        {
            PtpIpClient first;
            QVERIFY(first.handshake(server.port()));
            QCOMPARE(first.connectionNumber, 1u);
            QCOMPARE(first.transact(0x1002, {0x41}).code, quint16(Rc::Ok));
            // Live view is switched on in three ways: by operation for Nikon, by property for
            // Canon, and for the others by setting the flag under the camera's lock. The check
            // after it holds for all of them.
            if (vendor == QLatin1String("nikon"))
                QCOMPARE(first.transact(0x9201, {}).code, quint16(Rc::Ok));
            else if (vendor == QLatin1String("canon"))
                QVERIFY(cam.setPropertyValue(0xD1B0, 2u, false));
            else
                cam.runLocked([&cam] { cam.vendor().liveView = true; });
            QVERIFY(cam.reportsLiveView());
            QCOMPARE(cam.connectedHosts(), 1);
            // The freeze starts before the sockets are aborted, so the close happens while the
            // camera is not processing anything.
            if (frozen)
                server.freeze(lqtest::scaled(500));
            // abort() drops the connection at once and no CloseSession is sent, so the camera can
            // learn of the departure only from the lost connections.
            first.cmd.abort();
            first.evt.abort();
        }
        // Asked while frozen, answered once the camera goes on.
        PtpIpClient next;
        QVERIFY(next.handshake(server.port()));
        QCOMPARE(next.connectionNumber, 1u);
        QCOMPARE(cam.sessionsEndedByLoss(), 1);
        QVERIFY(!cam.isSessionOpen());
        QVERIFY(!cam.reportsLiveView());
        QCOMPARE(next.transact(0x1002, {1}).code, quint16(Rc::Ok));
        // The camera ended the session itself: nothing arrived to end it.
        QCOMPARE(cam.operationCount(0x1003), 0);
        QCOMPARE(cam.connectedHosts(), 1);
        // Two connections are those of the new client alone; a leftover from the first one would
        // raise the count.
        QCOMPARE(server.openConnections(), 2);
    }

    // While a computer holds the camera another is refused as busy, and the
    // holder goes on.
    void heldCameraRefusesAnotherComputer()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        SimPtpIpServer server(&cam);
        QVERIFY(server.start(0));
        PtpIpClient holder;
        QVERIFY(holder.handshake(server.port()));
        QCOMPARE(holder.transact(0x1002, {1}).code, quint16(Rc::Ok));

        PtpIpClient other;
        // Only the command connection is opened and the answer is read by hand, since handshake()
        // would return false without showing the reason given in the Init Fail packet.
        QVERIFY(other.connectTo(server.port(), other.cmd));
        other.cmd.write(PtpIpClient::initCommandRequest());
        const Packet refusal = PtpIpClient::read(other.cmd, other.cmdBuf);
        QVERIFY(refusal.valid);
        QCOMPARE(refusal.type, 5u);
        QCOMPARE(SimReader(refusal.body).u32(), quint32(SimPtpIpServer::Busy));
        QVERIFY(lqtest::waitFor([&other] { other.cmd.waitForReadyRead(20); return other.cmd.state() != QAbstractSocket::ConnectedState; },
                                lqtest::scaled(3000), "the refused connection closed"));

        // The refusal must not touch the holder: its transaction works without a new handshake,
        // its session is still open and none was counted as lost.
        QCOMPARE(holder.transact(0x1001, {}).code, quint16(Rc::Ok));
        QVERIFY(cam.isSessionOpen());
        QCOMPARE(cam.sessionsEndedByLoss(), 0);
        QCOMPARE(server.initialisedSessions(), 1);
    }

    void runnerServesUntilStopped()
    {
        QProcess runner;
        // Standard error is merged into standard output, so the port line and the closing message
        // are found whichever of the two the runner writes to.
        runner.setProcessChannelMode(QProcess::MergedChannels);
        runner.start(QStringLiteral(LQ_CAMSIM_PATH), {QStringLiteral("--personality"), QStringLiteral("nikon"),
                                                      QStringLiteral("--port"), QStringLiteral("0"),
                                                      QStringLiteral("--images"), QStringLiteral("2")});
        QVERIFY(runner.waitForStarted(lqtest::scaled(5000)));
        quint16 port = 0;
        QByteArray out;
        QVERIFY(lqtest::waitFor([&] {
            runner.waitForReadyRead(50);
            out += runner.readAll();
            // The search covers all output so far, because the announcement may arrive in several
            // pieces. The port stays 0, and the wait goes on, until it matches.
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromLatin1(out));
            port = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
            return port != 0;
        }, lqtest::scaled(10000), "runner announces its port"));
        {
            PtpIpClient c;
            QVERIFY(c.handshake(port));
            const PtpIpClient::Result info = c.transact(0x1001, {});
            QCOMPARE(info.code, quint16(Rc::Ok));
            // The model name is looked for as UTF-16LE. Each character is its own literal because
            // \0 followed by a digit would be read as one octal escape, and the length 10 is given
            // because the text contains zero bytes.
            QVERIFY(info.data.contains(QByteArray("D\0" "7\0" "1\0" "0\0" "0\0", 10)));
            QCOMPARE(c.transact(0x1002, {1}).code, quint16(Rc::Ok));
            // Asks for the handles of all JPEG objects (format 0x3801) on all storages. The
            // dataset starts with their count, which must match the 2 given to --images.
            const PtpIpClient::Result handles = c.transact(0x1007, {0xFFFFFFFF, 0x3801, 0});
            QCOMPARE(SimReader(handles.data).u32(), 2u);
        }
        ::kill(pid_t(runner.processId()), SIGTERM);
        QVERIFY(runner.waitForFinished(lqtest::scaled(10000)));
        // QProcess reports a process killed by a signal as a crash, so a normal exit with code 0
        // shows that the runner handled SIGTERM and shut down by itself.
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(runner.exitCode(), 0);
        out += runner.readAll();
        QVERIFY2(out.contains("stopped after"), out.constData());
    }
};

LQ_TEST_MAIN_CORE(TestSimPtpIp)
#include "tst_simptpip.moc"
