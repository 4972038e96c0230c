// The Nikon camera's event blocks (both poll forms and one interrupt
// container) and its flash and flash-group lists, as a camera might send
// them. The first byte chooses what the rest is read as.
#include "device/dslrbuffer.h"
#include "fuzzquiet.h"
#include "ptp/nikon/nikoneventparser.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/nikon/nikonflashtable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lqFuzzQuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size) - 1);
    switch (data[0] % 4) {
    case 0:
    case 1: {
        DslrBuffer buffer(bytes);
        QString error;
        const QList<NikonEvent> events =
            NikonEventParser::parsePoll(data[0] % 4 == 0 ? 0x941C : 0x90C7, &buffer, &error);
        // Every event took at least four bytes of the block.
        if (events.size() > int(size) / 4 || buffer.position() > buffer.size())
            std::abort();
        qint64 params = 0;
        for (const NikonEvent& e : events)
            params += e.params.size();
        if (params > qint64(size) / 4)
            std::abort();
        break;
    }
    case 2: {
        NikonEvent event;
        if (NikonEventParser::parseInterruptContainer(bytes, &event) && event.params.size() > 1)
            std::abort();
        break;
    }
    default: {
        NikonFlashTable table(nullptr);
        DslrBuffer flashes(bytes);
        table.readFlashList(&flashes);
        DslrBuffer groups(bytes);
        table.readGroupList(&groups);
        // Every entry took at least eight bytes.
        if (table.flashCount() > int(size) / 8 || table.groupCount() > int(size) / 8)
            std::abort();
        for (int i = 0; i < table.flashCount(); ++i)
            (void)table.flashAt(i)->name();
        break;
    }
    }
    return 0;
}
