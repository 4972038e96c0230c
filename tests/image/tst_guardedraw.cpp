// A raw whose declared size outruns its data is refused before the raw
// decoder unpacks anything, in the gallery's thumbnail pass (its fallback,
// the raw decoded at half size) and in the viewer, within bounded memory;
// real raws, in one strip or several, uncompressed or lossless JPEG (a
// black one too, the best any coder compresses), still decode in both, and
// a 45 MP one without a preview gets its thumbnail. What the guard charges
// a decode stands beside the peak the decoder reaches.

#include "lqtest.h"
#include "legitimatefixtures.h"
#include "peakmemory.h"
#include "rawfixtures.h"

#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "picturereader/guardedraw.h"
#include "picturereader/imagedecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QUuid>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace rawfixtures;

namespace {

enum class Path { Thumbnail, Viewer };

const qint64 FileBytes = 300 * 1024;

} // namespace

Q_DECLARE_METATYPE(Path)

class TestGuardedRaw : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Makes the thumbnail the gallery's loader makes, or decodes as the
    // viewer does; true when a picture came out.
    bool run(Path through, const QString& file, QString* why)
    {
        if (through == Path::Thumbnail) {
            const QString thumb = path(QFileInfo(file).completeBaseName() + QStringLiteral("-thumb.jpg"));
            QFile::remove(thumb);
            QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), file, thumb));
            return DslrThumbLoader::makeThumbnail(job.data());
        }
        cv::Mat picture;
        return imagedecoder::decodeRawFile(file, picture, why) && !picture.empty();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each file declares 14,000 x 14,000 (196 MP, some 400 MB of raw and
    // as much of picture at half size) in a 300 kB file.
    void declaredBeyondItsData_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Path>("through");
        const QByteArray tiny(64, '\x5a');
        RawDng oneStrip;
        oneStrip.width = oneStrip.height = 14000;
        oneStrip.piece = tiny;
        oneStrip.fileBytes = FileBytes;
        RawDng tiled = oneStrip;
        tiled.tileWidth = tiled.tileHeight = 256;
        RawDng lossless = oneStrip;
        lossless.compression = 7;
        RawDng lossy = oneStrip;
        lossy.compression = 34892;
        RawDng deflated = oneStrip;
        deflated.compression = 8;
        RawDng stripsOfRows = oneStrip;
        stripsOfRows.compression = 7;
        stripsOfRows.rowsPerStrip = 1;
        stripsOfRows.piece = QByteArray(16, '\x5a');
        RawDng losslessTiles = tiled;
        losslessTiles.compression = 7;
        RawDng withPreview = oneStrip;
        withPreview.preview = true;
        const QVector<QPair<const char*, RawDng>> files{
            {"dng as nef, one 64-byte strip", oneStrip},
            {"tiled, 256 x 256", tiled},
            {"lossless JPEG, one 64-byte strip", lossless},
            {"lossy JPEG, one 64-byte strip", lossy},
            {"deflate, one 64-byte strip", deflated},
            {"lossless JPEG, a strip a row", stripsOfRows},
            {"lossless JPEG tiles", losslessTiles},
            {"a preview beside it", withPreview},
        };
        for (const auto& f : files) {
            for (Path through : {Path::Thumbnail, Path::Viewer}) {
                // The thumbnail pass takes the preview beside it; the
                // viewer is the one to refuse that raw.
                if (f.second.preview && through == Path::Thumbnail)
                    continue;
                QTest::addRow("%s, %s", f.first, through == Path::Thumbnail ? "thumbnail" : "viewer")
                    << rawDng(f.second) << through;
            }
        }
    }
    void declaredBeyondItsData()
    {
        QFETCH(QByteArray, file);
        QFETCH(Path, through);
        const QString name = path(QStringLiteral("DSC_0001.NEF"));
        QVERIFY(writeFile(name, file));

        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QString why;
        const bool made = run(through, name, &why);
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("%s: %lld bytes, peak +%lld MiB; %s", QTest::currentDataTag(), qint64(file.size()), grown,
              qPrintable(why));
        QVERIFY(!made);
        QVERIFY2(grown <= 200, qPrintable(QStringLiteral("peak RSS grew by %1 MiB").arg(grown)));
        if (through == Path::Viewer)
            QVERIFY2(why.contains(QLatin1String("more than")), qPrintable(why));
    }

    // A raw of the largest bodies without a preview of its own (a 45 MP
    // frame, 8256 x 5504, its lossless data in strips as a camera writes
    // them) gets its thumbnail from its half-size decode: some 200 MB in
    // the picture reader, which its memory limit allows, not a prediction.
    void largeRawWithoutPreviewGetsThumbnail()
    {
        const QString name = path(QStringLiteral("DSC_0002.NEF"));
        QVERIFY(writeFile(name, legitimatefixtures::largeRawWithoutPreview()));
        qInfo("%lld bytes, charged %lld MiB to decode", QFileInfo(name).size(),
              imagedecoder::rawDecodeCharge(name) >> 20);
        const QString thumb = path(QStringLiteral("DSC_0002-thumb.jpg"));
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), name, thumb));
        QVERIFY(DslrThumbLoader::makeThumbnail(job.data()));
        const cv::Mat made = cv::imread(QFile::encodeName(thumb).toStdString());
        QCOMPARE(made.cols, DslrThumbLoader::ThumbWidth);
        // The colour patches: red on the left, blue on the right.
        const cv::Vec3b left = made.at<cv::Vec3b>(2, made.cols / 6);
        const cv::Vec3b right = made.at<cv::Vec3b>(2, made.cols * 5 / 6);
        QVERIFY(left[2] > left[0] && right[0] > right[2]);
    }

    // Real raws, their data where it is said to be.
    void realRawsDecode_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Path>("through");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("coloured");
        RawDng one;
        RawDng strips;
        strips.rowsPerStrip = 16;
        RawDng larger;
        larger.width = 600;
        larger.height = 400;
        RawDng previewed = larger;
        previewed.preview = true;
        RawDng lossless = larger;
        lossless.compression = 7;
        RawDng losslessStrips = lossless;
        losslessStrips.rowsPerStrip = 100;
        // A bit a sample: eight samples a byte.
        RawDng black = lossless;
        black.width = 1200;
        black.height = 800;
        black.black = true;
        RawDng linear = larger;
        linear.linear = true;
        const QVector<QPair<const char*, RawDng>> files{
            {"64 x 48, one strip", one},
            {"64 x 48, strips of 16 rows", strips},
            {"600 x 400, one strip", larger},
            {"600 x 400, a preview beside it", previewed},
            {"600 x 400, lossless JPEG", lossless},
            {"600 x 400, lossless JPEG strips of 100 rows", losslessStrips},
            {"1200 x 800 black, lossless JPEG", black},
            {"600 x 400 linear", linear},
        };
        for (const auto& f : files) {
            for (Path through : {Path::Thumbnail, Path::Viewer}) {
                // Half size halves a mosaic; a linear raw is made whole.
                const int halved = f.second.linear ? 1 : 2;
                const QSize size = through == Path::Viewer
                    ? QSize(int(f.second.width) / halved, int(f.second.height) / halved)
                    : QSize();
                QTest::addRow("%s, %s", f.first, through == Path::Thumbnail ? "thumbnail" : "viewer")
                    << rawDng(f.second) << through << size << !f.second.black;
            }
        }
    }
    void realRawsDecode()
    {
        QFETCH(QByteArray, file);
        QFETCH(Path, through);
        QFETCH(QSize, size);
        QFETCH(bool, coloured);
        const QString name = path(QStringLiteral("DSC_0003.NEF"));
        QVERIFY(writeFile(name, file));
        QString why;
        if (through == Path::Thumbnail) {
            QVERIFY2(run(through, name, &why), qPrintable(why));
            return;
        }
        cv::Mat picture;
        QVERIFY2(imagedecoder::decodeRawFile(name, picture, &why), qPrintable(why));
        QCOMPARE(QSize(picture.cols, picture.rows), size);
        if (!coloured) {
            QCOMPARE(cv::countNonZero(picture.reshape(1) > 16), 0);
            return;
        }
        // The colour patches: red on the left, blue on the right.
        const cv::Vec3b left = picture.at<cv::Vec3b>(2, picture.cols / 6);
        const cv::Vec3b right = picture.at<cv::Vec3b>(2, picture.cols * 5 / 6);
        QVERIFY2(left[2] > left[0] && right[0] > right[2], qPrintable(QStringLiteral("left %1,%2,%3 right %4,%5,%6")
                                                                          .arg(left[0]).arg(left[1]).arg(left[2])
                                                                          .arg(right[0]).arg(right[1]).arg(right[2])));
    }

    // What the guard charges a half-size decode beside what the decoder
    // takes: the charge must not fall short of the peak (less what the
    // process held before), and should not be far above it.
    void chargeBesideMeasured_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("linear");
        QTest::newRow("1200 x 800") << 1200 << 800 << 1 << false;
        QTest::newRow("2400 x 1600") << 2400 << 1600 << 1 << false;
        QTest::newRow("4000 x 3000") << 4000 << 3000 << 1 << false;
        QTest::newRow("4000 x 3000, lossless JPEG") << 4000 << 3000 << 7 << false;
        QTest::newRow("2000 x 1500 linear") << 2000 << 1500 << 1 << true;
    }
    void chargeBesideMeasured()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, compression);
        QFETCH(bool, linear);
        RawDng o;
        o.linear = linear;
        o.width = quint32(width);
        o.height = quint32(height);
        o.compression = quint16(compression);
        const QString name = path(QStringLiteral("DSC_0004.NEF"));
        QVERIFY(writeFile(name, rawDng(o)));
        const qint64 charge = imagedecoder::rawDecodeCharge(name);
        QVERIFY(charge > 0);
        cv::Mat picture;
#if defined(__GLIBC__)
        // Free memory the heap kept from the rows before goes back, or the
        // decode would reuse it unseen.
        malloc_trim(0);
#endif
        lqtest::resetPeakRss();
        const qint64 held = lqtest::peakBytes();
        QString why;
        QVERIFY2(imagedecoder::decodeRawFile(name, picture, &why), qPrintable(why));
        const qint64 measured = lqtest::peakBytes() - held;
        qInfo("%s: charged %.1f MiB, measured peak +%.1f MiB (%.2f of the charge)", QTest::currentDataTag(),
              charge / 1048576.0, measured / 1048576.0, double(measured) / double(charge));
        // Room for what the library allocates beside its image (an eighth,
        // and 2 MiB).
        QVERIFY2(measured <= charge + charge / 8 + (2 << 20),
                 qPrintable(QStringLiteral("measured %1 over charged %2").arg(measured).arg(charge)));
        QVERIFY2(charge <= 2 * measured + (8 << 20),
                 qPrintable(QStringLiteral("charged %1 against measured %2").arg(charge).arg(measured)));
    }
};

LQ_TEST_MAIN_CORE(TestGuardedRaw)
#include "tst_guardedraw.moc"
