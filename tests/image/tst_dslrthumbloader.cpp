#include "lqtest.h"

#include "exiffixtures.h"
#include "peakmemory.h"
#include "rawlayouts.h"
#include "thumbfixtures.h"

#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTransform>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

namespace {

using namespace thumbfixtures;

// Deferred deletes only run from an event loop; the test functions run
// outside one, so the waits that expect a deletion deliver them.
bool deleted(const QPointer<DslrThumb>& job)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !job;
}

QSize imageSize(const QString& path)
{
    if (!QFileInfo::exists(path))
        return QSize();
    const cv::Mat img = cv::imread(local(path), cv::IMREAD_COLOR);
    return img.empty() ? QSize() : QSize(img.cols, img.rows);
}

// Stands in for a camera: lives on its own thread and answers loadThumb
// there, as a camera driver does; it can also fail, or return without an
// answer (a camera class without thumbnails, a camera that went away).
class FakeCamera : public QObject
{
    Q_OBJECT
public:
    enum Mode { Answer, Silent, Fail };
    explicit FakeCamera(Mode mode)
        : m_mode(mode)
    {
    }
    void loadThumb(DslrThumb* job)
    {
        onOwnThread = QThread::currentThread() == thread();
        lastObject = job->objectId();
        ++calls;
        if (m_mode == Answer) {
            const bool ok = writeFile(job->thumbPath(), jpegBytes(160, 120));
            emit job->thumbLoadFinished(ok);
        } else if (m_mode == Fail) {
            emit job->thumbLoadFinished(false);
        }
    }
    std::atomic<bool> onOwnThread{false};
    std::atomic<quint32> lastObject{0};
    std::atomic<int> calls{0};

private:
    Mode m_mode;
};

// A loader running on its own thread, as the image manager runs it.
struct RunningLoader
{
    QPointer<DslrThumbLoader> loader;
    QThread* thread = nullptr;

    RunningLoader()
    {
        loader = new DslrThumbLoader;
        auto* worker = new ThreadWorker("thumb loader test", loader);
        thread = worker;
        loader->startLoader();
        lqtest::waitFor([this]() { return loader->isRunning(); }, lqtest::scaled(5000), "loader running");
    }

    ~RunningLoader()
    {
        if (!loader)
            return;
        QPointer<QThread> t(thread);
        loader->stopLoader();
        loader->deleteLater();
        lqtest::waitFor([&]() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !t;
        }, lqtest::scaled(10000), "loader thread ends");
    }
};

struct Report
{
    QPointer<DslrThumb> job;
    bool done = false;
    bool ok = false;
    // Whether the thumbnail file was there the moment the job reported.
    std::atomic<bool> fileWhenTold{false};
    QObject context;

    explicit Report(DslrThumb* j)
        : job(j)
    {
        // Connected first, so it has run before the report below is even
        // posted: a waiter that sees `done` sees this too.
        const QString thumb = j->thumbPath();
        QObject::connect(j, &DslrThumb::thumbLoadFinished, j,
                         [this, thumb](bool) { fileWhenTold = QFileInfo::exists(thumb); }, Qt::DirectConnection);
        QObject::connect(j, &DslrThumb::thumbLoadFinished, &context, [this](bool result) {
            ok = result;
            done = true;
        });
    }
};

} // namespace

class TestDslrThumbLoader : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString thumbFor(const QString& name) { return dir.filePath("cache/" + DslrThumb::cacheFileName(name)); }

    QString fixture(const QString& kind)
    {
        const QString path = dir.filePath("src/" + kind);
        if (QFileInfo::exists(path))
            return path;
        bool ok = true;
        if (kind == "thumb160x120.jpg")
            ok = makeJpeg(path, 800, 600, 160, 120);
        else if (kind == "thumb160x106.jpg")
            ok = makeJpeg(path, 800, 530, 160, 106);
        else if (kind == "portrait.jpg")
            ok = makeJpeg(path, 600, 800, 120, 160);
        else if (kind == "bigthumb.jpg")
            ok = makeJpeg(path, 1280, 960, 320, 240);
        else if (kind == "nothumb.jpg")
            ok = makeJpeg(path, 800, 600);
        else if (kind == "nothumbsmall.jpg")
            ok = makeJpeg(path, 120, 90);
        else if (kind == "raw640.nef")
            ok = makeRawLike(path, 640, 424);
        else if (kind == "rawtiny.cr2")
            ok = makeRawLike(path, 100, 75);
        else if (kind == "clip.mov")
            ok = writeFile(path, QByteArray::fromHex("0000001466747970717420200000000071742020")
                                     + QByteArray(4096, '\0'));
        else if (kind == "truncated.jpg") {
            makeJpeg(path + ".full", 800, 600, 160, 120);
            QFile f(path + ".full");
            ok = f.open(QIODevice::ReadOnly) && writeFile(path, f.read(300));
        } else if (kind == "badthumb.jpg") {
            // The EXIF thumbnail is there but is no picture.
            ok = makeJpeg(path, 800, 600) && setExifThumb(path, QByteArray("\xff\xd8\xff\xe0garbage", 12));
        } else if (kind == "hugepreview.nef") {
            // A preview of 8000 x 8000 in 3 MB, as an uncompressed-looking
            // raw preview packed with PackBits: 190 MB once unpacked.
            ok = exiffixtures::writeFile(path, exiffixtures::packedPreviewRaw(8000, 8000));
        } else if (kind == "hugepreviewthumb.nef") {
            ok = exiffixtures::writeFile(path, exiffixtures::packedPreviewRaw(8000, 8000))
                 && setExifThumb(path, jpegBytes(160, 120));
        } else if (kind == "garbage.nef") {
            QByteArray bytes("II*\0", 4);
            for (int i = 0; i < 2000; ++i)
                bytes.append(char((i * 7919) & 0xff));
            ok = writeFile(path, bytes);
        }
        return ok ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("src") && QDir(dir.path()).mkpath("cache"));
        DslrSettings::instance()->initialize();
    }

    void choosePreview_data()
    {
        QTest::addColumn<QVector<QSize>>("sizes");
        QTest::addColumn<int>("chosen");
        QTest::newRow("thumb and large preview") << QVector<QSize>{{160, 120}, {1616, 1080}} << 0;
        QTest::newRow("small one skipped") << QVector<QSize>{{100, 75}, {640, 424}, {1616, 1080}} << 1;
        QTest::newRow("wide enough only") << QVector<QSize>{{160, 90}, {640, 424}} << 0;
        QTest::newRow("high enough only") << QVector<QSize>{{90, 120}, {640, 424}} << 0;
        QTest::newRow("none big enough: the last") << QVector<QSize>{{100, 75}, {120, 90}} << 1;
        QTest::newRow("empty") << QVector<QSize>{} << -1;
    }

    void choosePreview()
    {
        QFETCH(QVector<QSize>, sizes);
        QFETCH(int, chosen);
        QCOMPARE(DslrThumbLoader::choosePreview(sizes), chosen);
    }

    void thumbnailSizes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QSize>("size");
        QTest::newRow("exif thumb 160x120") << "thumb160x120.jpg" << true << QSize(160, 120);
        QTest::newRow("exif thumb 160x106 kept") << "thumb160x106.jpg" << true << QSize(160, 106);
        QTest::newRow("portrait kept a portrait") << "portrait.jpg" << true << QSize(90, 120);
        QTest::newRow("larger thumb scaled") << "bigthumb.jpg" << true << QSize(160, 120);
        QTest::newRow("raw-like 640x424 fitted") << "raw640.nef" << true << QSize(160, 106);
        QTest::newRow("raw-like small preview kept") << "rawtiny.cr2" << true << QSize(100, 75);
        QTest::newRow("jpeg without preview, from itself") << "nothumb.jpg" << true << QSize(160, 120);
        QTest::newRow("small jpeg without preview kept") << "nothumbsmall.jpg" << true << QSize(120, 90);
        QTest::newRow("movie") << "clip.mov" << false << QSize();
        QTest::newRow("truncated jpeg") << "truncated.jpg" << false << QSize();
        QTest::newRow("undecodable preview, from the picture") << "badthumb.jpg" << true << QSize(160, 120);
        QTest::newRow("garbage tiff") << "garbage.nef" << false << QSize();
        QTest::newRow("missing file") << "does-not-exist.jpg" << false << QSize();
    }

    void thumbnailSizes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, made);
        QFETCH(QSize, size);
        QString source = fixture(kind);
        if (kind == "does-not-exist.jpg")
            source = dir.filePath("src/" + kind);
        QVERIFY(!source.isEmpty());
        const QString thumb = thumbFor(kind);
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), source, thumb));
        QCOMPARE(DslrThumbLoader::makeThumbnail(job.data()), made);
        // Success means the file is there, failure that none was left behind.
        QCOMPARE(QFileInfo::exists(thumb), made);
        QCOMPARE(imageSize(thumb), size);
        const QStringList leftovers = QDir(dir.filePath("cache")).entryList({"*.part.jpg", "*.jpg.jpg"});
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(',')));
    }

    // A camera held upright stores landscape pixels and its EXIF thumbnail
    // unturned, with the orientation tag: the thumbnail comes out upright
    // (then fitted into the cache's size), from the embedded thumbnail and
    // from a picture without one alike. The reference is the stored
    // picture turned by QImage's own transform.
    void thumbnailTurnedByTheTag_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("embedded");
        for (int o : {3, 6, 8}) {
            QTest::addRow("embedded thumbnail, %d", o) << o << true;
            QTest::addRow("no preview, %d", o) << o << false;
        }
    }
    void thumbnailTurnedByTheTag()
    {
        QFETCH(int, orientation);
        QFETCH(bool, embedded);
        const cv::Mat stored = quadrants(embedded ? 160 : 800, embedded ? 120 : 600);
        const QString path = dir.filePath(QStringLiteral("src/upright-%1-%2.jpg").arg(orientation).arg(embedded));
        // The main picture of an embedded-thumbnail file is grey: only the
        // thumbnail can give the quadrants.
        QVERIFY(writeFile(path, encode(embedded ? cv::Mat(600, 800, CV_8UC3, cv::Scalar::all(128)) : stored, 95)));
        QVERIFY(embedded ? setExifThumb(path, encode(stored, 95), orientation) : setOrientation(path, orientation));
        const QString thumb = thumbFor(QFileInfo(path).fileName());
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), path, thumb));
        QVERIFY(DslrThumbLoader::makeThumbnail(job.data()));
        const cv::Mat made = cv::imread(local(thumb), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        // Turned on its side, a 4:3 picture is a 3:4 portrait.
        QCOMPARE(made.size(), orientation == 3 ? cv::Size(160, 120) : cv::Size(90, 120));

        const QImage storedImage(stored.data, stored.cols, stored.rows, int(stored.step), QImage::Format_BGR888);
        const qreal degrees = orientation == 3 ? 180 : orientation == 6 ? 90 : 270;
        const QImage turned = storedImage.transformed(QTransform().rotate(degrees))
                                  .scaled(made.cols, made.rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_BGR888);
        const cv::Mat expected(turned.height(), turned.width(), CV_8UC3, const_cast<uchar*>(turned.constBits()),
                               size_t(turned.bytesPerLine()));
        cv::Mat diff;
        cv::absdiff(made, expected, diff);
        const cv::Scalar mean = cv::mean(diff);
        const double meanDiff = (mean[0] + mean[1] + mean[2]) / 3.0;
        QVERIFY2(meanDiff < 12.0, qPrintable(QString("mean absolute difference %1").arg(meanDiff)));
    }

    void loaderMakesAndSurvivesFailures()
    {
        RunningLoader run;
        const QStringList kinds{"garbage.nef", "thumb160x120.jpg", "truncated.jpg", "badthumb.jpg",
                                "raw640.nef", "clip.mov", "portrait.jpg"};
        std::vector<std::unique_ptr<Report>> reports;
        for (const QString& k : kinds) {
            QFile::remove(thumbFor(k));
            auto* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), fixture(k), thumbFor(k));
            reports.emplace_back(new Report(job));
            run.loader->enqueueThumb(job);
        }
        QVERIFY(lqtest::waitFor([&]() {
            return std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r->done; });
        }, lqtest::scaled(20000), "every job reported"));
        for (int i = 0; i < kinds.size(); ++i) {
            const bool expected = kinds[i] == "thumb160x120.jpg" || kinds[i] == "raw640.nef"
                || kinds[i] == "portrait.jpg" || kinds[i] == "badthumb.jpg";
            QCOMPARE(reports[size_t(i)]->ok, expected);
            // A node reads its thumbnail as soon as it is told: the file is
            // written by then, though the worker went on before it was.
            QCOMPARE(reports[size_t(i)]->fileWhenTold.load(), expected);
        }
        // The jobs are freed after they reported.
        QVERIFY(lqtest::waitFor([&]() {
            return std::all_of(reports.begin(), reports.end(), [](const auto& r) { return deleted(r->job); });
        }, lqtest::scaled(5000), "jobs deleted"));
        QVERIFY(run.loader->isRunning());
    }

    // Files of a colour each, queued together: every worker asks its next
    // file of its reader while the one before is read, and each thumbnail
    // is still its own file's.
    void eachThumbnailIsOfItsOwnFile()
    {
        RunningLoader run;
        run.loader->pauseLoader(true);
        std::vector<std::unique_ptr<Report>> reports;
        std::vector<QColor> colours;
        for (int i = 0; i < 16; ++i) {
            const QColor colour = QColor::fromHsv(i * 360 / 16, 220, 220);
            const QString name = QStringLiteral("colour%1.jpg").arg(i);
            QImage picture(320, 240, QImage::Format_RGB888);
            picture.fill(colour);
            QVERIFY(picture.save(dir.filePath("src/" + name), "JPEG", 95));
            QFile::remove(thumbFor(name));
            auto* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), dir.filePath("src/" + name),
                                                  thumbFor(name));
            reports.emplace_back(new Report(job));
            colours.push_back(colour);
            run.loader->enqueueThumb(job);
        }
        run.loader->pauseLoader(false);
        QVERIFY(lqtest::waitFor([&]() {
            return std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r->done; });
        }, lqtest::scaled(20000), "every job reported"));
        for (int i = 0; i < 16; ++i) {
            QVERIFY(reports[size_t(i)]->ok);
            const QImage thumb(thumbFor(QStringLiteral("colour%1.jpg").arg(i)));
            QCOMPARE(thumb.size(), QSize(160, 120));
            const QColor got = thumb.pixelColor(80, 60);
            const int off = std::max({std::abs(got.red() - colours[size_t(i)].red()),
                                      std::abs(got.green() - colours[size_t(i)].green()),
                                      std::abs(got.blue() - colours[size_t(i)].blue())});
            QVERIFY2(off < 16, qPrintable(QStringLiteral("colour%1.jpg's thumbnail is off by %2").arg(i).arg(off)));
        }
    }

    // A raw file whose preview (not a JPEG, so decoded only whole) claims far
    // more than a thumbnail needs: passed over for the smaller EXIF
    // thumbnail where there is one, refused where not, and never unpacked.
    void hugePreviewPassedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("made");
        QTest::newRow("huge preview only") << "hugepreview.nef" << false;
        QTest::newRow("huge preview and a thumbnail") << "hugepreviewthumb.nef" << true;
    }

    void hugePreviewPassedOver()
    {
        QFETCH(QString, kind);
        QFETCH(bool, made);
        const QString source = fixture(kind);
        QVERIFY(!source.isEmpty());
        const QString thumb = thumbFor(kind);
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), source, thumb));
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QCOMPARE(DslrThumbLoader::makeThumbnail(job.data()), made);
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("peak memory grew by %lld MiB", grown);
        QVERIFY2(grown < 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        QCOMPARE(imageSize(thumb), made ? QSize(160, 120) : QSize());
    }

    // A preview is found wherever the file's directory puts it: across the
    // first 4 MB (where the old loader's first read ended and Exiv2 threw on
    // the cut preview), past 32 MB (where its second ended), or in a file
    // whose directory comes last. The thumbnail is that preview's picture,
    // upright, and reading it holds little memory: the raw data between is
    // never read.
    void previewFoundAnywhere_data()
    {
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<qint64>("ifd0");
        QTest::addColumn<qint64>("previewAt");
        const qint64 mb = 1 << 20;
        // -1: the preview's middle on the 4 MB mark.
        QTest::newRow("across 4 MB") << 9 * mb << qint64(8) << qint64(-1);
        QTest::newRow("past 32 MB") << 48 * mb << qint64(8) << 40 * mb;
        QTest::newRow("directory last, preview past 32 MB") << 60 * mb << 60 * mb - 4096 << 33 * mb + 7;
    }

    void previewFoundAnywhere()
    {
        QFETCH(qint64, fileBytes);
        QFETCH(qint64, ifd0);
        QFETCH(qint64, previewAt);
        const cv::Mat stored = quadrants(2000, 1500);
        const QByteArray preview = encode(stored, 90);
        if (previewAt < 0)
            previewAt = (4 << 20) - preview.size() / 2;
        const QString path = dir.filePath(QStringLiteral("src/anywhere-%1-%2.nef").arg(ifd0).arg(previewAt));
        QVERIFY(makeRawWithPreviewAt(path, fileBytes, quint32(ifd0), quint32(previewAt), preview, 6));
        const QString thumb = thumbFor(QFileInfo(path).fileName());
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), path, thumb));
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QVERIFY(DslrThumbLoader::makeThumbnail(job.data()));
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("peak memory grew by %lld MiB", grown);
        QVERIFY2(grown < 24, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        // Turned by the orientation 6 of the file: a 90 x 120 portrait whose
        // top left is the stored bottom left (blue).
        const cv::Mat made = cv::imread(local(thumb), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        QCOMPARE(made.size(), cv::Size(90, 120));
        cv::Mat expected;
        cv::rotate(stored, expected, cv::ROTATE_90_CLOCKWISE);
        cv::resize(expected, expected, made.size(), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(made, expected, diff);
        const cv::Scalar mean = cv::mean(diff);
        QVERIFY2((mean[0] + mean[1] + mean[2]) / 3 < 12, "the thumbnail is not the preview's picture");
    }

    // Each body's layout gives its own preview's picture, read wherever it
    // lies: in a SubIFD past 32 MB, in a Nikon maker note's preview
    // directory after the note, as a Panasonic tag's value across 32 MB,
    // from an Olympus note's camera settings across 32 MB, as a CR2's strip
    // across 4 MB. Never a picture of bytes that were not read (grey).
    void previewOfEachLayout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("nef-like") << "nef";
        QTest::newRow("nikon maker-note preview") << "makernote";
        QTest::newRow("rw2-like") << "rw2";
        QTest::newRow("orf-like") << "orf";
        QTest::newRow("cr2-like") << "cr2";
    }
    void previewOfEachLayout()
    {
        QFETCH(QString, kind);
        const cv::Mat stored = quadrants(640, 424);
        const QByteArray jpeg = encode(stored, 95);
        const QString path = dir.filePath(QStringLiteral("src/layout-%1.raw").arg(kind));
        bool written = false;
        if (kind == "nef")
            written = rawlayouts::nefLike(path, jpeg);
        else if (kind == "makernote")
            written = rawlayouts::makerNotePreview(path, jpeg);
        else if (kind == "rw2")
            written = rawlayouts::rw2Like(path, jpeg);
        else if (kind == "orf")
            written = rawlayouts::orfLike(path, jpeg);
        else if (kind == "cr2")
            written = rawlayouts::cr2Like(path, jpeg, encode(quadrants(160, 120), 95));
        QVERIFY(written);
        const QString thumb = thumbFor(QFileInfo(path).fileName());
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), path, thumb));
        QVERIFY(DslrThumbLoader::makeThumbnail(job.data()));
        const cv::Mat made = cv::imread(local(thumb), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        QVERIFY(!made.empty());
        cv::Mat expected;
        cv::resize(stored, expected, made.size(), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(made, expected, diff);
        const cv::Scalar mean = cv::mean(diff);
        QVERIFY2((mean[0] + mean[1] + mean[2]) / 3 < 12, "the thumbnail is not the preview's picture");
    }

    // One large value never read, named by IFD 0 and by SubIFDs: Exiv2
    // copies it at every naming, in the picture reader. The program's own
    // memory does not grow, the preview makes the thumbnail or, where the
    // reader reached its deadline or memory limit first, there is none,
    // and the next file's thumbnail is made.
    void valueNamedManyTimes_data()
    {
        QTest::addColumn<int>("subIfds");
        QTest::newRow("named once") << 0;
        QTest::newRow("named nine times") << 8;
        QTest::newRow("named by IFD 0 and nine SubIFDs") << 9;
    }
    void valueNamedManyTimes()
    {
        QFETCH(int, subIfds);
        const QString path = dir.filePath(QStringLiteral("src/named%1.nef").arg(subIfds));
        QVERIFY(exiffixtures::makeNamedValueRaw(path, 200LL << 20, 150u << 20, subIfds, jpegBytes(160, 120)));
        const QString thumb = thumbFor(QFileInfo(path).fileName());
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), path, thumb));
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QElapsedTimer timer;
        timer.start();
        const bool made = DslrThumbLoader::makeThumbnail(job.data());
        const qint64 took = timer.elapsed();
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("peak memory grew by %lld MiB in %lld ms", grown, took);
        QVERIFY2(grown <= 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        if (made)
            QCOMPARE(imageSize(thumb), QSize(160, 120));
        const QString ordinary = dir.filePath(QStringLiteral("src/ordinary%1.nef").arg(subIfds));
        QVERIFY(exiffixtures::makeNamedValueRaw(ordinary, 1LL << 20, 1024, 0, jpegBytes(160, 120)));
        const QString nextThumb = thumbFor(QFileInfo(ordinary).fileName());
        QFile::remove(nextThumb);
        QScopedPointer<DslrThumb> next(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), ordinary, nextThumb));
        QVERIFY(DslrThumbLoader::makeThumbnail(next.data()));
        QCOMPARE(imageSize(nextThumb), QSize(160, 120));
    }

    // A raw with no preview Exiv2 lists (its one small picture marked as
    // the full image) gets its thumbnail from the raw decoder: its own
    // thumbnail or the raw decoded reduced. The old loader made none.
    void rawWithoutPreviewFromRawDecoder()
    {
        exiffixtures::DngOptions o;
        QByteArray dng = exiffixtures::dngBytes(o);
        // IFD 0's first entry is NewSubfileType (1, reduced): its value byte.
        QCOMPARE(quint8(dng.at(8 + 2)), quint8(254));
        dng[8 + 2 + 8] = 0;
        const QString path = dir.filePath("src/nopreview.nef");
        QVERIFY(writeFile(path, dng));
        const QString thumb = thumbFor("nopreview.nef");
        QFile::remove(thumb);
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), path, thumb));
        QVERIFY(DslrThumbLoader::makeThumbnail(job.data()));
        const QSize size = imageSize(thumb);
        QVERIFY2(size.width() > 0 && size.width() <= 160 && size.height() <= 120,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    }

    // Files that claim huge pictures hold nothing up: the loader refuses each
    // at once and makes the thumbnails of the folder queued with them.
    void hugeClaimsHoldNothingUp()
    {
        RunningLoader run;
        run.loader->pauseLoader(true);
        const QByteArray huge = exiffixtures::packedPreviewRaw(8000, 8000);
        QStringList bad;
        for (int i = 0; i < 4; ++i) {
            bad << dir.filePath(QStringLiteral("src/claim%1.nef").arg(i));
            QVERIFY(exiffixtures::writeFile(bad.last(), huge));
        }
        const QStringList good{fixture("thumb160x120.jpg"), fixture("raw640.nef"), fixture("portrait.jpg"),
                               fixture("nothumb.jpg")};
        std::vector<std::unique_ptr<Report>> reports;
        for (const QString& source : bad + good) {
            const QString thumb = thumbFor(QFileInfo(source).fileName());
            QFile::remove(thumb);
            auto* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), source, thumb);
            reports.emplace_back(new Report(job));
            run.loader->enqueueThumb(job);
        }
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        run.loader->pauseLoader(false);
        QVERIFY(lqtest::waitFor([&]() {
            return std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r->done; });
        }, lqtest::scaled(20000), "every job reported"));
        const qint64 grown = lqtest::peakRssMiB() - before;
        for (size_t i = 0; i < reports.size(); ++i)
            QCOMPARE(reports[i]->ok, int(i) >= bad.size());
        // Four refused files and four thumbnails made, under the address
        // sanitizer, which holds freed memory back for a while: one file
        // unpacking its preview took more than this alone.
        qInfo("peak memory grew by %lld MiB", grown);
        QVERIFY2(grown < 200, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
    }

    void duplicateKeyMadeOnce()
    {
        RunningLoader run;
        run.loader->pauseLoader(true);
        const QUuid key = QUuid::createUuid();
        const QString src = fixture("thumb160x120.jpg");
        auto* first = DslrThumb::createLocalJob(QUuid(), key, src, thumbFor("dup1"));
        auto* second = DslrThumb::createLocalJob(QUuid(), key, src, thumbFor("dup2"));
        Report r1(first), r2(second);
        run.loader->enqueueThumb(first);
        run.loader->enqueueThumb(second);
        QCOMPARE(run.loader->pendingCount(), 1);
        run.loader->pauseLoader(false);
        QVERIFY(lqtest::waitFor([&]() { return r1.done; }, lqtest::scaled(10000), "first job"));
        QVERIFY(lqtest::waitFor([&]() { return deleted(r2.job); }, lqtest::scaled(5000), "second job freed"));
        QVERIFY(!r2.done);
        QVERIFY(QFileInfo::exists(thumbFor("dup1")));
        QVERIFY(!QFileInfo::exists(thumbFor("dup2")));
    }

    void pauseAndResume()
    {
        RunningLoader run;
        run.loader->pauseLoader(true);
        QFile::remove(thumbFor("paused"));
        auto* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), fixture("thumb160x120.jpg"),
                                              thumbFor("paused"));
        Report r(job);
        run.loader->enqueueThumb(job);
        QTest::qWait(300);
        QVERIFY(!r.done);
        QVERIFY(!QFileInfo::exists(thumbFor("paused")));
        QCOMPARE(run.loader->pendingCount(), 1);
        run.loader->pauseLoader(false);
        QVERIFY(lqtest::waitFor([&]() { return r.done; }, lqtest::scaled(10000), "job after resume"));
        QVERIFY(r.ok);
    }

    void stopEndsLoopAndThread()
    {
        auto* loader = new DslrThumbLoader;
        QPointer<QThread> thread = new ThreadWorker("thumb loader stop", loader);
        loader->startLoader();
        QVERIFY(lqtest::waitFor([&]() { return loader->isRunning(); }, lqtest::scaled(5000), "running"));
        loader->pauseLoader(true);
        auto* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), fixture("thumb160x120.jpg"),
                                              thumbFor("never"));
        Report r(job);
        loader->enqueueThumb(job);
        loader->stopLoader();
        QVERIFY(lqtest::waitFor([&]() { return !loader->isRunning(); }, lqtest::scaled(5000), "loop returned"));
        QVERIFY(!r.done);
        loader->deleteLater();
        QVERIFY(lqtest::waitFor([&]() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !thread;
        }, lqtest::scaled(10000), "thread gone"));
        // The job still queued went with the loader.
        QVERIFY(deleted(r.job));
    }

    // Stopped while its workers make thumbnails, each holding the job it
    // asked ahead: every job is told or goes with the loader, none left.
    void stopWhileWorkingLeavesNoJob()
    {
        std::vector<std::unique_ptr<Report>> reports;
        {
            RunningLoader run;
            run.loader->pauseLoader(true);
            for (int i = 0; i < 200; ++i) {
                const QString name = QStringLiteral("stopping%1").arg(i);
                auto* job =
                    DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), fixture("nothumb.jpg"), thumbFor(name));
                reports.emplace_back(new Report(job));
                run.loader->enqueueThumb(job);
            }
            run.loader->pauseLoader(false);
            QVERIFY(lqtest::waitFor([&]() {
                return std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r->done; }) >= 3;
            }, lqtest::scaled(20000), "the first jobs told"));
            // Its end stops the loader and waits for the loader's thread to go.
        }
        QVERIFY(lqtest::waitFor([&]() {
            return std::all_of(reports.begin(), reports.end(), [](const auto& r) { return deleted(r->job); });
        }, lqtest::scaled(5000), "every job told and freed, or freed with the loader"));
        const auto told = std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r->done; });
        qInfo("%d of 200 jobs told before the stop", int(told));
    }

    // Jobs queued from several threads while the loader goes idle and wakes
    // again: a wake-up lost between the queue check and the wait would leave
    // a job waiting for the next one, and the last job would never report.
    void noLostWakeUp()
    {
        RunningLoader run;
        const QString src = fixture("clip.mov"); // quick to fail: no picture
        const int perThread = 150;
        std::atomic<int> reported{0};
        QObject context;
        // Jobs are made on the GUI thread, as nodes make them, and queued
        // from the producer threads.
        QVector<QVector<DslrThumb*>> jobs(2);
        for (int t = 0; t < 2; ++t) {
            for (int i = 0; i < perThread; ++i) {
                auto* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), src,
                                                      thumbFor(QString("w%1_%2").arg(t).arg(i)));
                QObject::connect(job, &DslrThumb::thumbLoadFinished, job, [&reported](bool) { ++reported; },
                                 Qt::DirectConnection);
                jobs[t] << job;
            }
        }
        QList<QThread*> producers;
        for (int t = 0; t < 2; ++t) {
            const QVector<DslrThumb*> mine = jobs[t];
            producers << QThread::create([&run, mine]() {
                int i = 0;
                for (DslrThumb* job : mine) {
                    run.loader->enqueueThumb(job);
                    if (++i % 10 == 0)
                        QThread::usleep(200);
                }
            });
            producers.last()->start();
        }
        for (QThread* p : producers) {
            p->wait();
            delete p;
        }
        QVERIFY(lqtest::waitFor([&]() { return reported == 2 * perThread; }, lqtest::scaled(20000),
                                "all jobs reported"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cameraJobs_data()
    {
        QTest::addColumn<int>("mode"); // -1: no camera open
        QTest::addColumn<bool>("ok");
        QTest::newRow("camera answers") << int(FakeCamera::Answer) << true;
        QTest::newRow("camera fails") << int(FakeCamera::Fail) << false;
        QTest::newRow("camera never answers") << int(FakeCamera::Silent) << false;
        QTest::newRow("no open camera") << -1 << false;
    }

    void cameraJobs()
    {
        QFETCH(int, mode);
        QFETCH(bool, ok);
        QThread cameraThread;
        cameraThread.setObjectName("camera");
        cameraThread.start();
        FakeCamera* camera = mode < 0 ? nullptr : new FakeCamera(FakeCamera::Mode(mode));
        if (camera)
            camera->moveToThread(&cameraThread);
        const QUuid cameraId = QUuid::createUuid();
        {
            RunningLoader run;
            // As a camera device does: the call hops to the camera's thread
            // and returns once the camera has run it.
            run.loader->setCameraFetch([camera, cameraId](DslrThumb* job) {
                if (!camera || job->cameraId() != cameraId)
                    return false;
                QMetaObject::invokeMethod(camera, [camera, job]() { camera->loadThumb(job); },
                                          Qt::BlockingQueuedConnection);
                return true;
            });
            const QString thumb = thumbFor(QString("camera%1").arg(mode));
            QFile::remove(thumb);
            auto* job = DslrThumb::createCameraJob(cameraId, QUuid::createUuid(), thumb, 0x1234, 0x3801);
            Report r(job);
            run.loader->enqueueThumb(job);
            QVERIFY(lqtest::waitFor([&]() { return r.done; }, lqtest::scaled(10000), "camera job reported"));
            QCOMPARE(r.ok, ok);
            QVERIFY(lqtest::waitFor([&]() { return deleted(r.job); }, lqtest::scaled(5000), "camera job freed"));
            if (camera) {
                QCOMPARE(camera->calls.load(), 1);
                QVERIFY(camera->onOwnThread);
                QCOMPARE(camera->lastObject.load(), quint32(0x1234));
            }
            QCOMPARE(QFileInfo::exists(thumb), ok);
        }
        cameraThread.quit();
        cameraThread.wait();
        delete camera;
    }

    // Through the tree: a view's read of thumbPath starts the job, the answer
    // comes back queued and the next read gets the file; a picture without a
    // preview gets one made from itself; a file that gives none drops its
    // path, and no further job is made for it.
    void nodeReadMakesThumbnail()
    {
        QTemporaryDir images;
        QVERIFY(makeJpeg(images.filePath("A.JPG"), 800, 600, 160, 120));
        QVERIFY(makeJpeg(images.filePath("B.JPG"), 800, 600));
        QVERIFY(writeFile(images.filePath("C.JPG"), QByteArray(4096, 'j')));
        DslrImageManager::instance();
        DslrImageObject root;
        DslrImageObject* local = root.addLocalFolderNode(QUuid::createUuid(), images.path());
        local->refresh();
        DslrImageObject* a = nullptr;
        DslrImageObject* b = nullptr;
        DslrImageObject* c = nullptr;
        for (DslrImageObject* child : local->itemList()) {
            if (child->fileName() == "A.JPG")
                a = child;
            if (child->fileName() == "B.JPG")
                b = child;
            if (child->fileName() == "C.JPG")
                c = child;
        }
        QVERIFY(a && b && c);
        for (DslrImageObject* node : {a, b, c})
            QFile::remove(node->storedThumbPath());
        QSignalSpy aChanged(a, &DslrImageObject::thumbPathChanged);
        QSignalSpy bChanged(b, &DslrImageObject::thumbPathChanged);
        QSignalSpy cChanged(c, &DslrImageObject::thumbPathChanged);
        QCOMPARE(a->thumbPath(), QString());
        QVERIFY(a->thumbPending());
        QCOMPARE(a->thumbPath(), QString()); // pending: no second job
        QCOMPARE(b->thumbPath(), QString());
        QCOMPARE(c->thumbPath(), QString());
        QVERIFY(lqtest::waitFor(
            [&]() { return aChanged.count() == 1 && bChanged.count() == 1 && cChanged.count() == 1; },
            lqtest::scaled(10000), "every node answered"));
        QVERIFY(!a->thumbPending());
        QCOMPARE(a->thumbPath(), a->storedThumbPath());
        QCOMPARE(imageSize(a->thumbPath()), QSize(160, 120));
        // No preview: made from the picture itself.
        QCOMPARE(b->thumbPath(), b->storedThumbPath());
        QCOMPARE(imageSize(b->thumbPath()), QSize(160, 120));
        // Nothing to make it from: the path is dropped.
        QCOMPARE(c->thumbPath(), QString());
        QCOMPARE(c->storedThumbPath(), QString());
        QVERIFY(!c->thumbPending());
        QTest::qWait(100);
        QCOMPARE(cChanged.count(), 1);
    }

    // A camera object whose camera is not open gets its answer (a failure)
    // instead of staying pending for good.
    void cameraNodeWithoutCamera()
    {
        DslrImageManager* mgr = DslrImageManager::instance();
        const QUuid id = QUuid::createUuid();
        mgr->registerCamera(id, "closed");
        mgr->registerStore(id, 1);
        mgr->registerStoreObject(id, 1, 77, 0x3801, "DSC_0077.JPG", QDateTime::currentDateTime(), false);
        DslrImageObject* img = mgr->rootObject()->findStore(id, 1)->findObject(77);
        QVERIFY(img);
        QSignalSpy changed(img, &DslrImageObject::thumbPathChanged);
        QCOMPARE(img->thumbPath(), QString());
        QVERIFY(lqtest::waitFor([&]() { return changed.count() == 1; }, lqtest::scaled(10000), "answer"));
        QVERIFY(!img->thumbPending());
        QCOMPARE(img->storedThumbPath(), QString());
    }
};

LQ_TEST_MAIN_CORE(TestDslrThumbLoader)
#include "tst_dslrthumbloader.moc"
