/*
 * Integers become bytes first, a container puts a 12-byte header before its payload, and a frame
 * puts one length before whole containers. Each length counts its own four bytes.
 */
#pragma once
// Byte builders for relay frames in the tests.

#include <QByteArray>
#include <QtEndian>

namespace relaybytes {

inline QByteArray u16(quint16 v) { QByteArray b(2, '\0'); qToLittleEndian<quint16>(v, reinterpret_cast<uchar*>(b.data())); return b; }
inline QByteArray u32(quint32 v) { QByteArray b(4, '\0'); qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(b.data())); return b; }
inline QByteArray u32be(quint32 v) { QByteArray b(4, '\0'); qToBigEndian<quint32>(v, reinterpret_cast<uchar*>(b.data())); return b; }

// An empty payload gives length 12, a 4-byte one 16.
inline QByteArray container(quint16 type, quint16 code, quint32 tid, const QByteArray& payload = QByteArray())
{
    return u32(quint32(12 + payload.size())) + u16(type) + u16(code) + u32(tid) + payload;
}

inline QByteArray frame(const QByteArray& containers) { return u32(quint32(4 + containers.size())) + containers; }

// The closing zero counts too: a 20-letter name gives 8 + 20 + 1 = 29.
inline QByteArray greeting(const QByteArray& name, quint16 major = 1, quint16 minor = 1)
{
    return u32(quint32(8 + name.size() + 1)) + u16(major) + u16(minor) + name + QByteArray(1, '\0');
}

inline QByteArray response(quint16 code, quint32 tid) { return container(3, code, tid); }

} // namespace relaybytes
