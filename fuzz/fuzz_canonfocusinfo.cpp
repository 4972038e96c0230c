// A Canon AF-frame record (property 0xD1D3) as a camera might send it, read
// through the property's Canon reader as the driver reads it.
#include "device/dslrbuffer.h"
#include "fuzzquiet.h"
#include "ptp/ptpcanonfocusinfo.h"
#include "ptp/ptpproperty.h"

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    PtpProperty property(nullptr, 0xD1D3);
    DslrBuffer record(bytes);
    property.readCanonValue(record, bytes.size(), true);
    auto* focus = property.currentValue().value<PtpCanonFocusInfo*>();
    if (!focus)
        std::abort();
    const QRect area = focus->afArea();
    // Four u16 at most.
    if (area.left() < 0 || area.left() > 0xFFFF || area.top() < 0 || area.top() > 0xFFFF)
        std::abort();
    if (size < 14 && area.left() != 0)
        std::abort();
    return 0;
}
