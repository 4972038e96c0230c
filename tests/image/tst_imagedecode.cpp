/*
 * Runs small generated pictures through the viewer's decode path and checks the pixels, the
 * loading signals and the memory used. Each data row supplies a file name and usually its bytes;
 * the test writes them into a shared temporary directory, and decode() then drives an
 * ImageRenderer while signal spies record what it emits. patchColour() samples the result, so
 * colours can be compared at any scale. Ordinary, ignored and damaged files are covered in turn,
 * and a last pair of functions feeds raw bytes straight to the JPEG header scan without a file or
 * renderer.
 */
#include "lqtest.h"
#include "peakmemory.h"

#include "exiffixtures.h"

#include "image/dslrexifreader.h"
#include "image/dslrimageobject.h"
#include "picturereader/imagedecoder.h"
#include "image/imagerenderer.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace exiffixtures;

namespace {

// Red, Green and Blue must keep the values 0, 1 and 2, because patchColour() turns them into a
// column number.
enum Patch { Red, Green, Blue, Grey };

// The mean colour (B, G, R) of the middle of a patch of the fixture picture,
// in a decoded image of any scale.
cv::Vec3d patchColour(const cv::Mat& img, Patch patch)
{
    // The three colours sit in equal columns, so their centres are at 1/6, 3/6 and 5/6 of the
    // width: 40, 120 and 200 for a width of 240. The sampled box is an eighth of each side, so red
    // in a 240 x 160 picture is averaged over 30 x 20 pixels from (25, 50). An empty image would
    // still ask for a 1 x 1 box, so callers check the size first.
    const int w = img.cols, h = img.rows;
    const int x = patch == Grey ? w / 2 : (2 * int(patch) + 1) * w / 6;
    const int y = patch == Grey ? h * 7 / 8 : h * 3 / 8;
    const cv::Rect r(qMax(0, x - w / 16), qMax(0, y - h / 16), qMax(1, w / 8), qMax(1, h / 8));
    const cv::Scalar m = cv::mean(img(r));
    return cv::Vec3d(m[0], m[1], m[2]);
}

struct Decoded
{
    cv::Mat image;
    QList<QList<QVariant>> progress;
    int loadingChanges = 0;
};

// The spies are attached before decodeImage() and read as soon as it returns, so only signals
// emitted during the call count. The arguments are copied out because the spies end with this
// function.
Decoded decode(const QString& path)
{
    DslrImageObject object;
    object.setImageObjectType(DslrImageObject::OBJ_IMAGE);
    object.setFilePath(path);
    ImageRenderer renderer;
    QSignalSpy progress(&renderer, &ImageRenderer::imageLoadProgress);
    QSignalSpy loading(&renderer, &ImageRenderer::isLoadingChanged);
    Decoded d;
    // A single channel tells this marker apart from a decoded picture, which has three;
    // othersAreLeftAlone() looks for the 3 rows and the 7.
    d.image = cv::Mat(3, 3, CV_8UC1, cv::Scalar(7)); // left untouched when nothing is decoded
    renderer.decodeImage(&object, d.image);
    for (const QList<QVariant>& args : progress)
        d.progress << args;
    d.loadingChanges = loading.count();
    return d;
}

// A position past the end returns the whole array, so a real cut needs a position below the size.
QByteArray truncated(const QByteArray& bytes, int at)
{
    return bytes.left(at);
}

} // namespace

class TestImageDecode : public QObject
{
    Q_OBJECT

private:
    // One directory serves all rows, and rows that share a name, such as cut.jpg, replace each
    // other's file. No other test may write missing.jpg here, since othersAreLeftAlone() relies on
    // its absence.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void decodes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("colour");

        QTest::newRow("colour jpeg") << "colour.jpg" << jpegBytes(patches(240, 160)) << QSize(240, 160) << true;
        cv::Mat grey;
        cv::cvtColor(patches(240, 160), grey, cv::COLOR_BGR2GRAY);
        // The upper-case suffix also checks that the file kind is recognised regardless of case.
        QTest::newRow("grey jpeg") << "grey.JPG" << jpegBytes(grey) << QSize(240, 160) << false;
        QTest::newRow("raw at half size") << "raw.nef" << dngBytes(DngOptions{240, 160}) << QSize(120, 80) << true;
        QTest::newRow("non-ascii jpeg") << QStringLiteral("Bild ä 写真.jpg") << jpegBytes(patches(96, 64))
                                        << QSize(96, 64) << true;
        QTest::newRow("non-ascii raw") << QStringLiteral("Bild ä 写真.nef") << dngBytes(DngOptions{96, 64})
                                       << QSize(48, 32) << true;
    }
    void decodes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(bool, colour);
        QVERIFY(writeFile(path(name), bytes));

        const Decoded d = decode(path(name));
        // Type and size are settled first, because a failed comparison leaves the function and
        // patchColour() then never samples an unsuitable image.
        QCOMPARE(d.image.type(), CV_8UC3);
        QCOMPARE(QSize(d.image.cols, d.image.rows), size);
        QCOMPARE(d.progress.size(), 2);
        // The first signal carries the bare file name, not the path; the closing one carries an
        // empty name.
        QCOMPARE(d.progress.at(0), QList<QVariant>({true, name}));
        QCOMPARE(d.progress.at(1), QList<QVariant>({false, QString()}));
        QCOMPARE(d.loadingChanges, 2);

        const cv::Vec3d red = patchColour(d.image, Red), green = patchColour(d.image, Green),
                        blue = patchColour(d.image, Blue);
        if (colour) {
            // Blue, green, red order: each patch is strongest in its own channel.
            QVERIFY2(red[2] > red[0] + 60 && red[2] > red[1] + 60, qPrintable(QString("red %1 %2 %3").arg(red[0]).arg(red[1]).arg(red[2])));
            QVERIFY2(green[1] > green[0] + 60 && green[1] > green[2] + 60, "green patch");
            QVERIFY2(blue[0] > blue[1] + 60 && blue[0] > blue[2] + 60, qPrintable(QString("blue %1 %2 %3").arg(blue[0]).arg(blue[1]).arg(blue[2])));
        } else {
            // Exact equality holds for averages too, since a grey value is repeated unchanged in
            // all three channels.
            for (const cv::Vec3d& c : {red, green, blue})
                QVERIFY(c[0] == c[1] && c[1] == c[2]);
            QVERIFY(green[1] > red[1] && red[1] > blue[1]); // luminance order survives
        }
    }

    // Movies and files of other kinds are not the viewer's to decode: no
    // loading signal, the output left as it was.
    void othersAreLeftAlone_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"clip.mov", "clip.mp4", "clip.mkv", "clip.avi", "clip.mpg", "clip.m4v",
                                 "picture.png", "notes.txt", "noextension", "missing.jpg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void othersAreLeftAlone()
    {
        QFETCH(QString, name);
        // The other names receive valid JPEG bytes, so it is the suffix and not the content that
        // keeps them from being decoded.
        if (name != QLatin1String("missing.jpg"))
            QVERIFY(writeFile(path(name), jpegBytes(patches(32, 32))));
        const Decoded d = decode(path(name));
        QVERIFY(d.progress.isEmpty());
        QCOMPARE(d.loadingChanges, 0);
        QCOMPARE(d.image.rows, 3);
        QCOMPARE(int(d.image.at<uchar>(1, 1)), 7);
    }

    // Damaged and hostile files: each ends, without a crash, within bounded
    // memory, with an empty picture where nothing sensible can be decoded
    // and with the loading signals paired.
    void hostile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // False leaves the outcome open: a partial picture or none will do, but signals, type and
        // memory are still checked.
        QTest::addColumn<bool>("mustBeEmpty");

        const QByteArray jpeg = jpegBytes(patches(640, 480));
        // A cut at 2 keeps just the start marker, while size - 2 loses only the end marker.
        for (int at : {2, 3, 40, 200, 600, jpeg.size() / 2, jpeg.size() - 2})
            QTest::addRow("jpeg cut at %d", at) << "cut.jpg" << truncated(jpeg, at) << (at <= 200);
        const QByteArray dng = dngBytes(DngOptions{64, 48});
        for (int at : {4, 8, 60, 300, 1000, dng.size() / 2, dng.size() - 1})
            QTest::addRow("raw cut at %d", at) << "cut.nef" << truncated(dng, at) << (at <= 60);

        // A valid frame header for 60000 x 60000 pixels, then nothing more.
        QByteArray huge = QByteArray::fromHex("FFD8FFC0001108EA60EA60030122000211010311 01FFDA000C03010002110311003F00");
        // At three bytes a pixel the claim comes to 10.8 GB, from a file of 337 bytes.
        huge += QByteArray(300, '\0');
        huge += QByteArray::fromHex("FFD9");
        QTest::newRow("jpeg claims 60000x60000") << "huge.jpg" << huge << true;
        QTest::newRow("raw claims 60000x60000")
            << "huge.nef" << dngBytes(DngOptions{64, 48, 60000, 60000, 0}) << true;
        QTest::newRow("raw claims 60000x48") << "wide.nef" << dngBytes(DngOptions{64, 48, 60000, 48, 0}) << false;
        QTest::newRow("raw strip past the end")
            << "strip.nef" << dngBytes(DngOptions{64, 48, 0, 0, 0x7ffffff0}) << false;

        // Damaged EXIF blocks in an otherwise good JPEG: the picture decodes.
        const QByteArray small = jpegBytes(patches(64, 48));
        TiffIfd countIfd;
        // A rational takes eight bytes, so this count means about 34 GB, and the product wraps to
        // 0xfffffff8 in 32-bit arithmetic.
        countIfd.entries = {rawEntry(0x829a, Rational, 0xffffffff, 0x20), rawEntry(0x0110, Ascii, 0xffffffff, 0x20)};
        QTest::newRow("exif count 0xffffffff") << "count.jpg" << jpegWithExifBlock(small, buildTiff({countIfd}, {}))
                                               << false;
        TiffIfd loop0, loop1;
        // The two directories point at each other through tag 0x8769, so a reader that follows the
        // pointers without a limit would not finish.
        loop0.entries = {ascii(0x0110, "Loop"), ifdPointer(0x8769, 1)};
        loop0.next = 0;
        loop1.entries = {ifdPointer(0x8769, 0), rawEntry(0x829a, Rational, 1, 0x10)};
        QTest::newRow("exif ifd loop") << "loop.jpg" << jpegWithExifBlock(small, buildTiff({loop0, loop1}, {})) << false;
        TiffIfd past;
        // The last entry needs 16 bytes from 0xfffffff8; in 32 bits that end wraps to 8, which
        // would look as if it lay inside the file.
        past.entries = {rawEntry(0x0110, Ascii, 64, 0x7ffffff0), rawEntry(0x8769, Long, 1, 0x7ffffff0),
                        rawEntry(0x829a, Rational, 2, 0xfffffff8)};
        past.nextRaw = 0xfffffff0;
        QTest::newRow("exif offsets past the end") << "past.jpg" << jpegWithExifBlock(small, buildTiff({past}, {}))
                                                   << false;
        QTest::newRow("raw with damaged exif") << "past.nef" << buildTiff({past}, {}) << true;

        QTest::newRow("empty jpeg") << "empty.jpg" << QByteArray() << true;
        QTest::newRow("empty raw") << "empty.nef" << QByteArray() << true;
        // A readable picture under the wrong suffix must come out empty, here and in the nef row
        // below.
        std::vector<uchar> png;
        cv::imencode(".png", patches(32, 32), png);
        QTest::newRow("png named jpg") << "png.jpg" << QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
                                       << true;
        QTest::newRow("jpeg named nef") << "jpeg.nef" << small << true;
    }
    void hostile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, mustBeEmpty);
        QVERIFY(writeFile(path(name), bytes));

        // The peak is reset for each row, otherwise a high mark left by an earlier row would hide
        // growth in this one. Reading the EXIF data falls inside the measured span as well.
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        const Decoded d = decode(path(name));
        const QByteArray exif = DslrExifReader::readExif(path(name));
        const qint64 peak = lqtest::peakRssMiB();
        qInfo("%s: %d bytes, picture %dx%d, peak RSS %lld MiB (%lld before)", QTest::currentDataTag(),
              int(bytes.size()), d.image.cols, d.image.rows, peak, before);

        // Unlike the ignored files, a damaged one must still announce both start and end of
        // loading, even when no picture results.
        QCOMPARE(d.progress.size(), 2);
        QCOMPARE(d.loadingChanges, 2);
        if (mustBeEmpty)
            QVERIFY(d.image.empty());
        if (!d.image.empty())
            QCOMPARE(d.image.type(), CV_8UC3);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // The EXIF reader has to report the file name even for empty or damaged files.
        QCOMPARE(QJsonDocument::fromBinaryData(exif).object().value("Image").toString(), name);
#pragma GCC diagnostic pop
        // Far less than what the declared sizes would take (tens of GiB).
        QVERIFY2(peak < before + 512, qPrintable(QString("peak RSS grew by %1 MiB").arg(peak - before)));
    }

    void frameHeaderSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QSize>("size");
        QTest::newRow("opencv jpeg") << jpegBytes(patches(123, 45)) << true << QSize(123, 45);
        QTest::newRow("no SOI") << QByteArray::fromHex("FFC00011080010001003") << false << QSize();
        // The segment claims 65535 bytes in a file of eight.
        QTest::newRow("segment longer than file") << QByteArray::fromHex("FFD8FFE0FFFF0000") << false << QSize();
        QTest::newRow("scan before frame") << QByteArray::fromHex("FFD8FFDA000200") << false << QSize();
        // A length of 4 counts its own two bytes, leaving two, too few for height and width.
        QTest::newRow("short frame") << QByteArray::fromHex("FFD8FFC00004 0810") << false << QSize();
        // Extra FF bytes may precede a marker and must be skipped. The header stores height before
        // width, so 0020 0040 reads as 64 x 32.
        QTest::newRow("fill bytes, progressive")
            << QByteArray::fromHex("FFD8FFFFFFC2000B0800200040010111 00") << true << QSize(64, 32);
    }
    void frameHeaderSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, found);
        QFETCH(QSize, size);
        int w = 0, h = 0;
        QCOMPARE(imagedecoder::jpegSize(bytes, &w, &h), found);
        if (found)
            QCOMPARE(QSize(w, h), size);
    }
};

LQ_TEST_MAIN(TestImageDecode)
#include "tst_imagedecode.moc"
