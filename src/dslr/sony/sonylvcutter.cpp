#include "sonylvcutter.h"

const QByteArray SonyLvCutter::StartCode = QByteArray::fromRawData("\x24\x35\x68\x79", 4);

int SonyLvCutter::feed(const QByteArray& bytes, QByteArray* newest)
{
    m_buffer.append(bytes);
    int cut = 0;
    int from = 0; // bytes of m_buffer already consumed in this call
    for (;;) {
        const int start = m_buffer.indexOf(StartCode, from);
        if (start < 0) {
            // No packet begins here. Keep only what could still be the common
            // header and the first bytes of a start code split across reads.
            const int keep = CommonHeaderBytes + StartCode.size() - 1;
            from = qMax(from, m_buffer.size() - keep);
            break;
        }
        if (start - from < CommonHeaderBytes) {
            // No room for the common header: not a packet. Drop it and look
            // for the next start code.
            from = start + StartCode.size();
            continue;
        }
        if (m_buffer.size() < start + 8)
            break;
        const auto* header = reinterpret_cast<const uchar*>(m_buffer.constData()) + start;
        const int size = (int(header[4]) << 16) | (int(header[5]) << 8) | int(header[6]);
        const int padding = header[7];
        const qint64 end = qint64(start) + PayloadHeaderBytes + size + padding;
        // Bytes in front of the packet's common header are of no use.
        from = start - CommonHeaderBytes;
        if (m_buffer.size() < end)
            break;
        if (newest)
            *newest = m_buffer.mid(from, int(end) - from);
        ++cut;
        from = int(end);
    }
    if (from > 0)
        m_buffer.remove(0, from);
    return cut;
}

void SonyLvCutter::clear()
{
    m_buffer.clear();
}
