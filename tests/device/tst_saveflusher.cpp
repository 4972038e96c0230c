// Downloads named and flushed off the transfer path: a burst handed over
// lands whole under free names, each download's call comes on its context's
// thread only once its picture stands under its final name, a failure comes
// back with its reason and leaves nothing, and a context that went first
// loses its call, not its picture.

#include "lqtest.h"

#include "device/downloadfile.h"
#include "device/saveflusher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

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

} // namespace

class TestSaveFlusher : public QObject
{
    Q_OBJECT

private slots:
    void burstLandsWholeAndTold();
    void failureIsToldAndLeavesNothing();
    void goneContextKeepsThePicture();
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

LQ_TEST_MAIN_CORE(TestSaveFlusher)
#include "tst_saveflusher.moc"
