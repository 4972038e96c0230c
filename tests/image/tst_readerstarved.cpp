// The real reader given little of the machine: stopped for seven seconds in
// the middle of a request, or let run a tenth of the time (stopped and
// continued from here, as a busy machine or a laptop saving power holds
// it). Every legitimate picture still gets its thumbnail and its viewer
// picture, whole: the reader's bounds count its work, not the wall clock,
// and a reader that works now and then is not one stopped from outside.
//
// The tenth-of-a-core run prints, for each picture and path, whether it
// came and how long it took (scripts/reader-starved runs it alone).

#include "lqtest.h"

#include "exiffixtures.h"
#include "legitimatefixtures.h"
#include "readerchildren.h"

#include "image/picturereader.h"
#include "picturefile/thumbnailsize.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace {

enum class Path { Thumbnail, Viewer };

// A picture of the goal's rows: a file made here, and whether it is a raw.
struct Picture
{
    const char* tag;
    const char* fileName;
    bool raw;
    // The viewer's picture's width (a raw's at half size).
    int viewerWidth;
};

const QVector<Picture>& pictures()
{
    static const QVector<Picture> all{
        {"45 MP raw without a preview", "DSC_4500.NEF", true, 8256 / 2},
        {"star field of 6000x4000", "stars.jpg", false, 6000},
        {"100 MP JPEG", "large.jpg", false, 12288},
    };
    return all;
}

// The CPU time process `pid` has spent, in nanoseconds; -1 when it is gone.
// Read from its CPU clock, not /proc's ticks: a star field's thumbnail is
// about one tick of work, over before a tick would show it had begun.
qint64 cpuNs(pid_t pid)
{
    clockid_t clock;
    timespec now{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
        return -1;
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The CPU time of `pid` once it has settled after its last request: two
// looks 20 ms apart that agree (bounded).
qint64 settledCpuNs(pid_t pid)
{
    qint64 before = cpuNs(pid);
    for (int look = 0; look < 50; ++look) {
        QThread::msleep(20);
        const qint64 now = cpuNs(pid);
        if (now == before)
            break;
        before = now;
    }
    return before;
}

// Lets every reader of this process run `runMs` in each `periodMs` until
// stopped: all stopped, then all continued, over and over.
class DutyCycle
{
public:
    DutyCycle(int runMs, int periodMs)
        : m_thread([this, runMs, periodMs] {
            while (!m_end) {
                const QSet<qint64> readers = readerchildren::readerProcesses();
                for (qint64 pid : readers)
                    ::kill(pid_t(pid), SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
                for (qint64 pid : readers)
                    ::kill(pid_t(pid), SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs - runMs));
            }
            for (qint64 pid : readerchildren::readerProcesses())
                ::kill(pid_t(pid), SIGCONT);
        })
    {
    }
    ~DutyCycle()
    {
        m_end = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_end{false};
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Path)

class TestReaderStarved : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString fileOf(const Picture& p) const { return m_dir.filePath(QString::fromLatin1(p.fileName)); }

    static PictureReader::Result read(PictureReader& reader, Path path, const Picture& p, const QString& file)
    {
        return path == Path::Thumbnail ? reader.thumbnail(file, p.raw) : reader.viewerPicture(file, p.raw);
    }

    // The picture came whole: a thumbnail of thumbnail size, the viewer's
    // picture at its full width (a raw's at half).
    static QString wrongWith(const PictureReader::Result& r, Path path, const Picture& p)
    {
        if (!r.ok())
            return QStringLiteral("not got: %1 (%2)").arg(r.words, r.error);
        if (path == Path::Thumbnail
            && (r.picture.cols > thumbnailsize::Width || r.picture.rows > thumbnailsize::Height
                || std::max(r.picture.cols, r.picture.rows) < thumbnailsize::Height / 2))
            return QStringLiteral("a thumbnail of %1x%2").arg(r.picture.cols).arg(r.picture.rows);
        if (path == Path::Viewer && r.picture.cols != p.viewerWidth)
            return QStringLiteral("the viewer's picture is %1 wide, not %2").arg(r.picture.cols).arg(p.viewerWidth);
        return QString();
    }

    static void addRows()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Path>("path");
        for (int i = 0; i < pictures().size(); ++i) {
            QTest::addRow("thumbnail, %s", pictures().at(i).tag) << i << Path::Thumbnail;
            QTest::addRow("viewer, %s", pictures().at(i).tag) << i << Path::Viewer;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(exiffixtures::writeFile(fileOf(pictures().at(0)), legitimatefixtures::largeRawWithoutPreview()));
        QVERIFY(exiffixtures::writeFile(fileOf(pictures().at(1)), legitimatefixtures::starFieldJpeg(6000, 4000)));
        QVERIFY(exiffixtures::writeFile(fileOf(pictures().at(2)),
                                        exiffixtures::jpegBytes(exiffixtures::patches(12288, 8192))));
        QVERIFY(exiffixtures::makeJpeg(m_dir.filePath(QStringLiteral("ordinary.jpg")), 640, 480, false));
    }

    // The reader is stopped (SIGSTOP) once it works on the picture, and
    // continued seven seconds later: the picture comes all the same. A
    // reader stopped that long is replaced, so a request that still ended
    // on the first reader was over before the stop landed: it is asked
    // again, a few times at most.
    void stoppedMidRequest_data() { addRows(); }
    void stoppedMidRequest()
    {
        QFETCH(int, index);
        QFETCH(Path, path);
        const Picture& p = pictures().at(index);
        const QString file = fileOf(p);
        PictureReader reader;
        QVERIFY(reader.thumbnail(m_dir.filePath(QStringLiteral("ordinary.jpg")), false).ok());
        const pid_t first = pid_t(reader.processId());
        QVERIFY(first > 0);

        constexpr int Attempts = 5;
        // Past reading the request: into the picture's work.
        constexpr qint64 UnderWayNs = 100'000;
        bool caught = false;
        for (int attempt = 1; attempt <= Attempts && !caught; ++attempt) {
            const qint64 idle = settledCpuNs(first);
            QVERIFY(idle >= 0);
            PictureReader::Result result;
            std::atomic<bool> done{false};
            std::thread request([&] {
                result = read(reader, path, p, file);
                done = true;
            });
            // Looked at without a pause between looks: the thumbnail of a
            // star field takes about ten milliseconds of work.
            bool stopped = false;
            QElapsedTimer looking;
            looking.start();
            while (!stopped && !done && looking.elapsed() < lqtest::scaled(30'000)) {
                stopped = cpuNs(first) > idle + UnderWayNs && ::kill(first, SIGSTOP) == 0;
                if (!stopped)
                    std::this_thread::yield();
            }
            QElapsedTimer held;
            held.start();
            while (stopped && held.elapsed() < lqtest::scaled(7'000) && !done)
                QThread::msleep(20);
            if (stopped)
                ::kill(first, SIGCONT);
            const bool ended = lqtest::waitFor([&] { return done.load(); }, lqtest::scaled(120'000),
                                               QStringLiteral("the picture's answer"));
            if (!ended) {
                request.detach();
                QFAIL("no answer came");
            }
            request.join();
            const QString wrong = wrongWith(result, path, p);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            caught = stopped && reader.processId() != first;
            if (caught)
                qInfo("came %.1f s after its reader was stopped", held.elapsed() / 1000.0);
            else
                qInfo("attempt %d: the answer came before its reader could be stopped", attempt);
        }
        QVERIFY2(caught, "every request ended before its reader could be stopped");
    }

    // Every reader let run 10 ms in every 100 (a tenth of a core at most,
    // less on a busy machine): each picture comes, in its time.
    void heldToATenthOfACore_data() { addRows(); }
    void heldToATenthOfACore()
    {
        QFETCH(int, index);
        QFETCH(Path, path);
        const Picture& p = pictures().at(index);
        PictureReader reader;
        PictureReader::Result result;
        QElapsedTimer clock;
        {
            DutyCycle cycle(10, 100);
            clock.start();
            result = read(reader, path, p, fileOf(p));
        }
        const QString wrong = wrongWith(result, path, p);
        qInfo("%s of %s at a tenth of a core: %s in %.1f s", path == Path::Thumbnail ? "thumbnail" : "viewer", p.tag,
              wrong.isEmpty() ? "got" : qPrintable(wrong), clock.elapsed() / 1000.0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

LQ_TEST_MAIN(TestReaderStarved)
#include "tst_readerstarved.moc"
