// The Canon camera's event list as a camera might send it: cut into records,
// each record read the way the driver reads it (object records, property
// values and allowed-value lists into a property, the on-screen shooting
// information).
#include "device/dslrbuffer.h"
#include "fuzzquiet.h"
#include "ptp/canon/canoneventparser.h"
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
    QString error;
    const QList<CanonEventRecord> records = CanonEventParser::split(bytes, &error);
    // Every record took at least its 8-byte header of the list.
    qint64 used = CanonEventParser::HeaderSize;
    for (const CanonEventRecord& r : records)
        used += CanonEventParser::RecordHeaderSize + r.payload.size();
    if (!records.isEmpty() && used > qint64(size))
        std::abort();
    for (const CanonEventRecord& record : records) {
        CanonObjectRecord object;
        CanonEventParser::readObject(record, &object);
        if (object.fileName.size() > record.payload.size())
            std::abort();
        CanonEventParser::readShootingInfo(record);
        quint16 code = 0;
        QByteArray value;
        if (!CanonEventParser::readProperty(record, &code, &value))
            continue;
        if (value.size() > record.payload.size())
            std::abort();
        PtpProperty property(nullptr, code);
        DslrBuffer valueBytes(value);
        property.readCanonValue(valueBytes, value.size(), true);
        DslrBuffer listBytes(value);
        property.readCanonValueList(listBytes);
        (void)property.values();
        (void)property.currentValue();
    }
    return 0;
}
