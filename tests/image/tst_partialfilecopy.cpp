// The partial copy Exiv2 parses: only the ranges filled are read, the rest
// reads as zeros and is not touched, a file cut short leaves zeros (never a
// fault), a read error is an error, and the budget holds.

#include "lqtest.h"

#include "image/filesource.h"
#include "image/partialfilecopy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray pattern(qint64 at, int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(((at + i) * 13 + (at + i) / 4093) & 0xff);
    return b;
}

} // namespace

class TestPartialFileCopy : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The page faults this thread has taken so far (the program's other
    // threads go on meanwhile and are not counted).
    static qint64 threadFaults()
    {
        struct rusage usage = {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return qint64(usage.ru_minflt);
    }

    // A sparse file of `size` bytes with the pattern in a few places.
    QString sparseFile(const QString& name, qint64 size, const QVector<qint64>& places, int bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            return QString();
        for (qint64 at : places) {
            if (!f.seek(at) || f.write(pattern(at, bytes)) != bytes)
                return QString();
        }
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Only what was filled is there; what was not reads as zeros; filling a
    // range again reads nothing more.
    void filledWhereAsked()
    {
        const qint64 size = 40LL << 20;
        const QString path = sparseFile("ranges.bin", size, {0, 5 << 20, size - 9000}, 9000);
        QVERIFY(!path.isEmpty());
        FileSource source;
        QVERIFY(source.open(path));
        PartialFileCopy copy;
        QVERIFY(copy.create(&source, source.size(), 1 << 20));
        QCOMPARE(copy.size(), size);
        QVERIFY(copy.fill(100, 20));
        QVERIFY(copy.fill((5 << 20) + 10, 5000));
        QVERIFY(copy.fill(size - 9000, 9000));
        const auto at = [&](qint64 offset, int n) {
            return QByteArray(reinterpret_cast<const char*>(copy.data() + offset), n);
        };
        QCOMPARE(at(100, 20), pattern(100, 20));
        QCOMPARE(at((5 << 20) + 10, 5000), pattern((5 << 20) + 10, 5000));
        QCOMPARE(at(size - 9000, 9000), pattern(size - 9000, 9000));
        QCOMPARE(at(2 << 20, 64), QByteArray(64, '\0'));
        QVERIFY(copy.isFilled(100, 20));
        QVERIFY(!copy.isFilled(2 << 20, 1));
        // Whole pages are read, no more.
        QVERIFY(copy.filledBytes() <= 4096 + 2 * 4096 + 3 * 4096);
        const qint64 reads = source.systemReads();
        const qint64 filled = copy.filledBytes();
        QVERIFY(copy.fill(110, 10));
        QVERIFY(copy.fill((5 << 20) + 100, 100));
        QCOMPARE(source.systemReads(), reads);
        QCOMPARE(copy.filledBytes(), filled);
        // Past the end: nothing to do.
        QVERIFY(copy.fill(size + 10, 100));
    }

    // A gigabyte copy of which a few pages were filled touches only those
    // pages: the program commits nothing else. Counted as the page faults
    // this thread takes (what the kernel backs a touched page with, small
    // or huge, is its own setting): touching every page, even in the
    // largest pages the kernel gives, would take hundreds.
    void untouchedCostsNothing()
    {
        const qint64 size = 1LL << 30;
        const QString path = sparseFile("huge.bin", size, {300LL << 20}, 4096);
        FileSource source;
        QVERIFY(source.open(path));
        const qint64 before = threadFaults();
        PartialFileCopy copy;
        QVERIFY(copy.create(&source, source.size(), 1 << 20));
        for (qint64 at : {0LL, 300LL << 20, size - 100})
            QVERIFY(copy.fill(at, 100));
        // Reading the zeros costs a fault a place at most (some 40 faults
        // in all here; touching the whole copy in 2 MiB pages takes 512).
        qint64 sum = 0;
        for (qint64 at = 0; at < size; at += 64 << 20)
            sum += copy.data()[at + 8192];
        QCOMPARE(sum, 0LL);
        const qint64 taken = threadFaults() - before;
        QVERIFY2(taken < 256, qPrintable(QStringLiteral("%1 page faults").arg(taken)));
    }

    // Pages mapped as zeros ahead of their reading cost far fewer faults
    // when read than pages left to fault one at a time (counted beside a
    // copy not mapped ahead), keep what was filled, and still take a fill
    // afterwards. How much memory the kernel gives the zeros (one shared
    // page, or huge pages of their own) is its setting, not the program's.
    void zerosMappedAhead()
    {
        const qint64 size = 16LL << 20;
        const QString path = sparseFile("ahead.bin", size, {1 << 20, 9 << 20}, 8192);
        FileSource source;
        QVERIFY(source.open(path));
        // Faults taken reading a byte of every page but the filled ones.
        const auto readPages = [&](const PartialFileCopy& copy) {
            const qint64 before = threadFaults();
            qint64 sum = 0;
            for (qint64 at = 0; at < size; at += 4096)
                sum += at >= (1 << 20) && at < (1 << 20) + 8192 ? 0 : copy.data()[at];
            return sum == 0 ? threadFaults() - before : -1;
        };
        PartialFileCopy plain;
        QVERIFY(plain.create(&source, source.size(), 1 << 20));
        QVERIFY(plain.fill(1 << 20, 8192));
        const qint64 plainFaults = readPages(plain);
        QVERIFY(plainFaults >= 0);

        PartialFileCopy copy;
        QVERIFY(copy.create(&source, source.size(), 1 << 20));
        QVERIFY(copy.fill(1 << 20, 8192));
        if (!copy.mapZeros(0, size))
            QSKIP("the system maps no pages ahead");
        const qint64 aheadFaults = readPages(copy);
        QVERIFY(aheadFaults >= 0);
        QVERIFY2(aheadFaults * 4 < plainFaults,
                 qPrintable(QStringLiteral("%1 faults mapped ahead, %2 not").arg(aheadFaults).arg(plainFaults)));
        const auto at = [&](qint64 offset, int n) {
            return QByteArray(reinterpret_cast<const char*>(copy.data() + offset), n);
        };
        QCOMPARE(at(1 << 20, 8192), pattern(1 << 20, 8192));
        QVERIFY(copy.fill(9 << 20, 8192));
        QCOMPARE(at(9 << 20, 8192), pattern(9 << 20, 8192));
        QCOMPARE(at((9 << 20) + 8192, 64), QByteArray(64, '\0'));
    }

    // The budget bounds what is read: a range past it reads nothing.
    void budgetHolds()
    {
        const QString path = sparseFile("budget.bin", 4 << 20, {0}, 4096);
        FileSource source;
        QVERIFY(source.open(path));
        PartialFileCopy copy;
        QVERIFY(copy.create(&source, source.size(), 64 * 1024));
        QVERIFY(copy.fill(0, 60 * 1024));
        QString error;
        QVERIFY(!copy.fill(1 << 20, 64 * 1024, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!copy.isFilled(1 << 20, 1));
        QVERIFY(copy.filledBytes() <= 64 * 1024);
    }

    // Cut short after the copy was made: the missing bytes stay zero and the
    // fill is no failure. Nothing is mapped from the file, so no access can
    // fault.
    void cutShortLeavesZeros()
    {
        const QString path = sparseFile("cut.bin", 1 << 20, {0, 500000}, 8192);
        FileSource source;
        QVERIFY(source.open(path));
        PartialFileCopy copy;
        QVERIFY(copy.create(&source, source.size(), 1 << 20));
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 502000) == 0);
        QVERIFY(copy.fill(500000, 8192));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(copy.data() + 500000), 2000), pattern(500000, 2000));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(copy.data() + 502000), 6192), QByteArray(6192, '\0'));
    }

    void readErrorIsAnError()
    {
        FileSource source;
        QVERIFY(source.open(QStringLiteral("/proc/self/mem")));
        PartialFileCopy copy;
        QVERIFY(copy.create(&source, 1 << 20, 1 << 20));
        QVERIFY(!copy.fill(0, 100));
    }
};

LQ_TEST_MAIN_CORE(TestPartialFileCopy)
#include "tst_partialfilecopy.moc"
