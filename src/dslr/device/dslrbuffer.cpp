#include "dslrbuffer.h"

#include <QtEndian>
#include <cstring>

namespace {
// Below this much dead prefix compaction is not worth a memmove.
constexpr int kCompactMinimum = 64 * 1024;
}

DslrBuffer::DslrBuffer(int size, QObject* parent)
    : QObject(parent)
{
    if (size > 0)
        m_bytes.fill('\0', size);
}

DslrBuffer::DslrBuffer(const QByteArray& bytes, QObject* parent)
    : QObject(parent)
    , m_bytes(bytes)
{
}

DslrBuffer::~DslrBuffer() = default;

bool DslrBuffer::canRead(int width) const
{
    // Written as a subtraction so that a huge width cannot overflow.
    return width >= 0 && m_position <= size() && width <= size() - m_position;
}

const uchar* DslrBuffer::at(int index) const
{
    return reinterpret_cast<const uchar*>(m_bytes.constData()) + m_front + index;
}

quint8 DslrBuffer::readUInt8()
{
    if (!canRead(1))
        return 0;
    return *at(m_position++);
}

quint16 DslrBuffer::readUInt16()
{
    if (!canRead(2))
        return 0;
    const quint16 v = qFromLittleEndian<quint16>(at(m_position));
    m_position += 2;
    return v;
}

quint32 DslrBuffer::readUInt32()
{
    if (!canRead(4))
        return 0;
    const quint32 v = qFromLittleEndian<quint32>(at(m_position));
    m_position += 4;
    return v;
}

quint32 DslrBuffer::readUInt32BE()
{
    if (!canRead(4))
        return 0;
    const quint32 v = qFromBigEndian<quint32>(at(m_position));
    m_position += 4;
    return v;
}

quint64 DslrBuffer::readUInt64()
{
    if (!canRead(8))
        return 0;
    const quint64 v = qFromLittleEndian<quint64>(at(m_position));
    m_position += 8;
    return v;
}

// Text of at most `units` little-endian UTF-16 units at `p`, ending at the first NUL.
static QString utf16Text(const uchar* p, int units, bool keepAfterNul = false)
{
    QString text;
    text.reserve(units);
    for (int i = 0; i < units; ++i) {
        const ushort u = qFromLittleEndian<quint16>(p + 2 * i);
        if (u == 0 && !keepAfterNul)
            break;
        text.append(QChar(u));
    }
    if (keepAfterNul) {
        int end = text.size();
        while (end > 0 && text.at(end - 1).unicode() == 0)
            --end;
        text.truncate(end);
    }
    return text;
}

QString DslrBuffer::readPtpString(bool keepAfterNul)
{
    if (!canRead(1))
        return QString();
    const int units = readUInt8();
    if (units == 0)
        return QString();
    // A count that promises more than is left yields nothing; the count byte
    // stays consumed so that the caller's following reads see the same bytes
    // whichever way the text turned out.
    if (!canRead(2 * units))
        return QString();
    const QString text = utf16Text(at(m_position), units, keepAfterNul);
    m_position += 2 * units;
    return text;
}

QString DslrBuffer::readUtf16String(int n)
{
    if (n <= 0 || n > (size() / 2) || !canRead(2 * n))
        return QString();
    const QString text = utf16Text(at(m_position), n);
    m_position += 2 * n;
    return text;
}

QString DslrBuffer::readString(int maxLength)
{
    QString text;
    if (maxLength <= 1)
        return text;
    const int limit = maxLength - 1;
    while (text.size() < limit && m_position < size()) {
        const uchar c = *at(m_position++);
        if (c == 0)
            return text;
        text.append(QChar(c));
    }
    return text;
}

void DslrBuffer::writeString(const QString& text)
{
    if (m_position < 0 || m_position > size())
        return;
    const QByteArray utf8 = text.toUtf8();
    const int room = size() - m_position;
    int count = qMin(room, utf8.size());
    // Never cut a character in half: a truncated multi-byte sequence would
    // leave invalid UTF-8 on the wire. Back off to the start of the character.
    while (count > 0 && count < utf8.size() && (uchar(utf8.at(count)) & 0xC0) == 0x80)
        --count;
    if (count > 0) {
        std::memcpy(data() + m_position, utf8.constData(), size_t(count));
        m_position += count;
    }
    if (m_position < size()) {
        data()[m_position] = '\0';
        ++m_position;
    }
}

bool DslrBuffer::readUInt16Array(QList<quint16>& values)
{
    if (!canRead(4))
        return false;
    const quint32 count = readUInt32();
    // The count comes from the peer: never trust it for an allocation, only
    // read what the bytes can hold.
    const quint32 present = quint32(size() - m_position) / 2;
    const quint32 n = qMin(count, present);
    values.reserve(values.size() + int(n));
    for (quint32 i = 0; i < n; ++i)
        values.append(readUInt16());
    return n == count;
}

bool DslrBuffer::readUInt32Array(QList<quint32>& values)
{
    if (!canRead(4))
        return false;
    const quint32 count = readUInt32();
    const quint32 present = quint32(size() - m_position) / 4;
    const quint32 n = qMin(count, present);
    values.reserve(values.size() + int(n));
    for (quint32 i = 0; i < n; ++i)
        values.append(readUInt32());
    return n == count;
}

quint8 DslrBuffer::readByteAfter(int n)
{
    // The byte n places on must exist: position + n + 1 <= size.
    if (n < 0 || m_position >= size() || n >= size() - m_position)
        return 0;
    m_position += n;
    return *at(m_position++);
}

bool DslrBuffer::hasBytes(int offset, int count) const
{
    if (offset < 0 || count < 0)
        return false;
    return qint64(offset) + qint64(count) <= qint64(size());
}

bool DslrBuffer::skip(int n)
{
    // Strictly inside: skipping to exactly the end is refused.
    const qint64 target = qint64(m_position) + qint64(n);
    if (target < 0 || target >= qint64(size()))
        return false;
    m_position = int(target);
    return true;
}

void DslrBuffer::setPosition(int p)
{
    m_position = (p >= 0 && p <= size()) ? p : 0;
}

const char* DslrBuffer::constData() const
{
    return m_bytes.constData() + m_front;
}

char* DslrBuffer::data()
{
    return m_bytes.data() + m_front;
}

QByteArray DslrBuffer::byteArray() const
{
    if (m_front == 0)
        return m_bytes;
    return m_bytes.mid(m_front);
}

void DslrBuffer::append(const QByteArray& bytes)
{
    m_bytes.append(bytes);
}

void DslrBuffer::append(const char* bytes, int count)
{
    if (bytes && count > 0)
        m_bytes.append(bytes, count);
}

void DslrBuffer::removeFront(int n)
{
    if (n <= 0)
        return;
    if (n >= size()) {
        // Everything consumed: keep the allocation for the next chunks.
        m_bytes.resize(0);
        m_front = 0;
        return;
    }
    m_front += n;
    compact();
}

void DslrBuffer::compact()
{
    // Move the live bytes down only when the dead prefix is at least as large
    // as they are: each byte is then moved at most once per doubling, which
    // keeps a stream of append/removeFront linear in the bytes carried.
    if (m_front >= kCompactMinimum && m_front >= size()) {
        m_bytes.remove(0, m_front);
        m_front = 0;
    }
}

void DslrBuffer::setByteArray(const QByteArray& bytes)
{
    m_bytes = bytes;
    m_front = 0;
}

void DslrBuffer::zeroFill(int n)
{
    m_front = 0;
    if (n <= 0) {
        m_bytes.clear();
        return;
    }
    m_bytes.fill('\0', n);
}

void DslrBuffer::clear()
{
    m_bytes.clear();
    m_front = 0;
    m_position = 0;
}
