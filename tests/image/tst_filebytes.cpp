// Bounded reads of whole files and heads: a read that fails is a failure
// wherever it happens, also on the last byte that tells a file ending at the
// bound from a longer one, and a file already longer than a whole read's
// bound is refused unread.

#include "lqtest.h"

#include "picturefile/filebytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads of one file (by its inode) fail with EIO from an offset on, as a
// disk with a bad sector there would; every other read goes to the system.
std::atomic<long long> s_failingInode{-1};
std::atomic<long long> s_failFrom{-1};
std::atomic<long long> s_bytesRead{0};

bool failsHere(int fd)
{
    if (s_failingInode.load() < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (long long)st.st_ino != s_failingInode.load())
        return false;
    return ::lseek(fd, 0, SEEK_CUR) >= s_failFrom.load();
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read next = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    if (failsHere(fd)) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = next(fd, buffer, count);
    if (got > 0)
        s_bytesRead += got;
    return got;
}

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

long long inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (long long)st.st_ino : -1;
}

struct FailingReads
{
    FailingReads(const QString& path, qint64 from)
    {
        s_failFrom = from;
        s_failingInode = inodeOf(path);
    }
    ~FailingReads() { s_failingInode = -1; }
};

} // namespace

class TestFileBytes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void failureAnywhere_data()
    {
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("failFrom");
        // The last row is the probe past the bound: every byte up to the
        // bound was read, and the one read that would tell whether more
        // follows fails.
        QTest::newRow("first read") << qint64(5000) << qint64(10000) << qint64(0);
        QTest::newRow("second piece") << qint64(3 << 20) << qint64(4 << 20) << qint64(1 << 20);
        QTest::newRow("probe past the bound") << qint64(2 << 20) << qint64(1 << 20) << qint64(1 << 20);
    }

    void failureAnywhere()
    {
        QFETCH(qint64, fileBytes);
        QFETCH(qint64, limit);
        QFETCH(qint64, failFrom);
        const QString path = m_dir.filePath(QStringLiteral("bad%1.bin").arg(QTest::currentDataTag()).remove(' '));
        QVERIFY(writeFile(path, QByteArray(int(fileBytes), 'x')));
        FailingReads failing(path, failFrom);
        QByteArray out;
        QString error;
        QCOMPARE(filebytes::read(path, limit, out, &error), filebytes::Extent::Failed);
        QVERIFY(out.isEmpty());
        QCOMPARE(error, QStringLiteral("Input/output error"));
    }

    // Without the fault the same files read as they are.
    void extents()
    {
        const QString path = m_dir.filePath("plain.bin");
        QVERIFY(writeFile(path, QByteArray(6000, 'y')));
        QByteArray out;
        QCOMPARE(filebytes::read(path, 4096, out), filebytes::Extent::Head);
        QCOMPARE(out.size(), 4096);
        QCOMPARE(filebytes::read(path, 6000, out), filebytes::Extent::Whole);
        QCOMPARE(out.size(), 6000);
        QVERIFY(filebytes::readWhole(path, 6000, out));
        QString error;
        QVERIFY(!filebytes::readWhole(path, 5999, out, &error));
        QCOMPARE(error, QStringLiteral("file too large"));
    }

    // A whole read of a file already past its bound reads none of it (a
    // sparse file of 600 MB here: the old read took in the bound's 512 MB
    // before refusing).
    void tooLargeRefusedUnread()
    {
        const QString path = m_dir.filePath("huge.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(600LL << 20));
        f.close();
        const long long before = s_bytesRead.load();
        QString error;
        bool sinkCalled = false;
        QVERIFY(!filebytes::readWhole(path, 512LL << 20, [&](const char*, qint64) { return sinkCalled = true; },
                                      &error));
        QCOMPARE(error, QStringLiteral("file too large"));
        QVERIFY(!sinkCalled);
        QByteArray out;
        QVERIFY(!filebytes::readWhole(path, 512LL << 20, out, &error));
        QCOMPARE(error, QStringLiteral("file too large"));
        QCOMPARE(s_bytesRead.load() - before, 0LL);
    }
};

LQ_TEST_MAIN_CORE(TestFileBytes)
#include "tst_filebytes.moc"
