#include "image/dslrthumbloader.h"

#include "core/nativepath.h"
#include "image/dslrthumb.h"
#include "image/dslrimageobject.h"
#include "image/picturereader.h"
#include "image/picturereaderpool.h"

#include <QByteArray>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

Q_LOGGING_CATEGORY(lcThumb, "lq.image.thumb")

DslrThumbLoader::DslrThumbLoader(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<DslrThumb*>("DslrThumb*");
}

DslrThumbLoader::~DslrThumbLoader()
{
    // Jobs that were never taken: nobody else refers to them any more.
    QMutexLocker locker(&m_queueMutex);
    qDeleteAll(m_pendingJobs);
    m_pendingJobs.clear();
}

int DslrThumbLoader::choosePreview(const QVector<QSize>& sizes)
{
    return thumbnailsize::choosePreview(sizes);
}

void DslrThumbLoader::setCameraFetch(CameraFetch fetch)
{
    QMutexLocker locker(&m_queueMutex);
    m_cameraFetch = std::move(fetch);
}

int DslrThumbLoader::pendingCount() const
{
    QMutexLocker locker(&m_queueMutex);
    return m_pendingJobs.size();
}

bool DslrThumbLoader::isRunning() const
{
    QMutexLocker locker(&m_queueMutex);
    return m_running;
}

void DslrThumbLoader::enqueueThumb(DslrThumb* job)
{
    if (!job)
        return;
    QMutexLocker locker(&m_queueMutex);
    if (m_pendingJobs.contains(job->jobKey())) {
        // The same node asked twice: one thumbnail answers both.
        job->deleteLater();
        return;
    }
    m_pendingJobs.insert(job->jobKey(), job);
    // Woken under the same mutex the loop checks the queue with, so a job
    // queued between the loop's check and its wait can't be missed.
    m_wakeCondition.wakeAll();
}

void DslrThumbLoader::pauseLoader(bool value)
{
    QMutexLocker locker(&m_queueMutex);
    m_paused = value;
    if (!value)
        m_wakeCondition.wakeAll();
}

void DslrThumbLoader::stopLoader()
{
    QMutexLocker locker(&m_queueMutex);
    m_stopRequested = true;
    m_wakeCondition.wakeAll();
}

void DslrThumbLoader::startLoader()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "startLoader", Qt::AutoConnection);
        return;
    }
    {
        QMutexLocker locker(&m_queueMutex);
        if (m_running)
            return;
        m_running = true;
        for (int i = 1; i < Workers; ++i)
            m_helpers.emplace_back([this] {
                PictureReader reader;
                runJobs(reader, false);
            });
    }
    {
        PictureReader reader;
        runJobs(reader, true);
    }
    std::vector<std::thread> helpers;
    {
        QMutexLocker locker(&m_queueMutex);
        helpers.swap(m_helpers);
    }
    for (std::thread& helper : helpers)
        helper.join();
    QMutexLocker locker(&m_queueMutex);
    m_running = false;
}

DslrThumb* DslrThumbLoader::takeJob(bool takesCameraJobs, bool wait)
{
    QMutexLocker locker(&m_queueMutex);
    for (;;) {
        if (m_stopRequested)
            return nullptr;
        if (!m_paused) {
            for (auto it = m_pendingJobs.begin(); it != m_pendingJobs.end(); ++it) {
                if (takesCameraJobs || !it.value()->isCameraJob()) {
                    DslrThumb* job = it.value();
                    m_pendingJobs.erase(it);
                    return job;
                }
            }
        }
        if (!wait)
            return nullptr;
        m_wakeCondition.wait(&m_queueMutex);
    }
}

void DslrThumbLoader::runJobs(PictureReader& reader, bool takesCameraJobs)
{
    // Whatever it still holds is written and told before the worker ends.
    ThumbWriter writer;
    // The local job after the one under way, its file asked of the reader
    // already: the reader goes on to it as soon as it has answered the one
    // before, without waiting to be woken for it.
    DslrThumb* next = nullptr;
    for (;;) {
        DslrThumb* job = next;
        next = nullptr;
        if (job) {
            // Stopped meanwhile: it goes back with the jobs never taken.
            QMutexLocker locker(&m_queueMutex);
            if (m_stopRequested) {
                if (m_pendingJobs.contains(job->jobKey()))
                    job->deleteLater();
                else
                    m_pendingJobs.insert(job->jobKey(), job);
                return;
            }
        } else {
            job = takeJob(takesCameraJobs, true);
            if (!job)
                return;
            askAhead(job, reader);
        }
        if (!job->isCameraJob()) {
            next = takeJob(false, false);
            if (next)
                askAhead(next, reader);
        }
        const QUuid key = job->jobKey();
        // The job lives on the thread that made it; its answer was posted
        // to the node before it is let go, so the node still gets it.
        const auto finish = [this, job, key](bool ok) {
            job->deleteLater();
            emit jobDone(key, ok);
        };
        if (job->isCameraJob()) {
            runCameraJob(job);
            finish(QFileInfo::exists(job->thumbPath()));
        } else {
            // Told on the writer's thread once the file is in place, while
            // this worker has gone on to its next file.
            makeThumbnail(job, reader, writer, [job, finish](bool ok, bool passing) {
                emit job->thumbLoadFinished(ok, !ok && passing);
                finish(ok);
            });
        }
    }
}

void DslrThumbLoader::runCameraJob(DslrThumb* job)
{
    CameraFetch fetch;
    {
        QMutexLocker locker(&m_queueMutex);
        fetch = m_cameraFetch;
    }
    // The camera answers on its own thread while the loader waits. When no
    // camera is open, or the camera returns without answering (it went away,
    // or did not get to it in time), the job reports failure itself, so that
    // its node leaves the pending state instead of waiting for good. An open
    // camera that did not answer may answer another time.
    bool asked = true;
    if (!fetch || !fetch(job)) {
        qCDebug(lcThumb) << "no open camera for the thumbnail of object" << job->objectId();
        asked = false;
    }
    if (!job->hasReported())
        emit job->thumbLoadFinished(false, asked);
}

bool DslrThumbLoader::decodeThumbnail(const uchar* data, qint64 size, int orientation, cv::Mat& out, QString* error)
{
    return thumbnailsize::fromJpeg(data, size, orientation, out, error);
}

bool DslrThumbLoader::makeThumbnail(DslrThumb* job)
{
    return PictureReaderPool::shared().with([job](PictureReader& reader) { return makeThumbnail(job, reader); });
}

bool DslrThumbLoader::thumbnailSource(DslrThumb* job, QString* path, bool* raw)
{
    if (!job || job->sourcePath().isEmpty() || job->thumbPath().isEmpty())
        return false;
    *path = job->sourcePath();
    if (!nativepath::isFile(*path))
        return false;
    *raw = DslrImageObject::isRawExtension(QFileInfo(*path).suffix().toLower());
    return true;
}

void DslrThumbLoader::askAhead(DslrThumb* job, PictureReader& reader)
{
    QString path;
    bool raw = false;
    if (job && !job->isCameraJob() && thumbnailSource(job, &path, &raw))
        reader.thumbnailAhead(path, raw);
}

bool DslrThumbLoader::readThumbnail(DslrThumb* job, PictureReader& reader, cv::Mat& picture, bool* passing)
{
    *passing = false;
    QString sourcePath;
    bool raw = false;
    if (!thumbnailSource(job, &sourcePath, &raw))
        return false;
    // The file is parsed in the reader, which hands back the thumbnail
    // made; whatever the file makes the libraries do stays there.
    PictureReader::Result made = reader.thumbnail(sourcePath, raw);
    if (!made.ok()) {
        qCInfo(lcThumb) << "no thumbnail for" << sourcePath << ":" << made.error;
        *passing = made.passing();
        return false;
    }
    picture = made.picture;
    return true;
}

bool DslrThumbLoader::makeThumbnail(DslrThumb* job, PictureReader& reader, bool* passing)
{
    bool ignored = false;
    bool& passed = passing ? *passing : ignored;
    cv::Mat picture;
    if (!readThumbnail(job, reader, picture, &passed))
        return false;
    // From here on a failure is the thumbnail folder's, not the picture's.
    QString error;
    const bool written = ThumbWriter::writeNow(job->thumbPath(), picture, &error);
    if (!written && !error.isEmpty())
        qCDebug(lcThumb) << "no thumbnail for" << job->sourcePath() << ":" << error;
    passed = !written;
    return written;
}

void DslrThumbLoader::makeThumbnail(DslrThumb* job, PictureReader& reader, ThumbWriter& writer,
                                    ThumbWriter::Done done)
{
    cv::Mat picture;
    bool passing = false;
    if (!readThumbnail(job, reader, picture, &passing)) {
        done(false, passing);
        return;
    }
    writer.write(job->thumbPath(), picture, std::move(done));
}
