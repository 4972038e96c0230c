// The JPEG codec on libjpeg-turbo: reduced decoding (size and colours), the
// same pictures as the image library's decoder gave, damaged data refused
// with a message, headers that claim far more than their bytes decoded
// reduced or refused within bounded memory, encoding, and picture files of
// other formats through the codec module loaded on demand.

#include "lqtest.h"
#include "peakmemory.h"

#include "exiffixtures.h"
#include "thumbfixtures.h"

#include "image/dslrimageobject.h"
#include "image/dslrthumbloader.h"
#include "picturereader/imagedecoder.h"
#include "picturereader/imagefiles.h"
#include "image/imagerenderer.h"
#include "picturefile/jpegcodec.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace exiffixtures;

namespace {

// Something like a photograph: smooth gradients, edges and fine noise.
cv::Mat scene(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / qMax(1, width - 1)), uchar(y * 255 / qMax(1, height - 1)),
                                                uchar((x + y) % 256));
        }
    }
    cv::circle(img, cv::Point(width / 2, height / 2), qMin(width, height) / 4, cv::Scalar(20, 220, 240), -1);
    cv::Mat noise(height, width, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::add(img, noise, img);
    return img;
}

QByteArray encoded(const cv::Mat& img, std::vector<int> params = {})
{
    std::vector<uchar> buf;
    cv::imencode(".jpg", img, buf, params);
    return QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
}

cv::Mat oldDecode(const QByteArray& bytes, int reduction)
{
    const int flags[] = {cv::IMREAD_COLOR, cv::IMREAD_REDUCED_COLOR_2, 0, cv::IMREAD_REDUCED_COLOR_4, 0, 0, 0,
                         cv::IMREAD_REDUCED_COLOR_8};
    const cv::Mat in(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
    return cv::imdecode(in, flags[reduction - 1]);
}

jpegcodec::Request reduced(int reduction, jpegcodec::Damage damage = jpegcodec::Damage::Refuse)
{
    jpegcodec::Request request;
    request.reduction = reduction;
    request.damage = damage;
    return request;
}

// An EXIF block in Motorola byte order holding only the orientation.
QByteArray bigEndianOrientation(int orientation)
{
    QByteArray tiff = QByteArray::fromHex("4D4D002A00000008" "0001" "011200030000000100000000" "00000000");
    tiff[18] = char(orientation >> 8);
    tiff[19] = char(orientation & 0xFF);
    return tiff;
}

// ImageMagick's reading of the file, turned upright by its tag: a decoder
// nobody here wrote. Empty when the tool is missing or fails.
cv::Mat autoOriented(const QString& path)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        return cv::Mat();
    const QString out = path + QStringLiteral(".upright.png");
    QProcess tool;
    tool.start(convert, {path, QStringLiteral("-auto-orient"), out});
    if (!tool.waitForFinished(lqtest::scaled(30000)) || tool.exitCode() != 0)
        return cv::Mat();
    return cv::imread(QFile::encodeName(out).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

double meanAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// The mean colour (B, G, R) of a rectangle given in fractions of the picture.
cv::Vec3d meanAt(const cv::Mat& img, double fx, double fy, double fw, double fh)
{
    const cv::Rect r(int(fx * img.cols), int(fy * img.rows), qMax(1, int(fw * img.cols)), qMax(1, int(fh * img.rows)));
    const cv::Scalar m = cv::mean(img(r));
    return cv::Vec3d(m[0], m[1], m[2]);
}

// A small JPEG whose frame header is rewritten to claim `width` x `height`:
// a few hundred bytes that declare a picture hundreds of megabytes large.
QByteArray claimingHeader(int width, int height, bool progressive)
{
    std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 50};
    if (progressive)
        params.insert(params.end(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    QByteArray bytes = encoded(cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 90, 160)), params);
    for (int i = 2; i + 8 < bytes.size(); ++i) {
        const uchar m = uchar(bytes.at(i + 1));
        if (uchar(bytes.at(i)) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height & 0xFF);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width & 0xFF);
            return bytes;
        }
    }
    return QByteArray();
}

} // namespace

class TestJpegCodec : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A JPEG whose one scan is given `scans` times over: each scan header is
    // a marker the decoder takes as a scan of its own.
    void scansPastWhatCamerasWriteAreRefusedBeforeDecoding_data()
    {
        QTest::addColumn<int>("scans");
        QTest::addColumn<bool>("refused");
        QTest::newRow("one") << 1 << false;
        QTest::newRow("as many as a camera writes") << 20 << false;
        QTest::newRow("at the bound") << jpegcodec::MaxScans << false;
        QTest::newRow("one past the bound") << jpegcodec::MaxScans + 1 << true;
    }
    void scansPastWhatCamerasWriteAreRefusedBeforeDecoding()
    {
        QFETCH(int, scans);
        QFETCH(bool, refused);
        const QByteArray one = jpegBytes(patches(64, 48));
        jpegcodec::FrameInfo info;
        QVERIFY(jpegcodec::scanFrame(reinterpret_cast<const uchar*>(one.constData()), one.size(), &info));
        QVERIFY(info.firstScan > 0);
        QVERIFY(one.endsWith(QByteArray("\xff\xd9", 2)));
        const QByteArray scan = one.mid(int(info.firstScan), one.size() - 2 - int(info.firstScan));
        QByteArray many = one.left(int(info.firstScan));
        for (int i = 0; i < scans; ++i)
            many += scan;
        many += QByteArray("\xff\xd9", 2);
        const auto* data = reinterpret_cast<const uchar*>(many.constData());
        QCOMPARE(jpegcodec::tooManyScans(data, many.size(), info.firstScan), refused);
        cv::Mat out;
        QString error;
        jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
        jpegcodec::Request request;
        request.damage = jpegcodec::Damage::Accept;
        const bool decoded = jpegcodec::decode(data, many.size(), out, request, &error, &refusal);
        QCOMPARE(!decoded && error.contains(QLatin1String("scans")), refused);
        if (refused)
            QCOMPARE(refusal, jpegcodec::Refusal::Damaged);
    }

    // Reduced decoding gives the decoder's rounded-up size and the same
    // colours at the same places as the full picture.
    void reducedSizeAndColours_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("reduction");
        for (int reduction : {1, 2, 4, 8}) {
            QTest::addRow("640x480 at 1/%d", reduction) << 640 << 480 << reduction;
            QTest::addRow("643x481 at 1/%d", reduction) << 643 << 481 << reduction;
        }
    }
    void reducedSizeAndColours()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, reduction);
        const QByteArray bytes = jpegBytes(patches(width, height));
        cv::Mat out;
        QString error;
        QVERIFY2(jpegcodec::decode(bytes, out, reduced(reduction), &error), qPrintable(error));
        QCOMPARE(out.type(), CV_8UC3);
        QCOMPARE(out.cols, (width + reduction - 1) / reduction);
        QCOMPARE(out.rows, (height + reduction - 1) / reduction);
        const cv::Vec3d red = meanAt(out, 0.10, 0.30, 0.1, 0.1);
        const cv::Vec3d green = meanAt(out, 0.45, 0.30, 0.1, 0.1);
        const cv::Vec3d blue = meanAt(out, 0.80, 0.30, 0.1, 0.1);
        const cv::Vec3d grey = meanAt(out, 0.45, 0.85, 0.1, 0.1);
        const cv::Vec3d expected[4] = {{0, 0, 230}, {0, 230, 0}, {230, 0, 0}, {128, 128, 128}};
        const cv::Vec3d got[4] = {red, green, blue, grey};
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c)
                QVERIFY2(qAbs(got[k][c] - expected[k][c]) <= 12,
                         qPrintable(QString("patch %1 channel %2: %3").arg(k).arg(c).arg(got[k][c])));
        }
    }

    // The pictures stay what the image library's decoder made of the same
    // bytes: colour, grey, progressive, restart markers, every reduction.
    void sameAsTheLibraryDecoder_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("reduction");
        const cv::Mat photo = scene(1024, 680);
        cv::Mat grey;
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
        const QList<QPair<const char*, QByteArray>> files = {
            {"live-view frame q80", encoded(photo, {cv::IMWRITE_JPEG_QUALITY, 80})},
            {"camera picture q95", encoded(scene(1500, 1000), {cv::IMWRITE_JPEG_QUALITY, 95})},
            {"grey", encoded(grey)},
            {"progressive", encoded(photo, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
            {"restart markers", encoded(photo, {cv::IMWRITE_JPEG_RST_INTERVAL, 4})},
            {"odd size", encoded(scene(333, 217))},
        };
        for (const auto& file : files) {
            for (int reduction : {1, 2, 4, 8})
                QTest::addRow("%s at 1/%d", file.first, reduction) << file.second << reduction;
        }
    }
    void sameAsTheLibraryDecoder()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, reduction);
        cv::Mat ours;
        QString error;
        QVERIFY2(jpegcodec::decode(bytes, ours, reduced(reduction), &error), qPrintable(error));
        const cv::Mat theirs = oldDecode(bytes, reduction);
        QCOMPARE(ours.size(), theirs.size());
        QCOMPARE(ours.type(), theirs.type());
        const double diff = meanAbsDiff(ours, theirs);
        QVERIFY2(diff <= 1.0, qPrintable(QString("mean absolute difference %1").arg(diff)));
    }

    // Every picture comes out upright by its EXIF orientation, whichever way
    // it is read (file, memory, viewer, reduced), exactly as ImageMagick's
    // -auto-orient turns the same file.
    void turnedUprightByOrientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("motorola");
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("%d", o) << o << false;
        QTest::newRow("6, Motorola byte order") << 6 << true;
        QTest::newRow("8, Motorola byte order") << 8 << true;
    }
    void turnedUprightByOrientation()
    {
        QFETCH(int, orientation);
        QFETCH(bool, motorola);
        const cv::Mat stored = thumbfixtures::quadrants(96, 64);
        const QString path = m_dir.filePath(QStringLiteral("oriented-%1-%2.jpg").arg(orientation).arg(motorola));
        if (motorola) {
            QVERIFY(writeFile(path, jpegWithExifBlock(jpegBytes(stored, 95), bigEndianOrientation(orientation))));
        } else {
            QVERIFY(writeFile(path, jpegBytes(stored, 95)));
            QVERIFY(setExif(path, {{"Exif.Image.Orientation", QString::number(orientation)}}));
        }
        const cv::Mat reference = autoOriented(path);
        if (reference.empty())
            QSKIP("ImageMagick's convert is not available");
        QCOMPARE(reference.size(), orientation >= 5 ? cv::Size(64, 96) : cv::Size(96, 64));
        // The reference did move the quadrants (the test sees a turn).
        if (orientation != 1 && reference.size() == stored.size())
            QVERIFY(meanAbsDiff(reference, stored) > 40);

        const QByteArray bytes = readFile(path);
        cv::Mat fromFile, fromMemory, viewer, halved;
        QString error;
        QVERIFY2(imagefiles::read(path, fromFile, imagefiles::Colour::AsStored, &error), qPrintable(error));
        QVERIFY2(imagefiles::decode(bytes, fromMemory, imagefiles::Colour::Bgr, &error), qPrintable(error));
        QVERIFY2(imagedecoder::decodeJpegFile(path, viewer, &error), qPrintable(error));
        QVERIFY2(jpegcodec::decode(bytes, halved, reduced(2), &error), qPrintable(error));
        for (const cv::Mat* ours : {&fromFile, &fromMemory, &viewer}) {
            QCOMPARE(ours->size(), reference.size());
            const double diff = meanAbsDiff(*ours, reference);
            QVERIFY2(diff < 2.0, qPrintable(QString("mean absolute difference %1").arg(diff)));
        }
        cv::Mat half;
        cv::resize(reference, half, halved.size(), 0, 0, cv::INTER_AREA);
        QCOMPARE(halved.size(), cv::Size(reference.cols / 2, reference.rows / 2));
        const double diff = meanAbsDiff(halved, half);
        QVERIFY2(diff < 8.0, qPrintable(QString("reduced: mean absolute difference %1").arg(diff)));
    }

    // A tag that says nothing usable leaves the picture as stored.
    void unusableOrientationLeavesPicture_data()
    {
        QTest::addColumn<QByteArray>("tiff");
        QByteArray zero = bigEndianOrientation(0);
        QByteArray nine = bigEndianOrientation(9);
        QByteArray asLong = bigEndianOrientation(6);
        asLong[13] = 4; // a LONG, not a SHORT
        QByteArray ifdPastEnd = bigEndianOrientation(6);
        ifdPastEnd[7] = char(0xF0);
        QTest::newRow("0") << zero;
        QTest::newRow("9") << nine;
        QTest::newRow("wrong type") << asLong;
        QTest::newRow("directory past the end") << ifdPastEnd;
        QTest::newRow("cut short") << bigEndianOrientation(6).left(15);
        QTest::newRow("not TIFF") << QByteArray("XX\0\x2a\0\0\0\x08", 8);
    }
    void unusableOrientationLeavesPicture()
    {
        QFETCH(QByteArray, tiff);
        const cv::Mat stored = thumbfixtures::quadrants(96, 64);
        cv::Mat out;
        QString error;
        QVERIFY2(jpegcodec::decode(jpegWithExifBlock(jpegBytes(stored, 95), tiff), out, jpegcodec::Request(), &error),
                 qPrintable(error));
        QCOMPARE(out.size(), stored.size());
        QVERIFY(meanAbsDiff(out, stored) < 2.0);
    }

    // Damaged data: refused with the library's message, or (where asked)
    // kept as far as it could be made out; never a crash.
    void damagedDataIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("acceptedWhenAsked");
        const QByteArray good = encoded(scene(320, 240));
        QTest::newRow("cut in the middle") << good.left(good.size() / 2) << true;
        QTest::newRow("cut before the end marker") << good.left(good.size() - 2) << true;
        QByteArray marked = good;
        marked.insert(good.size() / 2, QByteArray::fromHex("FFD3")); // a restart marker the stream has no room for
        QTest::newRow("stray marker in the scan") << marked << true;
        QTest::newRow("cut in the headers") << good.left(100) << false;
        // The stream ends (a warning), then the scan is missing (an error).
        QTest::newRow("cut before the scan") << good.left(good.indexOf(QByteArray::fromHex("FFDA"))) << false;
        QTest::newRow("start marker only") << QByteArray::fromHex("FFD8FF") << false;
        QTest::newRow("not a JPEG") << QByteArray("GIF89a....") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void damagedDataIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, acceptedWhenAsked);
        cv::Mat out(2, 2, CV_8UC3);
        QString error;
        QVERIFY(!jpegcodec::decode(bytes, out, reduced(1), &error));
        QVERIFY(out.empty());
        QVERIFY2(!error.isEmpty(), "no message");
        qInfo("%s: %s", QTest::currentDataTag(), qPrintable(error));

        cv::Mat kept;
        QCOMPARE(jpegcodec::decode(bytes, kept, reduced(1, jpegcodec::Damage::Accept)), acceptedWhenAsked);
        if (acceptedWhenAsked)
            QCOMPARE(kept.size(), cv::Size(320, 240));
    }

    // A 535-byte file whose header claims 14,000 x 14,000: the viewer's
    // decoder takes it at 1/8 (baseline) or refuses it before decoding
    // (progressive: the decoder would hold the full size), and memory stays
    // far below the 560 MiB a full-size picture needs.
    void headerClaimingFarMoreThanItsBytes_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("reduction");
        QTest::newRow("baseline") << false << 8;
        QTest::newRow("progressive") << true << 0;
    }
    void headerClaimingFarMoreThanItsBytes()
    {
        QFETCH(bool, progressive);
        QFETCH(int, reduction);
        const QByteArray bytes = claimingHeader(14000, 14000, progressive);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(bytes.size() < 1024);
        jpegcodec::FrameInfo info;
        QVERIFY(jpegcodec::scanFrame(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &info));
        QCOMPARE(QSize(info.width, info.height), QSize(14000, 14000));
        QCOMPARE(jpegcodec::boundReduction(info, bytes.size()), reduction);

        const QString path = m_dir.filePath(progressive ? "claims-p.jpg" : "claims.jpg");
        QVERIFY(writeFile(path, bytes));
        DslrImageObject object;
        object.setImageObjectType(DslrImageObject::OBJ_IMAGE);
        object.setFilePath(path);
        ImageRenderer renderer;
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        cv::Mat out;
        renderer.decodeImage(&object, out);
        QString error;
        cv::Mat direct;
        const bool ok = imagedecoder::decodeJpegFile(path, direct, &error);
        const qint64 peak = lqtest::peakRssMiB();
        qInfo("%d bytes: %s, peak RSS %lld MiB (%lld before)", int(bytes.size()), qPrintable(error), peak, before);
        // The data ends long before 14,000 rows: refused with a message.
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QVERIFY(out.empty());
        QVERIFY2(peak - before < 100, qPrintable(QString("peak RSS grew by %1 MiB").arg(peak - before)));

        // The picture-file module keeps damaged data (samples, previews) but
        // takes the same bound, whether the bytes come from a file or from
        // memory (a preview inside a camera file).
        for (const bool fromFile : {true, false}) {
            lqtest::resetPeakRss();
            const qint64 start = lqtest::peakRssMiB();
            cv::Mat picture;
            QString why;
            const bool read = fromFile ? imagefiles::read(path, picture, imagefiles::Colour::AsStored, &why)
                                       : imagefiles::decode(bytes, picture, imagefiles::Colour::AsStored, &why);
            const qint64 grown = lqtest::peakRssMiB() - start;
            qInfo("%s: %s, %dx%d, peak RSS grew by %lld MiB", fromFile ? "file" : "memory", qPrintable(why),
                  picture.cols, picture.rows, grown);
            QCOMPARE(read, reduction != 0);
            QCOMPARE(picture.size(), reduction != 0 ? cv::Size(14000 / reduction, 14000 / reduction) : cv::Size());
            QCOMPARE(why.isEmpty(), read);
            QVERIFY2(grown < 100, qPrintable(QString("peak RSS grew by %1 MiB").arg(grown)));
        }
    }

    // Live view: a frame that claims more than live view ever has is
    // refused as too large before anything is decoded; frames up to the
    // ceiling decode whole.
    void liveViewCeiling_data()
    {
        QTest::addColumn<QSize>("claimed");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("4000x3000") << QSize(4000, 3000) << true;
        QTest::newRow("4096x3072") << QSize(4096, 3072) << false;
        QTest::newRow("14000x14000") << QSize(14000, 14000) << false;
    }
    void liveViewCeiling()
    {
        QFETCH(QSize, claimed);
        QFETCH(bool, decoded);
        cv::Mat img(claimed.height(), claimed.width(), CV_8UC3, cv::Scalar(60, 120, 180));
        const QByteArray bytes = encoded(img, {cv::IMWRITE_JPEG_QUALITY, 90});
        cv::Mat out;
        QString error;
        jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
        QCOMPARE(jpegcodec::decode(bytes, out, jpegcodec::Request::liveView(), &error, &refusal), decoded);
        QCOMPARE(out.size(), decoded ? cv::Size(claimed.width(), claimed.height()) : cv::Size());
        QCOMPARE(refusal, decoded ? jpegcodec::Refusal::None : jpegcodec::Refusal::TooLarge);
        // Files and thumbnails are not held to it.
        QVERIFY2(jpegcodec::decode(bytes, out, jpegcodec::Request(), &error), qPrintable(error));
    }

    // A camera's answer of a few hundred bytes that claims 14,000 x 14,000:
    // live view refuses it unread; a thumbnail decodes it reduced by 8 and
    // brings it down to thumbnail size; memory stays far below the 560 MiB
    // of the full size.
    void overclaimingCameraAnswer()
    {
        const QByteArray bytes = claimingHeader(14000, 14000, false);
        QVERIFY(!bytes.isEmpty());
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        cv::Mat out;
        QString error;
        jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
        QVERIFY(!jpegcodec::decode(bytes, out, jpegcodec::Request::liveView(), &error, &refusal));
        QCOMPARE(refusal, jpegcodec::Refusal::TooLarge);
        QVERIFY(error.contains(QLatin1String("14000x14000")));

        QVERIFY2(jpegcodec::decode(bytes, out, jpegcodec::Request::thumbnail(160, 120), &error), qPrintable(error));
        QCOMPARE(out.size(), cv::Size(1750, 1750));
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        QVERIFY2(DslrThumbLoader::decodeThumbnail(data, bytes.size(), jpegcodec::OrientationFromData, out, &error),
                 qPrintable(error));
        // A square stays square within the thumbnail's size.
        QCOMPARE(out.size(), cv::Size(120, 120));
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("peak RSS grew by %lld MiB", grown);
        QVERIFY2(grown < 100, qPrintable(QString("peak RSS grew by %1 MiB").arg(grown)));
    }

    // Real pictures are not touched by the bound: a full-size decode of any
    // picture whose bytes could hold it.
    void ordinaryPicturesDecodeWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("quality");
        QTest::newRow("flat 6000x4000 at q50") << 6000 << 4000 << 50;
        QTest::newRow("2000x2000 at q10") << 2000 << 2000 << 10;
    }
    void ordinaryPicturesDecodeWhole()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, quality);
        // Flat grey with a little noise compresses about as far as a
        // photograph ever does.
        cv::Mat img(height, width, CV_8UC3, cv::Scalar(120, 120, 120));
        cv::Mat noise(height, width, CV_8UC3);
        cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 3);
        cv::add(img, noise, img);
        const QByteArray bytes = encoded(img, {cv::IMWRITE_JPEG_QUALITY, quality});
        cv::Mat out;
        QString error;
        QVERIFY2(jpegcodec::decode(bytes, out, jpegcodec::Request(), &error), qPrintable(error));
        QCOMPARE(out.size(), cv::Size(width, height));
    }

    void reductionForShownSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<int>("reduction");
        QTest::newRow("6000x4000 as 160x120") << QSize(6000, 4000) << QSize(160, 120) << 8;
        QTest::newRow("1280x960 as 160x120") << QSize(1280, 960) << QSize(160, 120) << 8;
        QTest::newRow("1271x951 as 160x120") << QSize(1271, 951) << QSize(160, 120) << 4;
        QTest::newRow("1273x953 as 160x120") << QSize(1273, 953) << QSize(160, 120) << 8;
        QTest::newRow("640x480 as 160x120") << QSize(640, 480) << QSize(160, 120) << 4;
        QTest::newRow("400x300 as 160x120") << QSize(400, 300) << QSize(160, 120) << 2;
        QTest::newRow("160x120 as 160x120") << QSize(160, 120) << QSize(160, 120) << 1;
        QTest::newRow("smaller than shown") << QSize(100, 80) << QSize(160, 120) << 1;
    }
    void reductionForShownSize()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        QFETCH(int, reduction);
        QCOMPARE(jpegcodec::reductionFor(picture.width(), picture.height(), shown.width(), shown.height()), reduction);
    }

    // Encoding: what the library's decoder reads back is the picture.
    void encodesWhatDecodesBack_data()
    {
        QTest::addColumn<bool>("grey");
        QTest::newRow("colour") << false;
        QTest::newRow("grey") << true;
    }
    void encodesWhatDecodesBack()
    {
        QFETCH(bool, grey);
        cv::Mat img = patches(200, 150);
        if (grey)
            cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
        const QString path = m_dir.filePath(grey ? "grey-out.jpg" : "colour-out.jpg");
        QString error;
        QVERIFY2(jpegcodec::writeFile(path, img, 95, &error), qPrintable(error));
        const cv::Mat back = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
        QCOMPARE(back.size(), img.size());
        QCOMPARE(back.channels(), img.channels());
        QVERIFY(meanAbsDiff(back, img) < 2.0);

        QVERIFY(jpegcodec::encode(cv::Mat(), 95, &error).isEmpty());
        QVERIFY(jpegcodec::encode(cv::Mat(4, 4, CV_16UC3), 95, &error).isEmpty());
        QVERIFY(!jpegcodec::writeFile(m_dir.filePath("no/such/folder.jpg"), img, 95, &error));
    }

    // Picture files: a JPEG is read without the codec module; a PNG (or
    // any other format the image library reads) loads it and reads as
    // before. Grey stays one channel when asked for as stored.
    void otherFormatsLoadTheCodecModule()
    {
        const cv::Mat img = patches(64, 48);
        const QString jpeg = m_dir.filePath("sample.jpg");
        QVERIFY(writeFile(jpeg, jpegBytes(img)));
        cv::Mat grey;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        const QString greyJpeg = m_dir.filePath("grey.jpg");
        QVERIFY(writeFile(greyJpeg, jpegBytes(grey)));

        cv::Mat out;
        QString error;
        QVERIFY2(imagefiles::read(jpeg, out, imagefiles::Colour::AsStored, &error), qPrintable(error));
        QCOMPARE(out.type(), CV_8UC3);
        QVERIFY2(imagefiles::read(greyJpeg, out, imagefiles::Colour::AsStored, &error), qPrintable(error));
        QCOMPARE(out.type(), CV_8UC1);
        QVERIFY2(imagefiles::read(greyJpeg, out, imagefiles::Colour::Bgr, &error), qPrintable(error));
        QCOMPARE(out.type(), CV_8UC3);
        QVERIFY(!imagefiles::codecModuleLoaded());

        const QString png = m_dir.filePath("sample.png");
        QVERIFY(cv::imwrite(QFile::encodeName(png).toStdString(), img));
        QVERIFY2(imagefiles::read(png, out, imagefiles::Colour::AsStored, &error), qPrintable(error));
        QVERIFY(imagefiles::codecModuleLoaded());
        QCOMPARE(out.type(), CV_8UC3);
        QCOMPARE(cv::norm(out, img, cv::NORM_INF), 0.0);

        std::vector<uchar> tiff;
        QVERIFY(cv::imencode(".tiff", img, tiff));
        QVERIFY2(imagefiles::decode(QByteArray(reinterpret_cast<const char*>(tiff.data()), int(tiff.size())), out,
                                    imagefiles::Colour::Bgr, &error),
                 qPrintable(error));
        QCOMPARE(cv::norm(out, img, cv::NORM_INF), 0.0);

        const QString junk = m_dir.filePath("junk.png");
        QVERIFY(writeFile(junk, QByteArray("\x89PNG\r\n\x1a\n and nothing else")));
        QVERIFY(!imagefiles::read(junk, out, imagefiles::Colour::Bgr, &error));
        QVERIFY(out.empty());
        QVERIFY(!error.isEmpty());
        QVERIFY(!imagefiles::read(m_dir.filePath("missing.png"), out, imagefiles::Colour::Bgr, &error));
        QVERIFY(!error.isEmpty());
    }
};

LQ_TEST_MAIN(TestJpegCodec)
#include "tst_jpegcodec.moc"
