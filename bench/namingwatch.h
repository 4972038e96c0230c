#pragma once
// When the pictures of a download got their names in a folder, seen as it
// happens (inotify, from a thread of its own): a file renamed into place
// (the program's downloads, which write under a hidden temporary name), or
// closed after writing under its own name (gphoto2 writes in place). Hidden
// names do not count. Times are those of std::chrono::steady_clock, the
// clock of the simulated camera's logs, so a download is timed from a
// request the camera received to the moment its last picture was named:
// the moment a user can open the last picture, whatever the program does
// after the transfer (naming later, flushing).

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace benchnaming {

class NamingWatch
{
public:
    explicit NamingWatch(const QString& folder)
    {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~NamingWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NamingWatch(const NamingWatch&) = delete;
    NamingWatch& operator=(const NamingWatch&) = delete;

    bool isWatching() const { return m_thread.joinable(); }
    // Nanoseconds of steady_clock when the last name appeared; 0 for none.
    qint64 lastNamedNs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastNs;
    }
    int namesSeen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names.size();
    }

private:
    void run()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            for (ssize_t at = 0; n > 0 && at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event)) + event->len;
                if (event->len == 0 || event->name[0] == '.')
                    continue;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_names.insert(QFile::decodeName(event->name));
                m_lastNs = now;
            }
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    qint64 m_lastNs = 0;
    QSet<QString> m_names;
};

} // namespace benchnaming
