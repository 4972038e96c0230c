// Pictures of every format read through the codec module are held to the
// one bound before the decoder sees them: PNG, TIFF, WebP, BMP and PNM files
// that claim far more than their bytes could hold, or more than the caps,
// are refused at once, while ordinary ones decode as before.
#include "lqtest.h"
#include "peakmemory.h"

#include "claimfixtures.h"

#include "picturereader/imagefiles.h"

#include <QTemporaryDir>

using namespace claimfixtures;

class TestImageFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Pictures of every format that claim more than their bytes could hold,
    // or more than the caps, are refused before the decoder allocates: from
    // memory (previews) and from files (a ghost picture, an exposure
    // sample) alike, and the process's memory does not climb.
    void claimsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("png 30000x30000") << pngClaiming(30000, 30000) << "out of range";
        QTest::newRow("png 8000x8000") << pngClaiming(8000, 8000) << "far too large";
        QTest::newRow("tiff 30000x30000") << tiffClaiming(30000, 30000) << "out of range";
        QTest::newRow("tiff 9000x9000") << tiffClaiming(9000, 9000) << "far too large";
        QTest::newRow("webp lossless 16000x12000") << webpLosslessClaiming(16000, 12000) << "far too large";
        QTest::newRow("webp lossy 16000x12000") << webpLossyClaiming(16000, 12000) << "far too large";
        QTest::newRow("webp extended 20000x15000") << webpExtendedClaiming(20000, 15000) << "out of range";
        QTest::newRow("bmp 20000x20000") << bmpClaiming(20000, 20000) << "out of range";
        QTest::newRow("bmp 9000x-9000") << bmpClaiming(9000, -9000) << "far too large";
        QTest::newRow("ppm 9000x9000") << pnmClaiming("P6\n9000 9000\n255\n") << "far too large";
        QTest::newRow("pgm 20000x20000") << pnmClaiming("P5 20000 20000 255\n") << "out of range";
        // Within the pixels its bytes allow; its decoder would keep 1.2 GB
        // of coefficients.
        QTest::newRow("progressive jpeg 14000x14000, 193 kB")
            << jpegClaiming(14000, 14000, true, true, 197'632) << "in several scans would take";
    }

    void claimsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QVERIFY(!bytes.isEmpty());
        const QString path = m_dir.filePath(QStringLiteral("claim-%1").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(path, bytes));

        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        cv::Mat out;
        QString error;
        QVERIFY(!imagefiles::decode(bytes, out, imagefiles::Colour::Bgr, &error));
        QVERIFY(out.empty());
        QVERIFY2(error.startsWith(QLatin1String("declared size")) && error.contains(why), qPrintable(error));
        error.clear();
        QVERIFY(!imagefiles::read(path, out, imagefiles::Colour::AsStored, &error));
        QVERIFY2(error.contains(why), qPrintable(error));
        const qint64 grown = lqtest::peakRssMiB() - before;
        QVERIFY2(grown < 32, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
    }

    // TIFFs whose size check passed while the decoder took gigabytes: one
    // giving its size twice (30000 x 30000 first, as libtiff reads it, then
    // 16 x 16), one of 16 x 16 whose single tile is 16384 x 16368.
    void layoutClaimsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("size given twice, 9 kB") << tiffGivingSizeTwice(30000, 16) << "tag 256 more than once";
        QTest::newRow("one huge tile, 1 MB") << tiffWithOneTile(16, 16, 16384, 16368, 1'000'000)
                                             << "tile of 16384x16368 for a picture of 16x16 is out of range";
        QTest::newRow("one progressive JPEG strip, 200 kB")
            << tiffWithJpegStrip(14000, 14000, jpegClaiming(14000, 14000, true, true), true, 204'800)
            << "JPEG strip of 14000x14000 for a picture of 14000x14000 would take";
        // The old JPEG compression hides its frame from the strips: it is
        // charged as if its decoder kept the whole picture's coefficients.
        QTest::newRow("old-style JPEG, 200 kB")
            << tiffWithJpegStrip(14000, 14000, jpegClaiming(14000, 14000, false, false), false, 204'800, 6)
            << "JPEG strip of 14000x14000 for a picture of 14000x14000 would take";
    }

    void layoutClaimsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        const QString path = m_dir.filePath(QStringLiteral("layout-%1.tif").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(path, bytes));
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        cv::Mat out;
        QString error;
        QVERIFY(!imagefiles::read(path, out, imagefiles::Colour::Bgr, &error));
        QVERIFY(out.empty());
        QVERIFY2(error.contains(why), qPrintable(error));
        const qint64 grown = lqtest::peakRssMiB() - before;
        QVERIFY2(grown < 32, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
    }

    // Ordinary pictures of each format still decode, pixel for pixel.
    void ordinaryPicturesDecode_data()
    {
        QTest::addColumn<QString>("extension");
        for (const char* e : {".png", ".tiff", ".bmp", ".ppm"})
            QTest::newRow(e) << QString::fromLatin1(e);
        QTest::newRow(".webp lossless") << QStringLiteral(".webp");
    }

    void ordinaryPicturesDecode()
    {
        QFETCH(QString, extension);
        const cv::Mat img = patches(640, 480);
        const QByteArray bytes = encoded(extension.toLatin1().constData(), img, {cv::IMWRITE_WEBP_QUALITY, 101});
        QVERIFY(!bytes.isEmpty());
        cv::Mat out;
        QString error;
        QVERIFY2(imagefiles::decode(bytes, out, imagefiles::Colour::Bgr, &error), qPrintable(error));
        QCOMPARE(out.cols, 640);
        QCOMPARE(out.rows, 480);
        QCOMPARE(cv::norm(out, img, cv::NORM_INF), 0.0);
    }

};

LQ_TEST_MAIN(TestImageFiles)
#include "tst_imagefiles.moc"
