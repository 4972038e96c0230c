// The hostile files of hostilefixtures.h are hostile: each is given to the
// library it aims at, straight (Exiv2 opening it by name, LibRaw unpacking
// it, OpenCV's decoder over its bytes), in a child process, and the child
// passes a cap of memory or of CPU time that an ordinary file of its kind
// stays far below. A fixture that a new library version takes in its stride
// fails here, before the tests that use it pass for the wrong reason.

#include "lqtest.h"

#include "childcost.h"
#include "hostilefixtures.h"

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <libraw/libraw.h>

using namespace hostilefixtures;

namespace {

void quiet(int, const char*) {}

bool exivReads(const QString& path)
{
    Exiv2::LogMsg::setHandler(quiet);
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(local(path));
#pragma GCC diagnostic pop
        image->readMetadata();
        return image->exifData().count() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool rawUnpacks(const QString& path)
{
    LibRaw raw;
    return raw.open_file(local(path).c_str()) == LIBRAW_SUCCESS && raw.unpack() == LIBRAW_SUCCESS;
}

bool decodes(const QString& path)
{
    const QByteArray bytes = readFile(path);
    const cv::Mat buffer(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData()));
    return !cv::imdecode(buffer, cv::IMREAD_COLOR).empty();
}

bool runLibrary(Library library, const QString& path)
{
    switch (library) {
    case Library::Exiv2:
        return exivReads(path);
    case Library::LibRaw:
        return rawUnpacks(path);
    case Library::Decoder:
        return decodes(path);
    }
    return false;
}

// Far above what an ordinary file of a few megabytes takes (the control
// rows show it), far below what these take. A file that costs time may hold
// what a large picture holds while it does.
constexpr qint64 MemoryCapMiB = 150;
constexpr qint64 TimeRowMemoryCapMiB = 1024;
constexpr double CpuCapSeconds = 8;

} // namespace

Q_DECLARE_METATYPE(Library)

class TestHostileFixtures : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void libraryBlowsUp_data()
    {
        QTest::addColumn<int>("index");
        const QVector<Hostile> files = hostileFiles();
        for (int i = 0; i < files.size(); ++i)
            QTest::newRow(files.at(i).tag) << i;
    }

    void libraryBlowsUp()
    {
        QFETCH(int, index);
        const Hostile file = hostileFiles().at(index);
        const QString path = m_dir.filePath(QString::fromLatin1(file.fileName));
        QVERIFY(file.make(path));
        lqtest::CostCaps caps;
        caps.memoryMiB = file.cost == Cost::Memory ? MemoryCapMiB : TimeRowMemoryCapMiB;
        caps.cpuSeconds = CpuCapSeconds;
        const lqtest::ChildCost cost = lqtest::costInChild([&] { return runLibrary(file.library, path); }, caps);
        const QString seen = QStringLiteral("%1 bytes: %2").arg(QFileInfo(path).size()).arg(cost.describe());
        qInfo("%s: %s", file.tag, qPrintable(seen));
        if (file.cost == Cost::Memory)
            QVERIFY2(cost.overMemory, qPrintable(seen));
        else
            QVERIFY2(cost.overTime, qPrintable(seen));
    }

    // The same libraries over ordinary files of the same kinds stay far
    // below the caps, and read them: the caps tell the hostile from the
    // ordinary.
    void ordinaryFilesStayBelow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Library>("library");
        QTest::newRow("Exiv2, a raw-like TIFF") << "ordinary.nef" << Library::Exiv2;
        QTest::newRow("Exiv2, a JPEG") << "ordinary.jpg" << Library::Exiv2;
        QTest::newRow("LibRaw, a lossless DNG") << "ordinary.dng" << Library::LibRaw;
        QTest::newRow("decoder, a progressive JPEG of 12 MP") << "progressive.jpg" << Library::Decoder;
        QTest::newRow("decoder, a 9 MP lossless WebP") << "ordinary.webp" << Library::Decoder;
    }

    void ordinaryFilesStayBelow()
    {
        QFETCH(QString, name);
        QFETCH(Library, library);
        const QString path = m_dir.filePath(name);
        if (name == QLatin1String("ordinary.nef")) {
            QVERIFY(makeDng(path, DngOptions{}));
        } else if (name == QLatin1String("ordinary.jpg")) {
            QVERIFY(makeJpeg(path, 640, 480, false));
        } else if (name == QLatin1String("ordinary.dng")) {
            rawfixtures::RawDng o;
            o.width = 1024;
            o.height = 768;
            o.compression = 7;
            o.rowsPerStrip = 64;
            QVERIFY(writeBytes(path, rawfixtures::rawDng(o)));
        } else if (name == QLatin1String("progressive.jpg")) {
            QVERIFY(writeBytes(path, claimfixtures::jpegOf(patches(4000, 3000), claimfixtures::Scans::Progressive, false)));
        } else {
            QVERIFY(writeBytes(path, flatLosslessWebp(3000, 3000)));
        }
        lqtest::CostCaps caps;
        caps.memoryMiB = MemoryCapMiB;
        caps.cpuSeconds = CpuCapSeconds;
        const lqtest::ChildCost cost = lqtest::costInChild([&] { return runLibrary(library, path); }, caps);
        QVERIFY2(cost.exited && cost.exitCode == 0, qPrintable(cost.describe()));
    }

    void initTestCase() { QVERIFY(m_dir.isValid()); }
};

LQ_TEST_MAIN(TestHostileFixtures)
#include "tst_hostilefixtures.moc"
