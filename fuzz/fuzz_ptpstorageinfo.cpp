// A StorageInfo data container as a camera might send it.
#include "device/dslrbuffer.h"
#include "ptp/ptpstorageinfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DslrBuffer buffer(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    PtpStorageInfo info(0x00010001);
    const bool ok = info.parse(0x00010001, &buffer);
    // A refused parse must leave an error text, and no parse may move the position past the end.
    if (buffer.position() > buffer.size() || (!ok && info.errorString().isEmpty()))
        std::abort();
    // Together the two strings may not have more characters than the input has bytes.
    if (info.storageDescription().size() + info.volumeLabel().size() > int(size))
        std::abort();
    return 0;
}
