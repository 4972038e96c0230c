// Motion-control replies as they come off a serial line: the first input byte
// chooses the chunk size, the rest arrives in chunks of that size; every
// frame the link would cut is judged and decoded as a sender would.
#include "moco/mococommand.h"
#include "moco/mococommunicatorserial.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int chunk = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    QByteArray buffer;
    for (int offset = 0; offset < input.size(); offset += chunk) {
        buffer.append(input.mid(offset, chunk));
        QByteArray frame;
        int before = buffer.size();
        while (MocoCommunicatorSerial::takeFrame(buffer, &frame)) {
            // Every cut frame shortens the buffer: the loop ends.
            if (buffer.size() >= before)
                std::abort();
            before = buffer.size();
            MocoCommand command(3, 0, 101);
            command.setReply(frame, false);
            (void)command.hasReplyHeader();
            (void)command.isReplyValid();
            if (command.isComplete() != MocoCommand::replyComplete(frame))
                std::abort();
            (void)command.value().toString();
        }
        if (buffer.size() > input.size())
            std::abort();
    }
    return 0;
}
