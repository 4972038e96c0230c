// PtpDeviceBase: storages, objects, downloads and thumbnails.

#include "ptp/ptpdevicebase.h"

#include "automation/dslrlrtimelapse.h"
#include "device/downloadfile.h"
#include "device/saveflusher.h"
#include "device/dslrbuffer.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/dslrthumb.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"
#include "ptp/ptpstorageinfo.h"
#include "core/dslrsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "image/dslrthumbloader.h"
#include "picturefile/exiforientation.h"
#include "picturefile/jpegcodec.h"
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <memory>

namespace {

// A thumbnail is written beside its name and renamed over it in one step: a
// view may be reading the name right now, and must never find it empty or
// half-written. The part is removed when the rename fails.
bool replaceThumbnail(const QString& part, const QString& path)
{
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(part);
    return false;
}

constexpr quint16 kOpGetStorageIds = 0x1004;
constexpr quint16 kOpGetStorageInfo = 0x1005;
constexpr quint16 kOpGetObjectHandles = 0x1007;
constexpr quint16 kOpGetObjectInfo = 0x1008;
constexpr quint16 kOpGetThumb = 0x100A;
constexpr quint16 kResponseTransactionCancelled = 0x201F;
constexpr quint16 kOpDeleteObject = 0x100B;
constexpr quint16 kOpGetPartialObject = 0x101B;
constexpr quint16 kOpGetObjectPropValue = 0x9803;
constexpr quint32 kObjectPropDc8a = 0xDC8A;
constexpr quint16 kFormatJpeg = 0x3801;
constexpr quint16 kFormatQuickTime = 0x300D;

// A thumbnail that is not a JPEG is a raw 160 x 120 image, 3 bytes a pixel.
constexpr int kRawThumbWidth = 160;
constexpr int kRawThumbHeight = 120;
constexpr int kRawThumbBytes = kRawThumbWidth * kRawThumbHeight * 3;

} // namespace

// ---------------------------------------------------------------------------
// Object formats

bool PtpDeviceBase::isAnnouncedFormat(quint16 format)
{
    return (format & 0x3800) == 0x3800 || format == 0x3000 || format == 0x300A || format == 0x300D
        || format == 0xB982 || (format & 0xB100) == 0xB100;
}

bool PtpDeviceBase::isGalleryFormat(quint16 format)
{
    switch (format) {
    case 0x3000:
    case 0x300A:
    case 0x300D:
    case 0x3800:
    case 0x3801:
    case 0xB101:
    case 0xB103:
    case 0xB104:
    case 0xB105:
        return true;
    default:
        return false;
    }
}

bool PtpDeviceBase::isThumbnailFormat(quint16 format)
{
    switch (format) {
    case 0x3000:
    case 0x300D:
    case 0x3801:
    case 0xB101:
    case 0xB103:
    case 0xB105:
        return true;
    default:
        return false;
    }
}

bool PtpDeviceBase::headMayTellOrientation(quint16 format, const QString& fileName)
{
    switch (format) {
    case 0x3801: // EXIF/JPEG
    case 0x3802: // TIFF/EP
    case 0x3808: // JFIF
    case 0x380D: // TIFF
        return true;
    case 0x300A: // AVI
    case 0x300B: // MPEG
    case kFormatQuickTime:
        return false;
    default:
        break;
    }
    if (fileName.isEmpty())
        return true;
    // Cameras list many files as of undefined format or under codes of
    // their own: the name tells. HEIF, CR3 and movies (ISO boxes), CRW,
    // ORF, RW2 and RAF (structures of their own) hold nothing the reader
    // reads in their first bytes, and are not asked for them.
    static const QStringList kTiffOrJpeg{
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("cr2"),
        QStringLiteral("arw"), QStringLiteral("srf"), QStringLiteral("sr2"), QStringLiteral("dng"),
        QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("erf"), QStringLiteral("3fr"),
        QStringLiteral("iiq"), QStringLiteral("mos"), QStringLiteral("mef"), QStringLiteral("kdc"),
        QStringLiteral("dcr")};
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && kTiffOrJpeg.contains(fileName.mid(dot + 1).toLower());
}

// ---------------------------------------------------------------------------
// Storages

void PtpDeviceBase::registerStorages()
{
    PtpCommand command(kOpGetStorageIds);
    prepareStorageIdsCommand(&command);
    if (!executeOk(&command)) {
        qCWarning(lcPtp) << "storage list failed, answer" << Qt::hex << command.responseCode();
        return;
    }
    QList<quint32> ids;
    DslrBuffer* data = command.dataIn();
    if (data && data->size() >= 12) {
        data->setPosition(12);
        if (!data->readUInt32Array(ids))
            qCWarning(lcPtp) << "storage list promises more ids than it holds; using" << ids.size();
    }
    for (quint32 id : qAsConst(ids))
        registerStorage(id);
}

void PtpDeviceBase::registerStorage(quint32 storageId)
{
    PtpStorageInfo* entry = storageInfo(storageId);
    quint16 physical = 0;
    QString label;
    {
        QMutexLocker locker(entry->mutex());
        if (!entry->isAvailable())
            return;
        physical = entry->physicalId();
        label = entry->volumeLabel();
    }
    DslrImageManager::instance()->registerStore(deviceId(), physical, label);
}

PtpStorageInfo* PtpDeviceBase::storageInfo(quint32 storageId)
{
    const quint16 physical = quint16(storageId >> 16);
    PtpStorageInfo* entry = nullptr;
    {
        QMutexLocker locker(&m_storageMutex);
        entry = m_storages.value(physical);
        if (!entry) {
            entry = new PtpStorageInfo(storageId);
            m_storages.insert(physical, entry);
        }
    }
    if ((storageId & 0xFFFF) != 0) {
        PtpCommand command(kOpGetStorageInfo);
        command.addParam(storageId);
        if (executeOk(&command)) {
            QMutexLocker locker(entry->mutex());
            if (!entry->parse(storageId, command.dataIn()))
                qCWarning(lcPtp) << "StorageInfo of" << Qt::hex << storageId << ":" << entry->errorString();
        }
    } else {
        // No medium in this slot: the entry stays, not available.
        QMutexLocker locker(entry->mutex());
        entry->clearLogicalId();
    }
    return entry;
}

PtpStorageInfo* PtpDeviceBase::storage(quint16 physicalId) const
{
    QMutexLocker locker(&m_storageMutex);
    return m_storages.value(physicalId);
}

QList<quint32> PtpDeviceBase::storageIds() const
{
    QList<PtpStorageInfo*> entries;
    {
        QMutexLocker locker(&m_storageMutex);
        entries = m_storages.values();
    }
    QList<quint32> ids;
    for (PtpStorageInfo* entry : qAsConst(entries)) {
        QMutexLocker locker(entry->mutex());
        ids.append(entry->storageId());
    }
    return ids;
}

void PtpDeviceBase::loadCardObjects()
{
    // A copy taken under the lock: the device thread may add entries while
    // this job walks them. The entries themselves live as long as the device.
    QList<PtpStorageInfo*> entries;
    {
        QMutexLocker locker(&m_storageMutex);
        entries = m_storages.values();
    }
    for (PtpStorageInfo* entry : qAsConst(entries)) {
        if (isClosing() || jobsStopped())
            return;
        quint32 id = 0;
        {
            QMutexLocker locker(entry->mutex());
            if (entry->objectsLoaded() || !entry->isAvailable())
                continue;
            id = entry->storageId();
        }
        listStorageObjects(id, nullptr);
        if (isClosing() || jobsStopped())
            return;
        QMutexLocker locker(entry->mutex());
        entry->setObjectsLoaded(true);
    }
}

// ---------------------------------------------------------------------------
// Objects

void PtpDeviceBase::listStorageObjects(quint32 storageId, DslrImageObject* progressObject)
{
    if ((storageId & 0xFFFF) == 0)
        return;
    QList<quint32> handles;
    if (!listObjectHandles(storageId, handles))
        getObjectHandles(storageId, handles);

    QPointer<DslrImageObject> target(progressObject);
    auto progress = [&target]() -> DslrImageProgress* { return target ? target->progress() : nullptr; };
    if (DslrImageProgress* p = progress())
        p->startProgress(QStringLiteral(".."), quint64(handles.size()));

    for (int i = 0; i < handles.size(); ++i) {
        // A camera that goes away mid-listing ends the listing, not each of
        // the remaining objects with its own failed command.
        if (isClosing() || jobsStopped() || !isTransportReady())
            break;
        std::unique_ptr<PtpObjectInfo> info(getObjectInfo(handles.at(i)));
        if (info) {
            if (DslrImageProgress* p = progress())
                p->startProgress(info->fileName(), 0);
            announceObject(info.get(), false);
        }
        if (DslrImageProgress* p = progress())
            p->setProgressCurrent(quint64(i + 1));
    }

    if (DslrImageProgress* p = progress()) {
        p->finishProgress();
        target->notifyItemsChanged();
    }
}

bool PtpDeviceBase::getObjectHandles(quint32 storageId, QList<quint32>& handles)
{
    PtpCommand command(kOpGetObjectHandles);
    command.addParam(storageId);
    if (!executeOk(&command))
        return false;
    DslrBuffer* data = command.dataIn();
    if (!data || data->size() < 12)
        return false;
    data->setPosition(12);
    if (!data->readUInt32Array(handles))
        qCWarning(lcPtp) << "object list promises more handles than it holds; using" << handles.size();
    return true;
}

PtpObjectInfo* PtpDeviceBase::getObjectInfo(quint32 handle)
{
    PtpCommand command(kOpGetObjectInfo);
    command.addParam(handle);
    command.setPriority();
    if (!executeOk(&command))
        return nullptr;
    auto* info = new PtpObjectInfo(handle);
    if (!info->parse(command.dataIn())) {
        qCWarning(lcPtp) << "ObjectInfo of" << handle << ":" << info->errorString();
        delete info;
        return nullptr;
    }
    return info;
}

bool PtpDeviceBase::announceObject(PtpObjectInfo* object, bool isNew)
{
    if (!object || !isAnnouncedFormat(object->objectFormat()))
        return false;
    DslrImageManager* manager = DslrImageManager::instance();
    const quint32 store = object->storageId() >> 16;
    if (isNew)
        manager->addNewObject(deviceId(), store, object->handle(), object->objectFormat(), object->fileName(),
                              object->captureDateTime(), object->isReadOnly());
    else
        manager->registerStoreObject(deviceId(), store, object->handle(), object->objectFormat(),
                                     object->fileName(), object->captureDateTime(), object->isReadOnly());
    return true;
}

bool PtpDeviceBase::announceNewObject(PtpObjectInfo* object)
{
    return announceObject(object, true);
}

void PtpDeviceBase::refreshObjectInfo(quint32 handle)
{
    std::unique_ptr<PtpObjectInfo> info(getObjectInfo(handle));
    if (info)
        DslrImageManager::instance()->updateStoreObject(deviceId(), info->storageId() >> 16, info->handle(),
                                                        info->objectFormat(), info->fileName(),
                                                        info->captureDateTime(), info->isReadOnly());
    sendOperation(kOpGetObjectPropValue, {handle, kObjectPropDc8a});
}

bool PtpDeviceBase::isRepeatedObject(quint16 format, const QString& fileName)
{
    QMutexLocker locker(&m_objectNameMutex);
    auto it = m_lastObjectNames.constFind(format);
    if (it != m_lastObjectNames.constEnd() && it.value() == fileName)
        return true;
    m_lastObjectNames.insert(format, fileName);
    return false;
}

void PtpDeviceBase::refreshObjListImpl(DslrImageObject* object)
{
    if (!object)
        return;
    PtpStorageInfo* entry = storage(quint16(object->storeId()));
    if (!entry)
        return;
    quint32 id = 0;
    {
        QMutexLocker locker(entry->mutex());
        if (!entry->isAvailable())
            return;
        id = entry->storageId();
    }
    listStorageObjects(id, object);
    QMutexLocker locker(entry->mutex());
    entry->setObjectsLoaded(true);
}

bool PtpDeviceBase::deleteImageImpl(DslrImageObject* object)
{
    if (!object || object->objectId() == 0)
        return false;
    const quint16 answer = sendOperation(kOpDeleteObject, {object->objectId()});
    if (answer != ResponseOk)
        qCWarning(lcPtp) << "camera kept object" << object->objectId() << "answer" << Qt::hex << answer;
    return answer == ResponseOk;
}

// ---------------------------------------------------------------------------
// Downloads

quint16 PtpDeviceBase::downloadObject(PtpObjectInfo* object, const QString& path, quint32 chunkSize,
                                      bool makeThumbnail, bool noFastTransfer, DslrImageProgress* progress,
                                      QString* savedPath, const SavedCall& onSaved, const NotSavedCall& onNotSaved)
{
    auto notSaved = [&onNotSaved](bool folderRefused) {
        if (onNotSaved)
            onNotSaved(folderRefused);
    };
    if (savedPath)
        savedPath->clear();
    if (!object || path.isEmpty()) {
        notSaved(false);
        return 0;
    }
    setBusyStatusBits(BUSY_DOWNLOAD);
    const QPointer<DslrImageProgress> shown = progress ? QPointer<DslrImageProgress>(progress) : imageProgress();
    if (shown)
        shown->startProgress(object->fileName(), object->compressedSize());

    PtpCommand command(kOpGetPartialObject);
    command.addParam(object->handle()).addParam(0).addParam(DownloadChunkSize);
    command.setPartialProcessor(new PtpPartialProcessor(object, path, chunkSize, false));
    preparePartialDownload(&command, object, path, chunkSize, noFastTransfer);
    PtpPartialProcessor* processor = command.partialProcessor();
    const bool onCard = isOnCard(object);
    if (processor && processor->hasFileError()) {
        // Nothing is asked of the camera for a picture that has no place.
        reportFileNotWritten(object->fileName(), path, processor->errorString(), processor->isFolderRefusal(),
                             onCard);
        clearBusyStatusBits(BUSY_DOWNLOAD);
        if (shown)
            shown->finishProgress();
        notSaved(processor->isFolderRefusal());
        return 0;
    }
    if (processor) {
        processor->setProgress(shown.data());
        processor->setNameLater(bool(onSaved));
    }
    command.setPriority();
    const bool carried = execute(&command);
    noteTransferAnswered(command.hasResponse());
    processor = command.partialProcessor();
    if (processor)
        disconnect(processor, nullptr, this, nullptr);
    const bool saved = carried && command.isResponseOk() && processor && processor->isFinished();
    if (saved && onSaved) {
        const QString cameraName = object->fileName();
        SaveFlusher::instance()->commit(
            processor->takeFile(), this,
            [this, makeThumbnail, cameraName, path, onSaved, onNotSaved, onCard](const QString& local,
                                                                                  const QString& error,
                                                                                  bool folderRefused) {
                if (local.isEmpty()) {
                    reportFileNotWritten(cameraName, path, QStringLiteral("%1: %2").arg(path, error), folderRefused,
                                         onCard);
                    if (onNotSaved)
                        onNotSaved(folderRefused);
                    return;
                }
                finishSavedPicture(local, makeThumbnail);
                onSaved(local);
            });
    } else if (saved) {
        const QString local = processor->filePath();
        if (savedPath)
            *savedPath = local;
        finishSavedPicture(local, makeThumbnail);
    } else if (processor && processor->hasFileError()) {
        reportFileNotWritten(object->fileName(), path, processor->errorString(), processor->isFolderRefusal(),
                             onCard);
        notSaved(processor->isFolderRefusal());
    } else {
        qCWarning(lcPtp) << "download of" << object->fileName() << "failed, answer" << Qt::hex
                         << command.responseCode();
        notSaved(false);
    }

    clearBusyStatusBits(BUSY_DOWNLOAD);
    if (shown)
        shown->finishProgress();
    return command.hasResponse() ? command.responseCode() : 0;
}

void PtpDeviceBase::finishSavedPicture(const QString& local, bool makeThumbnail)
{
    addGpsInfo(local);
    // From the file just written, under the name the picture got (which may
    // not be the camera's), on the thumbnail loader's thread: the camera is
    // not asked for what the computer has, and its next transfer does not
    // wait for a decode.
    if (makeThumbnail)
        DslrImageManager::instance()->makeSavedPictureThumbnail(local);
    notePictureSaved(local);
}

bool PtpDeviceBase::isOnCard(const PtpObjectInfo* object)
{
    // The lower half of a storage id names the card in the slot the upper
    // half names; 0 is an empty slot, and the buffer memory's pictures
    // name no storage at all.
    return object && (object->storageId() & 0xFFFFu) != 0;
}

void PtpDeviceBase::reportFileNotWritten(const QString& cameraName, const QString& path, const QString& reason,
                                         bool folderRefused, bool onCard)
{
    // A ramping sample goes to the engine's own folder: the picture itself
    // stays on the card, and what is lost is the sample's analysis.
    DslrLrTimelapse* ramping = lrTimelapse();
    if (ramping && !path.isEmpty()
        && QFileInfo(path).absolutePath() == QFileInfo(ramping->sampleFolder()).absoluteFilePath()) {
        ramping->sampleNotAnalysed(QStringLiteral("it could not be written to %1: %2")
                                       .arg(QDir::toNativeSeparators(ramping->sampleFolder()), reason));
        return;
    }
    reportPictureNotSaved(cameraName, reason, path.isEmpty() ? QString() : QFileInfo(path).absolutePath(),
                          folderRefused, onCard);
}

QString PtpDeviceBase::galleryPath(PtpObjectInfo* object)
{
    // Only the last part of the camera's name is used, so no name from the
    // camera can place the file outside the image folder; a file of that
    // name already there stays as it is, and the picture takes a free name.
    const QString path = saveFilePath(object->fileName());
    if (path.isEmpty())
        reportPictureNotSaved(object->fileName(), QStringLiteral("the camera gave no usable file name"));
    return path;
}

QString PtpDeviceBase::downloadToSaveFolder(PtpObjectInfo* object, DslrImageProgress* progress)
{
    if (!object || !isGalleryFormat(object->objectFormat()))
        return QString();
    const QString path = galleryPath(object);
    if (path.isEmpty())
        return QString();
    QString saved;
    if (downloadObject(object, path, DownloadChunkSize, true, false, progress, &saved) != ResponseOk)
        return QString();
    return saved;
}

void PtpDeviceBase::downloadImageObjectImpl(DslrImageObject* object)
{
    if (!object)
        return;
    std::unique_ptr<PtpObjectInfo> info(getObjectInfo(object->objectId()));
    if (!info)
        return;
    const QString path = downloadToSaveFolder(info.get(), object->progress());
    if (path.isEmpty())
        return;
    DslrImageManager::instance()->imageObjectDownloaded(deviceId(), info->storageId() >> 16, info->handle(), path);
    object->progress()->completeProgress();
}

void PtpDeviceBase::downloadImageObjectBatchedImpl(DslrImageObject* object, const PictureDone& done)
{
    std::unique_ptr<PtpObjectInfo> info(object ? getObjectInfo(object->objectId()) : nullptr);
    const QString path = info && isGalleryFormat(info->objectFormat()) ? galleryPath(info.get()) : QString();
    if (path.isEmpty()) {
        done(QString());
        return;
    }
    const QPointer<DslrImageObject> guarded(object);
    // No thumbnail made here: a bulk download's pictures mostly go unseen,
    // and the node of one that is shown makes its own from the copy. Nor is
    // the tree told here, picture by picture: the caller tells it with the
    // rest of its job.
    downloadObject(
        info.get(), path, DownloadChunkSize, false, false, object->progress(), nullptr,
        [guarded, done](const QString& saved) {
            if (guarded)
                guarded->progress()->completeProgress();
            done(saved);
        },
        [done](bool) { done(QString()); });
}

QString PtpDeviceBase::downloadRampingSample(PtpObjectInfo* object, quint32 chunkSize)
{
    DslrLrTimelapse* ramping = lrTimelapse();
    if (!object || !ramping)
        return QString();
    const QString path = ramping->samplePath(object->fileName());
    if (path.isEmpty()) {
        ramping->sampleNotAnalysed(QStringLiteral("the camera gave no usable name for it"));
        return QString();
    }
    // A half-written sample is never left for anyone to analyse: the
    // download keeps it under a temporary name until it is whole.
    QString saved;
    if (downloadObject(object, path, chunkSize, false, true, nullptr, &saved) != ResponseOk || saved.isEmpty()) {
        // A file that could not be written was told with its reason already.
        ramping->sampleNotAnalysed(QStringLiteral("it did not come from the camera"));
        return QString();
    }
    ramping->processSampleImage(saved);
    return saved;
}

bool PtpDeviceBase::handRampingSampleCopy(const QString& savedPath, const QString& cameraName)
{
    DslrLrTimelapse* ramping = lrTimelapse();
    if (!ramping)
        return false;
    const QString sample = ramping->samplePath(cameraName);
    // A sample of the same name not yet analysed stays; the copy takes a
    // free name beside it.
    QString error;
    const QString copied = sample.isEmpty() ? QString()
                                            : DownloadFile::copy(savedPath, QFileInfo(sample).absolutePath(),
                                                                 QFileInfo(sample).fileName(), &error);
    if (copied.isEmpty()) {
        ramping->sampleNotAnalysed(
            QStringLiteral("no copy could be made in %1: %2")
                .arg(QDir::toNativeSeparators(ramping->sampleFolder()),
                     error.isEmpty() ? QStringLiteral("the picture has no usable name") : error));
        return false;
    }
    ramping->processSampleImage(copied);
    return true;
}

void PtpDeviceBase::downloadNewObject(quint32 handle)
{
    std::unique_ptr<PtpObjectInfo> info(getObjectInfo(handle));
    if (!info)
        return;
    DslrLrTimelapse* ramping = lrTimelapse();
    if (ramping && (ramping->isLrtMode() || ramping->isLrtAutoEnabled())) {
        // While exposure ramping runs, only the JPEG frames its engine asks
        // for are fetched, for its analysis; the rest stays on the card.
        if (info->objectFormat() == kFormatJpeg && ramping->onImageCaptured())
            downloadRampingSample(info.get(), DownloadChunkSize);
        return;
    }
    if (!announceNewObject(info.get()))
        return;
    // A name the camera repeats (a second ObjectAdded for the same file)
    // gets a free local name rather than overwriting the first download.
    // The capture stands in the History already: one that is not saved
    // says so there.
    const QUuid id = deviceId();
    const QString path = info->localFilePath(DslrSettings::instance()->savePath(), true);
    if (path.isEmpty()) {
        reportPictureNotSaved(info->fileName(), QStringLiteral("no folder to save in"));
        DslrImageManager::instance()->imageObjectNotSaved(id, handle);
        return;
    }
    const quint16 store = quint16(info->storageId() >> 16);
    downloadObject(
        info.get(), path, DownloadChunkSize, true, true, nullptr, nullptr,
        [this, store, handle](const QString& saved) {
            addHistoryImage(saved);
            DslrImageManager::instance()->imageObjectDownloaded(deviceId(), store, handle, saved);
        },
        [id, handle](bool) { DslrImageManager::instance()->imageObjectNotSaved(id, handle); });
}

// ---------------------------------------------------------------------------
// Thumbnails and history

bool PtpDeviceBase::thumbnailFailurePasses(const PtpCommand& command)
{
    if (!command.hasResponse())
        return true;
    switch (command.responseCode()) {
    case ResponseDeviceBusy:
    case PtpCommand::ResponseIncompleteTransfer:
    case kResponseTransactionCancelled:
        return true;
    default:
        return false;
    }
}

bool PtpDeviceBase::loadThumbnail(quint32 handle, const QString& path, quint16 format, const QString& fileName,
                                  bool* passing)
{
    bool ignored = false;
    bool& passed = passing ? *passing : ignored;
    passed = false;
    if (!isThumbnailFormat(format) || path.isEmpty())
        return false;
    PtpCommand command(kOpGetThumb);
    command.addParam(handle);
    if (!executeOk(&command) || !command.dataIn()) {
        passed = thumbnailFailurePasses(command);
        return false;
    }
    // The picture is still on the camera only: its orientation comes from
    // the start of its file there, asked for only when the thumbnail does
    // not say it.
    const DslrBuffer* data = command.dataIn();
    const QByteArray thumbnail = data->size() > 12 ? QByteArray::fromRawData(data->constData() + 12, data->size() - 12)
                                                   : QByteArray();
    const int orientation = thumbnailOrientation(thumbnail) ? 0 : objectOrientation(handle, format, fileName);
    return saveThumbnail(command.dataIn(), path, orientation, &passed);
}

int PtpDeviceBase::thumbnailOrientation(const QByteArray& thumbnail)
{
    if (!jpegcodec::looksLikeJpeg(reinterpret_cast<const uchar*>(thumbnail.constData()), thumbnail.size()))
        return 0;
    return exiforientation::fromHead(thumbnail);
}

int PtpDeviceBase::objectOrientation(quint32 handle, quint16 format, const QString& fileName)
{
    // A file whose head cannot tell, or a camera without the standard
    // partial read, leaves the thumbnail as it came.
    if (!headMayTellOrientation(format, fileName) || !isOperationSupported(kOpGetPartialObject))
        return 0;
    PtpCommand command(kOpGetPartialObject);
    command.addParam(handle).addParam(0).addParam(exiforientation::CameraHeadBytes);
    if (!executeOk(&command) || !command.dataIn() || command.dataIn()->size() <= 12)
        return 0;
    const DslrBuffer* data = command.dataIn();
    return exiforientation::fromHead(reinterpret_cast<const uchar*>(data->constData()) + 12, data->size() - 12);
}

bool PtpDeviceBase::saveThumbnail(DslrBuffer* dataIn, const QString& path, int pictureOrientation, bool* writeFailed)
{
    if (writeFailed)
        *writeFailed = false;
    if (!dataIn || dataIn->size() <= 12 || path.isEmpty())
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(dataIn->constData()) + 12;
    const int n = dataIn->size() - 12;
    try {
        cv::Mat image;
        if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
            QString error;
            // Reduced to thumbnail size while it decodes: a header that claims
            // a huge picture costs no more than a thumbnail. A thumbnail with
            // a tag of its own is turned by it, one without takes its
            // picture's.
            const bool ownTag = exiforientation::fromHead(bytes, n) != 0;
            const int orientation =
                ownTag || pictureOrientation == 0 ? jpegcodec::OrientationFromData : pictureOrientation;
            if (!DslrThumbLoader::decodeThumbnail(bytes, n, orientation, image, &error)) {
                qCWarning(lcPtp) << "thumbnail JPEG cannot be decoded:" << error;
                return false;
            }
        } else {
            // A raw thumbnail shorter than its fixed size would be read past
            // the end of the data.
            if (n < kRawThumbBytes) {
                qCWarning(lcPtp) << "raw thumbnail of" << n << "bytes, expected" << kRawThumbBytes;
                return false;
            }
            image = cv::Mat(kRawThumbHeight, kRawThumbWidth, CV_8UC3, const_cast<uchar*>(bytes)).clone();
            cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
            jpegcodec::orient(image, pictureOrientation);
        }
        QString error;
        const QString part = DslrSettings::thumbnailPartPath(path);
        if (!jpegcodec::writeFile(part, image, 95, &error) || !replaceThumbnail(part, path)) {
            qCWarning(lcPtp) << "thumbnail cannot be written to" << path << ":" << error;
            if (writeFailed)
                *writeFailed = true;
            return false;
        }
    } catch (const cv::Exception& e) {
        qCWarning(lcPtp) << "thumbnail:" << e.what();
        return false;
    }
    return true;
}

void PtpDeviceBase::loadThumbImpl(DslrThumb* thumb)
{
    if (!thumb)
        return;
    bool passing = false;
    const bool ok = loadThumbnail(thumb->objectId(), thumb->thumbPath(), thumb->objectFormatCode(), thumb->objectName(),
                                  &passing);
    emit thumb->thumbLoadFinished(ok, !ok && passing);
}

void PtpDeviceBase::addHistoryImage(const QString& path)
{
    DslrImageManager::instance()->addNewLocalHistoryImage(deviceId(), path, QDateTime::currentDateTime());
}

void PtpDeviceBase::onDownloadProgress(PtpObjectInfo*, quint32 offset)
{
    reportImageDownloadProgress(offset);
}
