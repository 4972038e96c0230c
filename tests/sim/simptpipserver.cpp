#include "simptpipserver.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>

#include <sys/socket.h>
#include <sys/uio.h>

namespace lqsim {

namespace {

enum PacketType : quint32 {
    InitCommandRequest = 1, InitCommandAck = 2, InitEventRequest = 3, InitEventAck = 4, InitFail = 5,
    OperationRequest = 6, OperationResponse = 7, Event = 8, StartData = 9, Data = 10, Cancel = 11,
    EndData = 12, ProbeRequest = 13, ProbeResponse = 14,
};

const int kDataPiece = 256 * 1024; // payload per Data packet before the End Data packet

QByteArray packet(quint32 type, const QByteArray& body)
{
    SimWriter w;
    w.u32(quint32(8 + body.size())).u32(type).bytes(body);
    return w.data();
}

QString utf16z(const QByteArray& b, int pos, int* end)
{
    QString s;
    int i = pos;
    for (; i + 1 < b.size(); i += 2) {
        const quint16 c = quint16(quint8(b[i]) | (quint8(b[i + 1]) << 8));
        if (c == 0) {
            i += 2;
            break;
        }
        s.append(QChar(c));
    }
    *end = i;
    return s;
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

class SimPtpIpServer::Worker : public QObject
{
public:
    struct Conn
    {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        quint32 session = 0;  // connection number once the handshake named it
        bool isEvent = false;
        bool dataPending = false;
        SimRequest pending;
    };

    // A data phase still being written: its pieces go out as the socket's
    // buffer drains, so a large object is never queued whole in it.
    struct Outgoing
    {
        SimRequest rq;
        SimReply reply;
        qint64 requestNs = 0;
        int pos = 0;
    };
    static constexpr qint64 kHighWater = 4 * 1024 * 1024;

    Worker(SimPtpIpServer* owner, SimCamera* camera) : m_owner(owner), m_camera(camera) {}

    bool listen(const QHostAddress& address, quint16 port)
    {
        m_server = new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        if (!m_server->listen(address, port))
            return false;
        m_owner->m_port = m_server->serverPort();
        m_sink = m_camera->addEventSink([this](const SimEvent& e) {
            QMetaObject::invokeMethod(this, [this, e] { sendEvent(e); }, Qt::QueuedConnection);
        });
        return true;
    }

    void shutdown()
    {
        if (m_sink)
            m_camera->removeEventSink(m_sink);
        m_sink = 0;
        dropAll();
        if (m_server)
            m_server->close();
    }

    void dropAll()
    {
        const auto sockets = m_conns.keys();
        for (QTcpSocket* s : sockets)
            drop(s);
    }

    void accept()
    {
        while (QTcpSocket* s = m_server->nextPendingConnection()) {
            s->setParent(this);
            // A camera's stack sends small packets at once; without this the
            // simulator, not the initiator, would set the pace of many small
            // transactions.
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Conn c;
            c.socket = s;
            m_conns.insert(s, c);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] { drop(s); });
            QObject::connect(s, &QTcpSocket::bytesWritten, this, [this, s] {
                resumeData(s);
                stampAnswers(s);
            });
        }
    }

    void drop(QTcpSocket* s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end())
            return;
        const quint32 session = it->session;
        m_conns.erase(it);
        // The camera lets go of the computer with its first connection gone.
        if (session != 0 && m_held.remove(session))
            m_camera->hostGone();
        m_unstamped.remove(s);
        m_drips.remove(s);
        m_paced.remove(s);
        m_outgoing.remove(s);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        // The two connections of a session live and die together.
        if (session != 0) {
            const auto others = m_conns.keys();
            for (QTcpSocket* o : others) {
                if (m_conns.value(o).session == session)
                    drop(o);
            }
            m_sessions.remove(session);
            m_eventOf.remove(session);
        }
    }

    void readFrom(QTcpSocket* s)
    {
        if (!m_conns.contains(s))
            return;
        m_conns[s].buffer.append(s->readAll());
        // Bounded: every packet consumes at least its 8-byte header.
        while (m_conns.contains(s)) {
            QByteArray& buf = m_conns[s].buffer;
            if (buf.size() < 8)
                return;
            SimReader r(buf);
            const quint32 len = r.u32();
            const quint32 type = r.u32();
            if (len < 8 || len > kMaxPacket) {
                drop(s);
                return;
            }
            if (quint32(buf.size()) < len)
                return;
            const QByteArray pkt = buf.left(int(len));
            buf.remove(0, int(len));
            handlePacket(s, type, pkt);
        }
    }

    void write(QTcpSocket* s, const QByteArray& bytes)
    {
        if (!s || s->state() != QAbstractSocket::ConnectedState)
            return;
        if (m_owner->m_dataRate.load() <= 0 && !m_paced.contains(s)) {
            s->write(bytes);
            return;
        }
        // A slow link: behind what waits already, at the rate's pace.
        m_paced[s].append(bytes);
        if (!m_paceTimer) {
            m_paceTimer = new QTimer(this);
            QObject::connect(m_paceTimer, &QTimer::timeout, this, [this] { pace(); });
        }
        if (!m_paceTimer->isActive()) {
            m_paceClock.start();
            m_paceCredit = 0;
            m_paceTimer->start(10);
        }
    }

    // Hands the paced connections what the rate allows since the last turn;
    // a turn that came late makes up for it, up to one second's worth.
    void pace()
    {
        const qint64 rate = qMax(1, m_owner->m_dataRate.load());
        m_paceCredit = qMin(rate, m_paceCredit + rate * m_paceClock.restart() / 1000);
        const auto sockets = m_paced.keys();
        for (QTcpSocket* s : sockets) {
            QByteArray& waiting = m_paced[s];
            const int n = int(qMin<qint64>(m_paceCredit, waiting.size()));
            if (n > 0 && s->state() == QAbstractSocket::ConnectedState) {
                s->write(waiting.constData(), n);
                waiting.remove(0, n);
                m_paceCredit -= n;
                s->flush();
            }
            if (waiting.isEmpty()) {
                m_paced.remove(s);
                stampAnswers(s);
            }
        }
        if (m_paced.isEmpty())
            m_paceTimer->stop();
    }

    // One more byte of every dripping data phase.
    void drip()
    {
        for (auto it = m_drips.begin(); it != m_drips.end(); ++it) {
            SimWriter d;
            d.u32(it.value()).bytes(QByteArray(1, 'd'));
            write(it.key(), packet(Data, d.data()));
            if (it.key())
                it.key()->flush();
        }
        if (m_drips.isEmpty())
            m_dripTimer->stop();
    }

    void handlePacket(QTcpSocket* s, quint32 type, const QByteArray& pkt)
    {
        SimReader r(pkt, 8);
        switch (type) {
        case InitCommandRequest: {
            if (wireFault() == WireFault::SilentHandshake)
                return;
            if (pkt.size() < 8 + 16 + 2 + 4) {
                fail(s, Unspecified);
                return;
            }
            if (wireFault() == WireFault::InitFail) {
                fail(s, RejectedInitiator);
                return;
            }
            if (holdsAnotherComputer(s)) {
                fail(s, Busy);
                return;
            }
            const QByteArray guid = pkt.mid(8, 16);
            int end = 0;
            const QString name = utf16z(pkt, 24, &end);
            quint32 number = 1;
            while (m_sessions.contains(number))
                ++number;
            m_conns[s].session = number;
            m_sessions.insert(number, s);
            m_held.insert(number);
            m_camera->hostConnected();
            {
                QMutexLocker l(&m_infoLock);
                m_lastName = name;
                m_lastGuid = guid;
            }
            SimWriter body;
            body.u32(number).bytes(QByteArray::fromHex("4c756d656e53696d43616d6572610001"));
            for (QChar c : QStringLiteral("SimCam"))
                body.u16(c.unicode());
            body.u16(0).u32(0x00010000);
            write(s, packet(InitCommandAck, body.data()));
            return;
        }
        case InitEventRequest: {
            const quint32 number = r.u32();
            {
                QMutexLocker l(&m_infoLock);
                m_lastEventNumber = number;
            }
            if (wireFault() == WireFault::SilentEventHandshake)
                return;
            if (wireFault() == WireFault::RefuseEventConnection) {
                fail(s, RejectedInitiator);
                return;
            }
            if (!r.ok() || !m_sessions.contains(number) || m_eventOf.contains(number) || m_conns[s].session != 0) {
                fail(s, Unspecified);
                return;
            }
            m_conns[s].session = number;
            m_conns[s].isEvent = true;
            m_eventOf.insert(number, s);
            ++m_initialised;
            write(s, packet(InitEventAck, {}));
            return;
        }
        case ProbeRequest:
            ++m_owner->m_probes;
            write(s, packet(ProbeResponse, {}));
            return;
        case OperationRequest: {
            const Conn& c = m_conns[s];
            if (c.session == 0 || c.isEvent || pkt.size() < 18) {
                drop(s);
                return;
            }
            // A camera that takes a new request has given up the old one.
            m_drips.remove(s);
            SimRequest rq;
            const quint32 phase = r.u32();
            rq.code = r.u16();
            rq.tid = r.u32();
            while (r.remaining() >= 4 && rq.params.size() < 5)
                rq.params.append(r.u32());
            if (phase == 2) {
                m_conns[s].dataPending = true;
                m_conns[s].pending = rq;
                m_conns[s].pending.hasDataOut = true;
                return;
            }
            answer(s, rq);
            return;
        }
        case StartData:
            return; // the data arrives in Data and End Data packets
        case Data:
        case EndData: {
            Conn& c = m_conns[s];
            const quint32 tid = r.u32();
            if (!c.dataPending || !r.ok() || tid != c.pending.tid) {
                drop(s);
                return;
            }
            c.pending.dataOut.append(pkt.mid(12));
            if (quint32(c.pending.dataOut.size()) > kMaxPacket) {
                drop(s);
                return;
            }
            if (type == EndData) {
                c.dataPending = false;
                const SimRequest rq = c.pending;
                c.pending = SimRequest();
                answer(s, rq);
            }
            return;
        }
        case Cancel:
            m_conns[s].dataPending = false;
            return;
        default:
            return; // unknown packets are skipped, as the standard asks
        }
    }

    void fail(QTcpSocket* s, quint32 reason)
    {
        SimWriter w;
        w.u32(reason);
        write(s, packet(InitFail, w.data()));
        s->flush();
        drop(s);
    }

    // Whether a computer other than the one on `s` still holds the camera.
    // A connection whose far end has closed is let go first, even when the
    // news of its close is still on its way through this thread's queue:
    // the camera's network stack already knows.
    bool holdsAnotherComputer(QTcpSocket* s)
    {
        const auto sockets = m_conns.keys();
        for (QTcpSocket* o : sockets) {
            if (o != s && m_conns.contains(o) && m_conns.value(o).session != 0 && farEndClosed(o))
                drop(o);
        }
        return !m_sessions.isEmpty();
    }

    static bool farEndClosed(QTcpSocket* s)
    {
        if (s->state() != QAbstractSocket::ConnectedState)
            return true;
        const qintptr fd = s->socketDescriptor();
        if (fd < 0)
            return true;
        char byte;
        ssize_t r;
        do
            r = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        while (r < 0 && errno == EINTR);
        if (r > 0)
            return false;
        return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    WireFault wireFault() const { return WireFault(m_owner->m_wireFault.load()); }

    // Stamps the answers of this connection that are still waiting once its
    // outgoing buffer is empty: their last byte has gone to the system.
    void stampAnswers(QTcpSocket* s)
    {
        if (!s || s->bytesToWrite() > 0 || m_paced.contains(s))
            return;
        auto it = m_unstamped.find(s);
        if (it == m_unstamped.end())
            return;
        const qint64 now = nowNs();
        QMutexLocker l(&m_infoLock);
        for (int index : qAsConst(it.value())) {
            if (index < m_served.size())
                m_served[index].answeredNs = now;
        }
        m_unstamped.erase(it);
    }

    void noteServed(QTcpSocket* s, const SimRequest& rq, qint64 requestNs, qint64 dataBytes)
    {
        Served record;
        record.code = rq.code;
        record.tid = rq.tid;
        record.params = rq.params;
        record.requestNs = requestNs;
        record.dataBytes = dataBytes;
        int index;
        {
            QMutexLocker l(&m_infoLock);
            index = m_served.size();
            m_served.append(record);
        }
        m_unstamped[s].append(index);
        s->flush();
        stampAnswers(s);
    }

    void answer(QTcpSocket* s, const SimRequest& rq)
    {
        const qint64 requestNs = nowNs();
        const SimReply reply = m_camera->handle(rq);
        switch (reply.fault) {
        case SimFault::Stall:
            return;
        case SimFault::Unplug:
            dropAll();
            return;
        case SimFault::DisconnectInData: {
            if (reply.hasData) {
                SimWriter sd;
                sd.u32(rq.tid).u64(quint64(reply.data.size()));
                write(s, packet(StartData, sd.data()));
                SimWriter d;
                d.u32(rq.tid).bytes(reply.data.left(reply.data.size() / 2));
                write(s, packet(Data, d.data()));
                s->flush();
            }
            dropAll();
            return;
        }
        case SimFault::Drip: {
            SimWriter sd;
            sd.u32(rq.tid).u64(DripAnnounced);
            write(s, packet(StartData, sd.data()));
            s->flush();
            m_drips.insert(s, rq.tid);
            if (!m_dripTimer) {
                m_dripTimer = new QTimer(this);
                QObject::connect(m_dripTimer, &QTimer::timeout, this, [this] { drip(); });
            }
            if (!m_dripTimer->isActive())
                m_dripTimer->start(qMax(1, m_owner->m_dripIntervalMs.load()));
            return;
        }
        default:
            break;
        }
        const quint32 tid = wireTid(rq, reply);
        if (reply.hasData) {
            const quint64 announced = quint64(reply.data.size())
                + (reply.fault == SimFault::OversizedContainer ? 0x7FFF0000ull : 0);
            SimWriter sd;
            sd.u32(tid).u64(announced);
            write(s, packet(StartData, sd.data()));
            Outgoing out{rq, reply, requestNs, 0};
            if (!writeData(s, out)) {
                if (m_conns.contains(s))
                    m_outgoing.insert(s, out);
                return;
            }
        }
        finishAnswer(s, rq, reply, requestNs);
    }

    // Writes the data phase's next pieces straight from the reply's bytes
    // (the object's file mapped in memory: no copy of its own) while the
    // socket holds less than kHighWater unsent; true once the last piece
    // went, false when the rest waits for the socket to drain.
    bool writeData(QTcpSocket* s, Outgoing& out)
    {
        const quint32 tid = wireTid(out.rq, out.reply);
        // A slow link queues every piece behind its pace instead.
        const bool paced = m_owner->m_dataRate.load() > 0 || m_paced.contains(s);
        while (s->state() == QAbstractSocket::ConnectedState && (paced || s->bytesToWrite() < kHighWater)) {
            const int left = out.reply.data.size() - out.pos;
            const bool last = left <= kDataPiece;
            const int n = last ? left : kDataPiece;
            if (paced) {
                SimWriter d;
                d.u32(tid).bytes(out.reply.data.mid(out.pos, n));
                write(s, packet(last ? EndData : Data, d.data()));
                out.pos += n;
                if (last)
                    return true;
                continue;
            }
            SimWriter header;
            header.u32(quint32(12 + n)).u32(last ? EndData : Data).u32(tid);
            sendPiece(s, header.data(), out.reply.data.constData() + out.pos, n);
            out.pos += n;
            if (last)
                return true;
        }
        return false;
    }

    // One Data packet, straight from the object's bytes to the system when
    // nothing waits in the socket's own buffer: copying every piece into
    // that buffer first (fresh pages for each megabyte) took most of the
    // simulator's time per request, time a camera does not spend. What the
    // system does not take at once goes through the socket's buffer, behind
    // nothing, so the order stays.
    static void sendPiece(QTcpSocket* s, const QByteArray& header, const char* data, int n)
    {
        if (s->bytesToWrite() > 0)
            s->flush();
        const qintptr fd = s->socketDescriptor();
        qint64 sent = 0;
        if (s->bytesToWrite() == 0 && fd >= 0) {
            iovec parts[2] = {{const_cast<char*>(header.constData()), size_t(header.size())},
                              {const_cast<char*>(data), size_t(n)}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            ssize_t r;
            do
                r = ::sendmsg(int(fd), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            while (r < 0 && errno == EINTR);
            // A failed send leaves the error for the socket to find.
            sent = qMax<qint64>(0, r);
        }
        if (sent < header.size()) {
            s->write(header.constData() + sent, header.size() - sent);
            s->write(data, n);
        } else if (sent < header.size() + n) {
            s->write(data + (sent - header.size()), header.size() + n - sent);
        }
    }

    // The rest of a data phase once the socket has room again.
    void resumeData(QTcpSocket* s)
    {
        auto it = m_outgoing.find(s);
        if (it == m_outgoing.end() || s->bytesToWrite() >= kHighWater)
            return;
        Outgoing out = it.value();
        m_outgoing.erase(it);
        if (!writeData(s, out)) {
            if (m_conns.contains(s))
                m_outgoing.insert(s, out);
            return;
        }
        finishAnswer(s, out.rq, out.reply, out.requestNs);
    }

    // The transaction id the answer carries: a camera that lost count of
    // its transactions answers with another.
    static quint32 wireTid(const SimRequest& rq, const SimReply& reply)
    {
        return reply.fault == SimFault::WrongTransactionId ? rq.tid + 0x1000 : rq.tid;
    }

    void finishAnswer(QTcpSocket* s, const SimRequest& rq, const SimReply& reply, qint64 requestNs)
    {
        const quint32 tid = wireTid(rq, reply);
        if (!m_conns.contains(s))
            return;
        if (reply.fault == SimFault::ShortContainer) {
            // Shorter than any response packet can be.
            SimWriter w;
            w.u32(10).u32(OperationResponse).u16(reply.code);
            write(s, w.data());
            return;
        }
        if (reply.fault == SimFault::ZeroLengthContainer) {
            SimWriter w;
            w.u32(0).u32(OperationResponse).u16(reply.code).u32(tid);
            write(s, w.data());
            return;
        }
        SimWriter body;
        body.u16(reply.code).u32(tid);
        for (quint32 p : reply.params)
            body.u32(p);
        write(s, packet(OperationResponse, body.data()));
        if (m_conns.contains(s))
            noteServed(s, rq, requestNs, reply.hasData ? reply.data.size() : -1);
    }

    void sendEvent(const SimEvent& e)
    {
        SimWriter body;
        body.u16(e.code).u32(0xFFFFFFFF);
        for (int i = 0; i < e.params.size() && i < 3; ++i)
            body.u32(e.params.at(i));
        const QByteArray p = packet(Event, body.data());
        for (QTcpSocket* s : qAsConst(m_eventOf))
            write(s, p);
    }

    int openConnections() const { return m_conns.size(); }

    SimPtpIpServer* m_owner;
    SimCamera* m_camera;
    QTcpServer* m_server = nullptr;
    QMap<QTcpSocket*, Conn> m_conns;
    QMap<quint32, QTcpSocket*> m_sessions; // command connection per number
    QMap<quint32, QTcpSocket*> m_eventOf;  // event connection per number
    QSet<quint32> m_held;                  // numbers whose computer the camera counts as holding it
    int m_sink = 0;
    std::atomic<int> m_initialised{0};
    mutable QMutex m_infoLock;
    QVector<Served> m_served;                  // under m_infoLock
    QMap<QTcpSocket*, QVector<int>> m_unstamped; // answers whose last byte is still queued
    QMap<QTcpSocket*, quint32> m_drips;        // dripping data phases: their transaction id
    QTimer* m_dripTimer = nullptr;
    QMap<QTcpSocket*, QByteArray> m_paced;     // bytes a slow link has not carried yet
    QTimer* m_paceTimer = nullptr;
    QElapsedTimer m_paceClock;
    qint64 m_paceCredit = 0;
    QMap<QTcpSocket*, Outgoing> m_outgoing;
    QString m_lastName;
    QByteArray m_lastGuid;
    quint32 m_lastEventNumber = 0;

    // A session whose command connection went away takes its event connection along.
    friend class SimPtpIpServer;
};

SimPtpIpServer::SimPtpIpServer(SimCamera* camera)
    : m_camera(camera)
{
}

SimPtpIpServer::~SimPtpIpServer()
{
    stop();
}

bool SimPtpIpServer::start(quint16 port, const QHostAddress& address)
{
    if (m_thread)
        return false;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sim ptpip"));
    m_worker = new Worker(this, m_camera);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    QMetaObject::invokeMethod(m_worker, [&] { ok = m_worker->listen(address, port); }, Qt::BlockingQueuedConnection);
    if (!ok)
        stop();
    return ok;
}

void SimPtpIpServer::freeze(int maximumMs)
{
    if (m_worker)
        m_hold.hold(m_worker, maximumMs);
}

void SimPtpIpServer::thaw()
{
    m_hold.release();
}

bool SimPtpIpServer::isFrozen() const
{
    return m_hold.isHeld();
}

void SimPtpIpServer::stop()
{
    m_hold.release();
    if (!m_thread)
        return;
    Worker* w = m_worker;
    QMetaObject::invokeMethod(w, [w] {
        w->shutdown();
        delete w;
    }, Qt::BlockingQueuedConnection);
    m_worker = nullptr;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_port = 0;
}

bool SimPtpIpServer::isRunning() const
{
    return m_thread != nullptr;
}

void SimPtpIpServer::dropConnections()
{
    if (!m_worker)
        return;
    Worker* w = m_worker;
    QMetaObject::invokeMethod(w, [w] { w->dropAll(); }, Qt::BlockingQueuedConnection);
}

int SimPtpIpServer::initialisedSessions() const
{
    return m_worker ? m_worker->m_initialised.load() : 0;
}

int SimPtpIpServer::openConnections() const
{
    if (!m_worker)
        return 0;
    int n = 0;
    Worker* w = m_worker;
    QMetaObject::invokeMethod(w, [w, &n] { n = w->openConnections(); }, Qt::BlockingQueuedConnection);
    return n;
}

QString SimPtpIpServer::lastInitiatorName() const
{
    if (!m_worker)
        return {};
    QMutexLocker l(&m_worker->m_infoLock);
    return m_worker->m_lastName;
}

quint32 SimPtpIpServer::lastEventConnectionNumber() const
{
    if (!m_worker)
        return 0;
    QMutexLocker l(&m_worker->m_infoLock);
    return m_worker->m_lastEventNumber;
}

QByteArray SimPtpIpServer::lastInitiatorGuid() const
{
    if (!m_worker)
        return {};
    QMutexLocker l(&m_worker->m_infoLock);
    return m_worker->m_lastGuid;
}

} // namespace lqsim

namespace lqsim {

QVector<SimPtpIpServer::Served> SimPtpIpServer::servedLog() const
{
    if (!m_worker)
        return {};
    QMutexLocker l(&m_worker->m_infoLock);
    return m_worker->m_served;
}

void SimPtpIpServer::clearServedLog()
{
    if (!m_worker)
        return;
    Worker* w = m_worker;
    QMetaObject::invokeMethod(w, [w] {
        QMutexLocker l(&w->m_infoLock);
        w->m_served.clear();
        w->m_unstamped.clear();
    }, Qt::BlockingQueuedConnection);
}

QByteArray SimPtpIpServer::quickObjectData(int index)
{
    // One small picture for all; the bytes after its end marker make each
    // file different, so a byte-for-byte check still tells them apart.
    static const QByteArray picture = SimFixtures::jpeg(64, 48, 7);
    SimWriter tail;
    tail.u32(quint32(index)).u32(quint32(index) * 2654435761u);
    return picture + tail.data();
}

QVector<quint32> SimPtpIpServer::addQuickObjects(SimCamera* camera, int count, const QString& prefix)
{
    QVector<quint32> handles;
    handles.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1%2.JPG").arg(prefix).arg(i + 1, 4, 10, QLatin1Char('0'));
        handles.append(camera->addObject(name, quickObjectData(i), Fmt::Jpeg));
    }
    return handles;
}

} // namespace lqsim
