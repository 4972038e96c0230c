/*
 * Takes UDP datagrams off a socket on a separate thread and leaves those worth parsing for the
 * owner's thread. open() makes the socket and an eventfd, then starts readLoop(), which waits on
 * both, passes what it reads through take() and gives the remainder to handOver(). Both threads
 * share the pending batch, under the mutex, and the atomic stop flag and search number; the counts
 * behind take() belong to the reader and need no lock. The owner calls setSearch() to have
 * datagrams kept, and takeDatagrams() after datagramsReady.
 */
#include "device/ssdpanswerreader.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace {
// Datagrams taken off the socket in one call.
constexpr int kBatch = 64;
// Calls in a row before what was taken is handed over, so that answers
// reach the search while a flood goes on.
constexpr int kCallsPerHandOver = 16;

// Reads errno, so open() takes the text before it closes a socket, a call that may overwrite the
// value.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
}

SsdpAnswerReader::SsdpAnswerReader(QObject* parent)
    : QObject(parent)
{
}

SsdpAnswerReader::~SsdpAnswerReader()
{
    // The stop flag is set before the wake, so the reader finds it set when poll returns.
    if (m_thread) {
        m_stop = true;
        const quint64 one = 1;
        if (::write(m_wakeFd, &one, sizeof one) != sizeof one)
            qCWarning(lcDevice) << "SSDP reader not woken:" << systemError();
        m_thread->wait();
        delete m_thread;
    }
    // Closed after the wait: until then the reader may still be polling these descriptors, and a
    // closed number can be reused for something else.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SsdpAnswerReader::open(const QHostAddress& group, int ttl)
{
    // An open socket is kept as it is, and the group and ttl of a second call are not applied.
    if (m_fd >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = systemError();
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, which lets the kernel choose one at bind; getsockname then writes the
    // chosen port into the same structure, from where m_port is set.
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
        m_error = systemError();
        ::close(fd);
        return false;
    }
    // Made while the socket is still a local: a failure here closes it and leaves the members
    // untouched, so open() can be tried again.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        m_error = systemError();
        ::close(fd);
        return false;
    }
    // Room for a burst of answers while the reader is not running: what
    // does not fit is dropped by the kernel.
    const int wanted = ReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    const unsigned char off = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
    // The option takes one byte, so the value is held within it: a ttl of 0 becomes 1, and 300
    // becomes 255.
    const unsigned char hops = static_cast<unsigned char>(qBound(1, ttl, 255));
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
    ip_mreqn membership {};
    membership.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    membership.imr_address.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        qCInfo(lcDevice) << "SSDP group not joined:" << systemError();
    // Both descriptors are stored before the thread starts, since readLoop() reads them without a
    // lock.
    m_fd = fd;
    m_wakeFd = wake;
    m_port = ntohs(any.sin_port);
    // The kernel counts its own overhead in it too, and reports twice what
    // it granted.
    if (receiveBufferBytes() < ReceiveBufferBytes)
        qCInfo(lcDevice) << "SSDP socket holds" << receiveBufferBytes() / 2048 << "KiB unread, not"
                         << ReceiveBufferBytes / 1024 << "(net.core.rmem_max caps it)";
    m_thread = QThread::create([this] { readLoop(); });
    m_thread->setObjectName(QStringLiteral("ssdp reader"));
    m_thread->start();
    return true;
}

int SsdpAnswerReader::receiveBufferBytes() const
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    // 0 stands for a socket that is not open as well as for a failed query.
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0)
        return 0;
    return bytes;
}

bool SsdpAnswerReader::sendMulticast(const QByteArray& message, const QNetworkInterface& interface,
                                     const QHostAddress& group, quint16 port)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("socket not open");
        return false;
    }
    // Only the index is filled in, which is enough to choose the interface. The choice stays with
    // the socket, so it is made again before each send.
    ip_mreqn out {};
    out.imr_ifindex = interface.index();
    if (::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0) {
        m_error = systemError();
        return false;
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(group.toIPv4Address());
    // The socket does not block, so a full send buffer comes back as an error instead of holding
    // up the owner's thread.
    const ssize_t sent = ::sendto(m_fd, message.constData(), size_t(message.size()), 0,
                                  reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent != message.size()) {
        m_error = sent < 0 ? systemError() : QStringLiteral("sent in part");
        return false;
    }
    return true;
}

void SsdpAnswerReader::setSearch(quint64 number)
{
    m_search = number;
}

QVector<SsdpAnswerReader::Datagram> SsdpAnswerReader::takeDatagrams()
{
    // The lock is held for a swap only, and the copying is done after it, so the reader is hardly
    // held up. The swap also leaves m_ready empty, which makes the next handOver() announce itself
    // again.
    Batch ready;
    {
        QMutexLocker lock(&m_mutex);
        std::swap(ready, m_ready);
    }
    QVector<Datagram> datagrams;
    datagrams.reserve(ready.taken.size());
    for (const Taken& t : qAsConst(ready.taken))
        datagrams.append(Datagram{t.search, QHostAddress(t.sender), ready.bytes.mid(t.offset, t.size)});
    return datagrams;
}

void SsdpAnswerReader::readLoop()
{
    // One buffer per datagram of a call; a longer datagram is cut (the rest
    // is of no interest).
    std::vector<char> buffers(size_t(kBatch) * MaximumDatagramBytes);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_in senders[kBatch];
    // Fields not set below, such as the control data, must be zero when the kernel reads them.
    std::memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i) {
        vectors[i].iov_base = buffers.data() + size_t(i) * MaximumDatagramBytes;
        vectors[i].iov_len = MaximumDatagramBytes;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    Batch batch;
    // Poll has no timeout, so without the second descriptor a quiet network would keep the thread
    // from noticing the stop flag.
    pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_stop) {
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
            qCWarning(lcDevice) << "SSDP socket not read:" << systemError();
            return;
        }
        int calls = 0;
        while (!m_stop) {
            // The kernel overwrites the name length with the size of the address it stored, so it
            // is set back before each call.
            for (int i = 0; i < kBatch; ++i)
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            // Nothing more waiting, or an error the call has now cleared:
            // back to waiting.
            const int n = ::recvmmsg(m_fd, messages, kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                break;
            // Loaded after the read: a datagram counts for the search running when it is read, not
            // when it arrived.
            const quint64 search = m_search.load();
            for (int i = 0; i < n; ++i) {
                if (messages[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || senders[i].sin_family != AF_INET)
                    continue;
                const quint32 sender = ntohl(senders[i].sin_addr.s_addr);
                const char* data = static_cast<const char*>(vectors[i].iov_base);
                const int size = int(qMin<unsigned>(messages[i].msg_len, MaximumDatagramBytes));
                if (!take(search, sender, data, size))
                    continue;
                batch.taken.append(Taken{search, sender, int(batch.bytes.size()), size});
                batch.bytes.append(data, size);
            }
            // At 64 datagrams a call this comes after at most 1024 of them, or 8 MiB at 8192 bytes
            // each.
            if (++calls % kCallsPerHandOver == 0)
                handOver(&batch);
        }
        handOver(&batch);
    }
}

bool SsdpAnswerReader::take(quint64 search, quint32 sender, const char* data, int size)
{
    if (search == 0) {
        if (m_idleLogged < IdleLinesLogged) {
            ++m_idleLogged;
            qCDebug(lcDevice) << "SSDP datagram from" << QHostAddress(sender).toString()
                              << "dropped: no search is running";
        }
        return false;
    }
    // The shares and the told-once flags start afresh with the first datagram read under a new
    // number, not in setSearch(), which may run on another thread.
    if (search != m_sharesSearch) {
        m_sharesSearch = search;
        m_shares.clear();
        m_idleLogged = 0;
        m_toldFull = false;
        m_toldPastShare = false;
        m_toldPastHosts = false;
    }
    auto it = m_shares.find(sender);
    if (it == m_shares.end()) {
        // A host already in the table is still served when it is full; only new ones are turned
        // away.
        if (m_shares.size() >= SsdpFetchQueue::HostLimit) {
            if (!m_toldPastHosts) {
                m_toldPastHosts = true;
                emit hostDropped(search, SsdpFetchQueue::TooManyHosts, QHostAddress(sender).toString());
            }
            return false;
        }
        it = m_shares.insert(sender, HostShare());
    }
    HostShare& share = it.value();
    const uint hash = qHashBits(data, size_t(size));
    // Repeats are looked for before the share is checked, so a host that merely repeats itself is
    // dropped without being reported as past its share.
    const uint* begin = share.hashes;
    const uint* end = begin + share.taken;
    if (std::find(begin, end, hash) != end)
        return false;
    if (share.taken >= SsdpFetchQueue::AnswersPerHost) {
        if (!m_toldPastShare) {
            m_toldPastShare = true;
            emit hostDropped(search, SsdpFetchQueue::HostHasEnough, QHostAddress(sender).toString());
        }
        return false;
    }
    // The check above keeps the index inside the array.
    share.hashes[share.taken++] = hash;
    return true;
}

void SsdpAnswerReader::handOver(Batch* batch)
{
    if (batch->taken.isEmpty())
        return;
    bool tell = false;
    bool dropped = false;
    {
        QMutexLocker lock(&m_mutex);
        // An empty m_ready means that no earlier announcement is still to be answered; otherwise
        // the owner has been told and will find these too.
        tell = m_ready.taken.isEmpty();
        if (tell) {
            std::swap(m_ready, *batch);
        } else {
            const int base = m_ready.bytes.size();
            for (Taken t : qAsConst(batch->taken)) {
                // Offsets count from the start of their own blob: with 300 bytes already waiting,
                // an offset of 120 becomes 420.
                t.offset += base;
                m_ready.taken.append(t);
            }
            m_ready.bytes.append(batch->bytes);
        }
        // What does not fit is dropped from the end: the newest.
        while (m_ready.bytes.size() > MaximumPendingBytes) {
            // The bytes lie in the order of the entries, so cutting at the last entry's offset
            // removes just its own. One batch is at most 8 MiB, half the limit, so this never
            // empties what was announced.
            m_ready.bytes.truncate(m_ready.taken.takeLast().offset);
            dropped = true;
        }
    }
    batch->taken.clear();
    batch->bytes.clear();
    if (dropped && !m_toldFull) {
        m_toldFull = true;
        qCInfo(lcDevice) << "SSDP datagrams dropped:" << MaximumPendingBytes / 1024
                         << "KiB of them wait to be looked at";
    }
    // Queued, so the signal is emitted on the owner's thread and the reader runs none of its
    // slots.
    if (tell)
        QMetaObject::invokeMethod(this, &SsdpAnswerReader::datagramsReady, Qt::QueuedConnection);
}
