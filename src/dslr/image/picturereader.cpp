#include "image/picturereader.h"

#include "image/jpegcodec.h"
#include "image/readerslots.h"
#include "image/thumbnailsize.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

Q_LOGGING_CATEGORY(lcReader, "lq.image.reader")

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The tagged file handed back is no longer than the whole file the reader
// reads to tag it.
constexpr qint64 MaxTaggedBytes = 512 * MiB;
// The descriptor the reader finds its socket on.
constexpr int ReaderSocket = 3;

// The reader sits beside lqcore, wherever lqcore was loaded from (the build
// tree of the program, of the tests, or an installed copy).
QByteArray readerPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&readerPath), &info) == 0 || !info.dli_fname)
        return QByteArrayLiteral("lq-picturereader");
    return QFile::encodeName(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath())
           + QByteArrayLiteral("/lq-picturereader");
}

// A picture in memory the reader passed: unmapped when the last picture
// that refers to it is released.
class MappedAllocator : public cv::MatAllocator
{
public:
    cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override
    {
        return nullptr;
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        ::munmap(u->origdata, u->size);
        u->origdata = nullptr;
        delete u;
    }
};

MappedAllocator& mappedAllocator()
{
    static MappedAllocator allocator;
    return allocator;
}

// The passed memory as a picture of rows x cols x channels bytes, after
// checking that the memory holds that many and cannot shrink under the
// mapping. Empty when it does not.
cv::Mat mapShared(int fd, int rows, int cols, int channels, QString* error)
{
    const size_t bytes = size_t(rows) * size_t(cols) * size_t(channels);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || qint64(st.st_size) < qint64(bytes)) {
        *error = QStringLiteral("the reader's shared memory is shorter than its answer says");
        return cv::Mat();
    }
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        *error = QStringLiteral("the reader's shared memory is not sealed");
        return cv::Mat();
    }
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        *error = QStringLiteral("the reader's shared memory cannot be mapped: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return cv::Mat();
    }
    // Mapped whole at once: whoever asked for the picture reads every page
    // of it next, and one call maps them for less than a fault each. Mapped
    // as for reading: the pages are the reader's already, and MAP_POPULATE
    // would map each for writing, which costs half as much again. A later
    // write into the picture finds its page there. Should the kernel not
    // have the call, the reads fault the pages in as they come.
    ::madvise(at, bytes, MADV_POPULATE_READ);
    cv::Mat picture(rows, cols, CV_8UC(channels), at);
    auto* u = new cv::UMatData(&mappedAllocator());
    u->data = u->origdata = static_cast<uchar*>(at);
    u->size = bytes;
    u->refcount = 1;
    picture.u = u;
    picture.allocator = &mappedAllocator();
    return picture;
}

// Whether the answer's shape fits what was asked, and its bytes are where
// it says: in the memory passed with it (`passed`), or in the packet when
// they fit one.
bool shapeAllowed(picturewire::Kind kind, const picturewire::Answer& a, bool passed)
{
    if (kind == picturewire::Kind::Exif)
        return a.sharedBytes == 0 && !passed && a.slot == 0;
    qint64 bytes = 0;
    if (kind == picturewire::Kind::GpsTags) {
        if (a.height != 1 || a.channels != 1 || a.width <= 0 || a.width > MaxTaggedBytes)
            return false;
        bytes = a.width;
    } else {
        if (a.width <= 0 || a.height <= 0 || (a.channels != 1 && a.channels != 3)
            || qint64(a.width) * a.height > jpegcodec::MaxPixels)
            return false;
        if (kind == picturewire::Kind::Thumbnail && (a.width > thumbnailsize::Width || a.height > thumbnailsize::Height))
            return false;
        bytes = qint64(a.width) * a.height * a.channels;
    }
    // In a slot the program has mapped already, the memory comes without
    // its descriptor.
    const bool shared = passed || a.slot > 0;
    return shared ? a.sharedBytes == bytes && a.data.isEmpty()
                  : a.sharedBytes == 0 && a.data.size() == bytes;
}

// The picture that came in the answer's packet, in memory of its own.
cv::Mat fromPacket(int rows, int cols, int channels, const QByteArray& bytes)
{
    cv::Mat picture(rows, cols, CV_8UC(channels));
    std::memcpy(picture.data, bytes.constData(), size_t(bytes.size()));
    return picture;
}

// Starts the readers, from one thread that lives as long as the program. A
// reader ends with the thread that started it (the kernel's parent-death
// signal, which the reader asks for so that it never outlives the program,
// follows the starting thread, not the process), and the threads that ask
// for pictures come and go: the thread pool ends a thread idle for half a
// minute, and a job may have a thread of its own. A reader started by such
// a thread would be killed when it ends, under whatever request it then
// serves.
class Spawner
{
public:
    static Spawner& instance()
    {
        // Never destroyed: its thread waits for work until the program ends.
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    // posix_spawn() on the starting thread: its error number, 0 when
    // started.
    int spawn(const char* path, posix_spawn_file_actions_t* actions, char* const argv[], pid_t* pid)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [this] { return !m_job; });
        Job job{path, actions, argv};
        m_job = &job;
        m_wake.notify_all();
        m_wake.wait(lock, [&job] { return job.done; });
        m_job = nullptr;
        m_free.notify_one();
        *pid = job.pid;
        return job.rc;
    }

private:
    struct Job
    {
        const char* path;
        posix_spawn_file_actions_t* actions;
        char* const* argv;
        pid_t pid = 0;
        int rc = 0;
        bool done = false;
    };

    Spawner()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_job && !m_job->done; });
            Job* job = m_job;
            job->rc = ::posix_spawn(&job->pid, job->path, job->actions, nullptr, job->argv, environ);
            job->done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake; // a job to start, or one started
    std::condition_variable m_free; // no job under way
    Job* m_job = nullptr;
};

// The reader's arguments for these limits: its memory in MiB and its CPU
// backstop in seconds.
QByteArrayList readerArguments(const PictureReader::Limits& limits)
{
    const QByteArray memoryMb = QByteArray::number(std::max<qint64>(limits.memoryBytes / MiB, 1));
    const int longest =
        std::max({limits.thumbnailMs, limits.viewerMs, limits.exifMs, limits.pictureMs, limits.gpsTagsMs});
    // The CPU backstop lies well past every deadline: the deadline is what
    // ends a slow request, the backstop what ends one the program forgot.
    const QByteArray cpuSeconds = QByteArray::number(longest / 1000 * 2 + 10);
    return {memoryMb, cpuSeconds};
}

// A reader process started with `arguments`: the program's end of its
// socket in `socket`. False, with the reason, when none could be started.
bool spawnReader(const QByteArrayList& arguments, int* socket, pid_t* pid, QString* error)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = QStringLiteral("no socket for the picture reader: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // dup2 onto itself would leave close-on-exec set.
    if (ends[1] == ReaderSocket) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, ReaderSocket + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    const QByteArray path = readerPath();
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(arguments.at(0).constData()),
                    const_cast<char*>(arguments.at(1).constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], ReaderSocket);
    const int rc = ends[1] < 0 ? EBADF : Spawner::instance().spawn(path.constData(), &actions, argv, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0)
        ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        *error = QStringLiteral("the picture reader %1 could not be started: %2")
                     .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    *socket = ends[0];
    return true;
}

// Readers started ahead of need and kept until a PictureReader takes one:
// a reader's start (loading its libraries, their first use) costs a quarter
// of a second, which the first thumbnail after the program's start would
// otherwise wait for. A spare that ended meanwhile is taken all the same:
// the request finds it gone before it is taken and is asked again of a
// fresh reader, as for any reader.
class SpareReaders
{
public:
    static SpareReaders& instance()
    {
        // Never destroyed: spares not taken end with the program, when
        // their sockets close.
        static SpareReaders* spares = new SpareReaders;
        return *spares;
    }

    void add(const QByteArrayList& arguments, int count)
    {
        for (int i = 0; i < count; ++i) {
            Spare spare{arguments};
            QString error;
            if (!spawnReader(arguments, &spare.socket, &spare.pid, &error)) {
                qCWarning(lcReader).noquote() << error;
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_spares.push_back(spare);
        }
    }

    // A spare started with `arguments`, if there is one.
    bool take(const QByteArrayList& arguments, int* socket, pid_t* pid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
            if (it->arguments == arguments) {
                *socket = it->socket;
                *pid = it->pid;
                m_spares.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Spare
    {
        QByteArrayList arguments;
        int socket = -1;
        pid_t pid = 0;
    };
    std::mutex m_mutex;
    std::vector<Spare> m_spares;
};

} // namespace

PictureReader::Limits PictureReader::defaultLimits()
{
    Limits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 half = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 2 : MemoryBytes;
    limits.memoryBytes = std::min(MemoryBytes, half);
    return limits;
}

PictureReader::PictureReader(const Limits& limits)
    : m_limits(limits)
{
}

PictureReader::~PictureReader()
{
    QMutexLocker locker(&m_mutex);
    int signal = 0;
    stopLocked(&signal);
}

qint64 PictureReader::processId() const
{
    QMutexLocker locker(&m_mutex);
    return m_pid;
}

QString PictureReader::inWords(Failure failure)
{
    switch (failure) {
    case Failure::TooLarge:
        return QStringLiteral("the picture is too large to read");
    case Failure::TookTooLong:
        return QStringLiteral("the picture took too long to read");
    case Failure::Stopped:
        return QStringLiteral("the picture is damaged");
    case Failure::NoReader:
        return QStringLiteral("the program's picture reader could not be started");
    case Failure::Refused:
    case Failure::None:
        break;
    }
    return QString();
}

bool PictureReader::startLocked(QString* error)
{
    const QByteArrayList arguments = readerArguments(m_limits);
    pid_t pid = 0;
    if (!SpareReaders::instance().take(arguments, &m_socket, &pid)
        && !spawnReader(arguments, &m_socket, &pid, error))
        return false;
    m_pid = pid;
    m_slots = ReaderSlots::create(m_socket);
    qCDebug(lcReader) << "picture reader" << pid << "started";
    return true;
}

void PictureReader::startSpares(int count)
{
    SpareReaders::instance().add(readerArguments(defaultLimits()), count);
}

QString PictureReader::stopLocked(int* signal)
{
    *signal = 0;
    if (m_slots)
        m_slots->retire();
    m_slots.reset();
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    if (m_pid <= 0)
        return QString();
    // Killed whatever it is doing: an idle reader holds nothing worth
    // keeping, and one that ended already is only reaped.
    ::kill(pid_t(m_pid), SIGKILL);
    int status = 0;
    pid_t got = -1;
    do {
        got = ::waitpid(pid_t(m_pid), &status, 0);
    } while (got < 0 && errno == EINTR);
    m_pid = 0;
    if (got > 0 && WIFSIGNALED(status)) {
        *signal = WTERMSIG(status);
        return QStringLiteral("ended by signal %1 (%2)").arg(*signal).arg(QString::fromLocal8Bit(strsignal(*signal)));
    }
    if (got > 0 && WIFEXITED(status))
        return QStringLiteral("exited with status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("gone");
}

bool PictureReader::sendLocked(const QByteArray& packet, Result* result)
{
    // A reader that ended while it waited (or was never started) is
    // replaced before the request: that costs no request anything.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_socket < 0 && !startLocked(&result->error)) {
            result->failure = Failure::NoReader;
            result->words = inWords(result->failure);
            qCWarning(lcReader) << result->error;
            return false;
        }
        if (picturewire::send(m_socket, packet))
            return true;
        int signal = 0;
        stopLocked(&signal);
    }
    result->failure = Failure::NoReader;
    result->error = QStringLiteral("the picture reader takes no requests");
    result->words = inWords(result->failure);
    return false;
}

PictureReader::Exchange PictureReader::receiveLocked(quint32 id, int deadlineMs)
{
    Exchange x;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0) {
            x.got = picturewire::Received::TimedOut;
            return x;
        }
        x.got = picturewire::receive(m_socket, &x.packet, &x.passed, int(left));
        if (x.got != picturewire::Received::Packet)
            return x;
        picturewire::Answer answer;
        x.decoded = picturewire::decode(x.packet, &answer);
        if (x.decoded && answer.id == id && answer.outcome != picturewire::Outcome::Taken) {
            x.answer = answer;
            return x;
        }
        if (!x.decoded)
            return x;
        // The reader's word that it took this request; anything said of
        // another request is no answer to this one.
        if (answer.id == id)
            x.taken = true;
        if (x.passed >= 0)
            ::close(x.passed);
        x.passed = -1;
    }
}

PictureReader::Result PictureReader::request(picturewire::Request request, int deadlineMs)
{
    QMutexLocker locker(&m_mutex);
    Result result;
    request.id = ++m_lastId;
    request.held = m_slots ? m_slots->held() : 0;
    const QByteArray packet = picturewire::encode(request);
    if (packet.size() > picturewire::MaxPacketBytes) {
        result.failure = Failure::Refused;
        result.error = QStringLiteral("path too long");
        result.words = QStringLiteral("its name is too long");
        return result;
    }
    Exchange x;
    for (int attempt = 0;; ++attempt) {
        if (!sendLocked(packet, &result))
            return result;
        x = receiveLocked(request.id, deadlineMs);
        // A reader that ended before it took the request ended on nothing
        // of this file (killed from outside, or already on its way out when
        // the request came): the request is asked once more, of a fresh
        // reader, and never told as the file's fault.
        const bool endedBeforeTaken =
            !x.taken && (x.got == picturewire::Received::Closed || x.got == picturewire::Received::Failed);
        if (!endedBeforeTaken || attempt > 0)
            break;
        if (x.passed >= 0)
            ::close(x.passed);
        const qint64 pid = m_pid;
        int signal = 0;
        const QString how = stopLocked(&signal);
        qCInfo(lcReader).noquote() << "picture reader" << pid << how
                                   << "before it took a request: asked again of a fresh reader";
    }
    const picturewire::Received got = x.got;
    const picturewire::Answer& answer = x.answer;
    const bool done = answer.outcome == picturewire::Outcome::Done;
    bool understood = got == picturewire::Received::Packet && x.decoded
                      && (done ? shapeAllowed(request.kind, answer, x.passed >= 0)
                               : answer.sharedBytes == 0 && answer.slot == 0);
    if (understood && done && request.kind != picturewire::Kind::Exif) {
        const int rows = request.kind == picturewire::Kind::GpsTags ? 1 : answer.height;
        if (answer.slot > 0 && m_slots)
            result.picture = m_slots->picture(answer.slot, x.passed, rows, answer.width, answer.channels, &result.error);
        else if (x.passed >= 0)
            result.picture = mapShared(x.passed, rows, answer.width, answer.channels, &result.error);
        else
            result.picture = fromPacket(rows, answer.width, answer.channels, answer.data);
        understood = !result.picture.empty();
    }
    if (understood && m_slots)
        m_slots->answered(request.id, quint8(request.held | (answer.slot > 0 ? 1 << (answer.slot - 1) : 0)));
    if (x.passed >= 0)
        ::close(x.passed);
    const qint64 pid = m_pid;
    if (got == picturewire::Received::TimedOut) {
        int signal = 0;
        stopLocked(&signal);
        result.failure = Failure::TookTooLong;
        result.error = QStringLiteral("picture reader %1 passed the deadline of %2 ms: stopped").arg(pid).arg(deadlineMs);
    } else if (!understood) {
        int signal = 0;
        const QString how = stopLocked(&signal);
        if (signal == SIGXCPU) {
            result.failure = Failure::TookTooLong;
            result.error = QStringLiteral("picture reader %1 reached its CPU time limit").arg(pid);
        } else {
            result.failure = Failure::Stopped;
            result.error = got == picturewire::Received::Packet
                               ? QStringLiteral("picture reader %1 gave an answer not understood%2")
                                     .arg(pid)
                                     .arg(result.error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(result.error))
                               : QStringLiteral("picture reader %1 %2").arg(pid).arg(how);
        }
    } else if (answer.outcome == picturewire::Outcome::TooLarge) {
        result.failure = Failure::TooLarge;
        result.error = QStringLiteral("picture reader %1 reached its memory limit of %2 MB (%3)")
                           .arg(pid)
                           .arg(m_limits.memoryBytes / MiB)
                           .arg(answer.error);
        // What a library left behind after an allocation failed is not to
        // be trusted with the next file.
        int signal = 0;
        stopLocked(&signal);
    } else if (answer.outcome == picturewire::Outcome::Refused) {
        result.failure = Failure::Refused;
        result.error = answer.error;
        result.words = answer.words;
        return result;
    } else {
        result.failure = Failure::None;
        if (request.kind == picturewire::Kind::Exif)
            result.data = answer.data;
        return result;
    }
    result.picture.release();
    result.words = inWords(result.failure);
    qCWarning(lcReader).noquote() << result.error << "on" << request.path;
    // Replaced at once, so the next file finds a reader ready.
    QString ignored;
    startLocked(&ignored);
    return result;
}

PictureReader::Result PictureReader::thumbnail(const QString& path, bool raw)
{
    picturewire::Request r;
    r.kind = picturewire::Kind::Thumbnail;
    r.path = path;
    r.raw = raw;
    return request(r, m_limits.thumbnailMs);
}

PictureReader::Result PictureReader::viewerPicture(const QString& path, bool raw)
{
    picturewire::Request r;
    r.kind = picturewire::Kind::Viewer;
    r.path = path;
    r.raw = raw;
    return request(r, m_limits.viewerMs);
}

PictureReader::Result PictureReader::picture(const QString& path, bool keepGrey)
{
    picturewire::Request r;
    r.kind = picturewire::Kind::Picture;
    r.path = path;
    r.keepGrey = keepGrey;
    return request(r, m_limits.pictureMs);
}

PictureReader::Result PictureReader::exif(const QString& path)
{
    picturewire::Request r;
    r.kind = picturewire::Kind::Exif;
    r.path = path;
    return request(r, m_limits.exifMs);
}

PictureReader::Result PictureReader::gpsTags(const QString& path, double latitude, double longitude,
                                             double altitude, bool hasAltitude, const QDateTime& taggedAt)
{
    picturewire::Request r;
    r.kind = picturewire::Kind::GpsTags;
    r.path = path;
    r.latitude = latitude;
    r.longitude = longitude;
    r.altitude = altitude;
    r.hasAltitude = hasAltitude;
    r.taggedAtMs = taggedAt.toMSecsSinceEpoch();
    return request(r, m_limits.gpsTagsMs);
}
