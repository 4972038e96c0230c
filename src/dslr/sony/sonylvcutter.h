#pragma once

#include <QByteArray>

// Cuts a Sony live-view stream into packets. Every packet is an 8-byte common
// header, a 128-byte payload header that begins with the start code "$5hy"
// and carries the JPEG size (24 bits, big-endian) and the padding size
// (8 bits), then the JPEG and the padding. Only the newest complete packet is
// of use to a viewer: everything older that arrives in the same read is
// passed over.
//
// A damaged stream must not make the reader hold on to bytes for ever: a
// start code with fewer than 8 bytes in front of it cannot open a packet and
// is dropped together with the bytes before it, bytes without any start code
// are dropped except for a tail that could still be the beginning of one,
// and nothing is kept beyond the packet being received. So the buffer never
// holds more than one packet of the largest size plus one read.
//
// Plain bytes in, plain bytes out: used by the transport on its thread and by
// the fuzz target, one instance per stream.
class SonyLvCutter
{
public:
    static constexpr int CommonHeaderBytes = 8;
    static constexpr int PayloadHeaderBytes = 128;
    static constexpr int HeaderBytes = CommonHeaderBytes + PayloadHeaderBytes;
    // The largest packet the header can describe.
    static constexpr int MaximumPacketBytes = HeaderBytes + 0xFFFFFF + 0xFF;
    static const QByteArray StartCode;

    // Appends `bytes` and cuts every complete packet now buffered. Returns how
    // many were cut; the newest of them is put in `newest` (left alone when
    // none was cut).
    int feed(const QByteArray& bytes, QByteArray* newest);
    void clear();
    int bufferedBytes() const { return m_buffer.size(); }
    const QByteArray& buffer() const { return m_buffer; }

private:
    QByteArray m_buffer;
};
