// Bytes as they come in on a relay connection, either side: the first input
// byte chooses the read size, the rest arrives in reads of that size; every
// frame cut off the stream is taken apart as a request (the server) and as a
// reply (the client), whose data container is also read as a camera list,
// and the front of the stream is also tried as a greeting.
#include "fuzzquiet.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptprelayframe.h"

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

    QByteArray greetingBuffer = input;
    PtpRelayFrame::Greeting greeting;
    if (PtpRelayFrame::takeGreeting(greetingBuffer, &greeting) == PtpRelayFrame::Complete
        && greetingBuffer.size() >= input.size())
        std::abort();

    QByteArray buffer;
    for (int offset = 0; offset < input.size(); offset += chunk) {
        buffer.append(input.mid(offset, chunk));
        for (;;) {
            QByteArray frame;
            const int before = buffer.size();
            const PtpRelayFrame::Status status = PtpRelayFrame::takeFrame(buffer, &frame);
            if (status == PtpRelayFrame::NeedMore)
                break;
            if (status == PtpRelayFrame::Malformed) {
                // The connection would end here; nothing was taken.
                if (buffer.size() != before)
                    std::abort();
                return 0;
            }
            if (frame.size() < PtpRelayFrame::MinimumFrameSize || PtpRelayFrame::u32At(frame, 0) != quint32(frame.size())
                || buffer.size() != before - frame.size())
                std::abort();

            PtpRelayFrame::Request request;
            if (PtpRelayFrame::parseRequest(frame, &request)) {
                if (int(request.commandLength) != 12 + 4 * request.params.size()
                    || 4 + int(request.commandLength) + request.dataOut.size() != frame.size())
                    std::abort();
            }
            QByteArray dataPart;
            QByteArray responsePart;
            if (PtpRelayFrame::parseReply(frame, &dataPart, &responsePart)) {
                if (dataPart.size() + responsePart.size() > frame.size() - 4)
                    std::abort();
                const int count = PtpRelayFrame::u16At(dataPart, 12);
                int offset = 14;
                PtpRelayFrame::ListEntry entry;
                for (int i = 0; i < count; ++i) {
                    const int before = offset;
                    if (!PtpRelayFrame::takeListEntry(dataPart, &offset, &entry)) {
                        if (offset != before)
                            std::abort();
                        break;
                    }
                    if (offset < before + 6 || offset > dataPart.size()
                        || entry.manufacturer.size() > PtpRelayFrame::MaximumNameLength
                        || entry.model.size() > PtpRelayFrame::MaximumNameLength)
                        std::abort();
                }
            }
            PtpCommand command(0x1001);
            if (command.readRelayReply(frame)) {
                (void)command.responseCode();
                (void)command.responseParam(4);
                (void)command.hasData();
            }
        }
    }
    return 0;
}
