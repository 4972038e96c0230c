// lq-picturereader: the program's picture reader. Every decode and metadata
// read of a picture file (Exiv2, LibRaw, libjpeg, libpng, libwebp, libtiff
// through OpenCV's codecs) runs here, in a process the kernel holds to a
// memory limit and to a bound of CPU time per request: whatever a file
// makes a library do, it costs at most this process, which the program then
// replaces. The program starts it with one end of a packet socket as
// descriptor 3 (PictureReader), the word it notes taken requests in as
// descriptor 4 (TakenWord), and it answers requests until the socket closes.
//
//   lq-picturereader <memory MiB> <CPU seconds per request>

#include "core/heaptuning.h"
#include "picturereader/exifsummary.h"
#include "picturereader/filethumbnail.h"
#include "picturereader/mappingarea.h"
#include "picturefile/jpegcodec.h"
#include "picturefile/picturewire.h"
#include "picturereader/readerrequests.h"
#include "readerlimits.h"
#include "sharedmemoryallocator.h"
#include "takennote.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

constexpr int Socket = 3;
// Where the program passes the memory this reader notes taken requests in.
constexpr int TakenWord = 4;

// An allocation that fails under the limit is where a file too large to
// read ends, whichever library asked: it is noted before the library makes
// what it will of it.
void* allocateOrNote(size_t size)
{
    if (void* p = std::malloc(size ? size : 1))
        return p;
    readerrequests::noteOutOfMemory();
    throw std::bad_alloc();
}

// The kernel's out-of-memory killer picks this process before the
// program: should the machine run short while a file is read, the reader
// ends (and the request is asked again), not the program.
void becomeTheOomKillersFirstChoice()
{
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t n = ::write(fd, "1000", 4);
    ::close(fd);
}

// The CPU backstop: a timer on this process's CPU clock that ends it with
// SIGXCPU once a request has used `seconds` of CPU. Armed afresh for each
// request (one call), so time used on earlier requests does not count.
class CpuBackstop
{
public:
    bool create()
    {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGXCPU;
        m_created = ::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &m_timer) == 0;
        return m_created;
    }
    void arm(unsigned long long seconds)
    {
        const itimerspec when{{0, 0}, {time_t(seconds), 0}};
        if (m_created)
            ::timer_settime(m_timer, 0, &when, nullptr);
    }

private:
    timer_t m_timer{};
    bool m_created = false;
};

void quietExiv2(int, const char*)
{
}

// The heap is set up as the program's own: what a request freed stays for
// the next one. With glibc's defaults each picture-sized block went back to
// the kernel when freed (and the heap's top after it), so every request
// paid fresh page faults and the flushes of unmapping them.
void keepHeapAcrossRequests()
{
    keepFrameBuffersInHeap();
}

// What an idle reader gives back: the heap's free memory, once requests
// have stopped coming for a while, so a reader that waits holds no more
// than it needs.
constexpr int IdleAfterMs = 3000;
// The files read whole stay mapped while requests keep coming, and are
// unmapped together (MappingArea) once they pause this long: a card is
// not held by a reader that has finished with it.
constexpr int UnmapAfterMs = 200;

void giveBackWhileIdle(const SharedMemoryAllocator& allocator)
{
    ::malloc_trim(0);
    allocator.giveBack();
}

// Pictures that go to the program whole (the viewer's, the ghost picture,
// the ramping sample, the tagged file) are made in shared memory from the
// start; a thumbnail or the EXIF panel's facts go in the answer's packet,
// so their working pictures come from the heap.
void chooseAllocator(picturewire::Kind kind, cv::MatAllocator* shared)
{
    const bool large = kind != picturewire::Kind::Thumbnail && kind != picturewire::Kind::Exif;
    cv::Mat::setDefaultAllocator(large ? shared : cv::Mat::getStdAllocator());
}

// What the libraries do once, on their first file (their tables, the
// pages of their code), done before the first request comes: a small
// picture in memory goes through the thumbnail's and the EXIF panel's
// steps. Whatever comes of it is of no concern.
void warmUp()
{
    const int fd = ::memfd_create("lq-warm", MFD_CLOEXEC);
    if (fd < 0)
        return;
    try {
        const QByteArray jpeg = jpegcodec::encode(cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 120, 200)), 90);
        if (!jpeg.isEmpty() && ::write(fd, jpeg.constData(), size_t(jpeg.size())) == jpeg.size()) {
            const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
            cv::Mat picture;
            QString error;
            filethumbnail::make(path, false, picture, &error);
            QJsonObject facts;
            exifsummary::fill(path, exifsummary::panelTags(), facts);
        }
    } catch (...) {
    }
    ::close(fd);
}

// The next request's packet, in `inbox`. Between requests the program may
// say which slots it still holds pictures in (taken only when it speaks of
// the last answer: one it has not read yet lent a slot it does not count
// yet); a pause unmaps the files read, and an idle spell gives memory back.
picturewire::Received nextRequest(picturewire::Inbox& inbox, int* passed, const SharedMemoryAllocator& allocator,
                                  quint32 lastAnswered)
{
    bool idle = false;
    for (;;) {
        const bool holding = MappingArea::shared().holding();
        const int waitMs = holding ? UnmapAfterMs : idle ? -1 : IdleAfterMs;
        const picturewire::Received got = inbox.receive(Socket, passed, waitMs);
        if (got == picturewire::Received::TimedOut && holding) {
            MappingArea::shared().release();
            continue;
        }
        if (got == picturewire::Received::TimedOut) {
            giveBackWhileIdle(allocator);
            idle = true;
            continue;
        }
        picturewire::Held held;
        if (got != picturewire::Received::Packet || !picturewire::decode(inbox.data(), inbox.size(), &held))
            return got;
        if (*passed >= 0)
            ::close(*passed);
        *passed = -1;
        if (held.asOf == lastAnswered)
            allocator.hold(held.held);
        idle = false;
    }
}

// Sends the answer, its picture in the packet, in a slot, or in a file of
// its own; false when the program is gone.
bool sendAnswer(readerrequests::Result& result, const SharedMemoryAllocator& allocator)
{
    // Pixels that fit the packet go in it from the picture they are in.
    const cv::Mat inPacket = readerrequests::packetPicture(result);
    if (!inPacket.empty()) {
        picturewire::Answer answer = result.answer;
        answer.sharedBytes = 0;
        return picturewire::sendAnswer(Socket, answer, reinterpret_cast<const char*>(inPacket.data),
                                       int(inPacket.total() * inPacket.elemSize()));
    }
    int file = -1;
    bool ownFile = false;
    if (!result.shared.empty()) {
        SharedMemoryAllocator::Lent lent;
        if (allocator.lend(result.shared, &lent)) {
            result.answer.slot = lent.slot;
            file = lent.pass ? lent.fd : -1;
        } else {
            const cv::Mat packed = result.shared.isContinuous() ? result.shared : result.shared.clone();
            file = SharedMemoryAllocator::copyToFile(packed.data, packed.total() * packed.elemSize());
            ownFile = true;
            if (file < 0) {
                const quint32 id = result.answer.id;
                result.answer = picturewire::Answer();
                result.answer.id = id;
                result.answer.outcome = picturewire::Outcome::TooLarge;
                result.answer.error = QStringLiteral("no shared memory for the picture");
                result.answer.words = QStringLiteral("the picture is too large to read");
            }
        }
    }
    const bool sent = picturewire::send(Socket, picturewire::encode(result.answer), file);
    if (ownFile && file >= 0)
        ::close(file);
    return sent;
}

} // namespace

void* operator new(size_t size)
{
    return allocateOrNote(size);
}

void* operator new[](size_t size)
{
    return allocateOrNote(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lq-picturereader <memory MiB> <CPU seconds per request>\n");
        return 2;
    }
    const unsigned long long memoryMb = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long cpuSeconds = std::strtoull(argv[2], nullptr, 10);
    if (memoryMb == 0 || cpuSeconds == 0)
        return 2;
    static TakenNote taken;
    taken.open(TakenWord);
    keepHeapAcrossRequests();
    // Gone with the program: once the program's end of the socket closes,
    // however the program ended, so does this process, even in the middle
    // of a request a stalled file keeps waiting. Not a parent-death signal:
    // that follows the program's thread that started the reader, and the
    // program's pool threads end while the program and its readers go on.
    std::thread([] {
        pollfd watched{Socket, POLLRDHUP, 0};
        for (;;) {
            if (::poll(&watched, 1, -1) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
                ::_exit(0);
        }
    }).detach();
    // The limits come first, before any file is looked at. No core file: a
    // crash on a hostile file writes nothing to the disk.
    if (!readerlimits::limitMemory(memoryMb)) {
        std::perror("lq-picturereader: limits");
        return 3;
    }
    becomeTheOomKillersFirstChoice();
    static CpuBackstop backstop;
    if (!backstop.create()) {
        std::perror("lq-picturereader: CPU timer");
        return 3;
    }
    readerlimits::holdLibraryThreads();
    // The program's own debug categories are off here as they are in the
    // program (QT_LOGGING_RULES still wins): with them on, Exiv2 formats
    // every complaint a file gives it, on every read, for no one to see.
    QLoggingCategory::setFilterRules(QStringLiteral("lq.*.debug=false"));
    static SharedMemoryAllocator allocator;
    cv::Mat::setDefaultAllocator(&allocator);
    // One request at a time on one thread: OpenCV's own worker threads
    // would each take address space of their own.
    cv::setNumThreads(0);
    Exiv2::LogMsg::setHandler(quietExiv2);
    chooseAllocator(picturewire::Kind::Thumbnail, &allocator);
    warmUp();

    quint32 lastAnswered = 0;
    picturewire::Inbox inbox;
    for (;;) {
        int passed = -1;
        const picturewire::Received got = nextRequest(inbox, &passed, allocator, lastAnswered);
        if (passed >= 0)
            ::close(passed);
        if (got == picturewire::Received::Closed)
            return 0;
        if (got != picturewire::Received::Packet)
            return 4;
        // The CPU backstop counts from this request on: a file that keeps
        // a library busy past it ends the process (SIGXCPU), should the
        // program's own watch of its CPU time not have ended it first.
        backstop.arm(cpuSeconds);
        // Noted before the file is opened: should this process end from now
        // on, it ended on this request's file; before, on none of it.
        picturewire::Request request;
        const bool understood = picturewire::decode(inbox.data(), inbox.size(), &request);
        if (understood && !taken.note(Socket, request.id))
            return 0;
        if (understood)
            allocator.hold(request.held);
        chooseAllocator(request.kind, &allocator);
        readerrequests::Result result =
            understood ? readerrequests::handle(request) : readerrequests::handle(inbox.packet());
        result.answer.id = request.id;
        lastAnswered = request.id;
        if (!sendAnswer(result, allocator))
            return 0;
    }
}
