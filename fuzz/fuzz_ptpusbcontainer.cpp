// Bytes as they come off a camera's bulk-in endpoint: the first input byte
// chooses the transfer size, the rest arrives in transfers of that size; every
// container the reader cuts is filed into a PTP command as the transport does.
#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpusbcontainerreader.h"

#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int transfer = 1 + data[0] % 97;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    PtpUsbContainerReader reader;
    PtpCommand command(0x1001);
    qint64 taken = 0;
    for (int offset = 0; offset < input.size(); offset += transfer) {
        reader.append(input.mid(offset, transfer));
        while (reader.state() == PtpUsbContainerReader::Complete) {
            const quint32 announced = reader.announcedLength();
            const QByteArray container = reader.takeContainer();
            // A container is exactly as long as it says, never empty.
            if (container.size() < PtpUsbContainerReader::kHeaderSize || quint32(container.size()) != announced)
                std::abort();
            taken += container.size();
            if (!command.takeUsbContainer(container))
                command.clearReplies();
            (void)command.responseCode();
            (void)command.responseParam(3);
            (void)command.hasData();
        }
        if (reader.state() == PtpUsbContainerReader::Invalid) {
            (void)reader.errorString();
            taken += reader.bufferedSize();
            reader.clear();
        }
        // Nothing is lost or made up: every byte is taken, buffered or refused.
        if (taken + reader.bufferedSize() != qint64(qMin(input.size(), offset + transfer)))
            std::abort();
    }
    return 0;
}
