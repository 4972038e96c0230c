#pragma once
// What may stand where the program keeps its own files: pipes, device
// nodes, links to nothing or to another user's file. For the tests of the
// stores that must leave such things alone and never block on them.

#include "lqtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace lqtest {

// Writes the whole of `bytes` into the file at `path`, making its folder
// first; the test fails where that can't be done.
inline void writeBytes(const QString& path, const QByteArray& bytes,
                       QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(mode), qPrintable(path));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The whole file; empty when it can't be read.
inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The type bits of what stands at the path itself (a link is not followed);
// 0 when nothing does.
inline mode_t entryType(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

inline bool makePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A character device node like /dev/null, made in a test folder. Needs the
// right to make device nodes (root, usually); false without it.
inline bool makeCharacterDevice(const QString& path)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Gives a file to another user (nobody). Needs root; false without it.
inline bool giveToAnotherUser(const QString& path)
{
    return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

// One of the things a store must not read or write, made at `path`; a link
// points at `target`, which is made (or not) to fit. `pipe` is the pipe a
// reader could wait on, for a PipeRescuer; `skip` says why the machine does
// not allow making the thing (making device nodes and giving files away
// needs root).
struct Thing
{
    bool made = false;
    QString pipe;
    QString skip;
};

inline Thing makeThing(const QString& thing, const QString& path, const QString& target)
{
    Thing result;
    if (thing == QLatin1String("pipe")) {
        result.made = makePipe(path);
        result.pipe = path;
        return result;
    }
    if (thing == QLatin1String("folder")) {
        result.made = ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
        return result;
    }
    if (thing == QLatin1String("link to zeros")) {
        // A device that never ends: read whole, it fills the memory.
        result.made = QFile::link(QStringLiteral("/dev/zero"), path);
        return result;
    }
    if (thing == QLatin1String("link to pipe")) {
        if (!makePipe(target))
            return result;
        result.pipe = target;
    } else if (thing == QLatin1String("link to device")) {
        if (!makeCharacterDevice(target)) {
            result.skip = QStringLiteral("device nodes cannot be made here (not root)");
            return result;
        }
    } else if (thing == QLatin1String("link to other user's file")) {
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write("[]") != 2)
            return result;
        file.close();
        if (!giveToAnotherUser(target)) {
            result.skip = QStringLiteral("files cannot be given to another user here (not root)");
            return result;
        }
    }
    // "link to nothing": the target is never made.
    result.made = QFile::link(target, path);
    return result;
}

// The rows of what may stand at a store's path, with the reason the log
// gives: `thing` for makeThing, `reason` as the store words it. The system's
// own /dev/zero only where nothing is written: a store that wrongly wrote
// through that link would, run as root, replace it.
inline void addThingRows(bool readOnly)
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "pipe" << "is a named pipe";
    QTest::newRow("folder") << "folder" << "is a folder";
    QTest::newRow("link to a named pipe") << "link to pipe" << "is a link to a named pipe";
    if (readOnly)
        QTest::newRow("link to /dev/zero") << "link to zeros" << "is a link to a character device";
    QTest::newRow("link to a device node") << "link to device" << "is a link to a character device";
    QTest::newRow("link to nothing") << "link to nothing" << "is a link to nothing that can be reached";
    QTest::newRow("link to a file of another user") << "link to other user's file"
                                                    << "is a link to a file of another user";
}

// A reader that opens a pipe nobody writes waits in open() for good. When
// the test has not finished within a generous bound, this opens the pipe's
// write end again and again, so such a reader returns and the test fails
// instead of hanging.
class PipeRescuer
{
public:
    explicit PipeRescuer(const QString& pipe)
        : m_pipe(QFile::encodeName(pipe))
    {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::milliseconds(scaled(10000)), [this] { return m_done; }))
                return;
            m_rescued = true;
            while (!m_done) {
                const int fd = ::open(m_pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                m_cv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_done; });
            }
        });
    }
    ~PipeRescuer() { finish(); }
    PipeRescuer(const PipeRescuer&) = delete;
    PipeRescuer& operator=(const PipeRescuer&) = delete;

    // Ends the watch; true when nobody had to be released from the pipe.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return !m_rescued;
    }

private:
    QByteArray m_pipe;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_rescued = false;
};

} // namespace lqtest
