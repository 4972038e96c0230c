// lq-picturereader: the program's picture reader. Every decode and metadata
// read of a picture file (Exiv2, LibRaw, libjpeg, libpng, libwebp, libtiff
// through OpenCV's codecs) runs here, in a process the kernel holds to a
// memory limit and to a bound of CPU time per request: whatever a file
// makes a library do, it costs at most this process, which the program then
// replaces. The program starts it with one end of a packet socket as
// descriptor 3 (PictureReader), and it answers requests until that closes.
//
//   lq-picturereader <memory MiB> <CPU seconds per request>

#include "picturefile/picturewire.h"
#include "picturereader/readerrequests.h"
#include "readerlimits.h"
#include "sharedmemoryallocator.h"

#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

constexpr int Socket = 3;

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

    for (;;) {
        QByteArray packet;
        int passed = -1;
        const picturewire::Received got = picturewire::receive(Socket, &packet, &passed, -1);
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
        // Said before the file is opened: should this process end from now
        // on, it ended on this request's file; before, on none of it.
        picturewire::Request request;
        const bool understood = picturewire::decode(packet, &request);
        if (understood) {
            picturewire::Answer taken;
            taken.id = request.id;
            taken.outcome = picturewire::Outcome::Taken;
            if (!picturewire::send(Socket, picturewire::encode(taken)))
                return 0;
        }
        readerrequests::Result result =
            understood ? readerrequests::handle(request) : readerrequests::handle(packet);
        result.answer.id = request.id;
        int file = -1;
        bool ownFile = false;
        if (!result.shared.empty()) {
            file = allocator.fileOf(result.shared);
            if (file < 0) {
                const cv::Mat packed = result.shared.isContinuous() ? result.shared : result.shared.clone();
                file = SharedMemoryAllocator::copyToFile(packed.data, packed.total() * packed.elemSize());
                ownFile = true;
            }
            if (file < 0) {
                result.answer = picturewire::Answer();
                result.answer.outcome = picturewire::Outcome::TooLarge;
                result.answer.error = QStringLiteral("no shared memory for the picture");
                result.answer.words = QStringLiteral("the picture is too large to read");
            }
        }
        const bool sent = picturewire::send(Socket, picturewire::encode(result.answer), file);
        if (ownFile && file >= 0)
            ::close(file);
        if (!sent)
            return 0;
    }
}
