#include "image/dslrthumb.h"

#include "core/dslrsettings.h"

#include <QDir>

DslrThumb::DslrThumb(QObject* parent)
    : QObject(parent)
{
    // Whoever answers the job (the loader or a camera driver) emits the
    // signal; the flag lets the loader tell a job that was never answered.
    connect(this, &DslrThumb::thumbLoadFinished, this,
            [this](bool) { m_reported.storeRelease(1); }, Qt::DirectConnection);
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
                                      quint16 objectFormatCode)
{
    auto* job = new DslrThumb;
    job->m_cameraId = cameraId;
    job->m_jobKey = jobKey;
    job->m_thumbPath = thumbPath;
    job->m_objectId = objectId;
    job->m_objectFormatCode = objectFormatCode;
    job->m_isCameraJob = true;
    return job;
}

QString DslrThumb::cacheFileName(const QString& fileName)
{
    return DslrSettings::thumbnailFileName(fileName);
}

QString DslrThumb::cachePath(const QString& folderName, const QString& fileName)
{
    const QString thumbsFolder = DslrSettings::instance()->thumbsFolder();
    if (thumbsFolder.isEmpty() || folderName.isEmpty())
        return QString();
    QDir dir(thumbsFolder);
    // mkpath succeeds when the folder is already there, and two threads
    // making it at once both see it made.
    if (!dir.mkpath(folderName))
        return QString();
    return QDir(dir.absoluteFilePath(folderName)).absoluteFilePath(cacheFileName(fileName));
}
