// Finished downloads brought to the disk together (DownloadFile::commitTogether,
// which the flusher of a burst and every single save share), watched through
// the flush calls themselves (diskcalls.h):
// - no picture's name appears before the data of every picture of the batch
//   is flushed, and the folders are flushed only once every name is in
//   place;
// - each folder is flushed once for all its new names.

#include "lqtest.h"

#include "diskcalls.h"

#include "device/downloadfile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using diskcalls::Kind;

namespace {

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
        const char* kind = call.kind == Kind::WholeDisk ? "disk" : call.kind == Kind::FileData ? "data" : "folder";
        out << QStringLiteral("%1 %2 [%3]").arg(kind, QFileInfo(call.path).fileName(), call.pictures.join(','));
    }
    return out.join(QStringLiteral(" | "));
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
        QTest::newRow("burst into one folder") << 6 << 1;
        QTest::newRow("burst into two folders") << 6 << 2;
        QTest::newRow("one picture") << 1 << 1;
    }

    void batchReachesTheDiskInOrder()
    {
        QFETCH(int, files);
        QFETCH(int, folders);
        QTemporaryDir first;
        std::unique_ptr<QTemporaryDir> second;
        if (folders > 1) {
            second = std::make_unique<QTemporaryDir>();
            QVERIFY(second->isValid());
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
        if (files == 1)
            QVERIFY(!downloads.front()->commit().isEmpty());
        else
            DownloadFile::commitTogether(batch);
        const std::vector<diskcalls::Call> calls = diskcalls::calls();
        diskcalls::reset();
        const QString seen = describe(calls);

        QCOMPARE(count(calls, Kind::FileData), files);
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
};

LQ_TEST_MAIN_CORE(TestDownloadFlush)
#include "tst_downloadflush.moc"
