// A DeviceInfo data container as a camera might send it.
#include "device/dslrbuffer.h"
#include "ptp/ptpdeviceinfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DslrBuffer buffer(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    PtpDeviceInfo info;
    const bool ok = info.parse(&buffer);
    if (buffer.position() > buffer.size())
        std::abort();
    // Lists never hold more elements than the bytes could carry.
    const qsizetype elements = info.operations().size() + info.events().size() + info.properties().size()
        + info.captureFormats().size() + info.imageFormats().size();
    if (elements * 2 > qsizetype(size))
        std::abort();
    if (!ok && info.errorString().isEmpty())
        std::abort();
    (void)info.isOperationSupported(0x101B);
    return 0;
}
