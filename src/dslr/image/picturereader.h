#pragma once
// The program's end of one picture reader (lq-picturereader beside lqcore):
// a process of ours that parses picture files, held by the kernel to a
// memory limit and by this side to a deadline per request. It is started at
// the first request and stays; when a request reaches a limit, or the
// reader ends, only that request fails, with the reason kind, and a fresh
// reader is started at once for the next.
//
// Calls block the calling thread (no event loop needed) and may come from
// any thread; one reader answers one request at a time.

#include "image/picturewire.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>

class ReaderSlots;

class PictureReader
{
public:
    // How long a request may take, by what it is for: one place for all.
    static constexpr int ThumbnailDeadlineMs = 6'000;
    static constexpr int ViewerDeadlineMs = 30'000;
    static constexpr int ExifDeadlineMs = 6'000;
    static constexpr int PictureDeadlineMs = 30'000;
    static constexpr int GpsTagsDeadlineMs = 30'000;
    // The memory a reader may take beyond its own code: what a 150 MP raw's
    // half-size decode or a 100 MP JPEG's decode (some 1 to 1.5 GB) needs,
    // with room; on a machine with less memory, half of it.
    static constexpr qint64 MemoryBytes = 3LL * 1024 * 1024 * 1024;

    struct Limits
    {
        qint64 memoryBytes = 0;
        int thumbnailMs = ThumbnailDeadlineMs;
        int viewerMs = ViewerDeadlineMs;
        int exifMs = ExifDeadlineMs;
        int pictureMs = PictureDeadlineMs;
        int gpsTagsMs = GpsTagsDeadlineMs;
    };
    // MemoryBytes or half the machine's memory, whichever is less, and the
    // deadlines above.
    static Limits defaultLimits();

    // Why a request gave no result.
    enum class Failure {
        None,
        Refused,     // the file is damaged, of a format not read, or claims too much
        TooLarge,    // it took more memory than the reader may have
        TookTooLong, // past the deadline (or the reader's CPU backstop)
        Stopped,     // the reader ended on it (a crash: taken as damage)
        NoReader,    // no reader could be started
    };

    struct Result
    {
        Failure failure = Failure::NoReader;
        // For the log.
        QString error;
        // For the person: a plain sentence's ending, to follow "The picture
        // cannot be shown:" or the like.
        QString words;
        // Thumbnail, Viewer, Picture: the picture (8-bit BGR, or grey where
        // asked); GpsTags: one row of the tagged file's bytes.
        cv::Mat picture;
        // Exif: the panel's facts as binary JSON.
        QByteArray data;
        bool ok() const { return failure == Failure::None; }
    };

    explicit PictureReader(const Limits& limits = defaultLimits());
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;

    // The thumbnail of a file (at most thumbnail size, upright).
    Result thumbnail(const QString& path, bool raw);
    // A JPEG or raw file as the viewer shows it (a raw at half size).
    Result viewerPicture(const QString& path, bool raw);
    // Any picture file whole; a grey picture stays one channel when
    // `keepGrey`, else every picture comes as BGR.
    Result picture(const QString& path, bool keepGrey);
    // The EXIF panel's facts (exifsummary), without the file's name.
    Result exif(const QString& path);
    // The file's bytes with GPS tags written in (gpstagging).
    Result gpsTags(const QString& path, double latitude, double longitude, double altitude, bool hasAltitude,
                   const QDateTime& taggedAt);

    // Starts `count` readers with the default limits and keeps them for the
    // first PictureReaders that need one, so that the first thumbnail does
    // not wait for a reader to start. Blocks while they start; called once
    // the program's first screen is drawn.
    static void startSpares(int count);

    // The process id of the reader now running, 0 when none.
    qint64 processId() const;

    // The plain sentence's ending for a failure other than Refused.
    static QString inWords(Failure failure);

private:
    // What came back for one request.
    struct Exchange
    {
        picturewire::Received got = picturewire::Received::Closed;
        QByteArray packet;
        int passed = -1;     // a descriptor that came with the answer
        bool decoded = false; // the packet read as an answer
        bool taken = false;   // the reader said it took the request
        picturewire::Answer answer;
    };

    Result request(picturewire::Request request, int deadlineMs);
    // Sends to the reader, starting one where none runs; false (with the
    // failure in `result`) when no reader takes it.
    bool sendLocked(const QByteArray& packet, Result* result);
    // Waits for the answer to request `id`, passing over the reader's word
    // that it took it and anything said of another request.
    Exchange receiveLocked(quint32 id, int deadlineMs);
    bool startLocked(QString* error);
    // Ends the reader, reaps it, and says how it ended.
    QString stopLocked(int* signal);

    mutable QMutex m_mutex;
    Limits m_limits;
    int m_socket = -1;
    qint64 m_pid = 0;
    // The running reader's memory slots, mapped here.
    std::shared_ptr<ReaderSlots> m_slots;
    quint32 m_lastId = 0;
};
