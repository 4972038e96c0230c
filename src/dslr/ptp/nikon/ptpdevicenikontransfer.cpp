// PtpDeviceNikon: the storage list and object listing while the camera is
// in application mode (0xD1F0), and the high-speed partial read (0x9400).

#include "ptp/nikon/ptpdevicenikon.h"

#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"
#include "ptp/ptpproperty.h"
#include "core/dslrsettings.h"

namespace {
constexpr quint16 kOpStorageList = 0x9209;
constexpr quint16 kOpHighSpeedRead = 0x9400;
}

void PtpDeviceNikon::prepareStorageIdsCommand(PtpCommand* command)
{
    if (!command)
        return;
    PtpProperty* mode = ptpProperty(0xD1F0);
    if (mode && mode->currentValue().toUInt() == 1 && isOperationSupported(kOpStorageList))
        command->reset(kOpStorageList);
}

bool PtpDeviceNikon::listObjectHandles(quint32 storageId, QList<quint32>& handles)
{
    PtpProperty* mode = ptpProperty(0xD1F0);
    if (!mode)
        return false;
    // In application mode the camera hides its card's objects; leave it for
    // the listing and put it back afterwards.
    const QVariant saved = mode->currentValue();
    writePropertyValue(0xD1F0, 0, false);
    getObjectHandles(storageId, handles);
    writePropertyValue(0xD1F0, saved, true);
    return true;
}

void PtpDeviceNikon::preparePartialDownload(PtpCommand* command, PtpObjectInfo* object, const QString& path,
                                            quint32 chunkSize, bool noFastTransfer)
{
    if (!command || !object || noFastTransfer || !isOperationSupported(kOpHighSpeedRead)
        || !DslrSettings::instance()->useNikonHighSpeed())
        return;
    PtpProperty* mode = ptpProperty(0xD1F0);
    if (mode && mode->currentValue().toUInt() != 1)
        return;
    // The ordinary processor goes first: it removes its unfinished file when
    // it is released, and the new one must not lose the file it writes.
    command->setPartialProcessor(nullptr);
    command->reset(kOpHighSpeedRead);
    command->addParam(object->handle()).addParam(chunkSize).addParam(0);
    command->setPartialProcessor(new PtpPartialProcessor(object, path, chunkSize, true));
}
