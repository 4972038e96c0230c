// What one relay client may cost this instance, and what all of them may
// cost together: the servers alive at once (the rest are refused at accept,
// a few of them greeted first so that a client asking whether this instance
// is there hears that it is), the request bytes buffered, and the time a
// client may take over a request or a reply. Whoever can reach the sharing
// port is held to these.

#include "ptp/ptpdeviceserver.h"

#include "ptp/ptpcommand.h"
#include "ptp/ptprelayframe.h"
#include "core/threadworker.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace {
// What the socket itself may hold for us before the system's buffers (and
// the client's sending) have to wait.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

// Connections refused since the last one taken, so a flood is logged at its
// start and end rather than once per connection.
std::atomic<int> refusedInARow{0};

// Servers alive per client host (see addressKey).
struct AddressPlaces
{
    QMutex mutex;
    QHash<QString, int> held;
    // Connections only greeted (a client's sign of life), per host and in all.
    QHash<QString, int> probes;
    int probesTotal = 0;
};

AddressPlaces& addressPlaces()
{
    static AddressPlaces places;
    return places;
}

struct LimitStore
{
    QMutex mutex;
    PtpDeviceServer::Limits limits;
};

LimitStore& limitStore()
{
    static LimitStore store;
    return store;
}
}

std::atomic<int> PtpDeviceServer::s_liveServers{0};
std::atomic<qint64> PtpDeviceServer::s_bufferedTotal{0};
std::atomic<qint64> PtpDeviceServer::s_sharedReserved{0};

void PtpDeviceServer::setLimits(const Limits& limits)
{
    QMutexLocker lock(&limitStore().mutex);
    limitStore().limits = limits;
}

PtpDeviceServer::Limits PtpDeviceServer::limits()
{
    QMutexLocker lock(&limitStore().mutex);
    return limitStore().limits;
}

int PtpDeviceServer::clientCount()
{
    return s_liveServers.load();
}

int PtpDeviceServer::clientCount(const QHostAddress& address)
{
    QMutexLocker lock(&addressPlaces().mutex);
    return addressPlaces().held.value(addressKey(address), 0);
}

QString PtpDeviceServer::addressKey(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    // An IPv6 host is given a whole /64 and may send from any address in
    // it, one after the other: the prefix is what names the host. The scope
    // keeps link-local prefixes of two links apart.
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    QString key = QHostAddress(bytes).toString() + QStringLiteral("/64");
    if (!address.scopeId().isEmpty())
        key += QLatin1Char('%') + address.scopeId();
    return key;
}

bool PtpDeviceServer::takeAddressPlace(const QString& key, int maximum)
{
    QMutexLocker lock(&addressPlaces().mutex);
    int& held = addressPlaces().held[key];
    if (held >= maximum) {
        if (held == 0)
            addressPlaces().held.remove(key);
        return false;
    }
    ++held;
    return true;
}

bool PtpDeviceServer::takeProbePlace(const QString& key, int perAddress, int total)
{
    QMutexLocker lock(&addressPlaces().mutex);
    int& held = addressPlaces().probes[key];
    if (held >= perAddress || addressPlaces().probesTotal >= total) {
        if (held == 0)
            addressPlaces().probes.remove(key);
        return false;
    }
    ++held;
    ++addressPlaces().probesTotal;
    return true;
}

void PtpDeviceServer::giveProbePlace(const QString& key)
{
    QMutexLocker lock(&addressPlaces().mutex);
    auto it = addressPlaces().probes.find(key);
    if (it == addressPlaces().probes.end())
        return;
    --addressPlaces().probesTotal;
    if (--it.value() <= 0)
        addressPlaces().probes.erase(it);
}

int PtpDeviceServer::probeCount()
{
    QMutexLocker lock(&addressPlaces().mutex);
    return addressPlaces().probesTotal;
}

void PtpDeviceServer::giveAddressPlace(const QString& key)
{
    QMutexLocker lock(&addressPlaces().mutex);
    auto it = addressPlaces().held.find(key);
    if (it == addressPlaces().held.end())
        return;
    if (--it.value() <= 0)
        addressPlaces().held.erase(it);
}

qint64 PtpDeviceServer::bufferedBytes()
{
    return s_bufferedTotal.load();
}

bool PtpDeviceServer::greetOnly(QTcpSocket* socket, const QString& key, const Limits& limits)
{
    if (!takeProbePlace(key, limits.probePlacesPerAddress, limits.probePlaces))
        return false;
    // Greeted here, on the accepting thread, and let go: the connection is
    // served nothing, so it costs no worker, and a client that does not read
    // is cut off soon.
    QObject::connect(socket, &QObject::destroyed, [key] { giveProbePlace(key); });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(limits.probeHoldMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(PtpRelayFrame::greeting());
    socket->flush();
    socket->disconnectFromHost();
    return true;
}

bool PtpDeviceServer::acceptClient(QTcpSocket* socket)
{
    if (!socket)
        return false;
    // Servers are made only here, on the accepting thread, so the count
    // cannot be passed between the look and the new server.
    const Limits now = limits();
    const int maximum = now.maximumClients;
    const QString key = addressKey(socket->peerAddress());
    // A client whose links fill the places asks over a new connection
    // whether this instance is there while one of them waits on a busy
    // camera: a connection refused without a word would tell it that
    // the instance is gone. Such a connection gets the greeting, the sign
    // of life, in a place of its own, and nothing more.
    if (s_liveServers.load() >= maximum) {
        if (greetOnly(socket, key, now))
            return false;
        if (refusedInARow.fetch_add(1) == 0)
            qCWarning(lcPtp) << "relay server: serving" << maximum << "clients already; refusing new connections";
        socket->abort();
        socket->deleteLater();
        return false;
    }
    // One host that opens connection after connection fills its own few
    // places, never those of the others.
    if (!takeAddressPlace(key, now.maximumClientsPerAddress)) {
        if (greetOnly(socket, key, now))
            return false;
        if (refusedInARow.fetch_add(1) == 0)
            qCWarning(lcPtp).noquote() << "relay server: serving" << now.maximumClientsPerAddress << "clients from"
                                       << key << "already; refusing its new connections";
        socket->abort();
        socket->deleteLater();
        return false;
    }
    if (const int refused = refusedInARow.exchange(0))
        qCInfo(lcPtp) << "relay server: taking new connections again after refusing" << refused;
    // Bytes a client sends ahead stay in the system's buffers, where TCP
    // holds the client back, not in ours.
    socket->setReadBufferSize(kSocketReadBuffer);
    auto* server = new PtpDeviceServer;
    server->m_addressKey = key;
    auto* thread = new ThreadWorker(QStringLiteral("tcp client worker"), server);
    // The thread deletes itself once the server is gone; that must not
    // depend on the accepting thread, which may end first at shutdown.
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    server->setSocket(socket);
    return true;
}

void PtpDeviceServer::onSocketBytesWritten()
{
    m_writeClock.restart();
    if (m_reading || m_ending || !m_socket)
        return;
    // The reply is out: requests that waited for it are served now.
    if (m_socket->bytesToWrite() == 0)
        onSocketReadyRead();
    else
        updateWatchdog();
}

PtpRelayFrame::Status PtpDeviceServer::nextFrame(QByteArray* frame)
{
    for (;;) {
        const PtpRelayFrame::Status status = PtpRelayFrame::takeFrame(
            m_receiveBuffer, frame, PtpRelayFrame::MinimumFrameSize, false, m_limits.maximumRequestSize);
        if (status == PtpRelayFrame::Malformed) {
            endConnection(QStringLiteral("frame length %1 cannot be a request")
                              .arg(PtpRelayFrame::u32At(m_receiveBuffer, 0)));
            return status;
        }
        if (status == PtpRelayFrame::Complete) {
            releaseReservation();
            // The buffer held this one frame only; let its memory go too.
            if (m_receiveBuffer.isEmpty())
                m_receiveBuffer.clear();
            noteBuffered();
            return status;
        }
        qint64 wanted = 4 - m_receiveBuffer.size();
        if (m_receiveBuffer.size() >= 4) {
            const quint32 length = PtpRelayFrame::u32At(m_receiveBuffer, 0);
            if (!reserveFor(length)) {
                endConnection(QStringLiteral("a request of %1 bytes while the clients together hold too much")
                                  .arg(length));
                return PtpRelayFrame::Malformed;
            }
            wanted = qint64(length) - m_receiveBuffer.size();
            if (m_receiveBuffer.capacity() < int(length))
                m_receiveBuffer.reserve(int(length));
        }
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0) {
            noteBuffered();
            return PtpRelayFrame::NeedMore;
        }
        if (m_receiveBuffer.isEmpty())
            m_frameClock.restart();
        m_receiveBuffer.append(m_socket->read(qMin(available, wanted)));
    }
}

bool PtpDeviceServer::reserveFor(quint32 length)
{
    if (length <= OrdinaryRequestSize || m_reserved == length)
        return true;
    releaseReservation();
    const qint64 total = s_sharedReserved.fetch_add(length) + length;
    if (total > m_limits.sharedBufferBytes) {
        s_sharedReserved.fetch_sub(length);
        return false;
    }
    m_reserved = length;
    return true;
}

void PtpDeviceServer::releaseReservation()
{
    if (m_reserved == 0)
        return;
    s_sharedReserved.fetch_sub(m_reserved);
    m_reserved = 0;
}

void PtpDeviceServer::noteBuffered()
{
    const qint64 now = m_receiveBuffer.size();
    s_bufferedTotal.fetch_add(now - m_counted);
    m_counted = now;
}

void PtpDeviceServer::updateWatchdog()
{
    if (m_ending || !m_socket || !m_watchdog)
        return;
    qint64 remaining = 0;
    QString reason;
    if (m_socket->bytesToWrite() > 0) {
        remaining = m_limits.frameTimeoutMs - m_writeClock.elapsed();
        reason = QStringLiteral("the client takes no reply");
    } else if (!m_requested) {
        // A place held without a whole request: let it go soon, for whoever
        // else wants to be served. A first request is a list or an open, a
        // few bytes.
        remaining = qMin(m_limits.firstRequestTimeoutMs, m_limits.idleTimeoutMs) - m_idleClock.elapsed();
        reason = QStringLiteral("no first request in time");
    } else if (!m_receiveBuffer.isEmpty()) {
        remaining = m_limits.frameTimeoutMs - m_frameClock.elapsed();
        reason = QStringLiteral("a request was not sent whole in time");
    } else if (!isServing()) {
        remaining = m_limits.idleTimeoutMs - m_idleClock.elapsed();
        reason = QStringLiteral("no request in time");
    } else {
        // A client holding a camera may pause as long as it likes; there
        // are no more such clients than cameras.
        m_watchdog->stop();
        return;
    }
    if (remaining <= 0) {
        endConnection(reason);
        return;
    }
    m_watchdog->start(int(qMin<qint64>(remaining, std::numeric_limits<int>::max())));
}
