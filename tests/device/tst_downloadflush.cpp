// Finished downloads brought to the disk together (DownloadFile::commitTogether,
// which the flusher of a burst and every single save share), watched through
// the flush calls themselves (diskcalls.h):
// - no picture's name appears before the data of every picture of the batch
//   is flushed, and the folders are flushed only once every name is in
//   place;
// - a burst on a disk that one flush covers pays one flush of that disk
//   (one per disk when it lies on two) instead of one per file; a single
//   picture, or a disk one flush does not cover, has each file flushed;
// - a disk flush that fails has each file flushed on its own, so only the
//   picture whose own data could not be written is lost, and told with its
//   reason; the others are saved whole;
// - a failed write of any picture of a batch reaches that picture, in
//   whatever order the pictures were opened and handed over, though the
//   kernel tells it through a disk flush only to descriptors opened before
//   it;
// - pictures handed to the flusher one after another during a burst are
//   brought to the disk in batches, not each on its own.

#include "lqtest.h"

#include "diskcalls.h"

#include "device/downloadfile.h"
#include "device/saveflusher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <sys/utsname.h>

using diskcalls::Kind;

namespace {

// The kernel tells a failed write through the whole-disk flush since 5.8;
// before, the program never relies on it.
bool kernelTellsDiskFlushErrors()
{
    struct utsname name;
    int major = 0;
    int minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2
        && (major > 5 || (major == 5 && minor >= 8));
}

quint64 deviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
}

QByteArray picture(int index, int bytes)
{
    QByteArray data(bytes, char('a' + index % 26));
    data.prepend(QByteArray::number(index));
    data.truncate(bytes);
    return data;
}

int count(const std::vector<diskcalls::Call>& calls, Kind kind)
{
    int n = 0;
    for (const diskcalls::Call& call : calls)
        n += call.kind == kind ? 1 : 0;
    return n;
}

QString describe(const std::vector<diskcalls::Call>& calls)
{
    QStringList out;
    for (const diskcalls::Call& call : calls) {
        const char* kind = call.kind == Kind::WholeDisk ? "disk"
            : call.kind == Kind::FileData               ? "data"
            : call.kind == Kind::FileCheck              ? "check"
                                                        : "folder";
        out << QStringLiteral("%1 %2 [%3]").arg(kind, QFileInfo(call.path).fileName(), call.pictures.join(','));
    }
    return out.join(QStringLiteral(" | "));
}

// The process's open file descriptors.
int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

QStringList hiddenIn(const QString& folder)
{
    QStringList hidden;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(QLatin1Char('.')))
            hidden << name;
    }
    return hidden;
}

} // namespace

class TestDownloadFlush : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { diskcalls::reset(); }

    void batchReachesTheDiskInOrder_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("twoDisks");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<int>("diskFlushes");
        QTest::addColumn<int>("fileFlushes");
        QTest::newRow("burst into one folder") << 6 << 1 << false << true << 1 << 0;
        QTest::newRow("burst into two folders of one disk") << 6 << 2 << false << true << 1 << 0;
        QTest::newRow("burst onto two disks") << 6 << 2 << true << true << 2 << 0;
        QTest::newRow("burst onto a disk one flush does not cover") << 6 << 1 << false << false << 0 << 6;
        QTest::newRow("one picture") << 1 << 1 << false << true << 0 << 1;
    }

    void batchReachesTheDiskInOrder()
    {
        QFETCH(int, files);
        QFETCH(int, folders);
        QFETCH(bool, twoDisks);
        QFETCH(bool, covered);
        QFETCH(int, diskFlushes);
        QFETCH(int, fileFlushes);
        if (covered && !kernelTellsDiskFlushErrors())
            QSKIP("this kernel does not report write failures through a disk flush");
        QTemporaryDir first;
        std::unique_ptr<QTemporaryDir> second;
        if (folders > 1) {
            // A second disk: the shared-memory file system, when it is one.
            second = std::make_unique<QTemporaryDir>(
                (twoDisks ? QStringLiteral("/dev/shm") : QDir::tempPath()) + QStringLiteral("/lq-flush-XXXXXX"));
            QVERIFY(second->isValid());
            if (twoDisks && deviceOf(second->path()) == deviceOf(first.path()))
                QSKIP("/dev/shm is on the same disk as the temporary folder here");
        }
        QVERIFY(first.isValid());
        QStringList watched{QFileInfo(first.path()).canonicalFilePath()};
        if (second)
            watched << QFileInfo(second->path()).canonicalFilePath();

        std::vector<std::unique_ptr<DownloadFile>> downloads;
        std::vector<DownloadFile*> batch;
        for (int i = 0; i < files; ++i) {
            const QString folder = watched.at(i % watched.size());
            downloads.push_back(std::make_unique<DownloadFile>(folder, QStringLiteral("DSC_%1.JPG").arg(i)));
            const QByteArray bytes = picture(i, 1000 + 100 * i);
            QVERIFY(downloads.back()->open());
            QVERIFY(downloads.back()->write(bytes.constData(), bytes.size()));
            batch.push_back(downloads.back().get());
        }
        diskcalls::watch(watched);
        diskcalls::setCoveredByOneFlush(covered);
        if (files == 1)
            QVERIFY(!downloads.front()->commit().isEmpty());
        else
            DownloadFile::commitTogether(batch);
        const std::vector<diskcalls::Call> calls = diskcalls::calls();
        diskcalls::reset();
        const QString seen = describe(calls);

        QCOMPARE(count(calls, Kind::WholeDisk), diskFlushes);
        QCOMPARE(count(calls, Kind::FileData), fileFlushes);
        QCOMPARE(count(calls, Kind::Folder), watched.size());
        bool foldersBegun = false;
        for (const diskcalls::Call& call : calls) {
            if (call.kind != Kind::Folder) {
                // Data first: no name of the batch stands yet.
                QVERIFY2(!foldersBegun && call.pictures.isEmpty(), qPrintable(seen));
            } else {
                // Every name is in place before any folder is flushed.
                foldersBegun = true;
                QVERIFY2(call.pictures.size() == files, qPrintable(seen));
            }
        }
        for (int i = 0; i < files; ++i) {
            const DownloadFile& file = *downloads.at(size_t(i));
            QVERIFY2(file.errorString().isEmpty(), qPrintable(file.errorString()));
            QCOMPARE(file.path(), QDir(watched.at(i % watched.size())).filePath(QStringLiteral("DSC_%1.JPG").arg(i)));
            QCOMPARE(lqtest::fileBytes(file.path()), picture(i, 1000 + 100 * i));
        }
        for (const QString& folder : watched)
            QVERIFY2(hiddenIn(folder).isEmpty(), qPrintable(hiddenIn(folder).join(' ')));
    }

    void failedDiskFlushIsToldPerFile_data()
    {
        QTest::addColumn<int>("lostIndex"); // -1: none
        QTest::newRow("the failure was elsewhere on the disk") << -1;
        QTest::newRow("one picture's data was not written") << 1;
    }

    void failedDiskFlushIsToldPerFile()
    {
        QFETCH(int, lostIndex);
        if (!kernelTellsDiskFlushErrors())
            QSKIP("this kernel does not report write failures through a disk flush");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        constexpr int kFiles = 3;
        std::vector<std::unique_ptr<DownloadFile>> downloads;
        std::vector<DownloadFile*> batch;
        for (int i = 0; i < kFiles; ++i) {
            downloads.push_back(std::make_unique<DownloadFile>(folder, QStringLiteral("IMG_%1.JPG").arg(i)));
            const QByteArray bytes = picture(i, 2000 * (i + 1));
            QVERIFY(downloads.back()->open());
            QVERIFY(downloads.back()->write(bytes.constData(), bytes.size()));
            batch.push_back(downloads.back().get());
        }
        diskcalls::watch({folder});
        diskcalls::setCoveredByOneFlush(true);
        diskcalls::setWholeDiskFlushFails(true);
        if (lostIndex >= 0)
            diskcalls::setFileDataFlushFailsAt(2000 * (lostIndex + 1));
        DownloadFile::commitTogether(batch);
        const std::vector<diskcalls::Call> calls = diskcalls::calls();
        diskcalls::reset();
        const QString seen = describe(calls);

        // The disk's flush failed: every file was flushed on its own, still
        // before any name.
        QCOMPARE(count(calls, Kind::WholeDisk), 1);
        QCOMPARE(count(calls, Kind::FileData), kFiles);
        for (const diskcalls::Call& call : calls) {
            if (call.kind != Kind::Folder)
                QVERIFY2(call.pictures.isEmpty(), qPrintable(seen));
        }
        QStringList saved;
        for (int i = 0; i < kFiles; ++i) {
            const DownloadFile& file = *downloads.at(size_t(i));
            if (i == lostIndex) {
                QVERIFY(file.path().isEmpty());
                QVERIFY2(file.errorString().contains(QStringLiteral("write failed"))
                             && file.errorString().contains(QString::fromLocal8Bit(std::strerror(EIO))),
                         qPrintable(file.errorString()));
                continue;
            }
            QVERIFY2(file.errorString().isEmpty(), qPrintable(file.errorString()));
            QCOMPARE(lqtest::fileBytes(file.path()), picture(i, 2000 * (i + 1)));
            saved << QFileInfo(file.path()).fileName();
        }
        // Nothing of the lost picture stays, under any name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), saved);
    }

    // Three pictures opened one after another (two cameras saving to one
    // disk); the writeback of one of them fails once the first `opened` are
    // open, and the batch is handed over in `order`.
    void failedWriteReachesItsPicture_data()
    {
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("lost");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("first opened fails, batch led by the last opened") << 1 << 0 << QList<int>{2, 1, 0};
        QTest::newRow("first opened fails, batch in opening order") << 1 << 0 << QList<int>{0, 1, 2};
        QTest::newRow("middle one fails, batch led by the last opened") << 2 << 1 << QList<int>{2, 0, 1};
        QTest::newRow("last opened fails, batch led by the first") << 3 << 2 << QList<int>{0, 1, 2};
        QTest::newRow("last opened fails, batch led by it") << 3 << 2 << QList<int>{2, 0, 1};
    }

    void failedWriteReachesItsPicture()
    {
        QFETCH(int, opened);
        QFETCH(int, lost);
        QFETCH(QList<int>, order);
        if (!kernelTellsDiskFlushErrors())
            QSKIP("this kernel does not report write failures through a disk flush");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        diskcalls::watch({folder});
        diskcalls::setCoveredByOneFlush(true);
        constexpr int kFiles = 3;
        std::vector<std::unique_ptr<DownloadFile>> downloads;
        for (int i = 0; i < kFiles; ++i) {
            downloads.push_back(std::make_unique<DownloadFile>(folder, QStringLiteral("IMG_%1.JPG").arg(i)));
            const QByteArray bytes = picture(i, 3000 * (i + 1));
            QVERIFY(downloads.back()->open());
            QVERIFY(downloads.back()->write(bytes.constData(), bytes.size()));
            if (i + 1 == opened)
                diskcalls::failWritebackNow(3000 * (lost + 1));
        }
        std::vector<DownloadFile*> batch;
        for (int i : order)
            batch.push_back(downloads.at(size_t(i)).get());
        DownloadFile::commitTogether(batch);
        const QString seen = describe(diskcalls::calls());
        diskcalls::reset();

        QStringList saved;
        for (int i = 0; i < kFiles; ++i) {
            const DownloadFile& file = *downloads.at(size_t(i));
            if (i == lost) {
                QVERIFY2(file.path().isEmpty(), qPrintable(file.path() + QStringLiteral(" after ") + seen));
                QVERIFY2(file.errorString().contains(QStringLiteral("write failed"))
                             && file.errorString().contains(QString::fromLocal8Bit(std::strerror(EIO))),
                         qPrintable(file.errorString()));
                continue;
            }
            QVERIFY2(file.errorString().isEmpty(), qPrintable(file.errorString()));
            QCOMPARE(lqtest::fileBytes(file.path()), picture(i, 3000 * (i + 1)));
            saved << QFileInfo(file.path()).fileName();
        }
        // Nothing of the lost picture stays, under any name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), saved);
    }

    // Pictures handed to the flusher one by one while a burst is being
    // transferred, each a little after the one before (as a camera's small
    // pictures come): they reach the disk in batches of what came during the
    // gathering time, not one flush of data and folder each, and still no
    // name stands before its data is flushed.
    void burstGathersIntoFewBatches()
    {
        if (!kernelTellsDiskFlushErrors())
            QSKIP("this kernel does not report write failures through a disk flush");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        constexpr int kPictures = 40;
        std::vector<std::unique_ptr<DownloadFile>> downloads;
        for (int i = 0; i < kPictures; ++i) {
            downloads.push_back(std::make_unique<DownloadFile>(folder, QStringLiteral("DSC_%1.JPG").arg(i)));
            const QByteArray bytes = picture(i, 2000 + i);
            QVERIFY(downloads.back()->open());
            QVERIFY(downloads.back()->write(bytes.constData(), bytes.size()));
        }
        diskcalls::watch({folder});
        diskcalls::setCoveredByOneFlush(true);
        QObject context;
        QStringList saved;
        QElapsedTimer handing;
        handing.start();
        for (auto& download : downloads) {
            SaveFlusher::instance()->commit(std::move(download), &context,
                                            [&saved](const QString& path, const QString& error, bool) {
                                                saved << (error.isEmpty() ? path : error);
                                            });
            QThread::usleep(2000);
        }
        const qint64 spanMs = handing.elapsed();
        SaveFlusher::instance()->drain();
        const std::vector<diskcalls::Call> calls = diskcalls::calls();
        diskcalls::reset();
        const QString seen = describe(calls);
        QVERIFY(lqtest::waitFor([&] { return saved.size() == kPictures; }, lqtest::scaled(10000), "every call"));

        // One folder flush per batch; a batch begins at most every gathering
        // time, and once more for what drain() hurried.
        const int batches = count(calls, Kind::Folder);
        QVERIFY2(batches >= 1, qPrintable(seen));
        QVERIFY2(batches <= spanMs / SaveFlusher::GatherMs + 2,
                 qPrintable(QStringLiteral("%1 batches in %2 ms: %3").arg(batches).arg(spanMs).arg(seen)));
        // Each batch's data is flushed before its names appear: at every data
        // flush the folder holds just what it held at the last folder flush.
        QStringList named;
        for (const diskcalls::Call& call : calls) {
            if (call.kind == Kind::Folder)
                named = call.pictures;
            else
                QVERIFY2(call.pictures == named, qPrintable(seen));
        }
        QCOMPARE(named.size(), kPictures);
        for (int i = 0; i < kPictures; ++i) {
            const QString path = QDir(folder).filePath(QStringLiteral("DSC_%1.JPG").arg(i));
            QVERIFY2(saved.contains(path), qPrintable(saved.join(' ')));
            QCOMPARE(lqtest::fileBytes(path), picture(i, 2000 + i));
        }
        QVERIFY2(hiddenIn(folder).isEmpty(), qPrintable(hiddenIn(folder).join(' ')));
    }

    // Every picture waiting for a flush keeps its file open: on a slow disk
    // a burst must not pile up past the open-file limit, and still loses
    // nothing.
    void slowDiskKeepsOpenFilesBounded()
    {
        if (!kernelTellsDiskFlushErrors())
            QSKIP("this kernel does not report write failures through a disk flush");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        diskcalls::watch({folder});
        diskcalls::setCoveredByOneFlush(true);
        diskcalls::setWholeDiskFlushDelay(2000);
        constexpr int kPictures = 4 * SaveFlusher::MaximumWaiting;
        const int before = openFiles();
        int most = before;
        QObject context;
        int saved = 0;
        for (int i = 0; i < kPictures; ++i) {
            auto download = std::make_unique<DownloadFile>(folder, QStringLiteral("DSC_%1.JPG").arg(i));
            const QByteArray bytes = picture(i, 100 + i);
            QVERIFY(download->open());
            QVERIFY(download->write(bytes.constData(), bytes.size()));
            SaveFlusher::instance()->commit(std::move(download), &context,
                                            [&saved](const QString& path, const QString&, bool) {
                                                saved += path.isEmpty() ? 0 : 1;
                                            });
            // Listing the descriptors costs more than a hand-over; a look
            // now and then sees the pile grow all the same.
            if (i % 8 == 7)
                most = qMax(most, openFiles());
        }
        SaveFlusher::instance()->drain();
        diskcalls::reset();
        // What waits, one batch being flushed and the picture being made,
        // with room for the folders the flusher and the listing open.
        QVERIFY2(most - before <= 2 * SaveFlusher::MaximumWaiting + 8,
                 qPrintable(QStringLiteral("%1 files open at most for %2 pictures").arg(most - before).arg(kPictures)));
        QVERIFY(lqtest::waitFor([&] { return saved == kPictures; }, lqtest::scaled(10000), "every picture saved"));
        for (int i = 0; i < kPictures; ++i)
            QCOMPARE(lqtest::fileBytes(QDir(folder).filePath(QStringLiteral("DSC_%1.JPG").arg(i))), picture(i, 100 + i));
        QVERIFY2(hiddenIn(folder).isEmpty(), qPrintable(hiddenIn(folder).join(' ')));
    }
};

LQ_TEST_MAIN_CORE(TestDownloadFlush)
#include "tst_downloadflush.moc"
