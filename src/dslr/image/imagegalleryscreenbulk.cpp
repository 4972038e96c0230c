// The gallery's bulk jobs: downloading the checked camera images of the shown
// folder, and deleting its checked images. A job runs on the global thread
// pool. What it needs of the tree is copied on the GUI thread when it starts
// (the tree has no lock); every change it makes to the tree or to the model
// (checks, the shown transfer, removals, its end) goes back to the GUI
// thread in the order it was made: through the model's job feed, which
// carries them over a few times a second, and what is left at the end. The
// camera is reached through a guarded pointer that is checked for every
// object: a camera that closes ends the job, and what was not done yet
// stays listed and checked; so does one that leaves a picture unanswered,
// closed or not. So does a picture the save folder refuses as a
// whole (no room left, not there): the rest would each be fetched from the
// camera only to be thrown away. A download that stops short, by a Cancel,
// the camera's going or the folder's refusal, tells how many pictures it
// saved and how many remain, in the one message of what stopped it.
//
// A download hands the camera the whole list at once: the camera's thread
// takes the pictures one after another, each as soon as the one before is
// fetched, and has them named and flushed to the disk in batches off its
// own thread (DslrDeviceBase::downloadImageObjectBatched). Each picture is
// unchecked, and its nodes given its path, only once it is saved, so one
// whose write failed stays checked, and told. A full disk refuses the
// picture as it is written, so the job stops right there. The camera is
// busy downloading from the job's first picture to its last, not on and
// off with each. Nothing of this is told per picture: the progress, the
// marks and the paths go to the window through the feed, a few times a
// second, and the job's own thread only looks in on the camera as often.

#include "imagegalleryscreen.h"

#include "core/nativepath.h"
#include "device/dslrdevicebase.h"
#include "device/linksilencerule.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/galleryjobfeed.h"
#include "shell/savefailurenotice.h"
#include "shell/screenmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

Q_LOGGING_CATEGORY(lcGalleryJob, "lq.image.gallery")

namespace {

// One checked object, as it was when the job started.
struct BulkItem
{
    QPointer<DslrImageObject> object;
    QString fileName;
    QString filePath;
    int location = DslrImageObject::LOC_NONE;
    QUuid cameraId;
    quint32 storeId = 0;
    quint32 objectId = 0;
};

// How long the job's thread waits for the camera before it looks whether
// the camera is still there.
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

// How long a camera that left a picture unanswered is given to be declared
// lost, its loss then telling the stop: a network link's silence limit and
// a little. One that stays has the stop told on its own.
constexpr int kLossDeclaredMs = int(LinkSilenceRule::DefaultSilenceMs) + 1000;

// How long the camera's thread goes from picture to picture before it
// serves whatever else waits for it (its event poll, the ends of the
// pictures flushed meanwhile, a setting changed).
constexpr int kCameraSliceMs = 20;

// A download's list as the camera's thread works through it. The camera
// takes the next picture as soon as it has fetched one, with no hand-over
// by the job's thread; it stops taking them on a cancel or once the save
// folder refused one (the picture in hand first, and always the first of
// the job), and after a picture the camera let go unanswered: each next
// one would wait as long for nothing. The job's thread only waits until
// every picture taken has ended.
class DownloadRun
{
public:
    DownloadRun(QVector<BulkItem> items, GalleryJobFeed* feed, std::function<bool()> stopped)
        : m_items(std::move(items))
        , m_feed(feed)
        , m_stopped(std::move(stopped))
    {
    }

    // Hands the list to the camera's thread.
    static void start(const std::shared_ptr<DownloadRun>& run, DslrDeviceBase* camera)
    {
        QMetaObject::invokeMethod(camera, [run, camera]() { run->takeSome(run, camera); }, Qt::QueuedConnection);
    }

    // Waits until the camera has taken what it will take and every picture
    // taken has ended; false when the camera went first.
    bool waitForEnd(const QPointer<DslrDeviceBase>& camera)
    {
        QMutexLocker locker(&m_mutex);
        while (!(m_takingDone && m_ended == m_taken)) {
            if (!camera)
                return false;
            m_changed.wait(&m_mutex, kCameraPollMs);
        }
        return true;
    }

    int saved() const
    {
        QMutexLocker locker(&m_mutex);
        return m_saved;
    }

    // Whether the camera left a picture unanswered, and was asked for no
    // more.
    bool unanswered() const
    {
        QMutexLocker locker(&m_mutex);
        return m_unanswered;
    }

    // The name of the first picture not taken; empty when all were.
    QString stoppedBefore() const
    {
        QMutexLocker locker(&m_mutex);
        return m_taken < m_items.size() ? m_items.at(m_taken).fileName : QString();
    }

private:
    // Camera's thread: the next pictures, for one slice of its time.
    void takeSome(const std::shared_ptr<DownloadRun>& self, DslrDeviceBase* camera)
    {
        if (m_next == 0)
            camera->holdBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
        QElapsedTimer slice;
        slice.start();
        while (m_next < m_items.size() && !(m_next > 0 && m_stopped())) {
            const int index = m_next++;
            const BulkItem& item = m_items.at(index);
            m_feed->show(quint64(index) + 1, QStringLiteral("Downloading ") + item.fileName, item.object);
            {
                QMutexLocker locker(&m_mutex);
                ++m_taken;
            }
            camera->downloadImageObjectBatched(item.object.data(),
                                               [self, index](const QString& path) { self->ended(index, path); });
            if (camera->lastTransferUnanswered()) {
                QMutexLocker locker(&m_mutex);
                m_unanswered = true;
                break;
            }
            if (m_next < m_items.size() && slice.elapsed() >= kCameraSliceMs) {
                QMetaObject::invokeMethod(camera, [self, camera]() { self->takeSome(self, camera); },
                                          Qt::QueuedConnection);
                return;
            }
        }
        camera->releaseBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
        QMutexLocker locker(&m_mutex);
        m_takingDone = true;
        m_changed.wakeAll();
    }

    // Camera's thread: one picture's end, saved at `path` or (empty) not.
    void ended(int index, const QString& path)
    {
        if (!path.isEmpty()) {
            const BulkItem& item = m_items.at(index);
            m_feed->post([item, path](ImageGalleryScreen*) {
                DslrImageManager::instance()->noteDownloadedCopy(item.cameraId, item.storeId, item.objectId, path,
                                                                 false);
                if (item.object)
                    item.object->setIsChecked(false);
            });
        }
        QMutexLocker locker(&m_mutex);
        m_saved += path.isEmpty() ? 0 : 1;
        ++m_ended;
        if (m_takingDone && m_ended == m_taken)
            m_changed.wakeAll();
    }

    const QVector<BulkItem> m_items;
    GalleryJobFeed* const m_feed;
    const std::function<bool()> m_stopped;
    // The camera's thread's own.
    int m_next = 0;

    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    int m_taken = 0;
    int m_ended = 0;
    int m_saved = 0;
    bool m_takingDone = false;
    bool m_unanswered = false;
};

// How a download went, as the job's thread saw it.
struct DownloadEnd
{
    int saved = 0;
    // The camera closed while the job ran.
    bool cameraWent = false;
    // What was left has been told already (the save folder refused).
    bool told = false;
    // The camera let a picture go unanswered; the rest were not asked for.
    bool unanswered = false;
};

// The download job, on its pool thread.
DownloadEnd runDownload(const QVector<BulkItem>& items, const QPointer<DslrDeviceBase>& device, GalleryJobFeed* feed,
                        const std::function<bool()>& cancelled)
{
    const auto refusals = std::make_shared<RefusalSeen>();
    // The camera's close, heard on the camera's thread as it happens.
    const auto closed = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::Connection watch;
    QMetaObject::Connection closeWatch;
    if (device) {
        watch = QObject::connect(device.data(), &DslrDeviceBase::saveFailed,
                                 [refusals](const QString& folder, const QString& reason, bool folderRefused) {
                                     refusals->note(folder, reason, folderRefused);
                                 });
        closeWatch = QObject::connect(device.data(), &DslrDeviceBase::deviceClosed,
                                      [closed](DslrDeviceBase*) { *closed = true; });
    }
    // A camera that closed takes no further picture: each would only fail.
    auto run = std::make_shared<DownloadRun>(items, feed, [refusals, cancelled, closed]() {
        return refusals->take().refused || cancelled() || *closed;
    });
    DownloadEnd end;
    // The camera's thread reads the job's cancel and refusal until the
    // last picture taken has ended: the job waits for that while they live.
    if (DslrDeviceBase* camera = device.data()) {
        DownloadRun::start(run, camera);
        // A camera that goes first keeps the pictures it saved (they
        // stay checked); what it had not taken stays listed and checked.
        // What it saved is all told before it goes (the device manager
        // has the save flusher's ends reach it first).
        if (!run->waitForEnd(device)) {
            qCWarning(lcGalleryJob) << "camera went during the job; stopped before" << run->stoppedBefore();
            end.cameraWent = true;
        }
    }
    QObject::disconnect(watch);
    QObject::disconnect(closeWatch);
    end.saved = run->saved();
    end.unanswered = run->unanswered();
    end.cameraWent = end.cameraWent || *closed;
    const FolderRefusal refusal = refusals->take();
    if (refusal.refused) {
        // Stopped there, what was not saved still checked, so the next
        // download goes on with it.
        const int saved = end.saved;
        const int remaining = items.size() - saved;
        qCWarning(lcGalleryJob) << "the save folder refused a picture;" << remaining << "left";
        feed->post([refusal, saved, remaining](ImageGalleryScreen* m) {
            if (ScreenManager* window = m->screenManager())
                window->saveFailureNotice()->onDownloadStopped(refusal.folder, refusal.reason, saved, remaining);
        });
        end.told = true;
    }
    return end;
}

// The delete job, on its pool thread.
void runDelete(const QVector<BulkItem>& items, const QPointer<DslrDeviceBase>& device, bool hadCamera,
               GalleryJobFeed* feed, const std::function<bool()>& cancelled)
{
    for (int i = 0; i < items.size(); ++i) {
        const BulkItem& item = items.at(i);
        feed->show(quint64(i) + 1, QStringLiteral("Deleting ") + item.fileName);
        bool done = false;
        if (item.location == DslrImageObject::LOC_LOCAL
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
        } else if (hadCamera) {
            qCWarning(lcGalleryJob) << "camera went during the job; stopped before" << item.fileName;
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
    if (m_bulkJob || m_closeWhenJobEnds || !m_images || (download ? m_isCameraGone : isCardOfGoneCamera()))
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
        item.cameraId = object->id();
        item.storeId = object->storeId();
        item.objectId = object->objectId();
        items.append(item);
    }
    const QPointer<DslrDeviceBase> device = DslrImageManager::findDevice(folder->id());
    const bool hadCamera = !device.isNull();
    // Named as its loss is told, should it go during the job.
    const QString cameraName = device ? device->shownName() : QString();

    {
        QMutexLocker locker(&m_bulkMutex);
        m_bulkCancelRequested = false;
    }
    m_stopToTellOnClose = StopToTell();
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
    // The model waits for the job before its progress, feed and lock go, so
    // the job may use them to its end.
    const std::function<bool()> cancelled = [cancelMutex, cancelRequested]() {
        QMutexLocker locker(cancelMutex);
        return *cancelRequested;
    };

    QThreadPool::globalInstance()->start([=]() {
        if (download) {
            const DownloadEnd end = runDownload(items, device, feed, cancelled);
            // A download stopped short says what it saved and what is left
            // (one stopped by a full or missing folder has said so already).
            const int remaining = items.size() - end.saved;
            if (remaining > 0 && !end.told && (end.cameraWent || cancelled())) {
                feed->post([cameraName, end, remaining](ImageGalleryScreen* m) {
                    if (ScreenManager* window = m->screenManager())
                        window->tellDownloadStopped(cameraName, end.cameraWent, end.saved, remaining);
                });
            } else if (remaining > 0 && !end.told) {
                // Pictures the camera failed to send: a camera whose link
                // broke fails each at once (or the one it left unanswered),
                // and is closed only after. Its close tells the stop with
                // its loss; one that left a picture unanswered and stays is
                // told on its own once it had the time to be declared lost.
                feed->post([cameraName, end, remaining](ImageGalleryScreen* m) {
                    ScreenManager* window = m->screenManager();
                    if (m->m_isCameraGone && window) {
                        window->tellDownloadStopped(cameraName, true, end.saved, remaining);
                        return;
                    }
                    m->m_stopToTellOnClose = {true, cameraName, end.saved, remaining, end.unanswered};
                    if (end.unanswered)
                        QTimer::singleShot(kLossDeclaredMs, m, &ImageGalleryScreen::tellStopOfCameraThatStayed);
                });
            }
        } else {
            runDelete(items, device, hadCamera, feed, cancelled);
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

void ImageGalleryScreen::tellStopOfCameraThatStayed()
{
    if (!m_stopToTellOnClose.pending || !m_stopToTellOnClose.unanswered || m_isCameraGone)
        return;
    const StopToTell stop = m_stopToTellOnClose;
    m_stopToTellOnClose = StopToTell();
    if (ScreenManager* window = screenManager())
        window->tellDownloadUnanswered(stop.cameraName, stop.saved, stop.remaining);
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
    {
        QMutexLocker locker(&job->mutex);
        while (!job->ended)
            job->endedCondition.wait(&job->mutex, 1000);
    }
    m_bulkJob.reset();
    // What the job saved reaches the tree even when the model goes with
    // its end still on the way.
    m_bulkFeed->flush();
}
