// What the picture reader hands back, by what it is for: the viewer gets a
// camera's picture whole however few bytes it takes (a star field), and
// reduced only where the reader's memory does not hold it whole, which the
// answer says; the ghost picture and the ramping sample get a screen-sized
// picture whatever the file. Read through a real reader, so the pictures
// measured are those the program would hold.

#include "lqtest.h"

#include "hostilefixtures.h"
#include "legitimatefixtures.h"

#include "picturefile/jpegcodec.h"
#include "picturefile/picturebound.h"
#include "image/picturereader.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

using namespace hostilefixtures;

namespace {

enum class Use { Viewer, Screen };

// A photograph's worth of bytes: fine texture over broad patches, as a
// camera's sensor noise and detail give, so the file has the byte count of
// a camera JPEG of its size (some 2 to 4 pixels a byte).
QByteArray photoJpeg(int width, int height)
{
    cv::Mat picture = exiffixtures::patches(width, height);
    cv::Mat texture(height, width, CV_8UC3);
    cv::randn(texture, cv::Scalar::all(0), cv::Scalar::all(12));
    picture += texture;
    return jpegcodec::encode(picture, 92);
}

} // namespace

Q_DECLARE_METATYPE(Use)

class TestPictureBound : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void handedBackWithinItsBound_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Use>("use");
        QTest::addColumn<int>("fullWidth");
        QTest::addColumn<int>("fullHeight");
        // The reader's memory in MB; 0 for what the machine gives.
        QTest::addColumn<int>("memoryMb");
        // 1 when it comes at its full size, else the reduction.
        QTest::addColumn<int>("reduction");

        const QByteArray photo = photoJpeg(6000, 4000);
        QTest::newRow("ordinary 24 MP JPEG in the viewer: whole")
            << "photo.jpg" << photo << Use::Viewer << 6000 << 4000 << 0 << 1;
        QTest::newRow("star field of 6000x4000 at quality 95 in the viewer: whole")
            << "stars.jpg" << legitimatefixtures::starFieldJpeg(6000, 4000) << Use::Viewer << 6000 << 4000 << 0 << 1;
        QTest::newRow("ordinary 24 MP JPEG as ghost picture: screen size")
            << "photo.jpg" << photo << Use::Screen << 6000 << 4000 << 0 << 0;
        // A flat picture takes very few bytes: it is no reason to show it
        // smaller.
        QTest::newRow("flat progressive JPEG of 8000x6000 in 300 kB in the viewer: whole")
            << "flat.jpg" << flatProgressiveJpeg(8000, 6000, true, 0, 300'000) << Use::Viewer << 8000 << 6000 << 0
            << 1;
        QTest::newRow("24 MP JPEG in the viewer, the reader given 60 MB: half size")
            << "photo.jpg" << photo << Use::Viewer << 6000 << 4000 << 60 << 2;
        QTest::newRow("lossless WebP of 8190x8190 in 64 kB as ghost picture: screen size")
            << "flat.webp" << flatLosslessWebp(8190, 8190, 64 << 10) << Use::Screen << 8190 << 8190 << 0 << 0;
    }

    void handedBackWithinItsBound()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(Use, use);
        QFETCH(int, fullWidth);
        QFETCH(int, fullHeight);
        QFETCH(int, memoryMb);
        QFETCH(int, reduction);
        const QString path = m_dir.filePath(name);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(exiffixtures::writeFile(path, bytes));
        const qint64 bound = use == Use::Viewer ? jpegcodec::MaxPixels : picturebound::ScreenPixels;

        PictureReader::Limits limits = PictureReader::defaultLimits();
        if (memoryMb > 0)
            limits.memoryBytes = qint64(memoryMb) << 20;
        PictureReader reader(limits);
        const PictureReader::Result read =
            use == Use::Viewer ? reader.viewerPicture(path, false) : reader.picture(path, false);
        QVERIFY2(read.ok(), qPrintable(read.error));
        const cv::Mat& picture = read.picture;
        qInfo("%s of %d bytes: %dx%d handed back (bound %lld pixels, reduced by %d)", qPrintable(name),
              int(bytes.size()), picture.cols, picture.rows, bound, read.reduction);
        QVERIFY(qint64(picture.cols) * picture.rows <= bound);
        if (use == Use::Viewer) {
            QCOMPARE(read.reduction, reduction);
            QCOMPARE(picture.cols, jpegcodec::reducedSide(fullWidth, reduction));
            QCOMPARE(picture.rows, jpegcodec::reducedSide(fullHeight, reduction));
        } else {
            // Reduced, not cut: the whole picture at its shape, and not
            // reduced to a postage stamp.
            QVERIFY(picture.cols < fullWidth);
            QVERIFY(qAbs(double(picture.cols) / picture.rows - double(fullWidth) / fullHeight) < 0.01);
            QVERIFY(qint64(picture.cols) * picture.rows >= bound / 64);
        }
    }
};

LQ_TEST_MAIN_CORE(TestPictureBound)
#include "tst_picturebound.moc"
