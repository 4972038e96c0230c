// A Canon custom-function block (property 0xD1A0) as a camera might send it,
// read twice into the same object the way later reports are, then written
// back: nothing made may hold more values than the bytes carried, and the
// block written must have the size the object reports.
#include "device/dslrbuffer.h"
#include "fuzzquiet.h"
#include "ptp/ptpcanoncustgroup.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"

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
    PtpCanonCustomFunc functions;
    DslrBuffer first(bytes);
    functions.readBlock(first, bytes.size());
    int values = 0;
    for (PtpCanonCustGroup* group : functions.groups()) {
        for (PtpCanonCustomFunction* f : group->functions())
            values += f->valueCount();
    }
    if (values > int(size) / 4)
        std::abort();
    DslrBuffer second(bytes);
    functions.readBlock(second, bytes.size());
    const int blockSize = functions.blockSize();
    DslrBuffer out(QByteArray(20 + blockSize, '\0'));
    if (!functions.writeBlock(out))
        std::abort();
    if (*reinterpret_cast<const quint32*>(out.constData() + 20) != quint32(blockSize))
        std::abort();
    return 0;
}
