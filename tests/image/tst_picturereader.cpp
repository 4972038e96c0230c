#include "lqtest.h"

#include "exiffixtures.h"
#include "hostilefixtures.h"
#include "rawfixtures.h"
#include "rawlayouts.h"

#include "picturefile/jpegcodec.h"
#include "image/picturereader.h"
#include "picturereader/readerlimits.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace exiffixtures;

namespace {

// A named pipe: a reader that opens it waits there for a writer that never
// comes, so a request on it is certain to be under way when the test acts.
bool makeFifo(const QString& path)
{
    return ::mkfifo(local(path).c_str(), 0600) == 0;
}

// Waits (bounded) until a reader has the pipe open for reading: a writer's
// non-blocking open succeeds only then. The writer is kept open so the
// reader goes on waiting, now for data.
int waitForPipeReader(const QString& path)
{
    for (int i = 0; i < 3000; ++i) {
        const int fd = ::open(local(path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        QThread::msleep(10);
    }
    return -1;
}

// A reader (a child of this process) other than `other` that has `pipe`
// open; 0 when there is none.
pid_t pipeReaderOtherThan(const QString& pipe, pid_t other)
{
    struct stat wanted{};
    if (::stat(local(pipe).c_str(), &wanted) != 0)
        return 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == other || pid == ::getpid())
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st{};
            if (::stat(local(fds + QLatin1Char('/') + fd).c_str(), &st) == 0 && st.st_ino == wanted.st_ino
                && st.st_dev == wanted.st_dev)
                return pid;
        }
    }
    return 0;
}

// Files of one colour each (BGR), so that a thumbnail shows whose it is.
const std::vector<std::pair<QString, cv::Scalar>>& colours()
{
    static const std::vector<std::pair<QString, cv::Scalar>> all{
        {QStringLiteral("red.jpg"), cv::Scalar(30, 30, 220)},
        {QStringLiteral("green.jpg"), cv::Scalar(40, 200, 40)},
        {QStringLiteral("blue.jpg"), cv::Scalar(210, 60, 20)},
    };
    return all;
}

// Whether `picture` is of `colour` throughout, as a JPEG keeps it.
bool isOf(const cv::Mat& picture, const cv::Scalar& colour)
{
    cv::Mat difference;
    cv::absdiff(picture, colour, difference);
    return !picture.empty() && cv::norm(difference, cv::NORM_INF) < 16;
}

// The picture readers this process has started and not reaped.
QSet<qint64> readerChildren()
{
    QSet<qint64> pids;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...", the name cut to 15 characters.
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open > 0 && close > open && line.mid(open + 1, close - open - 1).startsWith("lq-picturerea")
            && fields.size() > 1 && fields.at(1) == self.toLatin1())
            pids.insert(name.toLongLong());
    }
    return pids;
}

} // namespace

class TestPictureReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeJpeg(path("ordinary.jpg"), 640, 480, false));
        QVERIFY(makeJpeg(path("grey.jpg"), 64, 48, true));
        for (const auto& [name, colour] : colours())
            QVERIFY(jpegcodec::writeFile(path(name), cv::Mat(240, 320, CV_8UC3, colour)));
    }

    void answersEveryKindForAnOrdinaryFile()
    {
        PictureReader reader;
        PictureReader::Result thumb = reader.thumbnail(path("ordinary.jpg"), false);
        QVERIFY2(thumb.ok(), qPrintable(thumb.error));
        QCOMPARE(thumb.picture.cols, 160);
        QCOMPARE(thumb.picture.rows, 120);
        QCOMPARE(thumb.picture.type(), CV_8UC3);

        PictureReader::Result viewer = reader.viewerPicture(path("ordinary.jpg"), false);
        QVERIFY2(viewer.ok(), qPrintable(viewer.error));
        QCOMPARE(viewer.picture.cols, 640);
        QCOMPARE(viewer.picture.rows, 480);
        // The pixels are those of the file: the patches' colours, not
        // memory left zero.
        QVERIFY(cv::norm(viewer.picture, cv::NORM_INF) > 0);

        PictureReader::Result grey = reader.picture(path("grey.jpg"), true);
        QVERIFY2(grey.ok(), qPrintable(grey.error));
        QCOMPARE(grey.picture.type(), CV_8UC1);
        QCOMPARE(reader.picture(path("grey.jpg"), false).picture.type(), CV_8UC3);

        PictureReader::Result exif = reader.exif(path("ordinary.jpg"));
        QVERIFY2(exif.ok(), qPrintable(exif.error));
        // The facts are the result's own: the next answer, which comes into
        // the buffer they came in, leaves them as they were.
        QVERIFY(reader.thumbnail(path("grey.jpg"), false).ok());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const QJsonObject facts = QJsonDocument::fromBinaryData(exif.data).object();
#pragma GCC diagnostic pop
        QCOMPARE(facts.value("Resolution").toString(), QStringLiteral("640x480"));
        QCOMPARE(facts.value("Camera").toString(), QStringLiteral("LQ Camera"));
    }

    void aLargePictureArrivesAsDecoded_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Below and above the size from which the reader makes a picture's
        // pages on a helper while it decodes; the large one's last row
        // ends inside a page.
        QTest::newRow("1200 x 900") << 1200 << 900;
        QTest::newRow("3001 x 2003") << 3001 << 2003;
    }
    void aLargePictureArrivesAsDecoded()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        // Grain everywhere, so that no page of the picture is like another
        // and a page left unwritten, written twice or cut short shows.
        cv::Mat scene(height, width, CV_8UC3);
        cv::randu(scene, cv::Scalar::all(0), cv::Scalar::all(256));
        const QString file = path(QStringLiteral("grain%1.jpg").arg(width));
        const QByteArray bytes = jpegBytes(scene, 90);
        QVERIFY(writeFile(file, bytes));
        cv::Mat expected;
        QString error;
        QVERIFY2(jpegcodec::decode(bytes, expected, jpegcodec::Request::viewer(), &error), qPrintable(error));

        PictureReader reader;
        // Twice: the second picture's memory is made afresh, not what the
        // first one left.
        for (int round = 0; round < 2; ++round) {
            const PictureReader::Result viewer = reader.viewerPicture(file, false);
            QVERIFY2(viewer.ok(), qPrintable(viewer.error));
            QCOMPARE(viewer.picture.cols, width);
            QCOMPARE(viewer.picture.rows, height);
            QCOMPARE(viewer.picture.type(), CV_8UC3);
            QVERIFY(viewer.picture.isContinuous());
            QVERIFY(std::memcmp(viewer.picture.data, expected.data, expected.total() * expected.elemSize()) == 0);
        }
    }

    // Large pictures come in memory the reader uses again: a picture the
    // program still holds is never written over by a later one, whichever
    // order they are let go of in, and a picture outlives its reader.
    void aHeldPictureKeepsItsPixels()
    {
        QStringList files;
        std::vector<cv::Mat> expected;
        for (int i = 0; i < 2; ++i) {
            cv::Mat scene(600 + 40 * i, 800, CV_8UC3);
            cv::randu(scene, cv::Scalar::all(0), cv::Scalar::all(256));
            const QByteArray bytes = jpegBytes(scene, 90);
            files << path(QStringLiteral("held%1.jpg").arg(i));
            QVERIFY(writeFile(files.last(), bytes));
            cv::Mat decoded;
            QVERIFY(jpegcodec::decode(bytes, decoded, jpegcodec::Request::viewer()));
            expected.push_back(decoded);
        }
        const auto same = [](const cv::Mat& a, const cv::Mat& b) {
            return a.size() == b.size() && a.type() == b.type()
                   && std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
        };
        cv::Mat kept;
        {
            PictureReader reader;
            // Which file each held picture is of; let go of in turn.
            std::vector<std::pair<cv::Mat, int>> held;
            for (int step = 0; step < 6; ++step) {
                const int which = step % 2;
                const PictureReader::Result read = reader.viewerPicture(files.at(which), false);
                QVERIFY2(read.ok(), qPrintable(read.error));
                held.emplace_back(read.picture, which);
                for (const auto& [picture, of] : held)
                    QVERIFY2(same(picture, expected.at(size_t(of))), qPrintable(QStringLiteral("step %1").arg(step)));
                // Two held at most, the older let go of first, then (every
                // third step) the newer.
                if (held.size() > 2)
                    held.erase(held.begin() + (step % 3 == 0 ? 1 : 0));
            }
            kept = held.back().first;
        }
        QVERIFY(same(kept, expected.at(1)));
    }

    // Readers started ahead (as the program does once its first screen is
    // drawn) serve the first requests: no start is waited for then.
    void aSpareStartedAheadServesTheFirstRequest()
    {
        const QSet<qint64> before = readerChildren();
        PictureReader::startSpares(1);
        const QSet<qint64> spares = readerChildren() - before;
        QCOMPARE(spares.size(), 1);
        PictureReader reader;
        const PictureReader::Result thumb = reader.thumbnail(path("ordinary.jpg"), false);
        QVERIFY2(thumb.ok(), qPrintable(thumb.error));
        QVERIFY(spares.contains(reader.processId()));
    }

    // A file of no kind the program reads is told as such, whatever its
    // name says; a JPEG whose data is cut is told as damaged.
    void aFileThatIsNoPictureIsRefusedInWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("words");
        const QString notAPicture = QStringLiteral("it is not a kind of picture the program can read");
        QTest::newRow("text named as a JPEG") << "text.jpg" << QByteArray(4096, 'x') << false << notAPicture;
        QTest::newRow("text named as a raw") << "text.NEF" << QByteArray(4096, 'x') << true << notAPicture;
        const QByteArray jpeg = jpegBytes(patches(64, 48));
        QTest::newRow("a JPEG cut after its header")
            << "cut.jpg" << jpeg.left(jpeg.indexOf("\xff\xda") + 40) << false
            << QStringLiteral("the JPEG picture is damaged or cut short");
    }
    void aFileThatIsNoPictureIsRefusedInWords()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(QString, words);
        const QString file = path(name);
        QVERIFY(writeFile(file, bytes));
        PictureReader reader;
        const PictureReader::Result result = reader.viewerPicture(file, raw);
        QCOMPARE(result.failure, PictureReader::Failure::Refused);
        QVERIFY2(result.words.startsWith(words), qPrintable(result.words));
        QVERIFY(result.picture.empty());
    }

    // The reader holds itself to its limits for good (hard limits equal to
    // the soft ones, which nothing in it raises); its memory is counted as
    // data, not as address space, so that a file a library maps to read it
    // costs it nothing; and it decodes a raw on its one thread: LibRaw's
    // OpenMP team would add a thread a core, each with its stack, which
    // stay for the next raw.
    void theReaderKeepsItsLimitsAndASmallTeam()
    {
        rawfixtures::RawDng o;
        o.width = 600;
        o.height = 400;
        const QString file = path("DSC_0010.NEF");
        QVERIFY(writeFile(file, rawfixtures::rawDng(o)));
        PictureReader reader;
        const PictureReader::Result read = reader.viewerPicture(file, true);
        QVERIFY2(read.ok(), qPrintable(read.error));
        const qint64 pid = reader.processId();
        QVERIFY(pid > 0);
        const QString proc = QStringLiteral("/proc/%1/").arg(pid);
        QMap<QString, QStringList> limits;
        for (const QByteArray& line : lqtest::fileBytes(proc + QStringLiteral("limits")).split('\n')) {
            const QStringList fields =
                QString::fromLatin1(line).split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
            if (fields.size() >= 3)
                limits.insert(fields.at(0), fields.mid(1, 2));
        }
        const QStringList data = limits.value(QStringLiteral("Max data size"));
        QCOMPARE(data.size(), 2);
        QVERIFY2(data.at(0) != QLatin1String("unlimited"), qPrintable(data.join(' ')));
        QCOMPARE(data.at(1), data.at(0));
        QCOMPARE(limits.value(QStringLiteral("Max core file size")), QStringList({"0", "0"}));
        QCOMPARE(limits.value(QStringLiteral("Max address space")).value(0), QStringLiteral("unlimited"));
        // Its thread, the one that watches the program's end of the socket,
        // and the rest of the raw decoder's team, held to a few whatever
        // the number of cores.
        const int threads = QDir(proc + QStringLiteral("task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        QVERIFY2(threads <= 2 + readerlimits::LibraryTeam - 1, qPrintable(QStringLiteral("%1 threads").arg(threads)));
    }

    // The reader's heap is set up as the program's: a picture-sized block
    // a request freed stays in the heap for the next request, rather than
    // being mapped afresh and handed back each time. A JPEG of grain with
    // no preview is read whole for its thumbnail; its bytes are far past
    // the C library's default for mapping a block on its own.
    void theReaderKeepsFreedPicturesInItsHeap()
    {
        cv::Mat grain(1800, 2400, CV_8UC3);
        cv::randu(grain, cv::Scalar::all(0), cv::Scalar::all(256));
        const QByteArray jpeg = jpegcodec::encode(grain, 98);
        QVERIFY(jpeg.size() > 4 << 20);
        const QString file = path("grain.jpg");
        QVERIFY(writeFile(file, jpeg));
        PictureReader reader;
        const PictureReader::Result thumb = reader.thumbnail(file, false);
        QVERIFY2(thumb.ok(), qPrintable(thumb.error));
        const qint64 pid = reader.processId();
        QVERIFY(pid > 0);
        qint64 heapBytes = 0;
        for (const QByteArray& line : lqtest::fileBytes(QStringLiteral("/proc/%1/maps").arg(pid)).split('\n')) {
            if (!line.endsWith("[heap]"))
                continue;
            const QList<QByteArray> range = line.split(' ').value(0).split('-');
            heapBytes += range.value(1).toLongLong(nullptr, 16) - range.value(0).toLongLong(nullptr, 16);
        }
        QVERIFY2(heapBytes >= jpeg.size(),
                 qPrintable(QStringLiteral("heap of %1 bytes after reading %2").arg(heapBytes).arg(jpeg.size())));
    }

    // The raws a reader parses through a mapping of them stay mapped only
    // while requests keep coming: once they pause, the reader holds none of
    // them (nor the card they are on).
    void theReaderUnmapsTheFilesItReadOnceRequestsPause()
    {
        const QByteArray preview = jpegcodec::encode(cv::Mat(424, 640, CV_8UC3, cv::Scalar(30, 90, 160)), 90);
        const QStringList raws{path("first.nef"), path("second.nef"), path("third.nef")};
        for (const QString& raw : raws)
            QVERIFY(rawlayouts::nefLike(raw, preview));
        PictureReader reader;
        for (const QString& raw : raws) {
            const PictureReader::Result facts = reader.exif(raw);
            QVERIFY2(facts.ok(), qPrintable(facts.error));
            const PictureReader::Result thumb = reader.thumbnail(raw, false);
            QVERIFY2(thumb.ok(), qPrintable(thumb.error));
        }
        const qint64 pid = reader.processId();
        QVERIFY(pid > 0);
        const auto heldMapped = [&] {
            const QByteArray maps = lqtest::fileBytes(QStringLiteral("/proc/%1/maps").arg(pid));
            QStringList held;
            for (const QString& raw : raws) {
                if (maps.contains(QFile::encodeName(raw)))
                    held << raw;
            }
            return held;
        };
        QVERIFY(lqtest::waitFor([&] { return heldMapped().isEmpty(); }, lqtest::scaled(5000),
                                QStringLiteral("the reader to unmap its raws")));
        QCOMPARE(reader.processId(), pid);
    }

    // The program's pool threads come and go: a reader started from one
    // serves the others after that thread has ended.
    void aReaderOutlivesTheThreadThatStartedIt()
    {
        PictureReader reader;
        qint64 first = 0;
        std::thread starter([&] {
            if (reader.viewerPicture(path("ordinary.jpg"), false).ok())
                first = reader.processId();
        });
        starter.join();
        QVERIFY(first > 0);
        for (int i = 0; i < 3; ++i) {
            const PictureReader::Result next = reader.viewerPicture(path("ordinary.jpg"), false);
            QVERIFY2(next.ok(), qPrintable(next.error));
            QCOMPARE(reader.processId(), first);
        }
    }

    // Thumbnails asked ahead come each from its own file, in the order
    // asked, all from the one reader; the one past the limit is asked when
    // its caller comes for it.
    void thumbnailsAskedAheadComeInOrder()
    {
        PictureReader reader;
        for (const auto& [name, colour] : colours())
            reader.thumbnailAhead(path(name), false);
        const qint64 first = reader.processId();
        QVERIFY(first > 0);
        for (const auto& [name, colour] : colours()) {
            const PictureReader::Result made = reader.thumbnail(path(name), false);
            QVERIFY2(made.ok(), qPrintable(made.error));
            QVERIFY2(isOf(made.picture, colour), qPrintable(name));
        }
        QCOMPARE(reader.processId(), first);
    }

    // A thumbnail asked ahead whose caller asks for something else first:
    // its answer is read and let go of, and the reader serves on.
    void aThumbnailAskedAheadAndNotWantedIsLetGo()
    {
        PictureReader reader;
        reader.thumbnailAhead(path("red.jpg"), false);
        reader.thumbnailAhead(path("green.jpg"), false);
        const qint64 first = reader.processId();
        QVERIFY(first > 0);
        const PictureReader::Result viewer = reader.viewerPicture(path("ordinary.jpg"), false);
        QVERIFY2(viewer.ok(), qPrintable(viewer.error));
        QCOMPARE(viewer.picture.cols, 640);
        const PictureReader::Result blue = reader.thumbnail(path("blue.jpg"), false);
        QVERIFY2(blue.ok(), qPrintable(blue.error));
        QVERIFY(isOf(blue.picture, colours().at(2).second));
        const PictureReader::Result red = reader.thumbnail(path("red.jpg"), false);
        QVERIFY2(red.ok(), qPrintable(red.error));
        QVERIFY(isOf(red.picture, colours().at(0).second));
        QCOMPARE(reader.processId(), first);
    }

    // A crash while two thumbnails are asked ahead is the file's only for
    // the one the reader took (its word says which); the other is asked
    // again of a fresh reader and comes.
    void aCrashWithThumbnailsAskedAheadFailsTheOneTaken_data()
    {
        QTest::addColumn<bool>("onTheFirst");
        QTest::newRow("on the first asked, the second waiting") << true;
        QTest::newRow("on the second asked, the first answered") << false;
    }
    void aCrashWithThumbnailsAskedAheadFailsTheOneTaken()
    {
        QFETCH(bool, onTheFirst);
        const QString pipe = path(QStringLiteral("aheadkilled%1.jpg").arg(int(onTheFirst)));
        QVERIFY(makeFifo(pipe));
        const QString other = path(colours().at(1).first);
        PictureReader reader;
        QVERIFY(reader.thumbnail(path("ordinary.jpg"), false).ok());
        const pid_t first = pid_t(reader.processId());
        QVERIFY(first > 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("picture reader .* ended by signal 11 ")));
        reader.thumbnailAhead(onTheFirst ? pipe : other, false);
        reader.thumbnailAhead(onTheFirst ? other : pipe, false);
        if (!onTheFirst) {
            const PictureReader::Result answered = reader.thumbnail(other, false);
            QVERIFY2(answered.ok(), qPrintable(answered.error));
            QVERIFY(isOf(answered.picture, colours().at(1).second));
        }
        PictureReader::Result killed;
        std::thread request([&] { killed = reader.thumbnail(pipe, false); });
        const int writer = waitForPipeReader(pipe);
        if (writer >= 0)
            QCOMPARE(::kill(first, SIGSEGV), 0);
        request.join();
        QVERIFY(writer >= 0);
        ::close(writer);
        QCOMPARE(killed.failure, PictureReader::Failure::Crashed);

        if (onTheFirst) {
            const PictureReader::Result waited = reader.thumbnail(other, false);
            QVERIFY2(waited.ok(), qPrintable(waited.error));
            QVERIFY(isOf(waited.picture, colours().at(1).second));
        }
        QVERIFY(reader.processId() != first);
    }

    // A reader ended by a signal in the middle of a request that its code
    // raises when a file makes it go wrong: the bus error a file cut short
    // under Exiv2's mapping of it raises, or a crash in a library.
    void aReaderThatCrashesMidRequestFailsOnlyThatRequest_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("bus error (file cut short under a mapping)") << int(SIGBUS);
        QTest::newRow("segmentation fault") << int(SIGSEGV);
    }
    void aReaderThatCrashesMidRequestFailsOnlyThatRequest()
    {
        QFETCH(int, signal);
        const QString pipe = path(QStringLiteral("killed%1.jpg").arg(signal));
        QVERIFY(makeFifo(pipe));
        PictureReader reader;
        QVERIFY(reader.viewerPicture(path("ordinary.jpg"), false).ok());
        const qint64 first = reader.processId();
        QVERIFY(first > 0);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("picture reader .* ended by signal %1 ").arg(signal)));
        PictureReader::Result killed;
        std::thread request([&] { killed = reader.viewerPicture(pipe, false); });
        const int writer = waitForPipeReader(pipe);
        QVERIFY(writer >= 0);
        QCOMPARE(::kill(pid_t(first), signal), 0);
        request.join();
        ::close(writer);
        QCOMPARE(killed.failure, PictureReader::Failure::Crashed);
        QCOMPARE(killed.words, QStringLiteral("the picture is damaged"));
        QVERIFY(!killed.passing());

        // The next file is read, by a fresh reader.
        const PictureReader::Result next = reader.viewerPicture(path("ordinary.jpg"), false);
        QVERIFY2(next.ok(), qPrintable(next.error));
        QVERIFY(reader.processId() != first);
    }

    // Killed from outside (the kernel's out-of-memory killer, a person):
    // not the file's doing. The request is asked again of a fresh reader;
    // killed again, it is told as the program's trouble, never as damage.
    void aReaderKilledFromOutsideIsAskedAgainThenToldAsTheProgramsTrouble()
    {
        const QString pipe = path(QStringLiteral("killedtwice.jpg"));
        QVERIFY(makeFifo(pipe));
        PictureReader reader;
        QVERIFY(reader.viewerPicture(path("ordinary.jpg"), false).ok());
        const pid_t first = pid_t(reader.processId());
        QVERIFY(first > 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("picture reader .* ended by signal 9 ")));
        PictureReader::Result killed;
        std::thread request([&] { killed = reader.viewerPicture(pipe, false); });
        const int writer = waitForPipeReader(pipe);
        QVERIFY(writer >= 0);
        QCOMPARE(::kill(first, SIGKILL), 0);
        // The second reader opens the pipe, whose writer is still there,
        // and waits in it for the picture.
        pid_t second = 0;
        QVERIFY(lqtest::waitFor(
            [&] {
                second = pipeReaderOtherThan(pipe, first);
                return second > 0;
            },
            lqtest::scaled(10'000), QStringLiteral("a fresh reader to take the request")));
        QCOMPARE(::kill(second, SIGKILL), 0);
        request.join();
        ::close(writer);
        QCOMPARE(killed.failure, PictureReader::Failure::ReaderStopped);
        QCOMPARE(killed.words, QStringLiteral("the program's picture reader stopped"));
        QVERIFY(killed.passing());

        const PictureReader::Result next = reader.viewerPicture(path("ordinary.jpg"), false);
        QVERIFY2(next.ok(), qPrintable(next.error));
    }

    // A read that waits on its file (here a pipe no one writes) spends no
    // CPU time: it ends at the far limit of the wall clock, set short for
    // this read only; the read after it has the usual bounds.
    void aHungReadIsToldAndTheReaderReplaced()
    {
        const QString pipe = path("slow.jpg");
        QVERIFY(makeFifo(pipe));
        PictureReader::Limits limits = PictureReader::defaultLimits();
        limits.hangMs = 1000;
        PictureReader reader(limits);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("waited on the file past 1000 ms"));
        const PictureReader::Result result = reader.viewerPicture(pipe, false);
        QCOMPARE(result.failure, PictureReader::Failure::TookTooLong);
        QCOMPARE(result.words, QStringLiteral("the picture took too long to read"));
        QVERIFY(result.passing());

        reader.setLimits(PictureReader::defaultLimits());
        const PictureReader::Result next = reader.viewerPicture(path("ordinary.jpg"), false);
        QVERIFY2(next.ok(), qPrintable(next.error));
    }

    // A reader stopped while idle (SIGSTOP from outside) is passed over:
    // the next picture is read by a fresh one, not refused for time.
    void aReaderStoppedWhileIdleIsReplaced()
    {
        PictureReader reader;
        QVERIFY(reader.thumbnail(path("ordinary.jpg"), false).ok());
        const pid_t first = pid_t(reader.processId());
        QCOMPARE(::kill(first, SIGSTOP), 0);
        const PictureReader::Result next = reader.thumbnail(path("ordinary.jpg"), false);
        QVERIFY2(next.ok(), qPrintable(next.error));
        QVERIFY(reader.processId() != first);
    }

    void theMemoryLimitIsToldAsTooLarge_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("viewer, a raw") << false;
        QTest::newRow("any picture file") << true;
    }
    void theMemoryLimitIsToldAsTooLarge()
    {
        QFETCH(bool, whole);
        // A raw of 4000 x 3000, which the raw decoder unpacks whole (24 MB)
        // before its half-size picture, over a limit of 16 MB the cheap
        // checks know nothing of: the decoder's own allocation fails. (A
        // JPEG the viewer would take reduced: tst_picturebound.) Any
        // picture file is handed back at screen size, a JPEG decoded
        // reduced to it: there, a lossless WebP of 8190 x 8190, which the
        // reader decodes whole (some 470 MB) before it reduces it, over a
        // limit of 256 MB (room for the codec module the reader loads for
        // it).
        rawfixtures::RawDng raw;
        raw.width = 4000;
        raw.height = 3000;
        const QString file = path(whole ? "large.webp" : "DSC_0011.NEF");
        if (!QFile::exists(file))
            QVERIFY(whole ? writeFile(file, hostilefixtures::flatLosslessWebp(8190, 8190, 64 << 10))
                          : writeFile(file, rawfixtures::rawDng(raw)));
        const int limitMb = whole ? 256 : 16;
        PictureReader::Limits limits = PictureReader::defaultLimits();
        limits.memoryBytes = qint64(limitMb) * 1024 * 1024;
        PictureReader reader(limits);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("reached its memory limit of %1 MB").arg(limitMb)));
        const PictureReader::Result result = whole ? reader.picture(file, false) : reader.viewerPicture(file, true);
        QVERIFY2(result.failure == PictureReader::Failure::TooLarge, qPrintable(result.error));
        QCOMPARE(result.words, QStringLiteral("the picture is too large to read"));
        // A small file still fits.
        QVERIFY(reader.thumbnail(path("grey.jpg"), false).ok());
    }
};

LQ_TEST_MAIN_CORE(TestPictureReader)
#include "tst_picturereader.moc"
