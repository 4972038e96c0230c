// The gallery's bulk jobs: downloading the checked camera images of the shown
// folder, and deleting its checked images. A job runs on the global thread
// pool. What it needs of the tree is copied on the GUI thread when it starts
// (the tree has no lock); every change it makes to the tree or to the model
// (checks, the shown transfer, removals, its end) goes back to the GUI
// thread in the order it was made: through the model's job feed, which
// carries them over a few times a second, and what is left at the end. The
// camera is reached through a guarded pointer that is checked for every
// object: a camera that closes ends the job, and what was not done yet
// stays listed and checked. So does a picture the save folder refuses as a
// whole (no room left, not there): the rest would each be fetched from the
// camera only to be thrown away, and the one message about it says how many
// remain.

#include "imagegalleryscreen.h"

#include "core/nativepath.h"
#include "device/dslrdevicebase.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/galleryjobfeed.h"
#include "shell/savefailurenotice.h"
#include "shell/screenmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>

Q_LOGGING_CATEGORY(lcGalleryJob, "lq.image.gallery")

namespace {

// One checked object, as it was when the job started.
struct BulkItem
{
    QPointer<DslrImageObject> object;
    QString fileName;
    QString filePath;
    int location = DslrImageObject::LOC_NONE;
    quint32 objectId = 0;
};

// How long one look at a running camera call lasts before the job checks
// that the camera is still there.
constexpr int kCameraPollMs = 100;

// Runs `change` on the GUI thread, later, when the model still exists. The
// application object is the receiver: it outlives every model, so a post
// never races with a model being deleted.
void postToModel(const QPointer<ImageGalleryScreen>& model, std::function<void(ImageGalleryScreen*)> change)
{
    QMetaObject::invokeMethod(qApp, [model, change]() {
        if (model)
            change(model.data());
    }, Qt::QueuedConnection);
}

// The save folder refused a picture as a whole (no room left, not there):
// every further picture would be fetched from the camera only to be refused.
struct FolderRefusal
{
    bool refused = false;
    QString folder;
    QString reason;
};

// Downloads one object on the camera's thread and waits until the camera has
// done so or is gone. True when the object's download completed; when the
// save folder refused it, `refusal` says so.
bool downloadOnCamera(const QPointer<DslrDeviceBase>& device, const QPointer<DslrImageObject>& object,
                      bool* cameraGone, FolderRefusal* refusal)
{
    struct Call
    {
        QSemaphore done;
        std::atomic<bool> completed{false};
        // Written on the camera's thread before `done` is released.
        FolderRefusal refusal;
    };
    auto call = std::make_shared<Call>();
    DslrDeviceBase* target = device.data();
    if (!target) {
        *cameraGone = true;
        return false;
    }
    QMetaObject::invokeMethod(target, [call, device, object]() {
        if (device && object) {
            // Emitted on this thread, inside the download: the one only when
            // it worked, the other when the picture could not be saved.
            const QMetaObject::Connection seen = QObject::connect(
                object->progress(), &DslrImageProgress::progressCompleted, [call]() { call->completed = true; });
            const QMetaObject::Connection failed = QObject::connect(
                device.data(), &DslrDeviceBase::saveFailed,
                [call](const QString& folder, const QString& reason, bool folderRefused) {
                    if (folderRefused && !call->refusal.refused)
                        call->refusal = FolderRefusal{true, folder, reason};
                });
            device->downloadImageObject(object.data());
            QObject::disconnect(seen);
            QObject::disconnect(failed);
        }
        call->done.release();
    }, Qt::QueuedConnection);
    // A camera deleted before it ran the call drops it: the pointer tells.
    while (!call->done.tryAcquire(1, kCameraPollMs)) {
        if (!device) {
            *cameraGone = true;
            return false;
        }
    }
    *refusal = call->refusal;
    return call->completed;
}

} // namespace

// The state a running job shares with its model.
struct GalleryBulkJob
{
    QMutex mutex;
    QWaitCondition endedCondition;
    bool ended = false;

    void markEnded()
    {
        QMutexLocker locker(&mutex);
        ended = true;
        endedCondition.wakeAll();
    }
};

bool ImageGalleryScreen::isBulkJobRunning() const
{
    return m_bulkJob != nullptr;
}

bool ImageGalleryScreen::isBulkCancelRequested()
{
    QMutexLocker locker(&m_bulkMutex);
    return m_bulkCancelRequested;
}

void ImageGalleryScreen::cancelBulkProgress()
{
    QMutexLocker locker(&m_bulkMutex);
    m_bulkCancelRequested = true;
}

bool ImageGalleryScreen::startBulkJob(bool download)
{
    // One job at a time: two would share the cancel request and the progress.
    if (m_bulkJob || m_closeWhenJobEnds || !m_images)
        return false;

    const QPointer<DslrImageObject> folder = m_images;
    QList<DslrImageObject*> checked;
    folder->checkedItems(checked);
    QVector<BulkItem> items;
    items.reserve(checked.size());
    for (DslrImageObject* object : qAsConst(checked)) {
        BulkItem item;
        item.object = object;
        item.fileName = object->fileName();
        item.filePath = object->filePath();
        item.location = object->imageLocation();
        item.objectId = object->objectId();
        items.append(item);
    }
    const QPointer<DslrDeviceBase> device = DslrImageManager::findDevice(folder->id());
    const bool hadCamera = !device.isNull();

    {
        QMutexLocker locker(&m_bulkMutex);
        m_bulkCancelRequested = false;
    }
    auto job = std::make_shared<GalleryBulkJob>();
    m_bulkJob = job;
    if (download)
        setIsBulkImageDownload(true);

    const QPointer<ImageGalleryScreen> model(this);
    // Shown at once: the panel comes up as the user answers.
    m_bulkProgress->startProgress(download ? QStringLiteral("Downloading ") : QStringLiteral("Deleting images"),
                                  quint64(items.size()));
    GalleryJobFeed* feed = m_bulkFeed;
    QMutex* cancelMutex = &m_bulkMutex;
    bool* cancelRequested = &m_bulkCancelRequested;
    // The model waits for the job before its progress and lock go, so the
    // job may use them to its end.
    auto cancelled = [cancelMutex, cancelRequested]() {
        QMutexLocker locker(cancelMutex);
        return *cancelRequested;
    };

    QThreadPool::globalInstance()->start([=]() {
        for (int i = 0; i < items.size(); ++i) {
            const BulkItem& item = items.at(i);
            feed->show(quint64(i) + 1,
                       (download ? QStringLiteral("Downloading ") : QStringLiteral("Deleting ")) + item.fileName,
                       download ? item.object : QPointer<DslrImageObject>());
            bool done = false;
            bool cameraGone = false;
            FolderRefusal refusal;
            if (download) {
                done = downloadOnCamera(device, item.object, &cameraGone, &refusal);
            } else if (item.location == DslrImageObject::LOC_LOCAL
                       || (item.location == DslrImageObject::LOC_HISTORY && item.objectId == 0)) {
                // A local file, or a History picture stored straight to the
                // computer: its file is what is deleted.
                // By the name's bytes: a name that is no UTF-8 is removed as
                // itself, never a neighbour that reads alike.
                QString why;
                done = item.filePath.isEmpty() || !nativepath::exists(item.filePath)
                    || nativepath::remove(item.filePath, &why);
                if (!done)
                    qCWarning(lcGalleryJob) << "could not delete" << item.fileName << why;
            } else if (DslrDeviceBase* camera = device.data()) {
                done = item.object && camera->deleteImage(item.object.data());
            } else {
                cameraGone = hadCamera;
            }
            if (cameraGone) {
                qCWarning(lcGalleryJob) << "camera went during the job; stopped before" << item.fileName;
                break;
            }
            if (!done && refusal.refused) {
                // Stopped here, this picture and the rest still checked, so
                // the next download goes on with them.
                const int remaining = items.size() - i;
                qCWarning(lcGalleryJob) << "the save folder refused" << item.fileName << "; stopped with"
                                        << remaining << "left";
                feed->post([refusal, remaining](ImageGalleryScreen* m) {
                    if (ScreenManager* window = m->screenManager())
                        window->saveFailureNotice()->onDownloadStopped(refusal.folder, refusal.reason, remaining);
                });
                break;
            }
            if (done) {
                feed->post([object = item.object, download](ImageGalleryScreen*) {
                    if (!object)
                        return;
                    object->setIsChecked(false);
                    if (!download)
                        DslrImageManager::instance()->removeImage(object.data());
                });
            }
            if (cancelled())
                break;
        }
        postToModel(model, [folder, download, feed](ImageGalleryScreen* m) {
            // What the job did last reaches the tree and the panel before
            // the job is told done.
            feed->flush();
            static_cast<DslrImageProgress*>(m->bulkProgress())->completeProgress();
            if (folder && !download)
                folder->notifyItemsChanged();
            if (download)
                m->setIsBulkImageDownload(false);
            m->onBulkJobEnded();
        });
        job->markEnded();
    });
    return true;
}

void ImageGalleryScreen::onBulkJobEnded()
{
    m_bulkJob.reset();
    emit bulkJobFinished();
    if (m_closeWhenJobEnds) {
        m_closeWhenJobEnds = false;
        closeImageGallery();
    }
}

void ImageGalleryScreen::waitForBulkJob()
{
    const std::shared_ptr<GalleryBulkJob> job = m_bulkJob;
    if (!job)
        return;
    cancelBulkProgress();
    // The job's camera calls end with the camera; it is waited for with
    // nothing of it left to run on this thread.
    QMutexLocker locker(&job->mutex);
    while (!job->ended)
        job->endedCondition.wait(&job->mutex, 1000);
    m_bulkJob.reset();
}
