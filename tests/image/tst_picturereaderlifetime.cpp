// A picture reader lives as long as its PictureReader, whichever thread
// asked for its pictures, and a reader that ends before it takes a request
// costs that request nothing: it is asked again of a fresh reader, and
// never told as the file's fault. Both looped a bounded number of times, as
// what they guard against is a race.

#include "lqtest.h"

#include "exiffixtures.h"

#include "image/picturereader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <thread>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace exiffixtures;

namespace {

constexpr int Rounds = 20;

// Whether any socket of this process has a packet its peer has not read:
// with the reader stopped, the request sent to it.
bool requestQueued()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0)
            return true;
    }
    return false;
}

// The state letter of a process (R, S, T for stopped, ...).
char stateOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const int at = line.lastIndexOf(')') + 2;
    return at > 1 && at < line.size() ? line.at(at) : 0;
}

} // namespace

class TestPictureReaderLifetime : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString ordinary() const { return m_dir.filePath(QStringLiteral("ordinary.jpg")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeJpeg(ordinary(), 640, 480, false));
    }

    // The thread pool ends a thread that has been idle for a while, and a
    // job may have a thread of its own: the reader such a thread started
    // serves the next request, from another thread, as it is.
    void aReaderOutlivesTheThreadThatStartedIt()
    {
        for (int round = 0; round < Rounds; ++round) {
            PictureReader reader;
            PictureReader::Result first;
            std::thread asking([&] { first = reader.viewerPicture(ordinary(), false); });
            asking.join();
            QVERIFY2(first.ok(), qPrintable(first.error));
            const qint64 started = reader.processId();

            const PictureReader::Result next = reader.viewerPicture(ordinary(), false);
            QVERIFY2(next.ok(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(next.error)));
            QCOMPARE(next.picture.cols, 640);
            QCOMPARE(reader.processId(), started);
        }
    }

    // The request is in the reader's queue when the reader is killed: it
    // never took it, so the file is read by a fresh reader.
    void aRequestTheReaderNeverTookIsAskedAgain()
    {
        for (int round = 0; round < Rounds; ++round) {
            PictureReader reader;
            QVERIFY(reader.viewerPicture(ordinary(), false).ok());
            const qint64 first = reader.processId();
            QCOMPARE(::kill(pid_t(first), SIGSTOP), 0);
            QVERIFY(lqtest::waitFor([first] { return stateOf(first) == 'T'; }, lqtest::scaled(10'000),
                                    QStringLiteral("the reader stopped")));

            PictureReader::Result next;
            std::thread asking([&] { next = reader.viewerPicture(ordinary(), false); });
            const bool queued = lqtest::waitFor(requestQueued, lqtest::scaled(10'000),
                                                QStringLiteral("the request in the stopped reader's queue"));
            ::kill(pid_t(first), SIGKILL);
            asking.join();
            QVERIFY(queued);
            QVERIFY2(next.ok(), qPrintable(QStringLiteral("round %1: %2 (%3)").arg(round).arg(next.error, next.words)));
            QCOMPARE(next.picture.cols, 640);
            QVERIFY(reader.processId() != first);
        }
    }

    // A reader starts on the thread that asks for it, while another thread
    // may be setting a variable (a test its time zone, a library its
    // option). Each variable set anew moves the environment's list, and a
    // start that walked that list meanwhile read freed memory: the address
    // sanitizer, in the builds that have it, stops the test then.
    void aReaderStartsWhileTheEnvironmentChanges()
    {
        std::atomic<bool> done{false};
        QString failed;
        std::thread starting([&] {
            for (int round = 0; round < Rounds && failed.isEmpty(); ++round) {
                PictureReader reader;
                const PictureReader::Result thumb = reader.thumbnail(ordinary(), false);
                if (!thumb.ok())
                    failed = QStringLiteral("round %1: %2").arg(round).arg(thumb.error);
            }
            done = true;
        });
        const QByteArray name("LQ_TEST_ENVIRONMENT_MOVES");
        for (int set = 0; !done && set < 1'000'000; ++set) {
            qputenv(name.constData(), QByteArray::number(set));
            qunsetenv(name.constData());
        }
        starting.join();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
};

LQ_TEST_MAIN_CORE(TestPictureReaderLifetime)
#include "tst_picturereaderlifetime.moc"
