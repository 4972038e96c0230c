// lq-standinreader: a stand-in for the picture reader that speaks the wire
// and misbehaves as the name it is started by says (the test links that
// name to this program). It serves thumbnails of 4 x 3 grey-blue pixels
// when it behaves, each in a memory file of its own. Each start is noted, one line, in <name>.starts beside
// it; a mode ending in "-once" misbehaves on its first start only (a file
// <name>.done beside it marks that). What follows an '@' in the name is
// not part of the mode: it keeps one test's notes apart from another's.

#include "picturefile/picturewire.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Socket = 3;

// A picture of `width` x `height` x 3 in a memory file; sealed against
// shrinking when `seal`, and `shortBy` bytes shorter than the picture.
int pictureFile(int width, int height, bool seal, int shortBy)
{
    const int fd = ::memfd_create("standin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const std::string pixels(size_t(width * height * 3 - shortBy), char(0x50));
    if (fd < 0 || ::write(fd, pixels.data(), pixels.size()) != ssize_t(pixels.size()))
        ::_exit(5);
    if (seal)
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    return fd;
}

picturewire::Answer pictureAnswer(quint32 id, int width, int height)
{
    picturewire::Answer a;
    a.id = id;
    a.outcome = picturewire::Outcome::Done;
    a.width = width;
    a.height = height;
    a.channels = 3;
    a.sharedBytes = qint64(width) * height * 3;
    return a;
}

// Two descriptors with one packet, which the wire never carries.
void sendWithTwo(const QByteArray& packet, int first, int second)
{
    iovec io{const_cast<char*>(packet.constData()), size_t(packet.size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {first, second};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ::sendmsg(Socket, &message, MSG_NOSIGNAL);
}

// A helper of this process holds it, once killed, at its exit until the
// file `release` appears (a minute at most): its end cannot be reaped, as
// a reader's held by a file system that stopped answering cannot.
void holdAtExitUntil(const std::string& release)
{
    const pid_t held = ::getpid();
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    if (::fork() != 0) {
        // Goes on once the helper has taken hold (or given up: the pipe
        // then closes empty).
        ::close(ready[1]);
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(ready[0], &c, 1);
        ::close(ready[0]);
        return;
    }
    ::close(ready[0]);
    if (::ptrace(PTRACE_SEIZE, held, nullptr, reinterpret_cast<void*>(uintptr_t(PTRACE_O_TRACEEXIT))) != 0)
        ::_exit(1);
    [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
    ::close(ready[1]);
    for (;;) {
        int status = 0;
        if (::waitpid(held, &status, __WALL) < 0)
            ::_exit(0);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            for (int i = 0; i < 600 && ::access(release.c_str(), F_OK) != 0; ++i)
                ::usleep(100'000);
            ::ptrace(PTRACE_DETACH, held, nullptr, nullptr);
            ::_exit(0);
        }
        ::ptrace(PTRACE_CONT, held, nullptr, nullptr);
    }
}

void note(const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "a");
    if (f) {
        std::fputs("start\n", f);
        std::fclose(f);
    }
}

} // namespace

int main(int, char* argv[])
{
    const QFileInfo self(QString::fromLocal8Bit(argv[0]));
    const std::string base = self.absoluteFilePath().toStdString();
    std::string mode = self.fileName().section(QLatin1Char('@'), 0, 0).toStdString();
    note(base + ".starts");
    const std::string once = "-once";
    if (mode.size() > once.size() && mode.compare(mode.size() - once.size(), once.size(), once) == 0) {
        const bool done = ::access((base + ".done").c_str(), F_OK) == 0;
        note(base + ".done");
        mode = done ? std::string("serves") : mode.substr(0, mode.size() - once.size());
    }
    if (mode == "exits-at-start")
        return 127;
    for (;;) {
        QByteArray packet;
        int passed = -1;
        if (picturewire::receive(Socket, &packet, &passed, -1) != picturewire::Received::Packet)
            return 0;
        // What the program says between requests of the slots it holds
        // is of no concern here: this reader answers in files of their own.
        picturewire::Held held;
        if (picturewire::decode(packet, &held))
            continue;
        picturewire::Request request;
        if (!picturewire::decode(packet, &request))
            return 4;
        if (mode == "end-before-taken")
            return 0;
        picturewire::Answer taken;
        taken.id = request.id;
        taken.outcome = picturewire::Outcome::Taken;
        picturewire::send(Socket, picturewire::encode(taken));
        const picturewire::Answer picture = pictureAnswer(request.id, 4, 3);
        if (mode == "crash-after-taken")
            ::raise(SIGSEGV);
        if (mode == "killed-after-taken")
            ::raise(SIGKILL);
        if (mode == "stopped")
            ::raise(SIGSTOP);
        if (mode == "spins")
            for (volatile unsigned long n = 0;; n = n + 1) {
            }
        if (mode == "unreapable")
            holdAtExitUntil(base + ".release");
        if (mode == "hangs" || mode == "unreapable")
            for (;;)
                ::pause();
        if (mode == "another-id") {
            picturewire::Answer other = picture;
            other.id = request.id + 1;
            picturewire::send(Socket, picturewire::encode(other), pictureFile(4, 3, true, 0));
        } else if (mode == "two-descriptors") {
            sendWithTwo(picturewire::encode(picture), pictureFile(4, 3, true, 0), pictureFile(4, 3, true, 0));
        } else if (mode == "unsealed") {
            picturewire::send(Socket, picturewire::encode(picture), pictureFile(4, 3, false, 0));
        } else if (mode == "short") {
            picturewire::send(Socket, picturewire::encode(picture), pictureFile(4, 3, true, 6));
        } else if (mode == "cut-packet") {
            picturewire::send(Socket, picturewire::encode(picture).chopped(3), pictureFile(4, 3, true, 0));
        } else if (mode == "empty-packet") {
            picturewire::send(Socket, QByteArray());
        } else if (mode == "in-packet" || mode == "in-packet-short") {
            // The pixels in the packet itself, as a small answer comes.
            picturewire::Answer inPacket = picture;
            inPacket.sharedBytes = 0;
            inPacket.data = QByteArray(4 * 3 * 3 - (mode == "in-packet-short" ? 6 : 0), char(0x50));
            picturewire::send(Socket, picturewire::encode(inPacket));
        } else if (mode == "unknown-slot") {
            // A slot whose memory was never passed.
            picturewire::Answer inSlot = picture;
            inSlot.slot = 2;
            picturewire::send(Socket, picturewire::encode(inSlot));
        } else if (mode == "larger-than-asked") {
            picturewire::send(Socket, picturewire::encode(pictureAnswer(request.id, 320, 240)),
                              pictureFile(320, 240, true, 0));
        } else {
            const int file = pictureFile(4, 3, true, 0);
            picturewire::send(Socket, picturewire::encode(picture), file);
            ::close(file);
        }
    }
}
