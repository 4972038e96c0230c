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

class DslrThumb;
namespace cv {
class Mat;
}

// Makes cached thumbnails on its own "thumb loader" thread: local files from
// their embedded previews (or, for a JPEG without a usable one, from the
// picture itself decoded reduced), camera objects through the camera's own
// thread.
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

    // Largest size of a thumbnail; a picture of another shape keeps it
    // within these (a portrait is at most ThumbHeight high).
    static constexpr int ThumbWidth = 160;
    static constexpr int ThumbHeight = 120;
    // A JPEG is decoded reduced to near thumbnail size while it decodes;
    // other formats (the TIFF previews of some raw files, PNG, WebP) only
    // whole. Such a preview of more pixels than this (some 50 MB of picture)
    // is passed over for a smaller one or refused, so one file takes neither
    // the memory nor the loader's time from the thumbnails queued behind it.
    static constexpr qint64 MaxWholePreviewPixels = 16'000'000;
    // The raw decoder's own thumbnail and, for a raw without one, the raw
    // itself decoded at half size are held to what a whole preview of
    // MaxWholePreviewPixels may take at the 8 bytes a pixel the raw decoder
    // holds its pictures in: some 128 MB, the raw it unpacks whole
    // included.
    static constexpr qint64 MaxRawDecodeBytes = MaxWholePreviewPixels * 8;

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
    // Never throws.
    static bool makeThumbnail(DslrThumb* job);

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
    // Emitted on the loader's thread after each job has been handled.
    void jobDone(const QUuid& jobKey, bool ok);

private:
    void runCameraJob(DslrThumb* job);
    // Shrinks a picture larger than the cache's size to fit in it, its
    // aspect ratio kept.
    static void fitThumbnail(cv::Mat& picture);
    // The thumbnail's picture from the file's embedded preview, upright;
    // false without a usable one. May throw Exiv2's errors.
    static bool previewPicture(const QString& sourcePath, cv::Mat& picture, QString* error);
    // The thumbnail's picture of a raw file from the raw decoder: its own
    // thumbnail, else the raw decoded at reduced size.
    static bool rawPicture(const QString& sourcePath, cv::Mat& picture, QString* error);
    // The thumbnail's picture from a JPEG file itself, decoded reduced.
    static bool jpegPicture(const QString& sourcePath, cv::Mat& picture, QString* error);

    mutable QMutex m_queueMutex;
    QWaitCondition m_wakeCondition;
    QHash<QUuid, DslrThumb*> m_pendingJobs;
    bool m_stopRequested = false;
    bool m_paused = false;
    bool m_running = false;
    CameraFetch m_cameraFetch;
};
