#pragma once
// The program's end of one picture reader (lq-picturereader beside lqcore):
// a process of ours that parses picture files, held by the kernel to a
// memory limit and by this side to a bound of CPU time per request. It is
// started at the first request and stays; when a file takes a request past
// a limit, only that request fails, with the reason kind, and a fresh
// reader is started at once for the next.
//
// The file is blamed only for what it did: a crash after the reader took
// the request, the memory limit, or the CPU time. A reader that ends or
// stops for any other cause (killed or stopped from outside, unable to
// start, an answer not understood) has the request asked again of a fresh
// reader; should that fail too, it is told as the program's trouble. The
// wall clock only ends a request whose reader waits on its file far longer
// than any picture takes (a file system that stops answering).
//
// Calls block the calling thread (no event loop needed), each for a bounded
// time whatever the reader does, and may come from any thread; one reader
// answers one request at a time. A thumbnail may be asked ahead, so that
// the reader goes on to it from the one before without waiting to be woken.

#include "picturefile/picturewire.h"
#include "image/readerprocess.h"
#include "image/takenword.h"
#include "image/readstop.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <deque>
#include <memory>

class ReaderSlots;

class PictureReader
{
public:
    // The CPU time a request may take, by what it is for: one place for
    // all. Time the reader spends waiting (its turn on a busy machine, the
    // disk) is not counted: a good picture on a slow or loaded machine is
    // never refused for time.
    static constexpr int ThumbnailCpuMs = 6'000;
    static constexpr int ViewerCpuMs = 30'000;
    static constexpr int ExifCpuMs = 6'000;
    static constexpr int PictureCpuMs = 30'000;
    static constexpr int GpsTagsCpuMs = 30'000;
    // How long a request may wait, whatever its CPU time: only a reader
    // held in a file system that stopped answering comes near it.
    static constexpr int HangLimitMs = 180'000;
    // The memory a reader may take beyond its own code: what a 150 MP raw's
    // half-size decode or a 100 MP JPEG's decode (some 1 to 1.5 GB) needs,
    // with room; on a machine with less memory, half of it.
    static constexpr qint64 MemoryBytes = 3LL * 1024 * 1024 * 1024;

    struct Limits
    {
        qint64 memoryBytes = 0;
        // CPU time per request, by kind.
        int thumbnailMs = ThumbnailCpuMs;
        int viewerMs = ViewerCpuMs;
        int exifMs = ExifCpuMs;
        int pictureMs = PictureCpuMs;
        int gpsTagsMs = GpsTagsCpuMs;
        // Wall time per request.
        int hangMs = HangLimitMs;
        // The reader's program; empty for lq-picturereader beside lqcore.
        QByteArray readerPath;
    };
    // Names a smaller memory limit in MB than the machine would give.
    static constexpr const char* MemoryVariable = "LQ_PICTURE_READER_MB";
    // MemoryBytes or half the machine's memory, whichever is less (or what
    // MemoryVariable names, when less still), and the bounds above.
    static Limits defaultLimits();

    // Why a request gave no result.
    enum class Failure {
        None,
        Refused,       // the file is damaged, of a format not read, or claims too much
        TooLarge,      // it took more memory than the reader may have
        TookTooLong,   // its CPU time, or a wait on the file past the hang limit
        Crashed,       // the reader crashed on it after taking it (taken as damage)
        NoReader,      // no reader could be started
        ReaderStopped, // the reader ended or stopped for a cause not the file's, twice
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
        // Viewer: the picture came reduced by this (2, 4 or 8) because the
        // reader's memory would not hold it whole; 1 when it came whole.
        int reduction = 1;
        bool ok() const { return failure == Failure::None; }
        // The failure is not the file's (time, the program's reader): the
        // same request may well succeed later, and is worth asking again.
        bool passing() const
        {
            return failure == Failure::TookTooLong || failure == Failure::NoReader
                   || failure == Failure::ReaderStopped;
        }
    };

    // What a read called off before it had a reader comes to.
    static Result calledOff();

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

    // Asks for the thumbnail of `path` now, without waiting for it: the
    // next thumbnail() of the same file collects the answer. A reader
    // answers in the order it was asked, so one asked ahead while the last
    // is under way is taken up as soon as that one is answered. At most
    // AheadLimit are outstanding (more are left to be asked when their
    // turn comes); one never collected is read and let go of before any
    // other request is served.
    void thumbnailAhead(const QString& path, bool raw);
    static constexpr int AheadLimit = 2;

    // Starts `count` readers with the default limits and keeps them for the
    // first PictureReaders that need one, so that the first thumbnail does
    // not wait for a reader to start. Blocks while they start; called once
    // the program's first screen is drawn.
    static void startSpares(int count);

    // The process id of the reader now running, 0 when none.
    qint64 processId() const;
    // The bounds of the requests from the next one on (the memory limit
    // from the next reader started).
    void setLimits(const Limits& limits);

    // The requests made from now on are called off by `stop` (none when
    // null). For whoever lends the reader to one caller at a time.
    void setStop(std::shared_ptr<ReadStop> stop);

    // The program closes: every request under way ends now, and none is
    // served from here on, so that no thread waits on a reader at exit.
    static void closeAll();

    // The plain sentence's ending for a failure other than Refused.
    static QString inWords(Failure failure);

private:
    // What came back for one request.
    struct Exchange
    {
        enum class Ended {
            Packet,    // the answer
            Closed,    // the reader's socket closed
            Failed,    // a packet cut short, too long, or with too many descriptors
            CpuSpent,  // the reader spent the request's CPU time on it
            Hung,      // the hang limit passed
            Halted,    // the reader was stopped (SIGSTOP) and stayed so
            Other,     // an answer to a request not asked, or not an answer
        };
        Ended ended = Ended::Closed;
        int passed = -1;      // a descriptor that came with the answer
        bool taken = false;   // the reader said it took the request (a packet, or its word)
        // Its data points into m_inbox: good until the next receive, or
        // until the reader ends and the inbox lets its buffer go.
        picturewire::Answer answer;
    };
    // How one attempt ended.
    enum class Attempt {
        Told,        // `result` holds the answer or the file's failure
        StartFailed, // no reader could be started, or it ended before it took anything
        Trouble,     // the reader failed the program: ask again
        Paused,      // no reader started: starts are paused, or the program closes
    };

    Result request(picturewire::Request request, int cpuMs);
    // One try of `request`, its held slots those of the reader it goes to;
    // `askedAhead`: it was sent already, and only its answer is awaited.
    Attempt attemptLocked(picturewire::Request request, int cpuMs, Result* result, bool askedAhead);
    // The request asked ahead that comes first is not the one wanted now:
    // its answer is read and let go of (or its reader ended).
    void letGoOfAheadLocked();
    // Waits for the answer to request `id`, passing over a packet that says
    // the reader took it, watching the reader's CPU time and state meanwhile.
    Exchange receiveLocked(quint32 id, int cpuMs);
    // What a well-formed answer says, checked against what was asked.
    Attempt readAnswerLocked(const picturewire::Request& request, Exchange& x, Result* result);
    // Starts a reader; false with the reason, and `paused` (may be null)
    // set when none was even tried.
    bool startLocked(QString* error, bool* paused);
    // Closes the socket and ends the reader, waiting at most `withinMs`
    // for its end (killing it first when `kill`).
    ReaderProcess::End endLocked(bool kill, int withinMs);
    QByteArray readerPathLocked() const;
    // The program closes, or the request under way was called off.
    bool calledOffLocked() const;
    // Ends the wait for an answer under way (under the registry's lock):
    // the socket is shut down, not closed, as the thread under way still
    // owns it and closes it.
    void interruptRegistryLocked();

    friend class ReadStop;

    mutable QMutex m_mutex;
    Limits m_limits;
    int m_socket = -1;
    // The socket as closeAll() may shut it down from another thread: set
    // to -1 (under the registry's lock) before the socket is closed.
    std::atomic<int> m_liveSocket{-1};
    // Where the reader's answers arrive, its buffer kept while it runs.
    picturewire::Inbox m_inbox;
    ReaderProcess m_process;
    // Where the reader notes the request it took.
    TakenWord m_taken;
    // The reader was started for this request and has taken none yet.
    bool m_fresh = false;
    // This request's first reader failed: its second start is not paused.
    bool m_retrying = false;
    // The running reader's memory slots, mapped here: made with the reader,
    // retired when it ends.
    std::shared_ptr<ReaderSlots> m_slots;
    quint32 m_lastId = 0;
    // Requests sent to the running reader ahead of their callers, in the
    // order sent: the reader answers them in that order.
    struct Ahead
    {
        picturewire::Request request;
        int cpuMs = 0;
    };
    std::deque<Ahead> m_ahead;
    // What calls off the requests made from now on, and the one that may
    // call off the request under way.
    std::shared_ptr<ReadStop> m_stop;
    std::shared_ptr<ReadStop> m_current;
};
