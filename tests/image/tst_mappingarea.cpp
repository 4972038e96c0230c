// The reader maps the files Exiv2 parses whole side by side in one
// reserved range, and unmaps those done with together: checked against
// what the kernel lists as mapped (/proc/self/maps), with each file's bytes
// read back through its mapping.

#include "lqtest.h"

#include "picturereader/mappingarea.h"

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t MiB = 1 << 20;

// A file of `bytes` whose every byte says which file and where.
QByteArray contents(int which, int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        data[i] = char((i * 7 + which * 31) & 0xff);
    return data;
}

// Whether the kernel lists a mapping of the file at `path`.
bool listedAsMapped(const QString& path)
{
    return lqtest::fileBytes(QStringLiteral("/proc/self/maps")).contains(QFile::encodeName(path));
}

} // namespace

class TestMappingArea : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QVector<int> m_fds;

    // The file `name` of `bytes`, open for reading.
    int openFile(const QString& name, int which, int bytes)
    {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(contents(which, bytes)) != bytes)
            return -1;
        f.close();
        const int fd = ::open(QFile::encodeName(f.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        m_fds.append(fd);
        return fd;
    }

    QString pathOf(const QString& name) const { return m_dir.filePath(name); }

    static bool holds(const unsigned char* at, int which, int bytes)
    {
        return at && std::memcmp(at, contents(which, bytes).constData(), size_t(bytes)) == 0;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void cleanup()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

    // Files done with stay mapped until released, and then go together; a
    // mapping still in use keeps the whole range until it is done with.
    void retiredFilesGoTogetherOnceNoneIsInUse()
    {
        MappingArea area(64 * MiB);
        const int bytes = 300 * 1000;
        const unsigned char* first = area.map(openFile("first.raw", 1, bytes), size_t(bytes));
        const unsigned char* second = area.map(openFile("second.raw", 2, bytes), size_t(bytes));
        QVERIFY(holds(first, 1, bytes));
        QVERIFY(holds(second, 2, bytes));
        QVERIFY(area.contains(first) && area.contains(second));
        QVERIFY(second > first);

        area.retire(second, size_t(bytes));
        QVERIFY(area.holding());
        area.release();
        QVERIFY2(holds(first, 1, bytes), "a mapping in use went with a release");
        QVERIFY(listedAsMapped(pathOf("second.raw")));

        area.retire(first, size_t(bytes));
        QVERIFY(listedAsMapped(pathOf("first.raw")));
        area.release();
        QVERIFY(!area.holding());
        QVERIFY(!listedAsMapped(pathOf("first.raw")));
        QVERIFY(!listedAsMapped(pathOf("second.raw")));

        // The range is used again from its start.
        const unsigned char* again = area.map(openFile("again.raw", 3, bytes), size_t(bytes));
        QCOMPARE(again, first);
        QVERIFY(holds(again, 3, bytes));
        area.retire(again, size_t(bytes));
    }

    // A file that does not fit what is left of the range starts it over
    // when nothing is in use, and is mapped on its own when something is,
    // or when it is larger than the whole range; one mapped on its own is
    // unmapped as soon as it is done with.
    void aFileThatDoesNotFitStartsOverOrIsMappedApart()
    {
        MappingArea area(8 * MiB);
        const int bytes = 3 * int(MiB);
        const unsigned char* first = area.map(openFile("a.raw", 1, bytes), size_t(bytes));
        const unsigned char* second = area.map(openFile("b.raw", 2, bytes), size_t(bytes));
        QVERIFY(area.contains(first) && area.contains(second));

        const unsigned char* apart = area.map(openFile("c.raw", 3, bytes), size_t(bytes));
        QVERIFY(holds(apart, 3, bytes));
        QVERIFY(!area.contains(apart));
        area.retire(apart, size_t(bytes));
        QVERIFY(!listedAsMapped(pathOf("c.raw")));

        area.retire(first, size_t(bytes));
        area.retire(second, size_t(bytes));
        const unsigned char* over = area.map(openFile("d.raw", 4, bytes), size_t(bytes));
        QCOMPARE(over, first);
        QVERIFY(holds(over, 4, bytes));
        QVERIFY(!listedAsMapped(pathOf("a.raw")));
        QVERIFY(!listedAsMapped(pathOf("b.raw")));
        area.retire(over, size_t(bytes));

        const int large = 9 * int(MiB);
        const unsigned char* whole = area.map(openFile("large.raw", 5, large), size_t(large));
        QVERIFY(holds(whole, 5, large));
        QVERIFY(!area.contains(whole));
        area.retire(whole, size_t(large));
        QVERIFY(!listedAsMapped(pathOf("large.raw")));
        area.release();
    }

    // No more than MaxRetired files wait: the next one drops them.
    void noMoreThanSoManyFilesWait()
    {
        MappingArea area(64 * MiB);
        const int bytes = 5000;
        for (int i = 0; i < MappingArea::MaxRetired; ++i) {
            const QString name = QStringLiteral("small%1.jpg").arg(i);
            const unsigned char* at = area.map(openFile(name, i, bytes), size_t(bytes));
            QVERIFY(holds(at, i, bytes));
            area.retire(at, size_t(bytes));
        }
        QVERIFY(listedAsMapped(pathOf("small0.jpg")));
        const unsigned char* next = area.map(openFile("next.jpg", 99, bytes), size_t(bytes));
        QVERIFY(holds(next, 99, bytes));
        QVERIFY(area.contains(next));
        for (int i = 0; i < MappingArea::MaxRetired; ++i)
            QVERIFY2(!listedAsMapped(pathOf(QStringLiteral("small%1.jpg").arg(i))), qPrintable(QString::number(i)));
        area.retire(next, size_t(bytes));
        area.release();
    }

    // What the kernel will not map is refused, with its reason, and leaves
    // the range as it was; so is an empty file.
    void whatCannotBeMappedLeavesTheAreaWhole()
    {
        MappingArea area(16 * MiB);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_fds << pair[0] << pair[1];
        errno = 0;
        QVERIFY(!area.map(pair[0], 4096));
        QVERIFY2(errno == ENODEV || errno == EACCES, std::strerror(errno));
        errno = 0;
        QVERIFY(!area.map(openFile("empty.jpg", 0, 0), 0));
        QCOMPARE(errno, EINVAL);

        const unsigned char* at = area.map(openFile("after.raw", 7, 100000), 100000);
        QVERIFY(holds(at, 7, 100000));
        QVERIFY(area.contains(at));
        area.retire(at, 100000);
        area.release();
        QVERIFY(!listedAsMapped(pathOf("after.raw")));
    }
};

LQ_TEST_MAIN_CORE(TestMappingArea)
#include "tst_mappingarea.moc"
