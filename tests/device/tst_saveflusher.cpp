// Downloads named and flushed off the transfer path: a burst handed over
// lands whole under free names, each download's call comes on its context's
// thread only once its picture stands under its final name, a failure comes
// back with its reason and leaves nothing, and a context that went first
// loses its call, not its picture. A context released (a camera closing)
// has its own pictures committed apart, file by file, and hears of its
// release after its pictures' calls; a context forgotten while its picture
// is held by the disk is not waited for and still gets its picture saved.

#include "lqtest.h"

#include "device/downloadfile.h"
#include "device/saveflusher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

namespace {

std::unique_ptr<DownloadFile> written(const QString& folder, const QString& name, const QByteArray& bytes)
{
    auto file = std::make_unique<DownloadFile>(folder, name);
    if (!file->open() || !file->write(bytes.constData(), bytes.size()))
        return nullptr;
    return file;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList allEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A disk whose first commit waits until let go; every commit is recorded
// with the names it was given and how it was asked to flush.
struct HeldDisk
{
    struct Call
    {
        DownloadFile::DiskFlush how;
        QStringList names;
    };
    QSemaphore entered;
    QSemaphore go;
    std::mutex mutex;
    std::vector<Call> calls;

    SaveFlusher::Committer committer()
    {
        return [this](const std::vector<DownloadFile*>& files, DownloadFile::DiskFlush how) {
            bool first;
            {
                std::lock_guard<std::mutex> lock(mutex);
                first = calls.empty();
                QStringList names;
                for (const DownloadFile* file : files)
                    names << file->name();
                calls.push_back(Call{how, names});
            }
            if (first) {
                entered.release();
                go.tryAcquire(1, lqtest::scaled(30000));
            }
            DownloadFile::commitTogether(files, how);
        };
    }
    std::vector<Call> recorded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

} // namespace

class TestSaveFlusher : public QObject
{
    Q_OBJECT

private slots:
    void burstLandsWholeAndTold();
    void failureIsToldAndLeavesNothing();
    void goneContextKeepsThePicture();
    void releasedContextGoesApartAndHearsLast();
    void forgottenContextIsNotWaitedFor();
    void cleanup() { SaveFlusher::instance()->setCommitter(nullptr); }
};

void TestSaveFlusher::burstLandsWholeAndTold()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QObject context;
    struct Told
    {
        QString path;
        QString error;
        bool onContextThread;
        bool inPlace;
        QByteArray bytes;
    };
    QList<Told> told;
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; ++i) {
        // Every second picture under the same name: it takes a free one.
        const QString name = i % 2 ? QStringLiteral("DSC_0001.JPG") : QStringLiteral("DSC_%1.JPG").arg(i + 100);
        const QByteArray bytes = QByteArray::number(i).repeated(1000 + i);
        auto file = written(dir.path(), name, bytes);
        QVERIFY(file);
        SaveFlusher::instance()->commit(std::move(file), &context, [&told, &context](const QString& path,
                                                                                   const QString& error, bool) {
            told.append(Told{path, error, QThread::currentThread() == context.thread(), QFile::exists(path),
                             fileBytes(path)});
        });
    }
    SaveFlusher::instance()->drain();
    QVERIFY(lqtest::waitFor([&] { return told.size() == kBurst; }, lqtest::scaled(10000), "every call"));
    QSet<QString> paths;
    QSet<QByteArray> contents;
    for (const Told& t : told) {
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
        QVERIFY(t.onContextThread);
        QVERIFY2(t.inPlace, qPrintable(t.path));
        QCOMPARE(QFileInfo(t.path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        paths.insert(t.path);
        contents.insert(t.bytes);
    }
    QCOMPARE(paths.size(), kBurst);
    QCOMPARE(contents.size(), kBurst);
    // Nothing hidden stays behind.
    QCOMPARE(allEntries(dir.path()).size(), kBurst);
}

void TestSaveFlusher::failureIsToldAndLeavesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QObject context;
    auto file = written(dir.path(), QStringLiteral("IMG_0001.JPG"), QByteArray(5000, 'x'));
    QVERIFY(file);
    // Something else took the temporary file's place meanwhile: the
    // download is not this file any more and must not be named.
    const QString temporary = QDir(dir.path()).filePath(allEntries(dir.path()).value(0));
    QVERIFY(DownloadFile::isTemporaryName(QFileInfo(temporary).fileName()));
    QVERIFY(QFile::remove(temporary));
    QFile other(temporary);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not ours");
    other.close();
    QString path = QStringLiteral("unset");
    QString error;
    SaveFlusher::instance()->commit(std::move(file), &context, [&](const QString& p, const QString& e, bool) {
        path = p;
        error = e;
    });
    QVERIFY(lqtest::waitFor([&] { return !error.isEmpty(); }, lqtest::scaled(10000), "the failure"));
    QVERIFY(path.isEmpty());
    QVERIFY2(error.contains(QStringLiteral("replaced")), qPrintable(error));
    // What stood there is left alone; no picture appeared.
    QCOMPARE(allEntries(dir.path()), QStringList{QFileInfo(temporary).fileName()});
    QCOMPARE(fileBytes(temporary), QByteArray("not ours"));
}

void TestSaveFlusher::goneContextKeepsThePicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    bool called = false;
    {
        QObject context;
        auto file = written(dir.path(), QStringLiteral("IMG_0002.JPG"), QByteArray(3000, 'y'));
        QVERIFY(file);
        SaveFlusher::instance()->commit(std::move(file), &context, [&](const QString&, const QString&, bool) {
            called = true;
        });
        // As a camera's destructor does.
        SaveFlusher::instance()->drain();
    }
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QCOMPARE(allEntries(dir.path()), QStringList{QStringLiteral("IMG_0002.JPG")});
    QCOMPARE(fileBytes(QDir(dir.path()).filePath(QStringLiteral("IMG_0002.JPG"))), QByteArray(3000, 'y'));
}

void TestSaveFlusher::releasedContextGoesApartAndHearsLast()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    HeldDisk disk;
    SaveFlusher::instance()->setCommitter(disk.committer());
    QObject staying;
    QObject closing;
    QStringList heard;
    auto commit = [&](QObject* context, const QString& name) {
        auto file = written(dir.path(), name, name.toLatin1().repeated(100));
        QVERIFY(file);
        SaveFlusher::instance()->commit(std::move(file), context, [&heard, name](const QString& path,
                                                                               const QString& error, bool) {
            heard << (path.isEmpty() ? name + QStringLiteral(" failed: ") + error : QFileInfo(path).fileName());
        });
    };
    commit(&staying, QStringLiteral("A_1.JPG"));
    QVERIFY(disk.entered.tryAcquire(1, lqtest::scaled(10000)));
    // Handed over while the disk holds the first picture.
    commit(&closing, QStringLiteral("B_1.JPG"));
    commit(&staying, QStringLiteral("A_2.JPG"));
    commit(&closing, QStringLiteral("B_2.JPG"));
    bool released = false;
    SaveFlusher::instance()->release(&closing, [&] {
        heard << QStringLiteral("released");
        released = true;
    });
    QVERIFY(!released);
    disk.go.release();
    QVERIFY(lqtest::waitFor([&] { return released && heard.size() == 5; }, lqtest::scaled(10000),
                            "every call and the release"));
    // The closing context's pictures in their order, then its release.
    const QStringList closingHeard = heard.filter(QRegularExpression(QStringLiteral("^(B_|released)")));
    QCOMPARE(closingHeard, QStringList({"B_1.JPG", "B_2.JPG", "released"}));
    QCOMPARE(heard.filter(QStringLiteral("A_")), QStringList({"A_1.JPG", "A_2.JPG"}));
    const std::vector<HeldDisk::Call> calls = disk.recorded();
    QCOMPARE(int(calls.size()), 3);
    QCOMPARE(calls[1].names, QStringList({"B_1.JPG", "B_2.JPG"}));
    QVERIFY(calls[1].how == DownloadFile::DiskFlush::EachFile);
    QCOMPARE(calls[2].names, QStringList({"A_2.JPG"}));
    QVERIFY(calls[2].how == DownloadFile::DiskFlush::Batched);
    QCOMPARE(allEntries(dir.path()), QStringList({"A_1.JPG", "A_2.JPG", "B_1.JPG", "B_2.JPG"}));

    // A context with nothing handed over hears of its release at once.
    bool idleReleased = false;
    QObject idle;
    SaveFlusher::instance()->release(&idle, [&] { idleReleased = true; });
    QVERIFY(lqtest::waitFor([&] { return idleReleased; }, lqtest::scaled(10000), "the idle release"));
}

void TestSaveFlusher::forgottenContextIsNotWaitedFor()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    HeldDisk disk;
    SaveFlusher::instance()->setCommitter(disk.committer());
    bool called = false;
    bool released = false;
    {
        QObject context;
        auto file = written(dir.path(), QStringLiteral("IMG_0003.JPG"), QByteArray(2000, 'z'));
        QVERIFY(file);
        SaveFlusher::instance()->commit(std::move(file), &context,
                                        [&](const QString&, const QString&, bool) { called = true; });
        QVERIFY(disk.entered.tryAcquire(1, lqtest::scaled(10000)));
        SaveFlusher::instance()->release(&context, [&] { released = true; });
        // Returns while the disk still holds the picture, as a camera's
        // destructor does.
        SaveFlusher::instance()->forget(&context);
        QCOMPARE(int(disk.recorded().size()), 1);
    }
    disk.go.release();
    SaveFlusher::instance()->drain();
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QVERIFY(!released);
    QCOMPARE(allEntries(dir.path()), QStringList{QStringLiteral("IMG_0003.JPG")});
    QCOMPARE(fileBytes(QDir(dir.path()).filePath(QStringLiteral("IMG_0003.JPG"))), QByteArray(2000, 'z'));
}

LQ_TEST_MAIN_CORE(TestSaveFlusher)
#include "tst_saveflusher.moc"
