#pragma once

#include <QAtomicInt>
#include <QObject>
#include <QString>
#include <QUuid>

// One thumbnail job: either a local file whose embedded preview becomes the
// cached thumbnail, or a camera object whose thumbnail the camera delivers.
// The job reports once through thumbLoadFinished.
class DslrThumb : public QObject
{
    Q_OBJECT
public:
    explicit DslrThumb(QObject* parent = nullptr);

    static DslrThumb* createLocalJob(const QUuid& cameraId, const QUuid& jobKey,
                                     const QString& sourcePath, const QString& thumbPath);
    static DslrThumb* createCameraJob(const QUuid& cameraId, const QUuid& jobKey,
                                      const QString& thumbPath, quint32 objectId,
                                      quint16 objectFormatCode, const QString& objectName = QString());

    // The cache name of an image file, for the image tree and the camera
    // drivers: the settings' rule for thumbnail names
    // (DslrSettings::thumbnailFileName), which the thumbnail folder's
    // clean-up recognises.
    static QString cacheFileName(const QString& fileName);
    // The absolute cache path of `fileName` in the sub-folder `folderName` of
    // the thumbnail folder; the sub-folder is made when missing. Empty when it
    // can't be made. Safe from any thread.
    static QString cachePath(const QString& folderName, const QString& fileName);

    QString sourcePath() const { return m_sourcePath; }
    QString thumbPath() const { return m_thumbPath; }
    QUuid cameraId() const { return m_cameraId; }
    QUuid jobKey() const { return m_jobKey; }
    quint32 objectId() const { return m_objectId; }
    quint16 objectFormatCode() const { return m_objectFormatCode; }
    // Camera jobs: the object's file name on the camera, empty when not known.
    QString objectName() const { return m_objectName; }
    bool isCameraJob() const { return m_isCameraJob; }

    // True once thumbLoadFinished has been emitted (by whoever emitted it).
    bool hasReported() const { return m_reported.loadAcquire() != 0; }

Q_SIGNALS:
    // `passing`: no thumbnail this time for a cause that passes (a slow or
    // cut link, a busy camera, a reader past its time, the program's own
    // trouble), so asking again later may give it; otherwise a failure means
    // the picture has none (the camera says so, the file holds none or is
    // damaged).
    void thumbLoadFinished(bool ok, bool passing = false);

private:
    QString m_sourcePath;
    QString m_thumbPath;
    QUuid m_cameraId;
    QUuid m_jobKey;
    quint32 m_objectId = 0;
    quint16 m_objectFormatCode = 0;
    QString m_objectName;
    bool m_isCameraJob = false;
    QAtomicInt m_reported;
};
