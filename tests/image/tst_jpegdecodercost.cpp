// What the JPEG decoder allocates, against what its guard predicts: baseline
// and progressive pictures, colours sampled 4:2:0 and 4:4:4, each at the
// largest size its bytes allow, decoded in a child process whose peak
// memory is read; a progressive picture keeps all its coefficients whatever
// the reduction, and the guard charges them. A progressive 4:4:4 picture
// of 193 kB that claims 14,000 x 14,000 (within the pixels its bytes allow,
// 1.2 GB of coefficients) is refused in every path that decodes a JPEG,
// before the decoder allocates, and said so in words.

#include "lqtest.h"
#include "peakmemory.h"

#include "claimfixtures.h"
#include "exiffixtures.h"

#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "picturereader/imagedecoder.h"
#include "picturereader/imagefiles.h"
#include "picturefile/jpegcodec.h"
#include "picturereader/picturesize.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <functional>

#include <jpeglib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Measured
{
    bool ran = false;
    bool decoded = false;
    int width = 0;
    int height = 0;
    // Peak memory above what the child held before the decode (its heap in
    // the sanitizer build).
    qint64 peakBytes = -1;
    jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
    char error[256] = {};
};

// A decode of the bytes into the picture, with its error and refusal.
using Decoder = std::function<bool(const QByteArray&, cv::Mat&, QString*, jpegcodec::Refusal*)>;

// Decodes `bytes` in a child process and reads its peak memory: the
// decoder's allocations, not the test's, and no peak left by another test.
// The child first decodes `warmUp` (a small picture of the same layout), so
// that what the first decode of a process sets up (the allocator's pools,
// the library's) is not counted.
Measured decodeInChild(const QByteArray& bytes, const Decoder& decoder, const QByteArray& warmUp)
{
    Measured result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        {
            cv::Mat small;
            decoder(warmUp, small, nullptr, nullptr);
        }
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakBytes();
        cv::Mat out;
        Measured m;
        m.ran = true;
        QString error;
        m.decoded = decoder(bytes, out, &error, &m.refusal);
        m.width = out.cols;
        m.height = out.rows;
        m.peakBytes = lqtest::peakBytes() - before;
        std::strncpy(m.error, error.toUtf8().constData(), sizeof m.error - 1);
        (void)!::write(fds[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    if (::poll(&wait, 1, lqtest::scaled(60000)) == 1 && ::read(fds[0], &result, sizeof result) != sizeof result)
        result = Measured();
    ::close(fds[0]);
    int status = 0;
    if (!result.ran)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
}

jpegcodec::FrameInfo frameOf(const QByteArray& bytes)
{
    jpegcodec::FrameInfo info;
    jpegcodec::scanFrame(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &info);
    return info;
}

constexpr double MiB = 1024.0 * 1024.0;

// The picture: 193 kB of progressive 4:4:4 JPEG claiming 14,000 x
// 14,000, within the pixels its bytes allow.
QByteArray hugeProgressive()
{
    return claimfixtures::jpegClaiming(14000, 14000, true, true, 197'632);
}

} // namespace

class TestJpegDecoderCost : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each layout at the largest square its 40 kB allow at full size (the
    // pixels per byte bind a baseline picture, the memory a progressive
    // one), decoded whole and as a thumbnail: the guard's prediction covers
    // the decoder's measured peak and does not overshoot it by much; one
    // step larger the guard no longer takes it at full size.
    void predictionCoversThePeak_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("full444");
        QTest::addColumn<bool>("thumbnail");
        for (const bool progressive : {false, true}) {
            for (const bool full444 : {false, true}) {
                for (const bool thumbnail : {false, true}) {
                    QTest::addRow("%s %s %s", progressive ? "progressive" : "baseline", full444 ? "4:4:4" : "4:2:0",
                                  thumbnail ? "thumbnail" : "full size")
                        << progressive << full444 << thumbnail;
                }
            }
        }
    }
    void predictionCoversThePeak()
    {
        QFETCH(bool, progressive);
        QFETCH(bool, full444);
        QFETCH(bool, thumbnail);
        const int bytes = 40 * 1024;
        const auto claim = [&](int side) {
            return claimfixtures::jpegClaiming(side, side, progressive, full444, bytes);
        };
        // The largest side (in steps of 16) the guard takes at full size.
        int side = 1024;
        while (jpegcodec::boundReduction(frameOf(claim(side + 16)), bytes) == 1)
            side += 16;
        const QByteArray jpeg = claim(side);
        QCOMPARE(jpeg.size(), bytes);
        const jpegcodec::FrameInfo info = frameOf(jpeg);
        QCOMPARE(info.multiScan, progressive);
        QCOMPARE(jpegcodec::boundReduction(info, bytes), 1);
        QVERIFY(jpegcodec::boundReduction(frameOf(claim(side + 16)), bytes) != 1);

        jpegcodec::Request request = thumbnail ? jpegcodec::Request::thumbnail(160, 120) : jpegcodec::Request();
        request.damage = jpegcodec::Damage::Accept; // the data ends early: kept, grey
        const int reduction = thumbnail ? 8 : 1;
        jpegcodec::DecoderCost predicted;
        QVERIFY(jpegcodec::decoderCost(info, reduction, false, false, &predicted));
        QVERIFY(predicted.total() <= jpegcodec::memoryBudget(bytes));

        const Measured measured = decodeInChild(
            jpeg,
            [&](const QByteArray& b, cv::Mat& m, QString* e, jpegcodec::Refusal* r) {
                return jpegcodec::decode(b, m, request, e, r);
            },
            claimfixtures::jpegClaiming(64, 64, progressive, full444));
        QVERIFY2(measured.ran, "the child gave no answer");
        QVERIFY(measured.decoded);
        QCOMPARE(QSize(measured.width, measured.height),
                 QSize(jpegcodec::reducedSide(side, reduction), jpegcodec::reducedSide(side, reduction)));
        qInfo("%dx%d in %d bytes at 1/%d: predicted %.1f MiB (output %.1f, coefficients %.1f, working %.1f), "
              "measured peak %.1f MiB, budget %.1f MiB",
              side, side, bytes, reduction, predicted.total() / MiB, predicted.output / MiB,
              predicted.coefficients / MiB, predicted.working / MiB, measured.peakBytes / MiB,
              jpegcodec::memoryBudget(bytes) / MiB);
        // What the child allocates besides the decoder stays within a few MiB.
        const qint64 slack = 4 * 1024 * 1024;
        QVERIFY2(measured.peakBytes <= predicted.total() + slack, "the decoder took more than predicted");
        QVERIFY2(predicted.total() <= measured.peakBytes * 5 / 4 + slack, "the prediction overshoots");
    }

    // Were the guard's reckoning ever short by a factor, the library's own
    // limit still holds. Progressive 4:4:4 pictures are decoded at 1/8 with
    // no reckoning beforehand, the library held only to what the budget
    // leaves it once the picture is counted: one whose coefficients outrun
    // that is refused by the library before it takes them, in words, and
    // the process's peak stays within the budget; one whose coefficients
    // fit decodes, its peak within the budget too.
    void decoderHeldToTheBudgetByItself_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("fits");
        QTest::newRow("40 kB claiming 6400 x 6400, coefficients twice the budget") << 6400 << 40 * 1024 << false;
        QTest::newRow("193 kB claiming 14000 x 14000, coefficients twice the budget") << 14000 << 197'632 << false;
        QTest::newRow("40 kB claiming 4400 x 4400, coefficients within the budget") << 4400 << 40 * 1024 << true;
    }
    void decoderHeldToTheBudgetByItself()
    {
        QFETCH(int, side);
        QFETCH(int, bytes);
        QFETCH(bool, fits);
        const QByteArray jpeg = claimfixtures::jpegClaiming(side, side, true, true, bytes);
        QCOMPARE(jpeg.size(), bytes);
        const jpegcodec::FrameInfo info = frameOf(jpeg);
        QVERIFY(info.multiScan);
        const int reduction = 8;
        jpegcodec::DecoderCost predicted;
        QVERIFY(jpegcodec::decoderCost(info, reduction, false, false, &predicted));
        const qint64 budget = jpegcodec::memoryBudget(bytes);
        // The guard agrees: only the library stands in the way here.
        QCOMPARE(predicted.total() <= budget, fits);
        QCOMPARE(jpegcodec::boundReduction(info, bytes) != 0, fits);
        if (!fits)
            QVERIFY(predicted.coefficients > budget * 19 / 10);

        const Decoder unreckoned = [](const QByteArray& b, cv::Mat& m, QString* e, jpegcodec::Refusal* r) {
            return jpegcodec::decodeHeldByLimitAlone(reinterpret_cast<const uchar*>(b.constData()), b.size(), m,
                                                     8, e, r);
        };
        const Measured measured =
            decodeInChild(jpeg, unreckoned, claimfixtures::jpegClaiming(64, 64, true, true));
        QVERIFY2(measured.ran, "the child gave no answer");
        qInfo("%dx%d in %d bytes at 1/%d: %s (%s); coefficients %.1f MiB, budget %.1f MiB, "
              "measured peak %.1f MiB",
              side, side, bytes, reduction, measured.decoded ? "decoded" : "refused", measured.error,
              predicted.coefficients / MiB, budget / MiB, measured.peakBytes / MiB);
        const qint64 slack = 4 * 1024 * 1024;
        QVERIFY2(measured.peakBytes <= budget + slack, "the decoder took more than its budget");
        if (fits) {
            QVERIFY2(measured.decoded, measured.error);
            QCOMPARE(QSize(measured.width, measured.height),
                     QSize(jpegcodec::reducedSide(side, reduction), jpegcodec::reducedSide(side, reduction)));
            return;
        }
        QVERIFY(!measured.decoded);
        QCOMPARE(measured.refusal, jpegcodec::Refusal::TooLarge);
        QVERIFY2(QString::fromUtf8(measured.error).startsWith(QLatin1String("JPEG decoder would need more than ")),
                 measured.error);
        // Nothing near the store was taken.
        QVERIFY(measured.peakBytes < predicted.coefficients / 4);

        // The same refusal in this process, where the sanitizer sees that
        // the library's way out leaves nothing allocated behind.
        cv::Mat out;
        QString error;
        jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
        QVERIFY(!unreckoned(jpeg, out, &error, &refusal));
        QVERIFY(out.empty());
        QCOMPARE(refusal, jpegcodec::Refusal::TooLarge);
        QCOMPARE(error, QString::fromUtf8(measured.error));
    }

    // The guard reads a frame as the decoder does: the size, the colours'
    // sampling and whether the decoder keeps all coefficients, compared
    // with libjpeg's own reading of the same bytes. Where the walk cannot
    // reach the first scan (a byte that is no marker, which the decoder
    // skips) it charges the frame as in several scans, never less.
    void frameReadAsTheDecoderReadsIt_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<bool>("same");
        cv::Mat picture(29, 37, CV_8UC3, cv::Scalar(30, 120, 200));
        using claimfixtures::Scans;
        QTest::newRow("baseline 4:2:0") << claimfixtures::jpegOf(picture, Scans::One, false) << true;
        QTest::newRow("baseline 4:4:4") << claimfixtures::jpegOf(picture, Scans::One, true) << true;
        QTest::newRow("progressive 4:2:0") << claimfixtures::jpegOf(picture, Scans::Progressive, false) << true;
        QTest::newRow("progressive 4:4:4") << claimfixtures::jpegOf(picture, Scans::Progressive, true) << true;
        const QByteArray perColour = claimfixtures::jpegOf(picture, Scans::PerColour, false);
        QTest::newRow("a sequential scan per colour") << perColour << true;
        // A zero where the marker after the frame header should be.
        QByteArray stray = perColour;
        const int afterFrame = stray.indexOf(QByteArray::fromHex("FFC0"));
        QVERIFY(afterFrame > 0);
        stray[afterFrame + 2 + ((uchar(stray[afterFrame + 2]) << 8) | uchar(stray[afterFrame + 3]))] = 0;
        QTest::newRow("a stray byte before the first scan") << stray << false;
    }
    void frameReadAsTheDecoderReadsIt()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(bool, same);
        const jpegcodec::FrameInfo ours = frameOf(jpeg);
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        errors.emit_message = [](j_common_ptr, int) {};
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const uchar*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
        QCOMPARE(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        jpegcodec::FrameInfo library;
        library.width = int(cinfo.image_width);
        library.height = int(cinfo.image_height);
        library.components = cinfo.num_components;
        library.multiScan = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
        for (int c = 0; c < cinfo.num_components; ++c) {
            library.hSampling[c] = uchar(cinfo.comp_info[c].h_samp_factor);
            library.vSampling[c] = uchar(cinfo.comp_info[c].v_samp_factor);
        }
        jpeg_destroy_decompress(&cinfo);
        QCOMPARE(QSize(ours.width, ours.height), QSize(library.width, library.height));
        QCOMPARE(ours.components, library.components);
        for (int c = 0; c < library.components; ++c) {
            QCOMPARE(ours.hSampling[c], library.hSampling[c]);
            QCOMPARE(ours.vSampling[c], library.vSampling[c]);
        }
        QCOMPARE(ours.multiScan, same ? library.multiScan : true);
        for (const int reduction : {1, 8}) {
            jpegcodec::DecoderCost charged, taken;
            QVERIFY(jpegcodec::decoderCost(ours, reduction, false, false, &charged));
            QVERIFY(jpegcodec::decoderCost(library, reduction, false, false, &taken));
            if (same)
                QCOMPARE(charged.total(), taken.total());
            else
                QVERIFY(charged.total() >= taken.total());
        }
    }

    // The 193 kB progressive picture in each path that decodes a JPEG:
    // refused before the decoder allocates, the person told in words.
    void hugeProgressiveRefusedInEveryPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("thumbnail of a file") << "file thumbnail";
        QTest::newRow("thumbnail from a camera") << "camera thumbnail";
        QTest::newRow("viewer") << "viewer";
        QTest::newRow("picture file (ghost, ramping sample)") << "picture file";
        QTest::newRow("preview in memory") << "preview";
        QTest::newRow("JPEG strip of a TIFF") << "tiff";
        QTest::newRow("live-view frame") << "live view";
    }
    void hugeProgressiveRefusedInEveryPath()
    {
        QFETCH(QString, path);
        const QByteArray jpeg = hugeProgressive();
        QCOMPARE(jpeg.size(), 197'632);
        // It passes the pixels its bytes allow: only its decoder's memory
        // is past the bound.
        QVERIFY(qint64(14000) * 14000 <= jpegcodec::pixelBudget(jpeg.size()));
        const QString file = m_dir.filePath(QStringLiteral("progressive-%1.jpg").arg(path).replace(' ', '-'));
        QVERIFY(exiffixtures::writeFile(file, jpeg));
        const auto* data = reinterpret_cast<const uchar*>(jpeg.constData());

        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        cv::Mat out;
        QString error, words;
        bool decoded = true;
        if (path == QLatin1String("file thumbnail")) {
            const QString thumb = m_dir.filePath(QStringLiteral("thumb.jpg"));
            QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), file, thumb));
            // The cell says "No preview"; the log says why.
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("no thumbnail for .* 14000x14000 in several scans"));
            decoded = DslrThumbLoader::makeThumbnail(job.data());
            QVERIFY(!QFile::exists(thumb));
        } else if (path == QLatin1String("camera thumbnail")) {
            decoded = DslrThumbLoader::decodeThumbnail(data, jpeg.size(), jpegcodec::OrientationFromData, out, &error);
        } else if (path == QLatin1String("viewer")) {
            decoded = imagedecoder::decodeJpegFile(file, out, &error, &words);
            QVERIFY2(words.startsWith(QLatin1String("it claims to be 14000 x 14000 pixels in several scans "
                                                    "(progressive), which would take"))
                         && words.endsWith(QLatin1String("far more than its 193 kB could hold")),
                     qPrintable(words));
        } else if (path == QLatin1String("picture file")) {
            decoded = imagefiles::read(file, out, imagefiles::Colour::AsStored, &error, &words);
            QVERIFY2(words.startsWith(QLatin1String("it claims to be 14000 x 14000 pixels in several scans")),
                     qPrintable(words));
        } else if (path == QLatin1String("preview")) {
            decoded = imagefiles::decode(jpeg, out, imagefiles::Colour::Bgr, &error);
        } else if (path == QLatin1String("tiff")) {
            const QByteArray tiff = claimfixtures::tiffWithJpegStrip(14000, 14000, jpeg, true, 204'800);
            decoded = imagefiles::decode(tiff, out, imagefiles::Colour::Bgr, &error, jpegcodec::MaxPixels, &words);
            QVERIFY2(words.startsWith(QLatin1String("it is 14000 x 14000 pixels stored as JPEG strips that would "
                                                    "take")),
                     qPrintable(words));
        } else if (path == QLatin1String("live view")) {
            jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
            decoded = jpegcodec::decode(jpeg, out, jpegcodec::Request::liveView(), &error, &refusal);
            QCOMPARE(refusal, jpegcodec::Refusal::TooLarge);
        }
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("%s: %s / %s; peak grew by %lld MiB", qPrintable(path), qPrintable(error), qPrintable(words), grown);
        QVERIFY(!decoded);
        QVERIFY(out.empty());
        QVERIFY2(grown < 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        if (path != QLatin1String("live view"))
            return;
        lqtest::resetPeakRss();
        const qint64 start = lqtest::peakRssMiB();
        // A frame within live view's ceiling and the pixels its bytes
        // allow, whose coefficients alone are most of the budget: it is
        // decoded as far reduced as its budget asks, and no more memory
        // is taken than that.
        const QByteArray frame = claimfixtures::jpegClaiming(4000, 3000, true, true, 12 * 1024);
        QVERIFY(qint64(4000) * 3000 <= qMin(jpegcodec::MaxLiveViewPixels, jpegcodec::pixelBudget(frame.size())));
        cv::Mat shown;
        QString why;
        QVERIFY2(jpegcodec::decode(frame, shown, jpegcodec::Request::liveView(), &why), qPrintable(why));
        QCOMPARE(shown.size(), cv::Size(2000, 1500));
        const qint64 frameGrown = lqtest::peakRssMiB() - start;
        qInfo("live-view frame 4000x3000 in %d bytes: %dx%d, peak grew by %lld MiB, budget %.0f MiB",
              int(frame.size()), shown.cols, shown.rows, frameGrown,
              jpegcodec::memoryBudget(frame.size()) / MiB);
        QVERIFY(frameGrown * MiB <= jpegcodec::memoryBudget(frame.size()));
    }

    // Ordinary pictures keep decoding: a progressive photograph of each
    // sampling, whole and as a thumbnail, and a JPEG-packed TIFF.
    void ordinaryProgressivePicturesDecode_data()
    {
        QTest::addColumn<bool>("full444");
        QTest::newRow("4:2:0") << false;
        QTest::newRow("4:4:4") << true;
    }
    void ordinaryProgressivePicturesDecode()
    {
        QFETCH(bool, full444);
        // A picture of 1600 x 1200 whose bytes are its own: noise over
        // gradients compresses about as a photograph does.
        cv::Mat photo(1200, 1600, CV_8UC3);
        for (int y = 0; y < photo.rows; ++y) {
            for (int x = 0; x < photo.cols; ++x)
                photo.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 7), uchar(y / 5), uchar((x + y) / 11));
        }
        cv::Mat noise(photo.size(), CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(24));
        photo += noise;
        const QByteArray jpeg = claimfixtures::jpegOf(photo, claimfixtures::Scans::Progressive, full444, 90);
        QVERIFY(frameOf(jpeg).multiScan);
        cv::Mat out;
        QString error;
        QVERIFY2(jpegcodec::decode(jpeg, out, jpegcodec::Request(), &error), qPrintable(error));
        QCOMPARE(out.size(), cv::Size(1600, 1200));
        // Close to what was encoded: the colours came out in their order.
        cv::Mat diff;
        cv::absdiff(out, photo, diff);
        const cv::Scalar mean = cv::mean(diff);
        QVERIFY2(mean[0] < 12 && mean[1] < 12 && mean[2] < 12, "decoded far from the picture");
        QVERIFY2(jpegcodec::decode(jpeg, out, jpegcodec::Request::thumbnail(160, 120), &error), qPrintable(error));
        QCOMPARE(out.size(), cv::Size(200, 150));
        const QByteArray small = claimfixtures::jpegClaiming(64, 64, true, full444);
        QVERIFY(frameOf(small).multiScan);
        // The same small picture as a TIFF's one JPEG strip.
        const QByteArray tiff = claimfixtures::tiffWithJpegStrip(64, 64, small, full444);
        picturesize::Declared declared;
        QVERIFY(picturesize::read(reinterpret_cast<const uchar*>(tiff.constData()), tiff.size(), &declared));
        QVERIFY(declared.pieceDecoderBytes > 0);
        QVERIFY2(picturesize::allowed(declared, tiff.size(), jpegcodec::MaxPixels, &error), qPrintable(error));
        QVERIFY2(imagefiles::decode(tiff, out, imagefiles::Colour::Bgr, &error), qPrintable(error));
        QCOMPARE(out.size(), cv::Size(64, 64));
    }
};

LQ_TEST_MAIN(TestJpegDecoderCost)
#include "tst_jpegdecodercost.moc"
