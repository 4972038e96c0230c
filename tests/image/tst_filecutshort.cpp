// Files cut short and made whole again while they are read: each reader of
// picture files (thumbnails, the EXIF reader, the picture and raw decoders,
// GPS tagging) gets a clear failure or its answer, and the process lives.
// A reader that maps the file would die of a bus error on the first read
// past the file's new end.
#include "lqtest.h"

#include "exiffixtures.h"
#include "filecutter.h"
#include "thumbfixtures.h"

#include "core/dslrsettings.h"
#include "image/dslrexifreader.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "image/gpsexiftags.h"
#include "picturereader/imagedecoder.h"
#include "picturereader/imagefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGeoCoordinate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace {

using Reader = std::function<bool(const QString& path)>;

bool thumbnail(const QString& path)
{
    const QString thumb = path + QStringLiteral(".thumb.jpg");
    QFile::remove(thumb);
    QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), path, thumb));
    return DslrThumbLoader::makeThumbnail(job.data());
}

bool exif(const QString& path)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const QJsonObject object = QJsonDocument::fromBinaryData(DslrExifReader::readExif(path)).object();
#pragma GCC diagnostic pop
    return object.contains(QStringLiteral("Resolution"));
}

bool pictureFile(const QString& path)
{
    cv::Mat out;
    return imagefiles::read(path, out, imagefiles::Colour::Bgr);
}

bool rawDecode(const QString& path)
{
    cv::Mat out;
    return imagedecoder::decodeRawFile(path, out);
}

bool gpsTags(const QString& path)
{
    return gpsexiftags::writeTags(path, QGeoCoordinate(47.5, 8.25, 420), QDateTime::currentDateTimeUtc());
}

} // namespace

Q_DECLARE_METATYPE(Reader)

class TestFileCutShort : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Each file is large enough for its readers to spend a while inside it:
    // a preview of several megabytes is copied out of the file.
    QString fixture(const QString& kind)
    {
        const QString path = m_dir.filePath(kind);
        bool ok = false;
        if (kind == "preview.nef")
            ok = thumbfixtures::makeRawLike(path, 4000, 3000);
        else if (kind == "exifthumb.jpg")
            ok = thumbfixtures::makeJpeg(path, 4000, 3000, 160, 120);
        else if (kind == "picture.tif")
            ok = cv::imwrite(thumbfixtures::local(path), thumbfixtures::picture(3000, 2000));
        else if (kind == "sensor.dng") {
            exiffixtures::DngOptions o;
            o.width = 1200;
            o.height = 800;
            ok = exiffixtures::makeDng(path, o);
        }
        return ok ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        DslrSettings::instance()->initialize();
    }

    void readersSurviveACutFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reader>("reader");
        QTest::newRow("thumbnail of a raw") << "preview.nef" << Reader(thumbnail);
        QTest::newRow("thumbnail of a jpeg") << "exifthumb.jpg" << Reader(thumbnail);
        QTest::newRow("exif of a raw") << "preview.nef" << Reader(exif);
        QTest::newRow("exif of a jpeg") << "exifthumb.jpg" << Reader(exif);
        QTest::newRow("tiff picture") << "picture.tif" << Reader(pictureFile);
        QTest::newRow("raw decode") << "sensor.dng" << Reader(rawDecode);
        QTest::newRow("gps tagging of a raw") << "preview.nef" << Reader(gpsTags);
        QTest::newRow("gps tagging of a jpeg") << "exifthumb.jpg" << Reader(gpsTags);
    }

    void readersSurviveACutFile()
    {
        QFETCH(QString, kind);
        QFETCH(Reader, reader);
        const QString path = fixture(kind);
        QVERIFY(!path.isEmpty());
        const QByteArray whole = exiffixtures::readFile(path);
        QVERIFY(whole.size() > 100000);
        QVERIFY2(reader(path), "the whole file reads");

        int reads = 0;
        {
            filecutter::FileCutter cutter(path, whole);
            QElapsedTimer clock;
            clock.start();
            // Until both have been at it a while, bounded in time: under the
            // sanitizers a read of the larger files takes a good part of a
            // second, while a read that meets a cut file may end at once.
            while ((reads < 40 || cutter.cuts() < 20) && clock.elapsed() < lqtest::scaled(1500)) {
                reader(path);
                ++reads;
            }
            cutter.stop();
            QVERIFY2(cutter.cuts() >= 10, qPrintable(QStringLiteral("%1 cuts for %2 reads")
                                                         .arg(cutter.cuts())
                                                         .arg(reads)));
        }
        // Whole again, the file reads as before: nothing of the cuts stuck.
        QCOMPARE(exiffixtures::readFile(path).size(), whole.size());
        QVERIFY2(reader(path), "the file reads once whole again");
    }
};

LQ_TEST_MAIN(TestFileCutShort)
#include "tst_filecutshort.moc"
