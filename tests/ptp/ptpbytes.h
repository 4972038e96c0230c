/*
 * Turns integers, strings, 16-bit lists and whole USB containers into little-endian bytes, with
 * the larger builders put together from the fixed-width ones.
 */
#pragma once
// Little builders for PTP byte strings in the tests.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

namespace ptpbytes {

inline QByteArray u8(quint8 v) { return QByteArray(1, char(v)); }
inline QByteArray u16(quint16 v) { QByteArray b(2, '\0'); qToLittleEndian<quint16>(v, reinterpret_cast<uchar*>(b.data())); return b; }
inline QByteArray u32(quint32 v) { QByteArray b(4, '\0'); qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(b.data())); return b; }
inline QByteArray u64(quint64 v) { QByteArray b(8, '\0'); qToLittleEndian<quint64>(v, reinterpret_cast<uchar*>(b.data())); return b; }

// PTP string: count byte with the NUL, UTF-16LE units, NUL unit; "" is one 0 byte.
inline QByteArray str(const QString& s)
{
    if (s.isEmpty())
        return u8(0);
    // The count byte includes the NUL and tops out at 255, so s may hold at most 254 UTF-16 units.
    // "Hi" becomes 03 48 00 69 00 00 00.
    QByteArray b = u8(quint8(s.size() + 1));
    for (QChar c : s)
        b += u16(c.unicode());
    return b + u16(0);
}

inline QByteArray u16array(const QList<quint16>& values)
{
    QByteArray b = u32(quint32(values.size()));
    for (quint16 v : values)
        b += u16(v);
    return b;
}

inline QByteArray container(quint16 type, quint16 code, quint32 tid, const QByteArray& payload)
{
    // The length field counts the header too (4 + 2 + 2 + 4 = 12 bytes), so a response without
    // payload says 12.
    return u32(quint32(12 + payload.size())) + u16(type) + u16(code) + u32(tid) + payload;
}

inline QByteArray data(const QByteArray& payload, quint16 code = 0x1001) { return container(2, code, 1, payload); }
inline QByteArray response(quint16 code, quint32 tid = 1) { return container(3, code, tid, QByteArray()); }

} // namespace ptpbytes
