#pragma once
// Cuts a file short and makes it whole again, over and over, on a thread of
// its own, as a card still being written, a copy or a sync tool does to a
// file the program is reading. The file is opened by its path for every cut,
// so a file replaced under the same name is cut as well.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace filecutter {

class FileCutter
{
public:
    // Starts cutting the file at `path`, whose whole content is `whole`.
    FileCutter(const QString& path, const QByteArray& whole)
        : m_path(QFile::encodeName(path))
        , m_whole(whole)
        , m_thread([this] { run(); })
    {
    }

    // Stops and leaves the file whole.
    ~FileCutter() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    int cuts() const { return m_cuts.load(); }

private:
    void rewrite(qint64 from)
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        if (::ftruncate(fd, off_t(from)) == 0) {
            ++m_cuts;
            pause();
            qint64 at = from;
            while (at < m_whole.size()) {
                const ssize_t n = ::pwrite(fd, m_whole.constData() + at, size_t(m_whole.size() - at), off_t(at));
                if (n <= 0)
                    break;
                at += n;
            }
        }
        ::close(fd);
    }

    // Up to a millisecond: long enough for a reader to step into the cut,
    // short enough for many cuts a second.
    void pause() { ::usleep(useconds_t(m_random() % 1000)); }

    void run()
    {
        while (!m_stop) {
            // Cut to nothing, or in the middle of the previews.
            rewrite(m_random() % 2 ? 0 : qint64(m_random() % quint64(m_whole.size())));
            pause();
        }
        rewrite(0);
    }

    const QByteArray m_path;
    const QByteArray m_whole;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cuts{0};
    std::mt19937_64 m_random{20261215};
    std::thread m_thread;
};

} // namespace filecutter
