#include "picturefile/picturewire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class Writer
{
public:
    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u32(quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.append(char((v >> (8 * i)) & 0xff));
    }
    void u64(quint64 v)
    {
        for (int i = 0; i < 8; ++i)
            m_bytes.append(char((v >> (8 * i)) & 0xff));
    }
    void f64(double v)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void bytes(const char* data, int size)
    {
        u32(quint32(size));
        m_bytes.append(data, size);
    }
    // UTF-16 as it is: a path's undecodable bytes (lone surrogates) pass.
    void text(const QString& s) { bytes(reinterpret_cast<const char*>(s.utf16()), s.size() * 2); }
    QByteArray take() { return m_bytes; }

private:
    QByteArray m_bytes;
};

class Reader
{
public:
    Reader(const char* data, int size)
        : m_data(data)
        , m_left(size)
    {
    }
    bool u8(quint8* v)
    {
        if (m_left < 1)
            return false;
        *v = quint8(m_data[0]);
        advance(1);
        return true;
    }
    bool u32(quint32* v)
    {
        if (m_left < 4)
            return false;
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= quint32(quint8(m_data[i])) << (8 * i);
        advance(4);
        return true;
    }
    bool u64(quint64* v)
    {
        if (m_left < 8)
            return false;
        *v = 0;
        for (int i = 0; i < 8; ++i)
            *v |= quint64(quint8(m_data[i])) << (8 * i);
        advance(8);
        return true;
    }
    bool f64(double* v)
    {
        quint64 bits = 0;
        if (!u64(&bits))
            return false;
        std::memcpy(v, &bits, sizeof bits);
        return true;
    }
    bool bytes(QByteArray* out, bool inPlace = false)
    {
        quint32 size = 0;
        if (!u32(&size) || size > quint32(m_left))
            return false;
        *out = inPlace ? QByteArray::fromRawData(m_data, int(size)) : QByteArray(m_data, int(size));
        advance(int(size));
        return true;
    }
    bool text(QString* out)
    {
        QByteArray raw;
        if (!bytes(&raw) || raw.size() % 2 != 0)
            return false;
        *out = QString(raw.size() / 2, Qt::Uninitialized);
        std::memcpy(out->data(), raw.constData(), size_t(raw.size()));
        return true;
    }
    bool atEnd() const { return m_left == 0; }

private:
    void advance(int n)
    {
        m_data += n;
        m_left -= n;
    }
    const char* m_data;
    int m_left;
};

constexpr quint8 RequestTag = 0x51;
constexpr quint8 AnswerTag = 0x41;
constexpr quint8 HeldTag = 0x48;
constexpr quint8 AllSlots = (1 << picturewire::Slots) - 1;

// Whether the peer closed its end: a read of 0 bytes is that, or an empty
// packet, which no message is.
bool peerGone(int socket)
{
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP));
}

bool validKind(quint8 kind)
{
    return kind >= quint8(picturewire::Kind::Thumbnail) && kind <= quint8(picturewire::Kind::GpsTags);
}

// An answer's fields before its data (the data's length the last of them)
// and after it.
QByteArray answerHead(const picturewire::Answer& a, int dataSize)
{
    Writer w;
    w.u8(AnswerTag);
    w.u32(a.id);
    w.u8(quint8(a.outcome));
    w.text(a.error.left(2000));
    w.text(a.words.left(2000));
    w.u32(quint32(dataSize));
    return w.take();
}

QByteArray answerTail(const picturewire::Answer& a)
{
    Writer w;
    w.u64(quint64(a.sharedBytes));
    w.u32(quint32(a.width));
    w.u32(quint32(a.height));
    w.u32(quint32(a.channels));
    w.u8(quint8(a.reduction));
    w.u8(quint8(a.slot));
    return w.take();
}

// One packet made of `count` pieces, with the descriptor `passed` when it
// is not -1.
bool sendPieces(int socket, iovec* pieces, int count, int passed, bool wait)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    if (total > size_t(picturewire::MaxPacketBytes))
        return false;
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = size_t(count);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (n >= 0 && size_t(n) == total)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// One packet read into the `room` bytes at `buffer`, its length in `n`.
// Every descriptor that comes is taken, so none leaks, whatever else is
// wrong with the packet: the first lands in `passed`, the rest are closed.
// TimedOut when nothing came within the socket's receive timeout (at once,
// with MSG_DONTWAIT in `flags`). A signal's interruption is rare enough
// that the whole time starts again; a caller's deadline is a backstop, not
// a measure.
picturewire::Received takePacket(int socket, char* buffer, int room, int flags, int* passed, int* n)
{
    using picturewire::Received;
    iovec io{buffer, size_t(room)};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Received::TimedOut;
    // A peer that ended with a packet of ours unread leaves that said once,
    // as an error, before the reads that find its end.
    if (got < 0 && errno == ECONNRESET)
        return peerGone(socket) ? Received::Closed : Received::Failed;
    int fds = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); got >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (fds++ == 0)
                *passed = fd;
            else
                ::close(fd);
        }
    }
    const bool bad =
        got < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || fds > 1 || got > picturewire::MaxPacketBytes;
    if (got == 0 || bad) {
        if (*passed >= 0)
            ::close(*passed);
        *passed = -1;
        return got == 0 && peerGone(socket) ? Received::Closed : Received::Failed;
    }
    *n = int(got);
    return Received::Packet;
}

} // namespace

namespace picturewire {

QByteArray encode(const Request& r)
{
    Writer w;
    w.u8(RequestTag);
    w.u32(r.id);
    w.u8(quint8(r.kind));
    w.text(r.path);
    w.u8(quint8((r.raw ? 1 : 0) | (r.keepGrey ? 2 : 0) | (r.hasAltitude ? 4 : 0)));
    w.f64(r.latitude);
    w.f64(r.longitude);
    w.f64(r.altitude);
    w.u64(quint64(r.taggedAtMs));
    w.u8(r.held);
    return w.take();
}

bool decode(const QByteArray& packet, Request* r)
{
    return decode(packet.constData(), packet.size(), r);
}

bool decode(const char* data, int size, Request* r)
{
    if (size > MaxPacketBytes)
        return false;
    Reader in(data, size);
    quint8 tag = 0, kind = 0, flags = 0;
    quint64 at = 0;
    if (!in.u8(&tag) || tag != RequestTag || !in.u32(&r->id) || !in.u8(&kind) || !validKind(kind) || !in.text(&r->path)
        || !in.u8(&flags) || flags > 7 || !in.f64(&r->latitude) || !in.f64(&r->longitude) || !in.f64(&r->altitude)
        || !in.u64(&at) || !in.u8(&r->held) || r->held > AllSlots || !in.atEnd())
        return false;
    r->kind = Kind(kind);
    r->raw = flags & 1;
    r->keepGrey = flags & 2;
    r->hasAltitude = flags & 4;
    r->taggedAtMs = qint64(at);
    return true;
}

QByteArray encode(const Answer& a)
{
    return answerHead(a, a.data.size()) + a.data + answerTail(a);
}

QByteArray encode(const Held& h)
{
    Writer w;
    w.u8(HeldTag);
    w.u32(h.asOf);
    w.u8(h.held);
    return w.take();
}

bool decode(const QByteArray& packet, Held* h)
{
    return decode(packet.constData(), packet.size(), h);
}

bool decode(const char* data, int size, Held* h)
{
    Reader in(data, size);
    quint8 tag = 0;
    return in.u8(&tag) && tag == HeldTag && in.u32(&h->asOf) && in.u8(&h->held) && h->held <= AllSlots
           && in.atEnd();
}

bool decode(const QByteArray& packet, Answer* a)
{
    return decode(packet.constData(), packet.size(), a);
}

namespace {

// The answer at `data`; its data copied out, or with `inPlace` left where
// it is and only pointed at.
bool decodeAnswer(const char* data, int size, Answer* a, bool inPlace)
{
    if (size > MaxPacketBytes)
        return false;
    Reader in(data, size);
    quint8 tag = 0, outcome = 0, reduction = 0;
    quint64 shared = 0;
    quint32 width = 0, height = 0, channels = 0;
    quint8 slot = 0;
    if (!in.u8(&tag) || tag != AnswerTag || !in.u32(&a->id) || !in.u8(&outcome) || outcome > quint8(Outcome::Taken)
        || !in.text(&a->error) || !in.text(&a->words) || !in.bytes(&a->data, inPlace) || !in.u64(&shared)
        || !in.u32(&width) || !in.u32(&height) || !in.u32(&channels) || !in.u8(&reduction) || !in.u8(&slot)
        || slot > Slots || !in.atEnd())
        return false;
    // Sizes that fit the types they are used as; whether they fit the shared
    // memory is the receiver's check.
    if (shared > quint64(1) << 40 || width > 0x7fffffff || height > 0x7fffffff || channels > 4
        || (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8))
        return false;
    a->outcome = Outcome(outcome);
    a->sharedBytes = qint64(shared);
    a->width = int(width);
    a->height = int(height);
    a->channels = int(channels);
    a->reduction = int(reduction);
    a->slot = int(slot);
    return true;
}

} // namespace

bool decode(const char* data, int size, Answer* a)
{
    return decodeAnswer(data, size, a, false);
}

bool decodeInPlace(const char* data, int size, Answer* a)
{
    return decodeAnswer(data, size, a, true);
}

bool send(int socket, const QByteArray& packet, int passed, bool wait)
{
    iovec piece{const_cast<char*>(packet.constData()), size_t(packet.size())};
    return sendPieces(socket, &piece, 1, passed, wait);
}

bool sendAnswer(int socket, const Answer& answer, const char* data, int size, int passed)
{
    const QByteArray head = answerHead(answer, size);
    const QByteArray tail = answerTail(answer);
    iovec pieces[3] = {{const_cast<char*>(head.constData()), size_t(head.size())},
                       {const_cast<char*>(data), size_t(size)},
                       {const_cast<char*>(tail.constData()), size_t(tail.size())}};
    return sendPieces(socket, pieces, 3, passed, true);
}

Received receive(int socket, QByteArray* packet, int* passed, int timeoutMs)
{
    *passed = -1;
    pollfd p{socket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready > 0)
            break;
        if (ready == 0)
            return Received::TimedOut;
        if (errno != EINTR)
            return Received::Failed;
        // A signal's interruption is rare enough that the whole time starts
        // again; the caller's deadline is a backstop, not a measure.
    }
    // The packet's own length first, so that its buffer is no larger than
    // it: a buffer of the longest packet allowed (64 KiB), allocated and
    // freed for every packet, is large enough that freeing it makes the
    // heap gather up all its small free blocks, and the next file's parse
    // then pays for that in every small allocation it makes. One longer
    // than allowed is taken into a buffer one byte past the bound, and so
    // found cut short below; 0 (the peer gone) leaves that to the read.
    ssize_t length = -1;
    do {
        length = ::recv(socket, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    } while (length < 0 && errno == EINTR);
    const int room = int(std::min<ssize_t>(std::max<ssize_t>(length, 0), MaxPacketBytes)) + 1;
    QByteArray buffer(room, Qt::Uninitialized);
    int n = 0;
    const Received got = takePacket(socket, buffer.data(), room, 0, passed, &n);
    if (got == Received::Packet) {
        buffer.truncate(n);
        *packet = buffer;
    }
    return got;
}

Received Inbox::receive(int socket, int* passed, int timeoutMs)
{
    *passed = -1;
    m_size = 0;
    // Kept from packet to packet: taken once, and at the size of the
    // longest packet allowed and one byte more, which a packet too long
    // fills and so is found cut short.
    if (m_buffer.size() != MaxPacketBytes + 1)
        m_buffer = QByteArray(MaxPacketBytes + 1, Qt::Uninitialized);
    // No wait at all is asked of this call alone; any other wait is the
    // socket's timeout (zero there being none), set only when it changes.
    if (timeoutMs != 0 && (socket != m_socket || timeoutMs != m_timeoutMs)) {
        const int ms = std::max(timeoutMs, 0);
        const timeval wait{ms / 1000, (ms % 1000) * 1000};
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
            return Received::Failed;
        m_socket = socket;
        m_timeoutMs = timeoutMs;
    }
    int n = 0;
    const Received got =
        takePacket(socket, m_buffer.data(), m_buffer.size(), timeoutMs == 0 ? MSG_DONTWAIT : 0, passed, &n);
    if (got == Received::Packet)
        m_size = n;
    return got;
}

void Inbox::clear()
{
    m_buffer = QByteArray();
    m_size = 0;
    m_socket = -1;
    m_timeoutMs = -1;
}

} // namespace picturewire
