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
//
// A download hands the camera one picture at a time and goes on once its
// bytes are fetched: the camera has the pictures named and flushed to the
// disk in batches off its own thread (DslrDeviceBase::
// downloadImageObjectBatched), and each picture is unchecked only once it
// is saved, so one whose write failed stays checked, and told. A full disk
// refuses the picture as it is written, so the job stops right there.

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

#include <deque>
#include <functional>
#include <memory>
#include <vector>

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

// The first refusal the camera told while the job ran (its saveFailed, on
// the camera's thread).
struct RefusalSeen
{
    QMutex mutex;
    FolderRefusal first;

    void note(const QString& folder, const QString& reason, bool folderRefused)
    {
        QMutexLocker locker(&mutex);
        if (folderRefused && !first.refused)
            first = FolderRefusal{true, folder, reason};
    }
    FolderRefusal take()
    {
        QMutexLocker locker(&mutex);
        return first;
    }
};

// One picture of a download: the camera fetches it and hands it on to be
// named on the disk with the pictures after it; its end comes later.
struct Pick
{
    QPointer<DslrImageObject> object;
    // Released once, on the camera's thread, after `path` is written.
    QSemaphore ended;
    // The final path; empty when the picture was not saved.
    QString path;
    bool seen = false;
};

// One picture's fetch posted to the camera's thread; `returned` is released
// there once the camera has done with the call.
struct Fetch
{
    std::shared_ptr<Pick> pick;
    std::shared_ptr<QSemaphore> returned;
};

// Posts the camera's fetch of one picture. The camera's thread leaves it
// when `stopped` says so by the time it gets to it: a picture queued behind
// one the folder refused, or after a cancel, is not fetched.
Fetch postFetch(const QPointer<DslrDeviceBase>& device, const QPointer<DslrImageObject>& object,
                std::function<bool()> stopped)
{
    Fetch fetch{std::make_shared<Pick>(), std::make_shared<QSemaphore>()};
    fetch.pick->object = object;
    if (DslrDeviceBase* target = device.data()) {
        QMetaObject::invokeMethod(target, [device, object, pick = fetch.pick, returned = fetch.returned, stopped]() {
            auto end = [pick](const QString& path) {
                pick->path = path;
                pick->ended.release();
            };
            if (device && object && !stopped())
                device->downloadImageObjectBatched(object.data(), end);
            else
                end(QString());
            returned->release();
        }, Qt::QueuedConnection);
    }
    return fetch;
}

// Waits until the camera has fetched the picture (its bytes written and
// handed on, or its failure told). False when the camera went first (a
// camera deleted before it ran the call drops it).
bool waitForFetch(const QPointer<DslrDeviceBase>& device, const Fetch& fetch)
{
    while (!fetch.returned->tryAcquire(1, kCameraPollMs)) {
        if (!device)
            return false;
    }
    return true;
}

// Pictures posted to the camera ahead of the one it works on, so that it
// goes on to the next without waiting for the job to hand it over.
constexpr int kFetchesAhead = 2;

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
        // The pictures handed to the camera, in order; each is unchecked
        // once it is on the disk.
        std::vector<std::shared_ptr<Pick>> picks;
        int saved = 0;
        auto seen = [&](Pick& pick) {
            pick.seen = true;
            if (pick.path.isEmpty())
                return;
            ++saved;
            feed->post([object = pick.object](ImageGalleryScreen*) {
                if (object)
                    object->setIsChecked(false);
            });
        };
        const auto refusals = std::make_shared<RefusalSeen>();
        QMetaObject::Connection watch;
        if (download && device)
            watch = QObject::connect(device.data(), &DslrDeviceBase::saveFailed,
                                     [refusals](const QString& folder, const QString& reason, bool folderRefused) {
                                         refusals->note(folder, reason, folderRefused);
                                     });
        // Fetches posted and not yet waited for, in order; the first of
        // the job is in hand whatever happens next, the later ones are left
        // by the camera once the job has stopped.
        std::deque<Fetch> ahead;
        int posted = 0;
        auto stopped = [refusals, cancelled]() { return refusals->take().refused || cancelled(); };
        for (int i = 0; i < items.size(); ++i) {
            const BulkItem& item = items.at(i);
            feed->show(quint64(i) + 1,
                       (download ? QStringLiteral("Downloading ") : QStringLiteral("Deleting ")) + item.fileName,
                       download ? item.object : QPointer<DslrImageObject>());
            bool done = false;
            bool cameraGone = false;
            if (download) {
                while (posted < items.size() && posted <= i + kFetchesAhead) {
                    ahead.push_back(postFetch(device, items.at(posted).object,
                                              posted == 0 ? std::function<bool()>([] { return false; }) : stopped));
                    ++posted;
                }
                const Fetch fetch = ahead.front();
                ahead.pop_front();
                cameraGone = !waitForFetch(device, fetch);
                if (!cameraGone)
                    picks.push_back(fetch.pick);
                // What was saved meanwhile reaches the grid.
                for (const std::shared_ptr<Pick>& earlier : picks) {
                    if (!earlier->seen && earlier->ended.tryAcquire())
                        seen(*earlier);
                }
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
            if (download && refusals->take().refused) {
                // Stopped here, what was not saved still checked, so the
                // next download goes on with it.
                qCWarning(lcGalleryJob) << "the save folder refused a picture; stopped at" << item.fileName;
                break;
            }
            if (done) {
                feed->post([object = item.object](ImageGalleryScreen*) {
                    if (!object)
                        return;
                    object->setIsChecked(false);
                    DslrImageManager::instance()->removeImage(object.data());
                });
            }
            if (cancelled())
                break;
        }
        // Fetches posted ahead of a stop are left by the camera, reading the
        // job's cancel and refusal: they are waited for while those live.
        for (const Fetch& fetch : ahead)
            waitForFetch(device, fetch);
        if (download) {
            // The last pictures are named a moment after their transfer:
            // the job ends with them, unless the camera goes first (its
            // pictures are saved all the same, and stay checked).
            for (const std::shared_ptr<Pick>& pick : picks) {
                while (!pick->seen && device) {
                    if (pick->ended.tryAcquire(1, kCameraPollMs))
                        seen(*pick);
                }
            }
            QObject::disconnect(watch);
            const FolderRefusal refusal = refusals->take();
            if (refusal.refused) {
                const int remaining = items.size() - saved;
                qCWarning(lcGalleryJob) << "the save folder refused a picture;" << remaining << "left";
                feed->post([refusal, remaining](ImageGalleryScreen* m) {
                    if (ScreenManager* window = m->screenManager())
                        window->saveFailureNotice()->onDownloadStopped(refusal.folder, refusal.reason, remaining);
                });
            }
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
