#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVector>
#include <QUuid>
#include <QWaitCondition>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "image/thumbwriter.h"
#include "picturefile/thumbnailsize.h"

class DslrThumb;
class PictureReader;
namespace cv {
class Mat;
}

// Makes cached thumbnails on its own "thumb loader" thread and Workers - 1
// more: local files through a picture reader of each worker's own (from
// their embedded previews, or, for a JPEG without a usable one, from the
// picture itself decoded reduced), so one slow file holds up one worker
// only; camera objects, on the loader's own thread, through the camera's
// own thread.
// Once started its thread runs the loop and handles no queued calls until
// the loader is stopped.
class DslrThumbLoader : public QObject
{
    Q_OBJECT
public:
    // Hands a camera job to the open camera with the job's camera id, which
    // fetches the thumbnail on its own thread and returns when it has
    // answered. False when no such camera is open.
    using CameraFetch = std::function<bool(DslrThumb*)>;

    // Largest size of a thumbnail (thumbnailsize.h).
    static constexpr int ThumbWidth = thumbnailsize::Width;
    static constexpr int ThumbHeight = thumbnailsize::Height;
    static constexpr qint64 MaxWholePreviewPixels = thumbnailsize::MaxWholePreviewPixels;
    // Threads that make thumbnails of local files, each with its reader.
    static constexpr int Workers = 2;

    explicit DslrThumbLoader(QObject* parent = nullptr);
    ~DslrThumbLoader() override;

    // Any thread. The loader takes ownership; a job whose key is already
    // queued is dropped (deleted later) without a report.
    void enqueueThumb(DslrThumb* job);

    // Runs the loop on the loader's thread; returns when stopped.
    Q_INVOKABLE void startLoader();
    Q_INVOKABLE void pauseLoader(bool value);
    Q_INVOKABLE void stopLoader();

    // The local thumbnail maker; true only when the thumbnail file exists.
    // The file is read by `reader`, or by one of the shared readers
    // (PictureReaderPool). Never throws.
    static bool makeThumbnail(DslrThumb* job);
    // `passing`, when given, tells a failure that may not happen another
    // time (the reader past its time or not started, the thumbnail folder's
    // trouble) from one of the picture's own.
    static bool makeThumbnail(DslrThumb* job, PictureReader& reader, bool* passing = nullptr);
    // A worker's step: the picture is read by `reader` on this thread and
    // its thumbnail written by `writer`, which tells `done` once the file is
    // in place or has failed; a file without a thumbnail is told at once,
    // here. `done` is called exactly once.
    static void makeThumbnail(DslrThumb* job, PictureReader& reader, ThumbWriter& writer, ThumbWriter::Done done);
    // Asks `reader` now for the thumbnail of a local job a worker will make
    // next (PictureReader::thumbnailAhead); nothing for a camera job or a
    // file not there.
    static void askAhead(DslrThumb* job, PictureReader& reader);

    // A thumbnail from JPEG bytes (a camera's thumbnail, a preview inside a
    // file, or a picture without one): decoded reduced to no less than
    // thumbnail size, turned by `orientation` (jpegcodec's), and brought
    // within ThumbWidth x ThumbHeight, its shape kept, when still larger.
    // Never throws.
    static bool decodeThumbnail(const uchar* data, qint64 size, int orientation, cv::Mat& out,
                                QString* error = nullptr);

    // Which of the embedded previews (listed from the smallest up) becomes
    // the thumbnail: the first that reaches thumbnail size in either
    // direction, else the largest. -1 for an empty list.
    static int choosePreview(const QVector<QSize>& sizes);

    // Sets how camera jobs reach the cameras (the image manager sets it).
    void setCameraFetch(CameraFetch fetch);

    int pendingCount() const;
    bool isRunning() const;

Q_SIGNALS:
    // Emitted after each job has been handled: on the loader's thread for a
    // camera job, on a worker's writer thread for a local one.
    void jobDone(const QUuid& jobKey, bool ok);

private:
    // One worker's loop: takes jobs until stopped. Only the loader's own
    // thread (`takesCameraJobs`) takes camera jobs, one at a time as the
    // camera answers them.
    void runJobs(PictureReader& reader, bool takesCameraJobs);
    // The next job for a worker (a local one unless `takesCameraJobs`),
    // waiting for one when `wait`; null once stopped, or with none to take
    // now when not waiting.
    DslrThumb* takeJob(bool takesCameraJobs, bool wait);
    void runCameraJob(DslrThumb* job);
    // The local file a job's thumbnail is read from and whether it is a
    // raw; false when the job names none, or its file is not there.
    static bool thumbnailSource(DslrThumb* job, QString* path, bool* raw);
    // The thumbnail's picture, read by `reader`; false when there is none,
    // `passing` then telling a failure that may not happen another time.
    static bool readThumbnail(DslrThumb* job, PictureReader& reader, cv::Mat& picture, bool* passing);

    mutable QMutex m_queueMutex;
    QWaitCondition m_wakeCondition;
    QHash<QUuid, DslrThumb*> m_pendingJobs;
    bool m_stopRequested = false;
    bool m_paused = false;
    bool m_running = false;
    CameraFetch m_cameraFetch;
    std::vector<std::thread> m_helpers;
};
