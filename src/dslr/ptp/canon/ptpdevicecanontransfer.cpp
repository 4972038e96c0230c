// PtpDeviceCanon: objects the camera pushes to the computer (taken into the
// save folder or declined, always closed), and the vendor's partial read.

#include "ptp/canon/ptpdevicecanon.h"

#include "automation/dslrlrtimelapse.h"
#include "device/dslrdevicesettings.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"
#include "core/dslrsettings.h"
#include "image/dslrimagemanager.h"

#include <QDateTime>

#include <memory>

namespace {
constexpr quint16 kOpPartialRead = 0x9107;
constexpr quint16 kOpPartialReadAlt = 0x912C;
constexpr quint16 kOpTransferDone = 0x9117;
constexpr quint16 kOpTransferDeclined = 0x9118;
constexpr quint16 kFormatJpeg = 0x3801;
}

quint32 PtpDeviceCanon::chunkSizeFor(quint32 objectSize)
{
    if (objectSize >= PushChunkSize)
        return PushChunkSize;
    // A chunk of 0 would ask for nothing for ever: the smallest objects are
    // read whole.
    return qMax<quint32>(1, objectSize / 2);
}

void PtpDeviceCanon::transferObject(PtpObjectInfo* object)
{
    std::unique_ptr<PtpObjectInfo> info(object);
    if (!info)
        return;
    const quint32 handle = info->handle();
    // The camera's own name, only its last part, under a name no existing
    // file has; prefix and counter when the camera gave none.
    auto wishedPath = [&info]() { return info->localFilePath(DslrSettings::instance()->savePath(), true); };

    // Once a download was tried the object is only closed, never declined.
    bool downloadTried = false;
    DslrLrTimelapse* ramping = lrTimelapse();
    if (!isRampingOn()) {
        DslrDeviceSettings* settings = deviceSettings();
        if (settings && settings->captureToSdram()) {
            // A picture that could not be saved still stands in the History,
            // saying so; the camera keeps it on its card.
            const QUuid id = deviceId();
            const QString cameraName = info->fileName();
            const auto standNotSaved = [id, cameraName](bool) {
                DslrImageManager::instance()->addNotSavedHistoryImage(id, cameraName, QDateTime::currentDateTime());
            };
            const QString path = wishedPath();
            if (path.isEmpty()) {
                reportPictureNotSaved(info->fileName(), QStringLiteral("no folder to save in"));
                standNotSaved(false);
            } else {
                // Nothing half-written stays behind as an image.
                const quint16 answer = downloadObject(info.get(), path, PushChunkSize, true, false, nullptr, nullptr,
                                                      [this](const QString& saved) { addHistoryImage(saved); },
                                                      standNotSaved);
                // A download the camera never answered (no file could be
                // made for it, the connection went) declines the object, so
                // the camera keeps it on its card.
                downloadTried = answer != 0;
            }
        }
    } else if (info->objectFormat() == kFormatJpeg && ramping && ramping->onImageCaptured()) {
        // A picture taken from the camera is not left on its card: it is the
        // user's frame and stays in the save folder, and the engine analyses
        // a copy. When no file can be made for it, the picture goes to the
        // card.
        const QString path = wishedPath();
        if (path.isEmpty()) {
            reportPictureNotSaved(info->fileName(), QStringLiteral("no folder to save in"));
        } else {
            const QString cameraName = info->fileName();
            const quint16 answer = downloadObject(
                info.get(), path, PushChunkSize, true, false, nullptr, nullptr,
                [this, cameraName](const QString& saved) { handRampingSampleCopy(saved, cameraName); });
            downloadTried = answer != 0;
        }
    }
    if (!downloadTried)
        sendOperation(kOpTransferDeclined, {handle});
    sendOperation(kOpTransferDone, {handle});
}

void PtpDeviceCanon::preparePartialDownload(PtpCommand* command, PtpObjectInfo* object, const QString& path,
                                            quint32, bool)
{
    if (!command || !object)
        return;
    quint16 operation = 0;
    if (isOperationSupported(kOpPartialRead))
        operation = kOpPartialRead;
    else if (isOperationSupported(kOpPartialReadAlt))
        operation = kOpPartialReadAlt;
    else
        return;
    const quint32 chunk = chunkSizeFor(object->compressedSize());
    // The ordinary processor goes first: it removes its unfinished file when
    // it is released, and the new one must not lose the file it writes.
    command->setPartialProcessor(nullptr);
    command->reset(operation);
    command->addParam(object->handle()).addParam(0).addParam(chunk);
    command->setPartialProcessor(new PtpPartialProcessor(object, path, chunk, false));
}

bool PtpDeviceCanon::listObjectHandles(quint32, QList<quint32>&)
{
    return false;
}
