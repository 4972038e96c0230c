// The chunked download step by step, as the transport drives it: follow-up
// requests, the file, and every way a download can end badly.

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/downloadfile.h"
#include "device/dslrbuffer.h"
#include "image/dslrimageprogress.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>

using namespace ptpbytes;

namespace {
// One full chunk, 1 MiB. The 2621440-byte object used in several cases is two and a half of these,
// so its download takes two full requests and a last one of 524288 bytes.
constexpr quint32 kChunk = 1048576;

// Filler that is the same on every run: equal size and seed give equal bytes, so a case can
// compare the finished file with the object. A chunk written twice, dropped or put at the wrong
// offset shows, which it would not with constant filler.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        // The unsigned arithmetic wraps at 32 bits by design. The byte is taken from the top
        // because the low bits of such a generator repeat after a short run.
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 24);
    }
    return b;
}

// The download's hidden file in `folder` while it runs, or empty.
QString temporaryIn(const QString& folder)
{
    // QDir leaves hidden files out unless asked, and the running download is one. The first match
    // is returned, so the answer is only clear while a single download is open in the folder.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (DownloadFile::isTemporaryName(name))
            return QDir(folder).filePath(name);
    }
    return QString();
}

// What the camera answers to one chunk request.
void answer(PtpCommand& command, const QByteArray& payload, quint16 code = 0x2001)
{
    // Data first, then the response, the order PTP gives a transaction. An empty payload still
    // sends a data container, just with nothing behind its header.
    command.takeUsbContainer(container(2, 0x101B, 1, payload));
    command.takeUsbContainer(response(code));
}
}

// Each case plays the transport by hand: it gives a PtpCommand a processor, feeds it one camera
// answer, and calls processPartial(). True means the command now holds the parameters of the next
// request and wants another answer; false means the download is over, and the response code,
// hasFailed() and the folder tell how it went.
class TestPtpPartialProcessor : public QObject
{
    Q_OBJECT
private:
    // Qt Test runs all cases on one object, so they share this folder. Each case needs file names
    // of its own, and a case that lists the folder for strangers makes a separate one.
    QTemporaryDir m_dir;
    QString path(const char* name) { return m_dir.filePath(QLatin1String(name)); }

private slots:
    // The parameters expected after the first and the second chunk. With offsets they are handle,
    // offset, length: the last is 2097152 and 2621440 - 2097152 = 524288. The sequential layout
    // sends handle, length and 0, and names no position, so there the chunks have to be asked for
    // in order.
    void chunks_data()
    {
        QTest::addColumn<bool>("sequential");
        QTest::addColumn<QList<QList<quint32>>>("followUps");
        QTest::newRow("offset layout") << false << QList<QList<quint32>>{ { 9, 1048576, 1048576 }, { 9, 2097152, 524288 } };
        QTest::newRow("sequential layout") << true << QList<QList<quint32>>{ { 9, 1048576, 0 }, { 9, 524288, 0 } };
    }
    void chunks()
    {
        QFETCH(bool, sequential);
        QFETCH(QList<QList<quint32>>, followUps);
        const QByteArray object = pattern(2621440, 1);
        PtpObjectInfo info(9, 0x3000, quint32(object.size()), QStringLiteral("A.RAW"));
        DslrImageProgress progress;
        QList<quint64> seen;
        // The lambda runs inside processPartial(), so the list records every step of the progress
        // and not just its end.
        connect(&progress, &DslrImageProgress::progressCurrentChanged, this, [&] { seen.append(progress.progressCurrent()); });
        const QString file = path("chunks.raw");
        PtpCommand command(0x101B);
        command.addParam(9).addParam(0).addParam(kChunk);
        auto* processor = new PtpPartialProcessor(&info, file, kChunk, sequential);
        processor->setProgress(&progress);
        command.setPartialProcessor(processor);
        int offset = 0;
        // Three answers of 1048576, 1048576 and 524288 bytes. The first two must ask for more, the
        // third must not.
        for (int step = 0; step < 3; ++step) {
            const int length = qMin(int(kChunk), object.size() - offset);
            answer(command, object.mid(offset, length));
            offset += length;
            const bool again = command.processPartial();
            QCOMPARE(again, step < 2);
            if (again) {
                QCOMPARE(command.params(), followUps.at(step));
                // The old response has to be gone before the follow-up goes out, or the next
                // transaction would look answered before the camera spoke.
                QVERIFY(!command.hasResponse());
            }
        }
        QVERIFY(command.isResponseOk());
        QVERIFY(processor->isFinished());
        // Progress counts the bytes of the whole object so far, not those of the current chunk.
        QCOMPARE(seen, (QList<quint64>{ 1048576, 2097152, 2621440 }));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), object);
    }

    // An object smaller than a chunk is complete after the first answer, without a follow-up
    // request.
    void oneChunkObject()
    {
        PtpObjectInfo info(3, 0x3801, 1000, QString());
        PtpCommand command(0x101B);
        command.setPartialProcessor(new PtpPartialProcessor(&info, path("small.jpg"), kChunk, false));
        answer(command, pattern(1000, 2));
        QVERIFY(!command.processPartial());
        QVERIFY(command.partialProcessor()->isFinished());
        // QFile reports size 0 for a file that does not exist, so this also checks that the file
        // got its final name.
        QCOMPARE(QFile(path("small.jpg")).size(), 1000);
    }

    void surplusBytesAreNotPartOfTheObject()
    {
        PtpObjectInfo info(3, 0x3801, 10, QString());
        PtpCommand command(0x101B);
        command.setPartialProcessor(new PtpPartialProcessor(&info, path("exact.jpg"), kChunk, false));
        // The camera sends 25 bytes for an object announced with 10. The size in the object info
        // decides: 10 are kept and the download still counts as finished.
        answer(command, pattern(25, 3));
        QVERIFY(!command.processPartial());
        QCOMPARE(QFile(path("exact.jpg")).size(), 10);
    }

    // Each way a download can fail: the file is gone and the command tells.
    void failures_data()
    {
        // How many whole chunks go well before the bad answer; 0 makes the very first one fail.
        QTest::addColumn<int>("failAtChunk");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<quint16>("cameraCode");
        QTest::addColumn<quint16>("expectedCode");
        // An error from the camera wins over the 100 bytes that came with it, and its code is
        // passed on as it is.
        QTest::newRow("error response to the second chunk") << 1 << pattern(100, 4) << quint16(0x2002) << quint16(0x2002);
        // The camera says OK (0x2001) but sends nothing, which becomes 0x2007. Taken as success,
        // it would leave the offset where it was and the same request would go out again without
        // end.
        QTest::newRow("empty chunk") << 1 << QByteArray() << quint16(0x2001) << quint16(0x2007);
        QTest::newRow("empty first chunk") << 0 << QByteArray() << quint16(0x2001) << quint16(0x2007);
        QTest::newRow("busy") << 0 << QByteArray() << quint16(0x2019) << quint16(0x2019);
    }
    void failures()
    {
        QFETCH(int, failAtChunk);
        QFETCH(QByteArray, payload);
        QFETCH(quint16, cameraCode);
        QFETCH(quint16, expectedCode);
        PtpObjectInfo info(9, 0x3000, 2621440, QString());
        const QString file = path("failed.raw");
        PtpCommand command(0x101B);
        command.setPartialProcessor(new PtpPartialProcessor(&info, file, kChunk, false));
        // These chunks are full and the object is larger than both together, so each one must ask
        // for more.
        for (int step = 0; step < failAtChunk; ++step) {
            answer(command, pattern(int(kChunk), step));
            QVERIFY(command.processPartial());
        }
        answer(command, payload, cameraCode);
        QVERIFY(!command.processPartial());
        QCOMPARE(command.responseCode(), expectedCode);
        QVERIFY(!command.isResponseOk());
        QVERIFY(command.partialProcessor()->hasFailed());
        QVERIFY(!QFile::exists(file));
        // Nothing more happens however often the transport asks.
        QVERIFY(!command.processPartial());
    }

    // With a chunk size of 0 each follow-up would ask for no bytes, while 4900 of the 5000 are
    // still to come. The download has to end as failed instead.
    void zeroChunkSizeNeverLoops()
    {
        PtpObjectInfo info(9, 0x3000, 5000, QString());
        PtpCommand command(0x101B);
        command.setPartialProcessor(new PtpPartialProcessor(&info, path("zero.raw"), 0, false));
        answer(command, pattern(100, 5));
        QVERIFY(!command.processPartial());
        QVERIFY(!command.isResponseOk());
        QVERIFY(!QFile::exists(path("zero.raw")));
    }

    void unwritableFileFails()
    {
        PtpObjectInfo info(9, 0x3000, 5000, QString());
        PtpCommand command(0x101B);
        // The folder does not exist, so the file cannot be opened. The constructor has no result
        // to return; hasFailed() tells it before any data arrives.
        const QString file = m_dir.filePath(QStringLiteral("no/such/folder/x.raw"));
        auto* processor = new PtpPartialProcessor(&info, file, kChunk, false);
        QVERIFY(processor->hasFailed());
        command.setPartialProcessor(processor);
        // All 5000 bytes arrive with an OK response, yet the command must not report success, as
        // they were stored nowhere.
        answer(command, pattern(5000, 6));
        QVERIFY(!command.processPartial());
        QCOMPARE(command.responseCode(), quint16(0x2007));
    }

    // The file system takes the first chunk only in part (a file-size limit
    // stands in for a full disk): the download fails and leaves nothing.
    void writeErrorFails()
    {
        // A folder of its own, because the last check wants it entirely empty and the shared one
        // holds files of other cases.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PtpObjectInfo info(9, 0x3000, 3 * kChunk, QString());
        PtpCommand command(0x101B);
        command.setPartialProcessor(new PtpPartialProcessor(&info, dir.filePath(QStringLiteral("full.raw")), kChunk, false));
        answer(command, pattern(int(kChunk), 7));
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again afterwards without privileges.
        small.rlim_cur = 4096;
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write return an error, and that is what the processor has to notice.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked only after limit and signal handler are restored: a
        // failing QVERIFY returns at once and would leave the 4096-byte limit on every later case.
        const bool again = command.processPartial();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!again);
        QCOMPARE(command.responseCode(), quint16(0x2007));
        QVERIFY(command.partialProcessor()->hasFailed());
        // Tells a failure of the local disk from one of the camera; the response code 0x2007 alone
        // does not, as an empty chunk gives the same.
        QVERIFY(command.partialProcessor()->hasFileError());
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // A file of the same name, or a link, stands at the path: the object
    // goes under a free name beside it and what stood there stays as it was,
    // whether the download finishes or not.
    void existingNameIsLeftAlone_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("finish");
        QTest::newRow("file, finished") << false << true;
        QTest::newRow("file, failed") << false << false;
        QTest::newRow("link, finished") << true << true;
        QTest::newRow("link, failed") << true << false;
    }

    void existingNameIsLeftAlone()
    {
        QFETCH(bool, link);
        QFETCH(bool, finish);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        const QString taken = dir.filePath(QStringLiteral("DSC_0006.JPG"));
        // The link points into another folder, so a download that wrote through it would change
        // this file and be seen below.
        const QString target = outside.filePath(QStringLiteral("elsewhere.txt"));
        {
            // The block closes the file, so its text is on disk before the processor looks at the
            // name.
            QFile file(link ? target : taken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's");
        }
        if (link)
            QVERIFY(QFile::link(target, taken));

        // One chunk and 500 bytes: large enough to need a second request, so the failing rows can
        // stop in between.
        const QByteArray object = pattern(int(kChunk) + 500, 10);
        PtpObjectInfo info(9, 0x3801, quint32(object.size()), QStringLiteral("DSC_0006.JPG"));
        PtpCommand command(0x101B);
        auto* processor = new PtpPartialProcessor(&info, taken, kChunk, false);
        command.setPartialProcessor(processor);
        answer(command, object.left(int(kChunk)));
        QVERIFY(command.processPartial());
        if (finish) {
            answer(command, object.mid(int(kChunk)));
            QVERIFY(!command.processPartial());
            QVERIFY(command.isResponseOk());
            // The free name gets its number before the extension. The caller learns the real path
            // from filePath(), which here differs from the one it passed in.
            QCOMPARE(processor->filePath(), dir.filePath(QStringLiteral("DSC_0006_1.JPG")));
            QCOMPARE(lqtest::fileBytes(processor->filePath()), object);
        } else {
            command.abortPartial();
            QVERIFY(processor->hasFailed());
        }
        QStringList expected{QStringLiteral("DSC_0006.JPG")};
        if (finish)
            expected << QStringLiteral("DSC_0006_1.JPG");
        // Hidden entries are listed too, so a temporary file left behind would fail the comparison
        // as surely as a second visible one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name),
                 expected);
        // A link must still be a link: replacing it with a plain file of the same content would
        // pass the text check below.
        QCOMPARE(QFileInfo(taken).isSymLink(), link);
        QCOMPARE(lqtest::fileBytes(link ? target : taken), QByteArray("the user's"));
    }

    void abortedTransactionRemovesFile()
    {
        PtpObjectInfo info(9, 0x3000, 2621440, QString());
        const QString file = path("aborted.raw");
        PtpCommand command(0x101B);
        command.setPartialProcessor(new PtpPartialProcessor(&info, file, kChunk, false));
        answer(command, pattern(int(kChunk), 8));
        QVERIFY(command.processPartial());
        // Written aside until whole: the name is not taken yet.
        QVERIFY(!QFile::exists(file));
        const QString written = temporaryIn(m_dir.path());
        // The size is read from the file system, so the whole first chunk must have reached the
        // file by the time processPartial() returns.
        QCOMPARE(QFileInfo(written).size(), qint64(kChunk));
        command.abortPartial();
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFile::exists(written));
    }

    // Nobody calls abortPartial() here: destroying the command has to destroy its processor, and
    // with it the unfinished file.
    void abandonedDownloadRemovesFile()
    {
        PtpObjectInfo info(9, 0x3000, 2621440, QString());
        const QString file = path("abandoned.raw");
        QString written;
        {
            PtpCommand command(0x101B);
            command.setPartialProcessor(new PtpPartialProcessor(&info, file, kChunk, false));
            // The temporary file exists from the processor's construction on, before any answer.
            // Its path is kept outside the block to look for it once the command is gone.
            written = temporaryIn(m_dir.path());
            QVERIFY(QFile::exists(written));
        }
        QVERIFY(!QFile::exists(written));
        QVERIFY(!QFile::exists(file));
        // A finished one stays.
        PtpObjectInfo small(9, 0x3000, 10, QString());
        // The counterpart: the same destruction must not touch a download that was complete.
        const QString kept = path("kept.raw");
        {
            PtpCommand command(0x101B);
            command.setPartialProcessor(new PtpPartialProcessor(&small, kept, kChunk, false));
            answer(command, pattern(10, 9));
            QVERIFY(!command.processPartial());
        }
        QCOMPARE(QFile(kept).size(), 10);
    }
};

LQ_TEST_MAIN_CORE(TestPtpPartialProcessor)
#include "tst_ptppartialprocessor.moc"
