#include "image/dslrimagemanager.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "image/thumbretries.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"
#include "core/threadworker.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

DslrImageManager::DslrImageManager(QObject* parent)
    : QObject(parent)
    , m_localImagesId(QUuid::createUuid())
{
    qRegisterMetaType<DslrImageObject*>("DslrImageObject*");
    qRegisterMetaType<DslrThumb*>("DslrThumb*");

    m_thumbLoader = new DslrThumbLoader;
    // The look-up must not reach the manager itself: the loader thread may
    // still be finishing a job while the manager is being destroyed.
    m_thumbLoader->setCameraFetch(&DslrImageManager::fetchCameraThumb);
    new ThreadWorker(QStringLiteral("thumb loader"), m_thumbLoader);
    m_thumbLoader->startLoader();
    m_thumbRetries = new ThumbRetries([loader = m_thumbLoader] { return loader->pendingCount() == 0; }, this);

    m_rootObject.addLocalFolderNode(m_localImagesId, DslrSettings::instance()->savePath());
}

DslrImageManager::~DslrImageManager()
{
    // The loop returns after its current job; the loader is then deleted on
    // its own thread and the thread ends.
    m_thumbLoader->stopLoader();
    m_thumbLoader->deleteLater();
}

DslrImageManager* DslrImageManager::instance()
{
    return SingletonHolder<DslrImageManager>::instance();
}

DslrDeviceBase* DslrImageManager::findDevice(const QUuid& id)
{
    // Only an existing device manager is asked: making one here (possibly on
    // the loader thread) would start camera discovery as a side effect.
    DslrDeviceManager* devices = SingletonHolder<DslrDeviceManager>::peek();
    return devices ? devices->device(id) : nullptr;
}

bool DslrImageManager::fetchCameraThumb(DslrThumb* job)
{
    QPointer<DslrDeviceBase> device = findDevice(job->cameraId());
    if (!device)
        return false;
    // Runs on the camera's thread; the call waits (bounded) until it has.
    device->loadThumb(job);
    return true;
}

namespace {

QString fetchKey(const DslrImageObject* image)
{
    return image->id().toString() + QLatin1Char('/') + QString::number(image->storeId()) + QLatin1Char('/')
        + QString::number(image->objectId());
}

} // namespace

bool DslrImageManager::isFetching(const DslrImageObject* image) const
{
    return image && m_fetching.contains(fetchKey(image));
}

bool DslrImageManager::fetchImage(DslrImageObject* image)
{
    if (!image || !image->filePath().isEmpty())
        return false;
    const QString key = fetchKey(image);
    if (m_fetching.contains(key))
        return true;
    DslrDeviceBase* device = findDevice(image->id());
    if (!device)
        return false;
    m_fetching.insert(key);
    device->downloadImageObject(image);
    // Runs on the camera's thread after the copy, whatever its outcome; the
    // path of a copy that worked was posted here before, so the node has it
    // when the picture is no longer counted as on its way.
    QPointer<DslrImageManager> self(this);
    QMetaObject::invokeMethod(device, [self, key]() {
        if (DslrImageManager* manager = self.data())
            QMetaObject::invokeMethod(manager, [self, key]() {
                if (self)
                    self->m_fetching.remove(key);
            }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    return true;
}

bool DslrImageManager::hopToOwnThread()
{
    return QThread::currentThread() != thread();
}

void DslrImageManager::registerCamera(const QUuid& id, const QString& name)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [this, id, name]() { registerCamera(id, name); }, Qt::QueuedConnection);
        return;
    }
    m_rootObject.addCameraNode(id, name);
}

void DslrImageManager::unRegisterCamera(const QUuid& id)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [this, id]() { unRegisterCamera(id); }, Qt::QueuedConnection);
        return;
    }
    // The camera's nodes stay: views that still show them keep valid
    // objects, and a camera that connects again gets a new id and node.
}

void DslrImageManager::registerStore(const QUuid& id, quint32 storeId, const QString& name)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [this, id, storeId, name]() { registerStore(id, storeId, name); },
                                  Qt::QueuedConnection);
        return;
    }
    m_rootObject.findCamera(id)->addStoreNode(storeId, name);
}

void DslrImageManager::registerStore(const QUuid& id, quint32 storeId)
{
    registerStore(id, storeId, QString());
}

void DslrImageManager::registerStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                           quint16 objectFormatCode, const QString& name,
                                           const QDateTime& fileDate, bool locked)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() {
            registerStoreObject(id, storeId, objectId, objectFormatCode, name, fileDate, locked);
        }, Qt::QueuedConnection);
        return;
    }
    DslrImageObject* store = m_rootObject.findStore(id, storeId);
    // An unknown store falls back to the camera node (or the root), which
    // refuses objects.
    store->addStoreObject(objectId, objectFormatCode, name, fileDate, locked);
}

void DslrImageManager::registerStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                           quint16 objectFormatCode, const QString& name,
                                           const QDateTime& fileDate)
{
    registerStoreObject(id, storeId, objectId, objectFormatCode, name, fileDate, false);
}

void DslrImageManager::updateStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                         quint16 objectFormatCode, const QString& name,
                                         const QDateTime& fileDate, bool locked)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() {
            updateStoreObject(id, storeId, objectId, objectFormatCode, name, fileDate, locked);
        }, Qt::QueuedConnection);
        return;
    }
    m_rootObject.findStore(id, storeId)->updateObjectNode(objectId, objectFormatCode, name, fileDate, locked);
}

void DslrImageManager::updateStoreObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                         quint16 objectFormatCode, const QString& name,
                                         const QDateTime& fileDate)
{
    updateStoreObject(id, storeId, objectId, objectFormatCode, name, fileDate, false);
}

void DslrImageManager::addNewObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                    quint16 objectFormatCode, const QString& name,
                                    const QDateTime& fileDate, bool locked)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() {
            addNewObject(id, storeId, objectId, objectFormatCode, name, fileDate, locked);
        }, Qt::QueuedConnection);
        return;
    }
    DslrImageObject* camera = m_rootObject.findCamera(id);
    if (camera->imageObjectType() != DslrImageObject::OBJ_CAMERA)
        return;
    const QList<DslrImageObject*> children = camera->itemList();
    for (DslrImageObject* child : children) {
        // Only the store with that id and the History take the object: the
        // ".." entry also carries store id 0 and must never get children.
        const bool isStore = child->imageObjectType() == DslrImageObject::OBJ_STORE
            && child->storeId() == storeId;
        const bool isHistory = child->imageObjectType() == DslrImageObject::OBJ_HISTORY;
        if (isStore || isHistory)
            child->addNewImageObject(storeId, objectId, objectFormatCode, name, fileDate, locked);
    }
}

void DslrImageManager::addNewObject(const QUuid& id, quint32 storeId, quint32 objectId,
                                    quint16 objectFormatCode, const QString& name,
                                    const QDateTime& fileDate)
{
    addNewObject(id, storeId, objectId, objectFormatCode, name, fileDate, false);
}

void DslrImageManager::addNewLocalHistoryImage(const QUuid& id, const QString& imgPath,
                                               const QDateTime& fileDate)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() { addNewLocalHistoryImage(id, imgPath, fileDate); },
                                  Qt::QueuedConnection);
        return;
    }
    cameraHistoryFolder(id)->addHistoryImage(imgPath, fileDate, m_localImagesId);
}

void DslrImageManager::imageObjectDownloaded(const QUuid& id, quint32 storeId, quint32 objectId,
                                             const QString& imgPath)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() { imageObjectDownloaded(id, storeId, objectId, imgPath); },
                                  Qt::QueuedConnection);
        return;
    }
    noteDownloadedCopy(id, storeId, objectId, imgPath, true);
}

void DslrImageManager::imageObjectNotSaved(const QUuid& id, quint32 objectId)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() { imageObjectNotSaved(id, objectId); }, Qt::QueuedConnection);
        return;
    }
    DslrImageObject* camera = m_rootObject.findCamera(id);
    if (camera->imageObjectType() != DslrImageObject::OBJ_CAMERA)
        return;
    // The card's cell shows the same picture as its History card: both say
    // it (a camera's object handles name one object across its stores).
    const QList<DslrImageObject*> children = camera->itemList();
    for (DslrImageObject* child : children) {
        const bool holder = child->imageObjectType() == DslrImageObject::OBJ_STORE
            || child->imageObjectType() == DslrImageObject::OBJ_HISTORY;
        if (!holder)
            continue;
        if (DslrImageObject* node = child->findObject(objectId))
            node->setNotSaved(true);
    }
}

void DslrImageManager::addNotSavedHistoryImage(const QUuid& id, const QString& name, const QDateTime& fileDate)
{
    if (hopToOwnThread()) {
        QMetaObject::invokeMethod(this, [=]() { addNotSavedHistoryImage(id, name, fileDate); },
                                  Qt::QueuedConnection);
        return;
    }
    cameraHistoryFolder(id)->addNotSavedHistoryImage(name, fileDate);
}

void DslrImageManager::noteDownloadedCopy(const QUuid& id, quint32 storeId, quint32 objectId,
                                          const QString& imgPath, bool copyThumbnailAsked)
{
    DslrImageObject* camera = m_rootObject.findCamera(id);
    if (camera->imageObjectType() != DslrImageObject::OBJ_CAMERA)
        return;
    const QList<DslrImageObject*> children = camera->itemList();
    for (DslrImageObject* child : children) {
        const bool isStore = child->imageObjectType() == DslrImageObject::OBJ_STORE
            && child->storeId() == storeId;
        const bool isHistory = child->imageObjectType() == DslrImageObject::OBJ_HISTORY;
        if (!isStore && !isHistory)
            continue;
        DslrImageObject* node = child->findObject(objectId);
        if (!node)
            continue;
        node->setFilePath(imgPath);
        // Saved after all (a download from the gallery).
        node->setNotSaved(false);
        // The copy's own thumbnail, when the loader has made it already; a
        // node that shows none yet makes its own from the copy.
        if (copyThumbnailAsked) {
            node->adoptThumbnail(localThumbPath(QFileInfo(imgPath).fileName()));
            node->thumbFromFileIfNone();
        } else if (node->thumbMissing()) {
            // A bulk job's copies are told without a look at the disk; only
            // a picture the camera gave no thumbnail gets one from its copy.
            node->thumbFromFileIfNone();
        }
    }
}

DslrImageObject* DslrImageManager::cameraFolder(const QUuid& cameraId)
{
    return m_rootObject.findCamera(cameraId);
}

DslrImageObject* DslrImageManager::cameraHistoryFolder(const QUuid& cameraId)
{
    DslrImageObject* camera = m_rootObject.findCamera(cameraId);
    const QList<DslrImageObject*> children = camera->itemList();
    for (DslrImageObject* child : children) {
        if (child->imageObjectType() == DslrImageObject::OBJ_HISTORY)
            return child;
    }
    return camera;
}

void DslrImageManager::removeImage(DslrImageObject* img)
{
    if (hopToOwnThread()) {
        QPointer<DslrImageObject> guarded(img);
        QMetaObject::invokeMethod(this, [this, guarded]() {
            if (guarded)
                removeImage(guarded);
        }, Qt::QueuedConnection);
        return;
    }
    if (!img || !img->parentFolder())
        return;
    switch (img->imageLocation()) {
    case DslrImageObject::LOC_LOCAL:
        img->parentFolder()->removeChild(img);
        break;
    case DslrImageObject::LOC_CAMERA:
    case DslrImageObject::LOC_HISTORY: {
        // A picture a capture stored straight to the computer has no
        // camera handle: it is listed in its History only.
        if (img->objectId() == 0) {
            img->parentFolder()->removeChild(img);
            break;
        }
        DslrImageObject* camera = m_rootObject.findCamera(img->id());
        if (camera->imageObjectType() != DslrImageObject::OBJ_CAMERA)
            return;
        const quint32 objectId = img->objectId();
        const QList<DslrImageObject*> children = camera->itemList();
        for (DslrImageObject* child : children)
            child->removeObject(objectId);
        break;
    }
    default:
        break;
    }
}

DslrImageObject* DslrImageManager::localFolder()
{
    return m_rootObject.findCamera(m_localImagesId);
}

QString DslrImageManager::cameraThumbPath(const QUuid& cameraId, const QString& fileName)
{
    QMutexLocker locker(&m_mutex);
    return DslrThumb::cachePath(cameraId.toString(), fileName);
}

QString DslrImageManager::localThumbPath(const QString& fileName)
{
    return cameraThumbPath(m_localImagesId, fileName);
}

void DslrImageManager::enqueueThumb(DslrThumb* job)
{
    m_thumbLoader->enqueueThumb(job);
}

void DslrImageManager::retryThumbLater(DslrImageObject* image)
{
    m_thumbRetries->later(image);
}

void DslrImageManager::thumbMade()
{
    m_thumbRetries->made();
}

void DslrImageManager::retryThumbsNow()
{
    m_thumbRetries->now();
}

void DslrImageManager::makeSavedPictureThumbnail(const QString& picturePath)
{
    const QString thumbPath = localThumbPath(QFileInfo(picturePath).fileName());
    if (thumbPath.isEmpty())
        return;
    // A key of its own: nothing waits for this job but the views that find
    // its file.
    enqueueThumb(DslrThumb::createLocalJob(m_localImagesId, QUuid::createUuid(), picturePath, thumbPath));
}
