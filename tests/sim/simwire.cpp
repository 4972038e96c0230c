/*
 * Turns integers, strings and arrays into little-endian bytes and back again for the simulated
 * camera's datasets and containers. Writer calls append to one growing buffer and return the
 * writer, so a dataset is a single chain of calls with the wider integers composed from u8. The
 * reader moves a position through its bytes, and need() decides before a read whether enough of
 * them are left.
 */
#include "simwire.h"

#include <QtEndian>

namespace lqsim {

SimWriter& SimWriter::u8(quint8 v) { m_data.append(char(v)); return *this; }
SimWriter& SimWriter::u16(quint16 v) { return u8(v & 0xFF).u8(v >> 8); }
SimWriter& SimWriter::u32(quint32 v) { return u16(v & 0xFFFF).u16(v >> 16); }
SimWriter& SimWriter::u64(quint64 v) { return u32(quint32(v)).u32(quint32(v >> 32)); }
SimWriter& SimWriter::u16be(quint16 v) { return u8(v >> 8).u8(v & 0xFF); }
SimWriter& SimWriter::u32be(quint32 v) { return u16be(v >> 16).u16be(v & 0xFFFF); }

SimWriter& SimWriter::ptpString(const QString& s)
{
    if (s.isEmpty())
        return u8(0);
    // The count byte includes the NUL, so 254 units is the longest text that fits. "AB" becomes 03
    // 41 00 42 00 00 00, while an empty string is a lone 0 without a terminator.
    const QString cut = s.left(254);
    u8(quint8(cut.size() + 1));
    for (QChar c : cut)
        u16(c.unicode());
    return u16(0);
}

SimWriter& SimWriter::u16Array(const QVector<quint16>& v)
{
    u32(quint32(v.size()));
    for (quint16 x : v)
        u16(x);
    return *this;
}

SimWriter& SimWriter::u32Array(const QVector<quint32>& v)
{
    u32(quint32(v.size()));
    for (quint32 x : v)
        u32(x);
    return *this;
}

SimWriter& SimWriter::bytes(const QByteArray& b) { m_data.append(b); return *this; }
SimWriter& SimWriter::zeros(int n) { m_data.append(QByteArray(n, '\0')); return *this; }

bool SimReader::need(int n)
{
    // Jumping to the end makes later reads fail too, so a handler can read a whole request and
    // check ok() once.
    if (n < 0 || remaining() < n) {
        m_ok = false;
        m_pos = m_data.size();
        return false;
    }
    return true;
}

quint8 SimReader::u8()
{
    if (!need(1))
        return 0;
    return quint8(m_data.at(m_pos++));
}

quint16 SimReader::u16()
{
    if (!need(2))
        return 0;
    const quint16 v = qFromLittleEndian<quint16>(m_data.constData() + m_pos);
    m_pos += 2;
    return v;
}

quint32 SimReader::u32()
{
    if (!need(4))
        return 0;
    const quint32 v = qFromLittleEndian<quint32>(m_data.constData() + m_pos);
    m_pos += 4;
    return v;
}

quint64 SimReader::u64()
{
    const quint64 lo = u32();
    const quint64 hi = u32();
    return lo | (hi << 32);
}

QString SimReader::ptpString()
{
    const int n = u8();
    QString s;
    for (int i = 0; i < n && m_ok; ++i) {
        const quint16 c = u16();
        if (c == 0)
            break;
        s.append(QChar(c));
    }
    return s;
}

QByteArray SimReader::bytes(int n)
{
    if (!need(n))
        return {};
    const QByteArray b = m_data.mid(m_pos, n);
    m_pos += n;
    return b;
}

QByteArray usbContainer(quint16 type, quint16 code, quint32 tid, const QByteArray& payload)
{
    SimWriter w;
    // The length counts its own 12-byte header (4 + 2 + 2 + 4): two parameters give 20.
    w.u32(quint32(12 + payload.size())).u16(type).u16(code).u32(tid).bytes(payload);
    return w.data();
}

QByteArray paramBytes(const QVector<quint32>& params)
{
    SimWriter w;
    for (quint32 p : params)
        w.u32(p);
    return w.data();
}

QString hex4(quint16 code)
{
    // toUpper() also raises the x, so the prefix is put back afterwards.
    return QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

} // namespace lqsim
