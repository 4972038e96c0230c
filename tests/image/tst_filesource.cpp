// The file-backed byte source: pieces where they lie, a walker's small asks
// served from one read, a file cut short read as ended, a failing read as a
// failure.

#include "lqtest.h"

#include "picturefile/filesource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray pattern(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 251) & 0xff);
    return b;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestFileSource : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Pieces anywhere in the file, small and large, and past its end.
    void piecesWhereTheyLie()
    {
        const QByteArray bytes = pattern(300000);
        const QString path = m_dir.filePath("pieces.bin");
        QVERIFY(writeFile(path, bytes));
        FileSource source;
        QVERIFY(source.open(path));
        QCOMPARE(source.size(), qint64(bytes.size()));
        const struct
        {
            qint64 offset, count, expected;
        } rows[] = {
            {0, 2, 2}, {6, 12, 12}, {299990, 2, 2}, {100000, 200000, 200000}, {299000, 5000, 1000},
            {300000, 4, 0}, {400000, 4, 0}, {12345, 8000, 8000}, {4, 0, 0},
        };
        for (const auto& row : rows) {
            QByteArray out(int(row.count), '\0');
            QCOMPARE(source.readAt(row.offset, out.data(), row.count), row.expected);
            QCOMPARE(out.left(int(row.expected)), bytes.mid(int(row.offset), int(row.expected)));
        }
        char b;
        QCOMPARE(source.readAt(-1, &b, 1), qint64(-1));
        QVERIFY(!source.readExactly(299999, &b, 2));
        QVERIFY(source.readExactly(299999, &b, 1));
        QCOMPARE(b, bytes.at(299999));
    }

    // A walker asking for 2, then 12, then 2 bytes near one another costs one
    // read of the system, not one each; a large piece goes straight through.
    void smallAsksShareOneRead()
    {
        const QByteArray bytes = pattern(200000);
        const QString path = m_dir.filePath("walk.bin");
        QVERIFY(writeFile(path, bytes));
        FileSource source;
        QVERIFY(source.open(path));
        char out[16];
        QCOMPARE(source.readAt(0, out, 2), qint64(2));
        QCOMPARE(source.readAt(2, out, 12), qint64(12));
        QCOMPARE(source.readAt(14, out, 2), qint64(2));
        QCOMPARE(source.readAt(4000, out, 4), qint64(4));
        QCOMPARE(source.systemReads(), qint64(1));
        QVERIFY(source.bytesFromSystem() <= FileSource::WindowBytes);
        // Far away: one more read.
        QCOMPARE(source.readAt(150000, out, 2), qint64(2));
        QCOMPARE(source.systemReads(), qint64(2));
        QByteArray big(100000, '\0');
        QCOMPARE(source.readAt(50000, big.data(), big.size()), qint64(big.size()));
        QCOMPARE(big, bytes.mid(50000, big.size()));
        QCOMPARE(source.systemReads(), qint64(3));
    }

    // A file cut short after it was opened ends where it now ends: no
    // failure, no stale bytes past the cut, nothing mapped to fault on.
    void cutShortIsAnEnd()
    {
        const QByteArray bytes = pattern(100000);
        const QString path = m_dir.filePath("cut.bin");
        QVERIFY(writeFile(path, bytes));
        FileSource source;
        QVERIFY(source.open(path));
        QCOMPARE(source.size(), qint64(100000));
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 30000) == 0);
        QByteArray out(50000, '\0');
        QCOMPARE(source.readAt(20000, out.data(), out.size()), qint64(10000));
        QCOMPARE(out.left(10000), bytes.mid(20000, 10000));
        char b[4];
        QCOMPARE(source.readAt(60000, b, 4), qint64(0));
        QCOMPARE(source.readAt(29998, b, 4), qint64(2));
    }

    // A read the system refuses is a failure with its reason, never an end.
    // The kernel refuses to read a process's memory at an address it has not
    // mapped, which /proc/self/mem reports as an I/O error.
    void readErrorIsAFailure()
    {
        FileSource source;
        QVERIFY(source.open(QStringLiteral("/proc/self/mem")));
        char b[4];
        QCOMPARE(source.readAt(0, b, 4), qint64(-1));
        QVERIFY2(!source.errorString().isEmpty(), "no reason given");
        QVERIFY(!source.readExactly(0, b, 4));
    }

    void notAPlainFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << QStringLiteral("gone.bin") << QStringLiteral("No such file or directory");
        QTest::newRow("folder") << QStringLiteral(".") << QStringLiteral("is a folder");
        QTest::newRow("pipe") << QStringLiteral("fifo") << QStringLiteral("not a plain file");
    }

    // A folder or a pipe is refused at once (a pipe without a writer would
    // otherwise hold the reader for good).
    void notAPlainFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, why);
        const QString full = m_dir.filePath(path);
        if (path == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(full).constData(), 0600) == 0 || errno == EEXIST);
        FileSource source;
        QString error;
        QVERIFY(!source.open(full, &error));
        QCOMPARE(error, why);
        char b;
        QCOMPARE(source.readAt(0, &b, 1), qint64(-1));
    }
};

LQ_TEST_MAIN_CORE(TestFileSource)
#include "tst_filesource.moc"
