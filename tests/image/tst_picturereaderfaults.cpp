// The program's side of the talk with a picture reader that misbehaves: a
// stand-in reader (standinreader.cpp) that exits, crashes, is killed or
// stopped, hangs, spins, or says what it should not. Each request ends
// within its bounds, the file is blamed only for what the file did, the
// program's own trouble is told as such, and a fresh reader serves the next
// request.

#include "lqtest.h"

#include "image/picturereader.h"
#include "image/readerreaper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>

#include <unistd.h>

namespace {

using Failure = PictureReader::Failure;

const QString Damaged = QStringLiteral("the picture is damaged");
const QString NotStarted = QStringLiteral("the program's picture reader could not be started");
const QString ReaderStopped = QStringLiteral("the program's picture reader stopped");
const QString TooLong = QStringLiteral("the picture took too long to read");

} // namespace

class TestPictureReaderFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The stand-in under the name of `mode` (a link made once).
    QByteArray standIn(const QString& mode)
    {
        const QString link = m_dir.filePath(mode);
        if (!QFile::exists(link))
            QFile::link(QStringLiteral(LQ_STANDIN_READER), link);
        return QFile::encodeName(link);
    }
    int starts(const QString& mode) const
    {
        QFile f(m_dir.filePath(mode + QStringLiteral(".starts")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }
    PictureReader::Limits limitsFor(const QString& mode)
    {
        PictureReader::Limits limits = PictureReader::defaultLimits();
        limits.readerPath = standIn(mode);
        return limits;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(QStringLiteral(LQ_STANDIN_READER)));
    }

    void aReaderThatMisbehavesIsToldForWhatItDid_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("readerStarts");
        // Started, and nothing more: ended before it took the request.
        QTest::newRow("exits at once") << "exits-at-start" << int(Failure::NoReader) << NotStarted << 2;
        QTest::newRow("ends before it takes the request, twice")
            << "end-before-taken" << int(Failure::NoReader) << NotStarted << 2;
        // After "Taken": a crash is the file's doing; a kill from outside
        // is not, and is asked again.
        QTest::newRow("crashes after taking it") << "crash-after-taken" << int(Failure::Crashed) << Damaged << 1;
        QTest::newRow("killed after taking it, twice")
            << "killed-after-taken" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("killed after taking it, once") << "killed-after-taken-once" << int(Failure::None)
                                                      << QString() << 2;
        QTest::newRow("stopped after taking it, twice") << "stopped" << int(Failure::ReaderStopped) << ReaderStopped
                                                        << 2;
        QTest::newRow("stopped after taking it, once") << "stopped-once" << int(Failure::None) << QString() << 2;
        // Answers that are not believed.
        QTest::newRow("answers another id") << "another-id" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("passes two descriptors")
            << "two-descriptors" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("an unsealed memory file") << "unsealed" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("a memory file shorter than said")
            << "short" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("a cut packet") << "cut-packet" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("an empty packet") << "empty-packet" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("a thumbnail larger than asked")
            << "larger-than-asked" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("pixels in the packet fewer than said")
            << "in-packet-short" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("a memory slot never passed")
            << "unknown-slot" << int(Failure::ReaderStopped) << ReaderStopped << 2;
        QTest::newRow("behaves") << "serves@behaves" << int(Failure::None) << QString() << 1;
        QTest::newRow("behaves, pixels in the packet") << "in-packet" << int(Failure::None) << QString() << 1;
    }
    void aReaderThatMisbehavesIsToldForWhatItDid()
    {
        QFETCH(QString, mode);
        QFETCH(int, failure);
        QFETCH(QString, words);
        QFETCH(int, readerStarts);
        const QString picture = m_dir.filePath(QStringLiteral("picture.jpg"));
        PictureReader reader(limitsFor(mode));
        if (failure != int(Failure::None))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("picture reader .* on ")));
        const PictureReader::Result result = reader.thumbnail(picture, false);
        QVERIFY2(int(result.failure) == failure, qPrintable(QStringLiteral("%1: %2").arg(int(result.failure)).arg(result.error)));
        QCOMPARE(result.words, words);
        // Those that served the request; a file's failure starts one more,
        // ready for the next file, which may not have said so yet.
        const int started = starts(mode);
        const bool replaced = failure == int(Failure::Crashed);
        QVERIFY2(started == readerStarts || (replaced && started == readerStarts + 1), qPrintable(QString::number(started)));
        if (failure == int(Failure::None)) {
            QCOMPARE(result.picture.cols, 4);
            QCOMPARE(result.picture.rows, 3);
        } else {
            QVERIFY(result.picture.empty());
        }
        // The program's troubles, and time, may pass: worth asking again.
        QCOMPARE(result.passing(), failure == int(Failure::NoReader) || failure == int(Failure::ReaderStopped));

        // The thread is free and the next request finds a reader: one that
        // behaves, once the broken program is mended. Under a name of its
        // own, so that its starts are not counted as the "behaves" row's.
        reader.setLimits(limitsFor(QStringLiteral("serves@mended")));
        const PictureReader::Result next = reader.thumbnail(picture, false);
        QVERIFY2(next.ok(), qPrintable(next.error));
    }

    // A reader that cannot start is not started again and again: for a
    // gallery of twenty pictures asked one after the other, a few starts.
    void startsThatFailBackOff()
    {
        const QString mode = QStringLiteral("exits-at-start@backoff");
        PictureReader reader(limitsFor(mode));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("picture reader")));
        const PictureReader::Result first = reader.thumbnail(m_dir.filePath(QStringLiteral("0.jpg")), false);
        QCOMPARE(first.failure, Failure::NoReader);
        for (int i = 1; i < 20; ++i) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not started again yet|picture reader")));
            const PictureReader::Result later = reader.thumbnail(m_dir.filePath(QStringLiteral("%1.jpg").arg(i)), false);
            QCOMPARE(later.failure, Failure::NoReader);
            QCOMPARE(later.words, NotStarted);
        }
        // Two for the first picture; the pause after that doubles with each
        // failure, so only a machine that took seconds over these requests
        // tries again.
        QVERIFY2(starts(mode) >= 2 && starts(mode) <= 6, qPrintable(QString::number(starts(mode))));
    }

    // Time is judged by the CPU the reader spent on the request; a reader
    // that spends none waits on its file, and is ended only at the far
    // limit of the wall clock.
    void timeIsToldForWorkAndForAHang_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<QString>("logged");
        // However long a busy machine makes it wait for its 300 ms.
        QTest::newRow("spins") << "spins" << PictureReader::HangLimitMs << "spent its CPU time of 300 ms";
        QTest::newRow("hangs on its file") << "hangs" << 1000 << "waited on the file past 1000 ms";
    }
    void timeIsToldForWorkAndForAHang()
    {
        QFETCH(QString, mode);
        QFETCH(int, hangMs);
        QFETCH(QString, logged);
        PictureReader::Limits limits = limitsFor(mode);
        limits.thumbnailMs = 300;
        limits.hangMs = hangMs;
        PictureReader reader(limits);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));
        const PictureReader::Result result = reader.thumbnail(m_dir.filePath(QStringLiteral("picture.jpg")), false);
        QCOMPARE(result.failure, Failure::TookTooLong);
        QCOMPARE(result.words, TooLong);
        QVERIFY(result.passing());
        // The bounds of the next request are the usual ones.
        reader.setLimits(limitsFor(QStringLiteral("serves")));
        QVERIFY(reader.thumbnail(m_dir.filePath(QStringLiteral("picture.jpg")), false).ok());
    }

    // A reader that does not end when killed (the kernel holds it in a file
    // system that stopped answering) is not waited for: the request ends,
    // the next is served by a fresh reader, and the stuck one is reaped
    // once it ends.
    void aReaderThatCannotBeReapedHoldsNoOneBack()
    {
        PictureReader::Limits limits = limitsFor(QStringLiteral("unreapable-once"));
        limits.hangMs = 1000;
        PictureReader reader(limits);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("waited on the file past 1000 ms")));
        const PictureReader::Result stuck = reader.thumbnail(m_dir.filePath(QStringLiteral("picture.jpg")), false);
        if (stuck.error.contains(QLatin1String("ended by signal")))
            QSKIP("the stand-in cannot hold itself at its end here (no ptrace)");
        QVERIFY2(stuck.error.contains(QLatin1String("left to end in the background")), qPrintable(stuck.error));
        QCOMPARE(stuck.failure, Failure::TookTooLong);
        QCOMPARE(stuck.words, TooLong);
        QVERIFY(ReaderReaper::instance().waiting() >= 1);
        const PictureReader::Result next = reader.thumbnail(m_dir.filePath(QStringLiteral("picture.jpg")), false);
        QVERIFY2(next.ok(), qPrintable(next.error));
        // Well before the stuck reader is let go.
        QVERIFY(ReaderReaper::instance().waiting() >= 1);
        QFile release(m_dir.filePath(QStringLiteral("unreapable-once.release")));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QVERIFY(lqtest::waitFor([] { return ReaderReaper::instance().waiting() == 0; }, lqtest::scaled(20'000),
                                QStringLiteral("the stuck reader reaped once let go")));
    }

    // A read its owner calls off (a camera that closes during its ramping
    // sample) ends at once, told as the program's doing, not the file's;
    // a read made under the same stop later ends before a reader starts
    // for it; the reader serves the next caller's read as ever.
    void aReadCalledOffEndsAtOnce()
    {
        const QString mode = QStringLiteral("hangs-once@calledoff");
        const QString picture = m_dir.filePath(QStringLiteral("picture.jpg"));
        PictureReader reader(limitsFor(mode));
        auto stop = std::make_shared<ReadStop>();
        reader.setStop(stop);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("the read was called off")));
        PictureReader::Result result;
        std::thread request([&] { result = reader.thumbnail(picture, false); });
        QVERIFY(lqtest::waitFor([&] { return starts(mode) >= 1; }, lqtest::scaled(10'000),
                                QStringLiteral("the reader started")));
        QElapsedTimer clock;
        clock.start();
        stop->stop();
        request.join();
        QCOMPARE(result.failure, Failure::ReaderStopped);
        QCOMPARE(result.words, ReaderStopped);
        QVERIFY(result.passing());
        QVERIFY2(clock.elapsed() < lqtest::scaled(10'000), qPrintable(QString::number(clock.elapsed())));

        const PictureReader::Result later = reader.thumbnail(picture, false);
        QCOMPARE(later.failure, Failure::ReaderStopped);
        QCOMPARE(starts(mode), 1);

        reader.setStop(nullptr);
        const PictureReader::Result next = reader.thumbnail(picture, false);
        QVERIFY2(next.ok(), qPrintable(next.error));
        QCOMPARE(starts(mode), 2);
    }

    // The program closes: a request under way on a reader that does not
    // answer ends at once, and none is served after. Last: the program's
    // close is for good.
    void closingEndsTheRequestsUnderWay()
    {
        const QString mode = QStringLiteral("hangs@closing");
        PictureReader reader(limitsFor(mode));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("the program is closing")));
        PictureReader::Result result;
        std::thread request([&] { result = reader.thumbnail(m_dir.filePath(QStringLiteral("picture.jpg")), false); });
        QVERIFY(lqtest::waitFor([&] { return starts(mode) >= 1; }, lqtest::scaled(10'000),
                                QStringLiteral("the reader started")));
        // The reader has the request once its start is noted; a close
        // before that ends the request too, only sooner.
        QElapsedTimer clock;
        clock.start();
        PictureReader::closeAll();
        request.join();
        QCOMPARE(result.failure, Failure::ReaderStopped);
        QVERIFY(result.passing());
        QVERIFY2(clock.elapsed() < lqtest::scaled(10'000), qPrintable(QString::number(clock.elapsed())));
    }
};

LQ_TEST_MAIN_CORE(TestPictureReaderFaults)
#include "tst_picturereaderfaults.moc"
