#include "image/picturereader.h"

#include "picturefile/jpegcodec.h"
#include "picturefile/picturebound.h"
#include "image/readerslots.h"
#include "image/readerstartbackoff.h"
#include "picturefile/thumbnailsize.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcReader, "lq.image.reader")

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The tagged file handed back is no longer than the whole file the reader
// reads to tag it.
constexpr qint64 MaxTaggedBytes = 512 * MiB;
// How often a request under way looks at its reader's CPU time and state.
constexpr int WatchEveryMs = 250;
// A reader stopped this long (SIGSTOP, a debugger) without a tick of work is
// taken as stopped from outside and the request asked of a fresh one.
constexpr int HaltedForMs = 1'000;
// How long a reader whose socket closed may take to end: it is ending (or
// has ended) by then, unless the kernel holds it.
constexpr int EndWithinMs = 2'000;
// The signals a reader ends by when its code went wrong on what a file made
// it do: the file is blamed for these, and for no others.
bool isCrash(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT
           || signal == SIGSYS || signal == SIGTRAP;
}

// Every reader, for closeAll(); and whether the program is closing.
QMutex g_registryMutex;
std::set<PictureReader*> g_registry;
std::atomic<bool> g_closing{false};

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
    // The seal first: a size read before it could shrink before the seal
    // is set, and the mapping would then end past the memory.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        *error = QStringLiteral("the reader's shared memory is not sealed");
        return cv::Mat();
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || qint64(st.st_size) < qint64(bytes)) {
        *error = QStringLiteral("the reader's shared memory is shorter than its answer says");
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
// it says: in the memory passed with it (`passed`) or in one of the
// reader's slots, or in the packet when they fit one.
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
        // Held to what was asked: the reader reduces a picture past its
        // bound before it hands it over, and one that does not is not
        // believed.
        if (kind == picturewire::Kind::Thumbnail && (a.width > thumbnailsize::Width || a.height > thumbnailsize::Height))
            return false;
        if (kind == picturewire::Kind::Picture && qint64(a.width) * a.height > picturebound::ScreenPixels)
            return false;
        bytes = qint64(a.width) * a.height * a.channels;
    }
    // In a slot the program has mapped already, the memory comes without
    // its descriptor.
    const bool shared = passed || a.slot > 0;
    return shared ? a.sharedBytes == bytes && a.data.isEmpty() : a.sharedBytes == 0 && a.data.size() == bytes;
}

// The picture that came in the answer's packet, in memory of its own.
cv::Mat fromPacket(int rows, int cols, int channels, const QByteArray& bytes)
{
    cv::Mat picture(rows, cols, CV_8UC(channels));
    std::memcpy(picture.data, bytes.constData(), size_t(bytes.size()));
    return picture;
}

// The reader's arguments for these limits: its memory in MiB and its CPU
// backstop in seconds.
QByteArrayList readerArguments(const PictureReader::Limits& limits)
{
    const QByteArray memoryMb = QByteArray::number(std::max<qint64>(limits.memoryBytes / MiB, 1));
    const int longest =
        std::max({limits.thumbnailMs, limits.viewerMs, limits.exifMs, limits.pictureMs, limits.gpsTagsMs});
    // The reader's own CPU backstop lies well past every request's bound:
    // the bound is what this side judges by, the backstop what ends a
    // request should this side not.
    const QByteArray cpuSeconds = QByteArray::number(longest / 1000 * 2 + 10);
    return {memoryMb, cpuSeconds};
}

// `fd`, or a copy of it (close-on-exec) numbered past the reader's own
// descriptors, when it is one of them: a dup2 onto itself would leave
// close-on-exec set, and one onto the other descriptor would replace it.
int pastReaderDescriptors(int fd)
{
    if (fd < 0 || fd > ReaderProcess::TakenWord)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, ReaderProcess::TakenWord + 1);
    ::close(fd);
    return moved;
}

// Starts a reader of `path` as `process`, the program's end of its socket
// in `socket`, the word it notes the request it took in `taken`. False,
// with the reason, when none could be started.
bool spawnReader(const QByteArray& path, const QByteArrayList& arguments, ReaderProcess* process, int* socket,
                 TakenWord* taken, QString* error)
{
    TakenWord word;
    if (!word.create(error))
        return false;
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = QStringLiteral("no socket for the picture reader: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ends[1] = pastReaderDescriptors(ends[1]);
    const int wordFd = ::fcntl(word.descriptor(), F_DUPFD_CLOEXEC, ReaderProcess::TakenWord + 1);
    const bool started = ends[1] >= 0 && wordFd >= 0 && process->start(path, arguments, ends[1], wordFd, error);
    if (ends[1] >= 0)
        ::close(ends[1]);
    if (wordFd >= 0)
        ::close(wordFd);
    word.releaseDescriptor();
    if (!started) {
        ::close(ends[0]);
        if (error->isEmpty())
            *error = QStringLiteral("no socket for the picture reader");
        return false;
    }
    *socket = ends[0];
    *taken = std::move(word);
    return true;
}

// Readers started ahead of need and kept until a PictureReader takes one:
// a reader's start (loading its libraries, their first use) costs a quarter
// of a second, which the first thumbnail after the program's start would
// otherwise wait for. They start as any reader does (the same clean start,
// held back the same way after failures). A spare that ended meanwhile is
// taken all the same: the request finds it gone before it took anything
// and is asked again of a fresh reader, as for any reader.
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

    void add(const QByteArray& path, const QByteArrayList& arguments, int count)
    {
        for (int i = 0; i < count && !g_closing; ++i) {
            if (!ReaderStartBackoff::instance().mayStart(path))
                return;
            auto spare = std::make_unique<Spare>();
            spare->path = path;
            spare->arguments = arguments;
            QString error;
            if (!spawnReader(path, arguments, &spare->process, &spare->socket, &spare->taken, &error)) {
                ReaderStartBackoff::instance().failed(path);
                qCWarning(lcReader).noquote() << error;
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_spares.push_back(std::move(spare));
        }
    }

    // A spare of `path` started with `arguments`, if there is one: its
    // process goes to `process`, its socket to `socket`, its word to
    // `taken`.
    bool take(const QByteArray& path, const QByteArrayList& arguments, ReaderProcess* process, int* socket,
              TakenWord* taken)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
            if ((*it)->path == path && (*it)->arguments == arguments) {
                process->takeOver((*it)->process);
                *socket = (*it)->socket;
                *taken = std::move((*it)->taken);
                m_spares.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Spare
    {
        QByteArray path;
        QByteArrayList arguments;
        int socket = -1;
        TakenWord taken;
        ReaderProcess process;
    };
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Spare>> m_spares;
};

} // namespace

PictureReader::Limits PictureReader::defaultLimits()
{
    Limits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 half = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 2 : MemoryBytes;
    limits.memoryBytes = std::min(MemoryBytes, half);
    // Less where asked: a machine whose memory is spoken for, or a test of
    // what the program does where a picture does not fit.
    bool given = false;
    const qint64 askedMb = qEnvironmentVariableIntValue(MemoryVariable, &given);
    if (given && askedMb > 0)
        limits.memoryBytes = std::min(limits.memoryBytes, askedMb * MiB);
    return limits;
}

PictureReader::PictureReader(const Limits& limits)
    : m_limits(limits)
{
    QMutexLocker registry(&g_registryMutex);
    g_registry.insert(this);
}

PictureReader::~PictureReader()
{
    {
        QMutexLocker registry(&g_registryMutex);
        g_registry.erase(this);
    }
    QMutexLocker locker(&m_mutex);
    // Closing its socket ends an idle reader by itself; one the kernel
    // holds is left to the reaper, so no one waits for it here.
    endLocked(true, 0);
}

qint64 PictureReader::processId() const
{
    QMutexLocker locker(&m_mutex);
    return m_process.pid();
}

void PictureReader::setLimits(const Limits& limits)
{
    QMutexLocker locker(&m_mutex);
    // A reader started under other limits, or of another program, is not
    // the one asked for.
    if (limits.readerPath != m_limits.readerPath || limits.memoryBytes != m_limits.memoryBytes)
        endLocked(true, 0);
    m_limits = limits;
}

void PictureReader::closeAll()
{
    QMutexLocker registry(&g_registryMutex);
    g_closing = true;
    for (PictureReader* reader : g_registry)
        reader->interruptRegistryLocked();
}

void PictureReader::interruptRegistryLocked()
{
    const int socket = m_liveSocket.load();
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

void ReadStop::stop()
{
    QMutexLocker registry(&g_registryMutex);
    m_stopped = true;
    for (PictureReader* reader : m_serving)
        reader->interruptRegistryLocked();
}

PictureReader::Result PictureReader::calledOff()
{
    Result result;
    result.failure = Failure::ReaderStopped;
    result.error = QStringLiteral("the read was called off");
    result.words = inWords(result.failure);
    return result;
}

void PictureReader::setStop(std::shared_ptr<ReadStop> stop)
{
    QMutexLocker locker(&m_mutex);
    m_stop = std::move(stop);
}

bool PictureReader::calledOffLocked() const
{
    return g_closing || (m_current && m_current->isStopped());
}

QString PictureReader::inWords(Failure failure)
{
    switch (failure) {
    case Failure::TooLarge:
        return QStringLiteral("the picture is too large to read");
    case Failure::TookTooLong:
        return QStringLiteral("the picture took too long to read");
    case Failure::Crashed:
        return QStringLiteral("the picture is damaged");
    case Failure::NoReader:
        return QStringLiteral("the program's picture reader could not be started");
    case Failure::ReaderStopped:
        return QStringLiteral("the program's picture reader stopped");
    case Failure::Refused:
    case Failure::None:
        break;
    }
    return QString();
}

QByteArray PictureReader::readerPathLocked() const
{
    return m_limits.readerPath.isEmpty() ? readerPath() : m_limits.readerPath;
}

bool PictureReader::startLocked(QString* error, bool* paused)
{
    if (paused)
        *paused = false;
    const QByteArray path = readerPathLocked();
    if (calledOffLocked()) {
        *error = g_closing ? QStringLiteral("the program is closing") : QStringLiteral("the read was called off");
        if (paused)
            *paused = true;
        return false;
    }
    // The retry of a request whose first reader failed to start is the one
    // start the pause does not hold back.
    if (!m_retrying && !ReaderStartBackoff::instance().mayStart(path)) {
        *error = QStringLiteral("the picture reader %1 failed to start a moment ago: not started again yet")
                     .arg(QFile::decodeName(path));
        if (paused)
            *paused = true;
        return false;
    }
    const QByteArrayList arguments = readerArguments(m_limits);
    int socket = -1;
    if (!SpareReaders::instance().take(path, arguments, &m_process, &socket, &m_taken)
        && !spawnReader(path, arguments, &m_process, &socket, &m_taken, error)) {
        ReaderStartBackoff::instance().failed(path);
        return false;
    }
    m_socket = socket;
    m_liveSocket = m_socket;
    m_slots = ReaderSlots::create(m_socket);
    m_fresh = true;
    qCDebug(lcReader) << "picture reader" << m_process.pid() << "started";
    return true;
}

void PictureReader::startSpares(int count)
{
    const Limits limits = defaultLimits();
    SpareReaders::instance().add(readerPath(), readerArguments(limits), count);
}

ReaderProcess::End PictureReader::endLocked(bool kill, int withinMs)
{
    // Nothing more is told to the reader; each slot's mapping goes with
    // its last picture.
    if (m_slots)
        m_slots->retire();
    m_slots.reset();
    if (m_socket >= 0) {
        {
            QMutexLocker registry(&g_registryMutex);
            m_liveSocket = -1;
        }
        ::close(m_socket);
    }
    m_socket = -1;
    m_inbox.clear();
    m_fresh = false;
    m_taken = TakenWord();
    // What was asked ahead of this reader goes with it: each is asked
    // again, of the next reader, when its caller comes for it.
    m_ahead.clear();
    return m_process.end(kill, withinMs);
}

PictureReader::Exchange PictureReader::receiveLocked(quint32 id, int cpuMs)
{
    Exchange x;
    using Ended = Exchange::Ended;
    const qint64 cpuAtStart = m_process.cpuMs();
    qint64 haltedSince = -1;
    qint64 cpuWhenHalted = -1;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = m_limits.hangMs - clock.elapsed();
        if (calledOffLocked()) {
            x.ended = Ended::Failed;
            return x;
        }
        if (left <= 0) {
            x.ended = Ended::Hung;
            return x;
        }
        const picturewire::Received got =
            m_inbox.receive(m_socket, &x.passed, int(std::min<qint64>(left, WatchEveryMs)));
        if (got == picturewire::Received::TimedOut) {
            // Judged by the work done on it, not by the time it waited for
            // its turn or for the disk.
            const qint64 cpu = m_process.cpuMs();
            if (cpuAtStart >= 0 && cpu >= 0 && cpu - cpuAtStart >= cpuMs) {
                x.ended = Ended::CpuSpent;
                return x;
            }
            // Stopped, and no work done since: a reader let run now and
            // then (stopped and continued by whoever holds a machine's
            // share for it) is seen stopped at most looks, but works on.
            if (!m_process.isStopped()) {
                haltedSince = -1;
            } else if (haltedSince < 0 || cpu != cpuWhenHalted) {
                haltedSince = clock.elapsed();
                cpuWhenHalted = cpu;
            } else if (clock.elapsed() - haltedSince >= HaltedForMs) {
                x.ended = Ended::Halted;
                return x;
            }
            continue;
        }
        if (got == picturewire::Received::Closed) {
            x.ended = calledOffLocked() ? Ended::Failed : Ended::Closed;
            return x;
        }
        if (got != picturewire::Received::Packet) {
            x.ended = Ended::Failed;
            return x;
        }
        picturewire::Answer answer;
        if (!picturewire::decodeInPlace(m_inbox.data(), m_inbox.size(), &answer) || answer.id != id) {
            // Not an answer, or one to a request never asked of this
            // reader (each request has an id of its own): the reader is
            // not following the talk.
            x.ended = Ended::Other;
            return x;
        }
        if (answer.outcome != picturewire::Outcome::Taken) {
            x.answer = answer;
            x.ended = Ended::Packet;
            return x;
        }
        if (x.passed >= 0) {
            ::close(x.passed);
            x.passed = -1;
            x.ended = Ended::Other;
            return x;
        }
        x.taken = true;
    }
}

PictureReader::Attempt PictureReader::readAnswerLocked(const picturewire::Request& request, Exchange& x,
                                                       Result* result)
{
    const picturewire::Answer& answer = x.answer;
    const qint64 pid = m_process.pid();
    const bool done = answer.outcome == picturewire::Outcome::Done;
    bool understood = done ? shapeAllowed(request.kind, answer, x.passed >= 0)
                           : answer.sharedBytes == 0 && answer.slot == 0 && x.passed < 0;
    if (understood && done && request.kind != picturewire::Kind::Exif) {
        const int rows = request.kind == picturewire::Kind::GpsTags ? 1 : answer.height;
        if (answer.slot > 0) {
            if (m_slots)
                result->picture =
                    m_slots->picture(answer.slot, x.passed, rows, answer.width, answer.channels, &result->error);
            // A request asked after this one named the slots held before
            // this answer lent its slot: the reader may put that answer in
            // the same slot, so this picture leaves it now.
            if (!m_ahead.empty())
                result->picture = result->picture.clone();
        } else if (x.passed >= 0) {
            result->picture = mapShared(x.passed, rows, answer.width, answer.channels, &result->error);
        } else {
            result->picture = fromPacket(rows, answer.width, answer.channels, answer.data);
        }
        understood = !result->picture.empty();
    }
    // The reader now takes as held what the request named and the slot it
    // answered in.
    if (understood && m_slots)
        m_slots->answered(request.id, quint8(request.held | (answer.slot > 0 ? 1 << (answer.slot - 1) : 0)));
    if (x.passed >= 0)
        ::close(x.passed);
    x.passed = -1;
    if (!understood) {
        result->picture.release();
        result->error = QStringLiteral("picture reader %1 gave an answer not understood%2")
                            .arg(pid)
                            .arg(result->error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(result->error));
        endLocked(true, EndWithinMs);
        return Attempt::Trouble;
    }
    if (answer.outcome == picturewire::Outcome::TooLarge) {
        result->failure = Failure::TooLarge;
        result->error = QStringLiteral("picture reader %1 reached its memory limit of %2 MB (%3)")
                            .arg(pid)
                            .arg(m_limits.memoryBytes / MiB)
                            .arg(answer.error);
        // What a library left behind after an allocation failed is not to
        // be trusted with the next file.
        endLocked(true, EndWithinMs);
        return Attempt::Told;
    }
    if (answer.outcome == picturewire::Outcome::Refused) {
        result->failure = Failure::Refused;
        result->error = answer.error;
        result->words = answer.words;
        return Attempt::Told;
    }
    result->failure = Failure::None;
    // Any other kind's bytes are the picture's, read above.
    if (request.kind == picturewire::Kind::Exif)
        result->data = QByteArray(answer.data.constData(), answer.data.size());
    result->reduction = request.kind == picturewire::Kind::Viewer ? answer.reduction : 1;
    return Attempt::Told;
}

PictureReader::Attempt PictureReader::attemptLocked(picturewire::Request request, int cpuMs, Result* result,
                                                   bool askedAhead)
{
    using Ended = Exchange::Ended;
    result->error.clear();
    Exchange x;
    if (askedAhead) {
        x = receiveLocked(request.id, cpuMs);
    } else {
        bool paused = false;
        if (m_socket < 0 && !startLocked(&result->error, &paused))
            return paused ? Attempt::Paused : Attempt::StartFailed;
        // Slots held are this reader's: a fresh one has none yet.
        request.held = m_slots ? m_slots->held() : 0;
        if (picturewire::send(m_socket, picturewire::encode(request)))
            x = receiveLocked(request.id, cpuMs);
    }
    const qint64 pid = m_process.pid();
    // Read once the exchange is over, and before the reader's end below
    // lets its memory go.
    x.taken = x.taken || m_taken.read() == request.id;
    if (x.taken) {
        if (m_fresh)
            ReaderStartBackoff::instance().served(readerPathLocked());
        m_fresh = false;
    }
    switch (x.ended) {
    case Ended::Packet:
        return readAnswerLocked(request, x, result);
    case Ended::CpuSpent:
        endLocked(true, EndWithinMs);
        result->failure = Failure::TookTooLong;
        result->error = QStringLiteral("picture reader %1 spent its CPU time of %2 ms on the request: stopped")
                            .arg(pid)
                            .arg(cpuMs);
        return Attempt::Told;
    case Ended::Hung: {
        const ReaderProcess::End end = endLocked(true, EndWithinMs);
        result->failure = Failure::TookTooLong;
        result->error = QStringLiteral("picture reader %1 waited on the file past %2 ms: stopped (%3)")
                            .arg(pid)
                            .arg(m_limits.hangMs)
                            .arg(end.how);
        return Attempt::Told;
    }
    case Ended::Halted:
        endLocked(true, EndWithinMs);
        result->error = QStringLiteral("picture reader %1 was stopped from outside").arg(pid);
        return Attempt::Trouble;
    case Ended::Failed:
    case Ended::Other:
        if (x.passed >= 0)
            ::close(x.passed);
        endLocked(true, calledOffLocked() ? 0 : EndWithinMs);
        result->error = g_closing          ? QStringLiteral("the program is closing")
                        : calledOffLocked() ? QStringLiteral("the read was called off")
                                            : QStringLiteral("picture reader %1 said what it should not").arg(pid);
        return Attempt::Trouble;
    case Ended::Closed:
        break;
    }
    // The socket closed (or the request could not be sent): the reader is
    // ending or has ended, and how it ended says whose doing it was.
    const bool fresh = m_fresh;
    const ReaderProcess::End end = endLocked(false, EndWithinMs);
    result->error = QStringLiteral("picture reader %1 %2").arg(pid).arg(end.how);
    if (x.taken && isCrash(end.signal)) {
        result->failure = Failure::Crashed;
        return Attempt::Told;
    }
    if (x.taken && end.signal == SIGXCPU) {
        result->failure = Failure::TookTooLong;
        result->error = QStringLiteral("picture reader %1 reached its CPU time limit").arg(pid);
        return Attempt::Told;
    }
    if (!x.taken && fresh) {
        ReaderStartBackoff::instance().failed(readerPathLocked());
        return Attempt::StartFailed;
    }
    return Attempt::Trouble;
}

PictureReader::Result PictureReader::request(picturewire::Request request, int cpuMs)
{
    QMutexLocker locker(&m_mutex);
    // Whoever calls this request off reaches this reader while it serves.
    struct Serving
    {
        PictureReader& reader;
        explicit Serving(PictureReader& r)
            : reader(r)
        {
            QMutexLocker registry(&g_registryMutex);
            reader.m_current = reader.m_stop;
            if (reader.m_current)
                reader.m_current->m_serving.insert(&reader);
        }
        ~Serving()
        {
            QMutexLocker registry(&g_registryMutex);
            if (reader.m_current)
                reader.m_current->m_serving.erase(&reader);
            reader.m_current.reset();
        }
    } serving(*this);
    if (calledOffLocked() && !g_closing)
        return calledOff();
    Result result;
    // Asked ahead already: the answer is collected. Whatever was asked
    // ahead of it and is not wanted now is let go of first.
    bool askedAhead = false;
    while (!m_ahead.empty() && !askedAhead) {
        const picturewire::Request& first = m_ahead.front().request;
        if (first.kind == request.kind && first.path == request.path && first.raw == request.raw) {
            request = first;
            m_ahead.pop_front();
            askedAhead = true;
        } else {
            letGoOfAheadLocked();
        }
    }
    if (!askedAhead) {
        request.id = ++m_lastId;
        if (picturewire::encode(request).size() > picturewire::MaxPacketBytes) {
            result.failure = Failure::Refused;
            result.error = QStringLiteral("path too long");
            result.words = QStringLiteral("its name is too long");
            return result;
        }
    }
    m_retrying = false;
    for (int attempt = 0;; ++attempt) {
        // A second attempt goes to a fresh reader, asked anew.
        const Attempt how = attemptLocked(request, cpuMs, &result, askedAhead && attempt == 0);
        if (how == Attempt::Told) {
            if (result.failure == Failure::None || result.failure == Failure::Refused)
                return result;
            break;
        }
        // Not the file's doing: asked once more, of a fresh reader, unless
        // the program is closing or no reader was even tried (the starts
        // are paused after failures).
        if (attempt == 0 && !calledOffLocked() && m_socket < 0 && how != Attempt::Paused) {
            qCInfo(lcReader).noquote() << result.error << "on" << request.path
                                       << "- asked again of a fresh reader";
            m_retrying = true;
            continue;
        }
        result.failure = how == Attempt::Trouble ? Failure::ReaderStopped : Failure::NoReader;
        break;
    }
    m_retrying = false;
    result.picture.release();
    result.words = inWords(result.failure);
    qCWarning(lcReader).noquote() << result.error << "on" << request.path;
    // Replaced at once after a file's failure, so the next file finds a
    // reader ready; after the program's trouble the next request tries.
    const bool filesFailure = result.failure == Failure::TooLarge || result.failure == Failure::TookTooLong
                              || result.failure == Failure::Crashed;
    if (m_socket < 0 && !calledOffLocked() && filesFailure) {
        QString ignored;
        startLocked(&ignored, nullptr);
    }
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

void PictureReader::thumbnailAhead(const QString& path, bool raw)
{
    QMutexLocker locker(&m_mutex);
    if (int(m_ahead.size()) >= AheadLimit || calledOffLocked())
        return;
    // Started here as the request itself would start it; should that fail,
    // the request's own call tries again and says why.
    QString ignored;
    if (m_socket < 0 && !startLocked(&ignored, nullptr))
        return;
    Ahead ahead;
    ahead.request.kind = picturewire::Kind::Thumbnail;
    ahead.request.path = path;
    ahead.request.raw = raw;
    ahead.request.id = m_lastId + 1;
    ahead.request.held = m_slots ? m_slots->held() : 0;
    ahead.cpuMs = m_limits.thumbnailMs;
    const QByteArray packet = picturewire::encode(ahead.request);
    // One too long is refused when its caller comes for it; one the socket
    // would not take leaves the caller to ask.
    if (packet.size() > picturewire::MaxPacketBytes || !picturewire::send(m_socket, packet))
        return;
    m_lastId = ahead.request.id;
    m_ahead.push_back(ahead);
}

void PictureReader::letGoOfAheadLocked()
{
    const Ahead ahead = m_ahead.front();
    m_ahead.pop_front();
    Exchange x = receiveLocked(ahead.request.id, ahead.cpuMs);
    const picturewire::Answer& answer = x.answer;
    if (x.ended == Exchange::Ended::Packet && x.passed < 0 && answer.slot == 0
        && answer.outcome != picturewire::Outcome::TooLarge) {
        // Answered in its packet: the reader holds what that request named.
        if (m_slots)
            m_slots->answered(ahead.request.id, ahead.request.held);
        return;
    }
    // Anything else (a picture in shared memory no one will read, a
    // reader at its memory limit, its end or trouble) ends this reader;
    // the next request starts a fresh one.
    if (x.passed >= 0)
        ::close(x.passed);
    endLocked(true, calledOffLocked() ? 0 : EndWithinMs);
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
