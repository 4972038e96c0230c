// A DevicePropDesc data container, a bare property value and the Canon
// property records, as a camera might send them.
#include "device/dslrbuffer.h"
#include "fuzzquiet.h"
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
    {
        PtpProperty property(nullptr, 0x5007);
        DslrBuffer buffer(bytes);
        const bool ok = property.readDescription(&buffer, true);
        if (buffer.position() > buffer.size() || (!ok && property.errorString().isEmpty()))
            std::abort();
        // Each allowed value took at least one byte.
        if (property.values().size() > int(size))
            std::abort();
        (void)property.currentValueIndex();
        DslrBuffer again(bytes);
        property.readCurrentValue(&again);
        delete property.encodeGenericValue(property.currentValue());
        delete property.encodeNikonFlashValue(property.currentValue());
    }
    if (size >= 2) {
        // The Canon records: the first two bytes choose the property code.
        const quint16 code = quint16(0xD100 | data[0]);
        PtpProperty canon(nullptr, code);
        DslrBuffer record(bytes.mid(2));
        canon.readCanonValue(record, int(data[1]), true);
        DslrBuffer list(bytes.mid(2));
        canon.readCanonValueList(list);
        if (canon.values().size() > int(size))
            std::abort();
        delete canon.encodeCanonValue(canon.currentValue(), data[1]);
        DslrBuffer packed(bytes);
        (void)PtpProperty::readCanonPacked(packed);
    }
    return 0;
}
