#pragma once

#include "image/dslrimageobject.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

class DslrDeviceBase;
class DslrThumb;
class DslrThumbLoader;
class ThumbRetries;

// The process-wide owner of the image tree and of the thumbnail loader.
// Camera drivers report cameras, stores, objects and downloads from their own
// threads; each report is re-posted to the manager's (GUI) thread, so the tree
// is only changed there and in the order the reports were posted.
class DslrImageManager : public QObject
{
    Q_OBJECT
public:
    explicit DslrImageManager(QObject* parent = nullptr);
    ~DslrImageManager() override;

    static DslrImageManager* instance();

    Q_INVOKABLE void registerCamera(const QUuid& id, const QString& name);
    Q_INVOKABLE void unRegisterCamera(const QUuid& id);
    Q_INVOKABLE void registerStore(const QUuid& id, quint32 storeId, const QString& name);
    Q_INVOKABLE void registerStore(const QUuid& id, quint32 storeId);
    Q_INVOKABLE void registerStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                         quint16 objectFormatCode, const QString& name,
                                         const QDateTime& fileDate, bool locked);
    Q_INVOKABLE void registerStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                         quint16 objectFormatCode, const QString& name,
                                         const QDateTime& fileDate);
    Q_INVOKABLE void updateStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                       quint16 objectFormatCode, const QString& name,
                                       const QDateTime& fileDate, bool locked);
    Q_INVOKABLE void updateStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                       quint16 objectFormatCode, const QString& name,
                                       const QDateTime& fileDate);
    Q_INVOKABLE void addNewObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                  quint16 objectFormatCode, const QString& name,
                                  const QDateTime& fileDate, bool locked);
    Q_INVOKABLE void addNewObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                  quint16 objectFormatCode, const QString& name,
                                  const QDateTime& fileDate);
    Q_INVOKABLE void addNewLocalHistoryImage(const QUuid& id, const QString& imgPath,
                                             const QDateTime& fileDate);
    Q_INVOKABLE void imageObjectDownloaded(const QUuid& id, quint32 storeId, quint32 objectId,
                                           const QString& imgPath);
    // What imageObjectDownloaded does once on the manager's thread: the
    // picture's nodes (its store's and its History's) get the copy's path,
    // and, when `copyThumbnailAsked` (the copy's own thumbnail was asked
    // of the loader), a node without a thumbnail takes that one once it is
    // there. A copy saved without one is not looked for on the disk.
    void noteDownloadedCopy(const QUuid& id, quint32 storeId, quint32 objectId, const QString& imgPath,
                            bool copyThumbnailAsked);
    // A capture announced with addNewObject whose copy could not be saved:
    // every node of it (its History's and its card's) says so (the picture
    // on the card is as it was).
    Q_INVOKABLE void imageObjectNotSaved(const QUuid& id, quint32 objectId);
    // A capture that came to the computer but could not be saved, and that
    // no camera object stands for (a picture from the buffer memory, one
    // the camera pushed, a Wi-Fi camera's): it stands in the History by
    // its name, saying it was not saved.
    Q_INVOKABLE void addNotSavedHistoryImage(const QUuid& id, const QString& name, const QDateTime& fileDate);
    Q_INVOKABLE DslrImageObject* cameraFolder(const QUuid& cameraId);
    Q_INVOKABLE DslrImageObject* cameraHistoryFolder(const QUuid& cameraId);
    Q_INVOKABLE void removeImage(DslrImageObject* img);

    // The "Local images" node.
    DslrImageObject* localFolder();
    DslrImageObject* rootObject() { return &m_rootObject; }
    QUuid localImagesId() const { return m_localImagesId; }

    // Thumbnail cache paths; any thread. Empty when the sub-folder can't be made.
    QString cameraThumbPath(const QUuid& cameraId, const QString& fileName);
    QString localThumbPath(const QString& fileName);

    // Hands a thumbnail job to the loader thread; any thread.
    void enqueueThumb(DslrThumb* job);
    // Has the local thumbnail of a picture just saved on the computer made
    // from its file (localThumbPath of its name) on the loader's thread;
    // any thread.
    void makeSavedPictureThumbnail(const QString& picturePath);
    DslrThumbLoader* thumbLoader() const { return m_thumbLoader; }
    // A thumbnail that failed for a cause that passes is asked again later
    // (ThumbRetries); a thumbnail made shortens the next wait; Refresh asks
    // every such picture again now. Manager's thread.
    void retryThumbLater(DslrImageObject* image);
    void thumbMade();
    void retryThumbsNow();

    // The open camera with that id, or null; any thread.
    static DslrDeviceBase* findDevice(const QUuid& id);
    // Has the open camera copy the picture of a camera node to the save
    // folder, once: a picture already on the computer is not asked for, nor
    // one already on its way, whichever of its two nodes (store or History)
    // asked and whoever asked (image review, a sequence's frame, the
    // gallery). True while the picture is on its way. The copy belongs to
    // the camera, so closing the screen that asked for it loses nothing.
    // Manager's thread.
    bool fetchImage(DslrImageObject* image);
    bool isFetching(const DslrImageObject* image) const;

    // Has the open camera of the job fetch its thumbnail (the call returns
    // when the camera has answered); false when that camera is not open.
    static bool fetchCameraThumb(DslrThumb* job);

private:
    bool hopToOwnThread();

    DslrImageObject m_rootObject;
    QUuid m_localImagesId;
    DslrThumbLoader* m_thumbLoader = nullptr;
    ThumbRetries* m_thumbRetries = nullptr;
    QMutex m_mutex;
    // The camera pictures on their way, by camera, store and object.
    QSet<QString> m_fetching;
};
