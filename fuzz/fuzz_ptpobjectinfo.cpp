// An ObjectInfo data container as a camera might send it, and the local
// name made from its file name: never a path, never "." or "..".
#include "device/camerafilename.h"
#include "device/dslrbuffer.h"
#include "ptp/ptpobjectinfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DslrBuffer buffer(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    PtpObjectInfo info(1);
    const bool ok = info.parse(&buffer);
    if (buffer.position() > buffer.size() || (!ok && info.errorString().isEmpty()))
        std::abort();
    (void)info.captureDateTime();
    const QString name = CameraFileName::safeName(info.fileName());
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        std::abort();
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            std::abort();
    }
    // The path made from it stays in the folder.
    const QString path = CameraFileName::pathInFolder(QStringLiteral("/save"), info.fileName());
    if (!name.isEmpty() && path != QStringLiteral("/save/") + name)
        std::abort();
    return 0;
}
