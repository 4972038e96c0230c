/*
 * Plays a controller at the far end of a serial line: a worker thread polls the master side of a
 * pseudo-terminal, cuts the bytes into request frames and hands them to the controller model. The
 * model's reply passes through at most one injected fault and waits in m_pending until the same
 * thread writes it. start() or serveDescriptor() begins this and stop() ends it. Other threads
 * steer it under m_mutex, which is not recursive, so takeRequests(), answer() and writeAll()
 * expect it to be held already.
 */
#include "nmxsimulator.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The length is given because the text starts with zero bytes; without it the constructor would
// stop at the first one and yield an empty array.
const QByteArray kFrameStart("\x00\x00\x00\x00\x00\xFF", 6);
constexpr int kHeaderSize = 10;

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

NmxSimulator::NmxSimulator(quint8 address)
    : m_controller(address)
{
    // The clock starts here and not in start(), so times from nowMs() include any wait before
    // serving begins.
    m_startNs = steadyNs();
}

NmxSimulator::~NmxSimulator()
{
    stop();
}

qint64 NmxSimulator::nowMs() const
{
    return (steadyNs() - m_startNs) / 1000000;
}

bool NmxSimulator::start(QString* error)
{
    // The message is built before hangUp(), whose close() calls may overwrite errno.
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
        hangUp();
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char* name = ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);
    // Held open for the simulator's life: with no slave open the master
    // reports errors, and the link opens and closes its side at will.
    m_slaveKeep = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slaveKeep < 0)
        return fail("open slave");
    // Raw bytes both ways, as a serial line to a controller carries them.
    struct termios tio;
    if (tcgetattr(m_slaveKeep, &tio) == 0) {
        // Raw mode turns off echo and line editing; with echo on, bytes written to the master
        // would come straight back as input to the simulator.
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(m_slaveKeep, TCSANOW, &tio);
    }
    if (pipe(m_wake) != 0)
        return fail("pipe");
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool NmxSimulator::serveDescriptor(int masterFd, QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
        hangUp();
        return false;
    };
    if (masterFd < 0) {
        errno = EBADF;
        return fail("serveDescriptor");
    }
    m_master = ::dup(masterFd);
    if (m_master < 0)
        return fail("dup");
    // Nothing holds the far side open here: while the link has the port
    // closed the master reports a hang-up, which run() waits out.
    m_slavePath.clear();
    if (pipe(m_wake) != 0)
        return fail("pipe");
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void NmxSimulator::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_wake[1] >= 0) {
        const char c = 'q';
        (void)::write(m_wake[1], &c, 1);
    }
    // Joined without the lock: run() needs m_mutex to see m_stopping, and holding it here would
    // leave both threads waiting.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    hangUp();
    for (int& fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// Does not lock, because stop() and the Disconnect fault call it with m_mutex held. The wake pipe
// stays open so that stop() can still reach the worker after a hang-up.
void NmxSimulator::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
    m_master = -1;
    m_slaveKeep = -1;
}

bool NmxSimulator::isConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_master >= 0;
}

void NmxSimulator::queueFault(Fault fault, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count of 0 or below is never used up: answer() decrements only positive counts, so that
    // fault stays at the head until clearFaults().
    m_faults.append(qMakePair(fault, times));
}

void NmxSimulator::aimFault(const AimedFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aimed.append(fault);
}

void NmxSimulator::setSilentFrom(int requestNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With 3, requests 1 and 2 can be answered and the third onwards are not; negative numbers
    // become 0.
    m_silentFrom = qMax(0, requestNumber);
}

void NmxSimulator::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_aimed.clear();
    m_silentFrom = 0;
}

void NmxSimulator::setReplyDelay(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyDelayMs = qMax(0, milliseconds);
}

void NmxSimulator::setSplitDelay(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_splitDelayMs = qMax(0, milliseconds);
}

void NmxSimulator::sendRaw(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    writeAll(bytes);
}

QList<NmxSimulator::Request> NmxSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int NmxSimulator::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

bool NmxSimulator::repliesPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pending.isEmpty();
}

void NmxSimulator::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_requestNumber = 0;
}

bool NmxSimulator::waitForRequests(int count, int timeoutMs) const
{
    // wait_for() gives up the lock while it sleeps, so the worker can record requests meanwhile.
    // clearRequests() sets the count back.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_requestArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_requests.size() >= count; });
}

void NmxSimulator::withController(const std::function<void(NmxSimController&)>& f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // f runs with m_mutex held, so calling a locking method of the simulator from it would
    // deadlock.
    f(m_controller);
}

void NmxSimulator::writeAll(const QByteArray& bytes)
{
    int offset = 0;
    while (m_master >= 0 && offset < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + offset, size_t(bytes.size() - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        offset += int(n);
    }
}

void NmxSimulator::run()
{
    // A controller answers on a processor of its own, well within the
    // link's 300 ms; sharing a machine busy with other tests, this thread
    // could be left waiting that long. Where the system lets it, it goes
    // ahead of ordinary work (it sleeps until a request comes).
    (void)::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), -10);
    char chunk[4096];
    for (;;) {
        int timeout = 20;
        int master = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
            const qint64 now = nowMs();
            // Shrinks the 20 ms wait to the nearest due reply: with replies due in 12 and 5 ms it
            // goes 20, 12, 5, and an overdue one gives 0.
            for (const Pending& p : qAsConst(m_pending))
                timeout = int(qBound<qint64>(0, p.dueMs - now, timeout));
            master = m_master;
        }
        struct pollfd fds[2] = {{master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            (void)::read(m_wake[0], chunk, sizeof(chunk));
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        const qint64 now = nowMs();
        // The lock was free during poll(), so the descriptor is compared again before it is read.
        // POLLHUP can come together with unread bytes, so the read is tried before the hang-up is
        // treated as idle.
        if (ready > 0 && master >= 0 && master == m_master && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(m_master, chunk, sizeof(chunk));
            if (n > 0) {
                m_inBuffer.append(chunk, int(n));
                takeRequests(now);
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Cannot happen while the slave is held open; never spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // A reply with no delay has dueMs equal to now and leaves in the same pass. Removal moves
        // the next entry to i.
        for (int i = 0; i < m_pending.size();) {
            if (m_pending.at(i).dueMs <= now) {
                writeAll(m_pending.at(i).bytes);
                m_pending.removeAt(i);
            } else {
                ++i;
            }
        }
    }
}

void NmxSimulator::takeRequests(qint64 now)
{
    for (;;) {
        const int start = m_inBuffer.indexOf(kFrameStart);
        if (start < 0) {
            // The last five bytes may be the beginning of a start sequence split over two reads,
            // so they stay; anything earlier cannot be.
            m_inBuffer = m_inBuffer.right(kFrameStart.size() - 1);
            return;
        }
        m_inBuffer.remove(0, start);
        if (m_inBuffer.size() < kHeaderSize)
            return;
        // Byte 9 is the payload length, read as unsigned: 4 makes a frame of 14 bytes. An
        // incomplete frame waits for the next read.
        const int total = kHeaderSize + quint8(m_inBuffer.at(9));
        if (m_inBuffer.size() < total)
            return;
        Request request;
        request.raw = m_inBuffer.left(total);
        request.address = quint8(request.raw.at(6));
        request.subAddress = quint8(request.raw.at(7));
        request.command = quint8(request.raw.at(8));
        request.payload = request.raw.mid(kHeaderSize);
        request.atMs = now;
        m_inBuffer.remove(0, total);

        ++m_requestNumber;
        // The model handles the request before silence or faults are considered, so its state can
        // change even when no reply goes out.
        NmxSimController::Answer answer =
            m_controller.handle(request.address, request.subAddress, request.command, request.payload, now);
        if (m_silentFrom > 0 && m_requestNumber >= m_silentFrom)
            answer.answered = false;
        request.answered = answer.answered;
        // answer() records the request itself, because a fault may still take the reply away.
        // Either way the entry is stored before the waiters are notified.
        if (answer.answered)
            this->answer(request, answer.reply, now);
        else
            m_requests.append(request);
        m_requestArrived.notify_all();
        if (m_master < 0)
            return;
    }
}

void NmxSimulator::answer(const Request& request, const QByteArray& reply, qint64 now)
{
    Request recorded = request;
    QByteArray out = reply;
    qint64 due = now + m_replyDelayMs;
    bool split = false;
    if (applyAimed(request, &out, &due)) {
        // the aimed fault decided the reply
    } else if (!m_faults.isEmpty()) {
        const Fault fault = m_faults.first().first;
        if (m_faults.first().second > 0 && --m_faults.first().second == 0)
            m_faults.removeFirst();
        switch (fault) {
        case Fault::NoAnswer:
            out.clear();
            break;
        case Fault::BadStatus:
            out[8] = 0;
            break;
        case Fault::ShortValue:
            out = NmxSimController::frame(request.address, request.subAddress, 1, QByteArray("\x03\x12\x34", 3));
            break;
        case Fault::TruncatedFrame:
            // A reply with 5 payload bytes now announces 8, so a reader waits for three that never
            // come.
            out[9] = char(quint8(out.at(9)) + 3);
            break;
        case Fault::NegativeLength:
            out[9] = char(0x85);
            break;
        case Fault::StrayBytes:
            out.prepend("\xAA\xBB", 2);
            break;
        case Fault::Garbage:
            out = QByteArray("\xAA\xAA\xAA\xAA\xAA\xAA", 6);
            out.append(char(request.address));
            out.append(char(request.subAddress));
            out.append("\x01\x01\x00", 3);
            break;
        case Fault::SplitReply:
            split = true;
            break;
        case Fault::DoubleReply:
            out = out + out;
            break;
        case Fault::Disconnect:
            out.clear();
            hangUp();
            break;
        }
    }
    recorded.answered = !out.isEmpty();
    m_requests.append(recorded);
    if (out.isEmpty())
        return;
    // The cut falls after the address byte, inside the header. With due at 100 and a split delay
    // of 30, the rest follows at 130.
    if (split && out.size() > 7) {
        m_pending.append({due, out.left(7)});
        m_pending.append({due + m_splitDelayMs, out.mid(7)});
    } else {
        m_pending.append({due, out});
    }
}

// The first matching rule in the order added wins, so a later one for the same sub-address and
// command waits until the earlier is used up.
bool NmxSimulator::applyAimed(const Request& request, QByteArray* out, qint64* due)
{
    for (int i = 0; i < m_aimed.size(); ++i) {
        AimedFault& f = m_aimed[i];
        if (f.subAddress != request.subAddress || f.command != request.command)
            continue;
        switch (f.aim) {
        case Aim::Silence:
            out->clear();
            break;
        case Aim::StatusZero:
            (*out)[8] = 0;
            break;
        case Aim::TypeSeven:
            if (out->size() > kHeaderSize)
                (*out)[kHeaderSize] = 7;
            else
                *out = NmxSimController::frame(request.address, request.subAddress, 1, QByteArray("\x07\x00", 2));
            break;
        case Aim::Value:
            *out = NmxSimController::frame(request.address, request.subAddress, 1,
                                           NmxSimController::typed(NmxSimController::ValueType(f.valueType), f.value));
            break;
        case Aim::Late:
            *due += f.value;
            break;
        }
        // Last use of f, which refers into the list and is gone after removeAt(). Counts of 0 or
        // below are left alone and keep matching.
        if (f.times > 0 && --f.times == 0)
            m_aimed.removeAt(i);
        return true;
    }
    return false;
}
