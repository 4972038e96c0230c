#include "image/readerreaper.h"

#include <QLoggingCategory>

#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcReader)

namespace {
// How often a reader still held by the kernel is asked after: reaping it is
// only tidiness, a zombie costs a slot in the process table and no more.
constexpr auto ReapEvery = std::chrono::milliseconds(500);
} // namespace

ReaderReaper& ReaderReaper::instance()
{
    // Never destroyed: its thread may still wait for a reader when the
    // program ends, and the program's end must not wait for it.
    static ReaderReaper* reaper = new ReaderReaper;
    return *reaper;
}

ReaderReaper::ReaderReaper()
{
    std::thread([this] { run(); }).detach();
}

void ReaderReaper::adopt(pid_t pid, int pidfd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children.push_back(Child{pid, pidfd});
    m_wake.notify_one();
}

int ReaderReaper::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_children.size());
}

void ReaderReaper::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_children.empty())
            m_wake.wait(lock, [this] { return !m_children.empty(); });
        for (auto it = m_children.begin(); it != m_children.end();) {
            int status = 0;
            const pid_t got = ::waitpid(it->pid, &status, WNOHANG);
            if (got == 0 || (got < 0 && errno == EINTR)) {
                ++it;
                continue;
            }
            qCDebug(lcReader) << "picture reader" << it->pid << "reaped at last";
            if (it->pidfd >= 0)
                ::close(it->pidfd);
            it = m_children.erase(it);
        }
        if (!m_children.empty())
            m_wake.wait_for(lock, ReapEvery);
    }
}
