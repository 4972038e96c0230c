/*
 * Parses length-prefixed packets from a receive buffer and tracks how much of an announced data
 * phase has arrived. Both forms of take share one path: the header is judged, the whole packet
 * awaited, then cut out and, if it is data of the announced transfer, counted. A Start Data sets
 * the id and total against which later data is measured, so one reader must see the packets in
 * stream order.
 */
#include "ptp/ptpippacketreader.h"

#include <QtEndian>

namespace {
// The fixed fields behind length and type, per packet type: a packet shorter
// than these cannot be read at all.
quint32 minimumLength(quint32 type)
{
    // These minimums include the 8-byte header: Start Data needs 8, plus 4 for the id and 8 for
    // the total, so 20. As take checks them first, its later field reads stay inside the packet.
    switch (type) {
    case PtpIpPacketReader::InitCommandAck:
        return 8 + 4 + 16;
    case PtpIpPacketReader::InitEventRequest:
        return 12;
    case PtpIpPacketReader::OperationRequest:
        return 18;
    case PtpIpPacketReader::OperationResponse:
        return 14;
    case PtpIpPacketReader::StartData:
        return 20;
    case PtpIpPacketReader::Data:
    case PtpIpPacketReader::EndData:
    case PtpIpPacketReader::Cancel:
        return 12;
    default:
        return 8;
    }
}
}

quint32 PtpIpPacketReader::u32At(const QByteArray& bytes, int offset)
{
    // A 0 can mean a field out of range as well as a real zero, so the size has to be checked
    // first where the two differ.
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

quint16 PtpIpPacketReader::u16At(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset + 2 > bytes.size())
        return 0;
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

quint64 PtpIpPacketReader::u64At(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset + 8 > bytes.size())
        return 0;
    return qFromLittleEndian<quint64>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

void PtpIpPacketReader::reset()
{
    m_hasTransfer = false;
    m_transferId = 0;
    m_transferTotal = 0;
    m_transferReceived = 0;
    // A limit set for an operation is dropped too and must be set again after a reset.
    m_dataLimit = MaximumDataTotal;
    m_lastError.clear();
    m_overLimit = false;
}

PtpIpPacketReader::Status PtpIpPacketReader::fail(const char* reason)
{
    m_lastError = reason;
    return Malformed;
}

PtpIpPacketReader::Status PtpIpPacketReader::take(QByteArray& buffer, Packet* packet)
{
    int offset = 0;
    const Status status = take(buffer, &offset, packet);
    if (status == Complete) {
        // A data packet's bytes still point into the buffer about to change.
        if (packet && (packet->type == Data || packet->type == EndData))
            packet->bytes = QByteArray(packet->bytes.constData(), packet->bytes.size());
        buffer.remove(0, offset);
    }
    return status;
}

PtpIpPacketReader::Status PtpIpPacketReader::take(const QByteArray& buffer, int* offset, Packet* packet)
{
    const int at = offset ? *offset : 0;
    const int available = buffer.size() - at;
    if (at < 0 || available < HeaderSize)
        return NeedMore;
    const quint32 length = u32At(buffer, at);
    const quint32 type = u32At(buffer, at + 4);
    m_overLimit = false;
    if (length < quint32(HeaderSize))
        return fail("packet length below 8");
    if (length < minimumLength(type))
        return fail("packet shorter than the fixed fields of its type");

    const bool isData = type == Data || type == EndData;
    if (isData) {
        // The id decides which allowance applies; it is at offset 8.
        if (available < 12)
            return NeedMore;
        const quint32 id = u32At(buffer, at + 8);
        // Cannot wrap, since data types shorter than 12 bytes were turned away above.
        const quint64 payload = quint64(length) - 12;
        if (m_hasTransfer && id == m_transferId) {
            // With 100 bytes announced and 60 received, a packet of length 52 carries 40 and
            // passes, while length 53 fails. Received never exceeds the total, so the subtraction
            // cannot wrap.
            if (payload > m_transferTotal - m_transferReceived)
                return fail("data past the announced total");
            // An announcement up to 4 GiB is taken at its word only as far
            // as one buffer can follow it.
            if (m_transferReceived + payload > MaximumDataTotal)
                return fail("data phase larger than a container buffer");
        } else if (length > MaximumControlPacket) {
            return fail("large data packet without its Start Data");
        }
    } else if (length > MaximumControlPacket) {
        return fail("packet longer than its type may be");
    }

    // Nothing has been counted yet, so the same packet can be offered again once more bytes are
    // in.
    if (quint32(available) < length)
        return NeedMore;

    Packet out;
    out.length = length;
    out.type = type;
    switch (type) {
    case OperationResponse:
        out.transactionId = u32At(buffer, at + 10);
        break;
    case StartData:
    case Data:
    case EndData:
    case Cancel:
    case InitEventRequest:
        out.transactionId = u32At(buffer, at + 8);
        break;
    default:
        break;
    }
    if (type == StartData) {
        out.total = u64At(buffer, at + 12);
        // The container rebuilt from it carries its length in a u32.
        if (out.total > 0xFFFFFFFFull - 12)
            return fail("data phase announced above 4 GiB");
        if (out.total > m_dataLimit) {
            m_overLimit = true;
            return fail("data phase larger than the operation can carry");
        }
        // Replaces the earlier transfer, finished or not; late data under the old id must then fit
        // MaximumControlPacket.
        m_hasTransfer = true;
        m_transferId = out.transactionId;
        m_transferTotal = out.total;
        m_transferReceived = 0;
    } else if (isData && m_hasTransfer && out.transactionId == m_transferId) {
        m_transferReceived += quint64(length) - 12;
    }
    // The cast to int holds: a data packet is at most MaximumDataTotal + 12 bytes long, which is
    // 52 below the largest int.
    if (isData)
        out.bytes = QByteArray::fromRawData(buffer.constData() + at, int(length));
    else
        out.bytes = buffer.mid(at, int(length));
    if (offset)
        *offset = at + int(length);
    if (packet)
        *packet = std::move(out);
    return Complete;
}
