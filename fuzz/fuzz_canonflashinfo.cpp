// A Canon flash record (property 0xD1CB) as a camera might send it, read into
// a flash object; then every setting block of every id is built from what was
// read: always the 72-byte block of the camera's layout.
#include "device/dslrbuffer.h"
#include "fuzzquiet.h"
#include "ptp/ptpcanonflashinfo.h"

#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lqFuzzQuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    PtpCanonFlashInfo flash;
    DslrBuffer record(bytes);
    flash.readRecord(record, bytes.size());
    const quint8 value = size > 0 ? data[0] : 0;
    for (quint16 id = 0; id <= 21; ++id) {
        std::unique_ptr<DslrBuffer> block(flash.settingBlock(id, value));
        if (!block || block->size() != PtpCanonFlashInfo::BlockSize)
            std::abort();
        QVariantList list;
        flash.settingValues(id, list);
        (void)flash.isSettingEnabled(id);
        if (flash.settingValue(id).toInt() > 255)
            std::abort();
    }
    return 0;
}
