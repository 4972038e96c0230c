// Bytes as they come in on a PTP/IP connection from the camera: the first
// input byte chooses the read size, the rest arrives in reads of that size.
// Every packet cut off the stream is filed into a command the way the
// transport files it (Start Data, Data, End Data, Operation Response), so
// the container rebuilding runs on whatever the reader lets through. The
// reader must never take more than is buffered, never let a data phase run
// past its announcement, and never grow the buffer past one packet that its
// type may carry.
#include "fuzzquiet.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpippacketreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (lqFuzzQuietMessages(), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const int chunk = 1 + data[0] % 61;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));

    PtpIpPacketReader reader;
    PtpCommand command(0x1009);
    // The transaction in progress: the id the fuzzer's packets must name.
    command.ptpIpPackets(1);
    bool started = false;
    QByteArray buffer;
    for (int offset = 0; offset < input.size(); offset += chunk) {
        buffer.append(input.mid(offset, chunk));
        for (;;) {
            const int before = buffer.size();
            PtpIpPacketReader::Packet packet;
            const PtpIpPacketReader::Status status = reader.take(buffer, &packet);
            if (status == PtpIpPacketReader::NeedMore) {
                // Waiting is only allowed for a packet the reader accepted
                // the length of: the buffer holds less than that packet.
                if (buffer.size() >= 8 && PtpIpPacketReader::u32At(buffer, 0) <= quint32(buffer.size())
                    && buffer.size() >= 12)
                    std::abort();
                break;
            }
            if (status == PtpIpPacketReader::Malformed) {
                if (buffer.size() != before)
                    std::abort();
                return 0;
            }
            if (packet.length < 8 || int(packet.length) != packet.bytes.size()
                || buffer.size() != before - int(packet.length))
                std::abort();
            if (packet.type != PtpIpPacketReader::Data && packet.type != PtpIpPacketReader::EndData
                && packet.length > PtpIpPacketReader::MaximumControlPacket)
                std::abort();
            if (reader.hasTransfer() && reader.transferReceived() > reader.transferTotal())
                std::abort();
            if (packet.transactionId != 1)
                continue;
            switch (packet.type) {
            case PtpIpPacketReader::StartData:
                command.startPtpIpData(packet.bytes);
                started = true;
                break;
            case PtpIpPacketReader::Data:
            case PtpIpPacketReader::EndData:
                if (started && reader.hasTransfer() && reader.transferId() == 1)
                    command.appendPtpIpData(packet.bytes, packet.length);
                break;
            case PtpIpPacketReader::OperationResponse:
                command.setPtpIpResponse(packet.bytes, packet.length);
                (void)command.responseCode();
                (void)command.responseParam(4);
                if (command.response()->size() != int(packet.length) - 2)
                    std::abort();
                break;
            default:
                break;
            }
            if (started && reader.transferId() == 1 && command.dataIn()
                && quint64(command.dataIn()->size()) > 12 + reader.transferTotal())
                std::abort();
        }
    }
    return 0;
}
