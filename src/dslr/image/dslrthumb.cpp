#include "image/dslrthumb.h"

#include "core/dslrsettings.h"
#include "core/folderdiskrecord.h"

#include <QDir>
#include <QFileInfo>

DslrThumb::DslrThumb(QObject* parent)
    : QObject(parent)
{
    // Whoever answers the job (the loader or a camera driver) emits the
    // signal; the flag lets the loader tell a job that was never answered.
    connect(this, &DslrThumb::thumbLoadFinished, this,
            [this](bool, bool) { m_reported.storeRelease(1); }, Qt::DirectConnection);
}

DslrThumb* DslrThumb::createLocalJob(const QUuid& cameraId, const QUuid& jobKey,
                                     const QString& sourcePath, const QString& thumbPath)
{
    auto* job = new DslrThumb;
    job->m_cameraId = cameraId;
    job->m_jobKey = jobKey;
    job->m_sourcePath = sourcePath;
    job->m_thumbPath = thumbPath;
    job->m_isCameraJob = false;
    return job;
}

DslrThumb* DslrThumb::createCameraJob(const QUuid& cameraId, const QUuid& jobKey,
                                      const QString& thumbPath, quint32 objectId,
                                      quint16 objectFormatCode, const QString& objectName)
{
    auto* job = new DslrThumb;
    job->m_cameraId = cameraId;
    job->m_jobKey = jobKey;
    job->m_thumbPath = thumbPath;
    job->m_objectId = objectId;
    job->m_objectFormatCode = objectFormatCode;
    job->m_objectName = objectName;
    job->m_isCameraJob = true;
    return job;
}

QString DslrThumb::cacheFileName(const QString& fileName)
{
    return DslrSettings::thumbnailFileName(fileName);
}

namespace {

// Whether the folder `name` is in `parent`, made when `parent` is there
// (and, for the image folder, still on its disk: a card's mount point once
// the card is out is a bare folder on the disk beneath).
bool makeFolderIn(const QDir& parent, const QString& name)
{
    const QString path = parent.absoluteFilePath(name);
    if (FolderDiskRecord::forProcess().isThere(path))
        return true;
    if (!FolderDiskRecord::forProcess().isThere(parent.absolutePath()))
        return false;
    parent.mkdir(name);
    return FolderDiskRecord::forProcess().isThere(path);
}

} // namespace

QString DslrThumb::cachePath(const QString& folderName, const QString& fileName)
{
    const QString thumbsFolder = DslrSettings::instance()->thumbsFolder();
    if (thumbsFolder.isEmpty() || folderName.isEmpty())
        return QString();
    // One level at a time, each inside a folder that is there: the
    // thumbnail folder lies in the default image folder, often the save
    // folder itself, which is never made again once it has gone (a card
    // taken out). Two threads making a folder at once both see it made.
    if (!makeFolderIn(QFileInfo(thumbsFolder).dir(), QFileInfo(thumbsFolder).fileName()))
        return QString();
    const QDir dir(thumbsFolder);
    if (!makeFolderIn(dir, folderName))
        return QString();
    const QString folder = dir.absoluteFilePath(folderName);
    return QDir(folder).absoluteFilePath(cacheFileName(fileName));
}
