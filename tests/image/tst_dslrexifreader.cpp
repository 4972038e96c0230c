/*
 * Writes picture files with known EXIF, reads them back through DslrExifReader::readExif and
 * checks the titles and values the panel gets. The reader answers with a JSON object in Qt's
 * binary form, so the tests decode it with fromBinary before comparing. Two tests go beneath that
 * and call exifsummary::fill directly, one of them holding the result against what Exiv2 finds by
 * key. The fixtures run from ordinary JPEGs to sparse TIFFs whose directories sit at chosen
 * offsets, and to missing or damaged files, where the name alone or nothing is expected.
 */
#include "lqtest.h"

#include "exiffixtures.h"
#include "peakmemory.h"
#include "rawlayouts.h"
#include "thumbfixtures.h"

#include "image/dslrexifreader.h"
#include "picturereader/exifsummary.h"
#include "picturereader/exivfile.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace exiffixtures;

namespace {

QJsonObject fromBinary(const QByteArray& bytes)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return QJsonDocument::fromBinaryData(bytes).object();
#pragma GCC diagnostic pop
}

// Lets a test state the exact bytes it expects, and lets binaryKeyOrder check the key order of the
// format without the reader taking part.
QByteArray toBinary(const QJsonObject& object)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return QJsonDocument(object).toBinaryData();
#pragma GCC diagnostic pop
}

// Exiv2's printed forms of the values in allTags().
QMap<QString, QString> printedTags()
{
    // Thirteen titles, one for each entry of the panel's list. allTags adds the name and the size
    // to them to reach its 15 keys, so a tag added to the panel needs a line here and a new count
    // there.
    return {
        {"Shutter", "1/250 s"}, {"fNumber", "F5.6"}, {"ISO", "400"},
        {"Date", "2018:01:02 00:30:05"}, {"Orientation", "top, left"}, {"Camera", "LQ Camera"},
        {"WB", "Auto"}, {"EV", "-1/3 EV"}, {"Program", "Aperture priority"}, {"Mode", "Manual"},
        {"Metering", "Multi-segment"}, {"Flash", "No, compulsory"}, {"Focal", "50.0 mm"},
    };
}

} // namespace

// The rows write into one folder, so their file names carry the row's number or a word of their
// own and no row reads another's picture. Q_OBJECT in a source file needs the .moc include after
// the class.
class TestDslrExifReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Joins the name to the folder and creates nothing, so a name that was never written serves as
    // the path of a missing file.
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:

    // One large value never read, named by IFD 0 and by SubIFDs: Exiv2
    // copies it at every naming, in the picture reader. The program's own
    // memory does not grow, the panel shows the exposure or, where the
    // reader reached its deadline or memory limit first, nothing but the
    // name, and the next file's facts are read.
    void valueNamedManyTimes_data()
    {
        // The column leaves out IFD 0, which names the value as well: 8 SubIFDs make nine namings
        // and 9 make ten. With a value of 150 MiB, nine copies come to 1350 MiB.
        QTest::addColumn<int>("subIfds");
        QTest::newRow("named once") << 0;
        QTest::newRow("named nine times") << 8;
        QTest::newRow("named by IFD 0 and nine SubIFDs") << 9;
    }
    void valueNamedManyTimes()
    {
        QFETCH(int, subIfds);
        const QString file = path(QStringLiteral("named%1.nef").arg(subIfds));
        QVERIFY(makeNamedValueRaw(file, 200LL << 20, 150u << 20, subIfds, jpegBytes(patches(160, 120))));
        // A peak does not fall by itself. It is reset after the fixture is written, and the
        // baseline is taken before the call, or memory used for writing could hide what the read
        // adds.
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QElapsedTimer timer;
        timer.start();
        const QJsonObject object = fromBinary(DslrExifReader::readExif(file));
        const qint64 took = timer.elapsed();
        const qint64 grown = lqtest::peakRssMiB() - before;
        qInfo("peak memory grew by %lld MiB in %lld ms", grown, took);
        // 64 MiB is less than half of the 150 MiB value, so even a single copy held in this
        // process would break the bound.
        QVERIFY2(grown <= 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        // Shutter stands for the whole exposure: where it is there, the aperture and the ISO must
        // be there too. Where it is not, the reader ran into a limit and the row still passes.
        if (object.contains("Shutter")) {
            QCOMPARE(object.value("Shutter").toString(), QStringLiteral("1/250 s"));
            QCOMPARE(object.value("fNumber").toString(), QStringLiteral("F5.6"));
            QCOMPARE(object.value("ISO").toString(), QStringLiteral("400"));
        }
        // A small file with a value of 1024 bytes and no SubIFDs has no reason to reach a limit,
        // so its shutter time is required without a condition. It fails if the large file before
        // it left the reader unable to answer.
        const QString ordinary = path(QStringLiteral("ordinary%1.nef").arg(subIfds));
        QVERIFY(makeNamedValueRaw(ordinary, 1LL << 20, 1024, 0, jpegBytes(patches(160, 120))));
        const QJsonObject next = fromBinary(DslrExifReader::readExif(ordinary));
        QCOMPARE(next.value("Shutter").toString(), QStringLiteral("1/250 s"));
    }

    // An Exif pointer given as two LONGs: its directory is the offset its
    // values hold, so the exposure is found.
    void exifPointerOfTwoLongs()
    {
        // Two LONGs take 8 bytes and do not fit the 4-byte value field of a TIFF entry, so the
        // entry holds the offset 200 and the pointers lie there. Both of them say 400, where the
        // Exif directory is written.
        const quint32 valuesAt = 200, exifAt = 400;
        QByteArray bytes = tiffHeader(8) + directoryAt(8, {ascii(271, "Fixture"), ascii(272, "Two longs"),
                                                           rawEntry(34665, Long, 2, valuesAt)});
        // The header and first directory must end at or before offset 200, or the block of
        // pointers would be written over them and the test would read a broken file.
        QVERIFY(bytes.size() <= int(valuesAt));
        const QString file = path("twolongs.tif");
        QVERIFY(writeSparse(file, 4096, {{0, bytes}, {valuesAt, le32(exifAt) + le32(exifAt)},
                                         {exifAt, directoryAt(exifAt, exposureEntries())}}));
        const QJsonObject object = fromBinary(DslrExifReader::readExif(file));
        QCOMPARE(object.value("Camera").toString(), QStringLiteral("Two longs"));
        QCOMPARE(object.value("Shutter").toString(), QStringLiteral("1/250 s"));
        QCOMPARE(object.value("ISO").toString(), QStringLiteral("400"));
    }
    void tagListInOrder()
    {
        const QStringList tags = exifsummary::panelTags();
        // The order matters as well as the count, as the first, second and last entries are
        // checked by position. Each entry is a title, an @ and the Exiv2 key that fill looks up.
        QCOMPARE(tags.size(), 13);
        QCOMPARE(tags.first(), QStringLiteral("Shutter@Exif.Photo.ExposureTime"));
        QCOMPARE(tags.at(1), QStringLiteral("fNumber@Exif.Photo.FNumber"));
        QCOMPARE(tags.last(), QStringLiteral("Focal@Exif.Photo.FocalLength"));
    }

    void allTags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("raw");
        QTest::newRow("jpeg") << "all.jpg" << false;
        QTest::newRow("raw twin") << "all.nef" << true;
        // Names outside ASCII check that the path survives on its way to Exiv2 and that the name
        // comes back unchanged under "Image", for a JPEG and a raw alike.
        QTest::newRow("non-ascii jpeg") << QStringLiteral("Ärger ÿ 写真.jpg") << false;
        QTest::newRow("non-ascii raw") << QStringLiteral("Ärger ÿ 写真.nef") << true;
    }
    void allTags()
    {
        QFETCH(QString, name);
        QFETCH(bool, raw);
        const QString file = path(name);
        QVERIFY(raw ? makeDng(file, DngOptions()) : makeJpeg(file, 320, 240, false));

        const QJsonObject object = fromBinary(DslrExifReader::readExif(file));
        QCOMPARE(object.value("Image").toString(), name);
        QCOMPARE(object.value("Resolution").toString(), raw ? QStringLiteral("64x48") : QStringLiteral("320x240"));
        const QMap<QString, QString> expected = printedTags();
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            QCOMPARE(object.value(it.key()).toString(), it.value());
        // 13 tags with "Image" and "Resolution" make 15. The loop above would not notice an extra
        // key; this count does.
        QCOMPARE(object.size(), 15);
    }

    void someTagsMissing()
    {
        const QString file = path("some.jpg");
        // The list of tags takes the place of the default set, so the file has a shutter time and
        // a model and none of the other panel tags.
        QVERIFY(makeJpeg(file, 200, 100, true,
                         {{"Exif.Photo.ExposureTime", "1/60"}, {"Exif.Image.Model", "Grey"}}));
        const QJsonObject object = fromBinary(DslrExifReader::readExif(file));
        // A tag the file lacks is left out of the object altogether, not given as an empty text.
        // keys() returns them sorted, hence this order.
        QCOMPARE(object.keys(), QStringList({"Camera", "Image", "Resolution", "Shutter"}));
        QCOMPARE(object.value("Shutter").toString(), QStringLiteral("1/60 s"));
        QCOMPARE(object.value("Resolution").toString(), QStringLiteral("200x100"));
    }

    // The size is the upright picture's, as the viewer shows it: a picture
    // stored on its side (orientations 5 to 8) has width and height swapped.
    void resolutionIsUpright_data()
    {
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<QString>("resolution");
        QTest::newRow("1") << "1" << "320x240";
        QTest::newRow("3") << "3" << "320x240";
        QTest::newRow("5") << "5" << "240x320";
        QTest::newRow("6") << "6" << "240x320";
        QTest::newRow("8") << "8" << "240x320";
        // 12 is no valid orientation. It must count as upright and leave 320x240 as it is, so a
        // test for "5 or more" without an upper bound would fail here.
        QTest::newRow("out of range") << "12" << "320x240";
    }
    void resolutionIsUpright()
    {
        QFETCH(QString, orientation);
        QFETCH(QString, resolution);
        const QString file = path(QStringLiteral("oriented-%1.jpg").arg(orientation));
        QVERIFY(makeJpeg(file, 320, 240, false, {{"Exif.Image.Orientation", orientation}}));
        const QJsonObject object = fromBinary(DslrExifReader::readExif(file));
        QCOMPARE(object.value("Resolution").toString(), resolution);
    }

    // The viewer lists the values in the order the binary form keeps:
    // sorted by UTF-16 code units, so upper-case titles come first.
    void binaryKeyOrder()
    {
        QJsonObject object;
        object.insert("fNumber", "F2");
        object.insert("Shutter", "1 s");
        object.insert("Image", "a.jpg");
        object.insert("ISO", "100");
        // "ISO" comes before "Image" because S (0x53) is less than m (0x6D), and "fNumber" comes
        // last because f (0x66) follows the upper-case letters. The keys were inserted in another
        // order, so it is the format that sorts them.
        QCOMPARE(fromBinary(toBinary(object)).keys(), QStringList({"ISO", "Image", "Shutter", "fNumber"}));

        const QString file = path("order.jpg");
        QVERIFY(makeJpeg(file, 64, 64, false, {{"Exif.Photo.FNumber", "2/1"}, {"Exif.Photo.ExposureTime", "1/1"},
                                               {"Exif.Photo.ISOSpeedRatings", "100"}}));
        // The same order is now asked of the reader's own answer, so a failure here with the check
        // above passing points at the reader, not at Qt's format.
        QCOMPARE(fromBinary(DslrExifReader::readExif(file)).keys(),
                 QStringList({"ISO", "Image", "Resolution", "Shutter", "fNumber"}));
    }

    void noFileGivesEmptyObject_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << path("missing.jpg");
        QTest::newRow("empty path") << QString();
        QTest::newRow("folder") << m_dir.path();
    }
    void noFileGivesEmptyObject()
    {
        QFETCH(QString, file);
        const QByteArray bytes = DslrExifReader::readExif(file);
        // The answer must be the encoded form of an empty object, byte for byte. Not even "Image"
        // is given when there is no file, unlike a file that exists but can't be read.
        QCOMPARE(bytes, toBinary(QJsonObject()));
        QVERIFY(fromBinary(bytes).isEmpty());
        QVERIFY(fromBinary(QByteArray()).isEmpty());
    }

    // A file Exiv2 does not know or cannot read still gives its name; the
    // caller's job goes on.
    void unreadableFileGivesImageOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << "text.jpg" << QByteArray("not an image at all");
        QTest::newRow("empty") << "empty.nef" << QByteArray();
        // The header is little-endian and points to a directory at offset 8, which is exactly
        // where these 8 bytes end. The length is passed because the literal contains zero bytes.
        QTest::newRow("tiff header only") << "head.nef" << QByteArray("II*\0\x08\0\0\0", 8);
    }
    void unreadableFileGivesImageOnly()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFile(path(name), bytes));
        const QJsonObject object = fromBinary(DslrExifReader::readExif(path(name)));
        // No "Resolution" either: without a picture Exiv2 can open there is no size, and the key
        // is left out rather than filled with zeros.
        QCOMPARE(object.keys(), QStringList({"Image"}));
        QCOMPARE(object.value("Image").toString(), name);
    }

    // A TIFF as libtiff writes it: the picture first, its directories after
    // it at the end of the file (here 36 MB in, the picture a hole). The
    // directory the header points to is read wherever it lies; the old
    // reader took the first 32 MB and showed only the name.
    void directoryAtTheEnd_data()
    {
        QTest::addColumn<qint64>("fileBytes");
        // The picture takes 3000 x 2000 pixels x 3 samples x 2 bytes = 36000000 bytes after the
        // 8-byte header. The last 4096 bytes hold the directories, so IFD 0 starts at 36000008,
        // right behind the picture.
        QTest::newRow("36 MB") << qint64(36000000 + 8 + 4096);
        QTest::newRow("600 MB") << qint64(600LL << 20);
    }

    void directoryAtTheEnd()
    {
        QFETCH(qint64, fileBytes);
        // The tail is halved: IFD 0 gets the first 2048 bytes and the Exif directory the rest.
        // Both offsets must fit 32 bits, as TIFF stores them that way; the 600 MB row stays well
        // below that.
        const quint32 ifd0 = quint32(fileBytes - 4096);
        const quint32 exifIfd = ifd0 + 2048;
        // TIFF wants the entries of a directory in ascending order of tag, so a new one goes in at
        // its place by number, with 0x8769, the pointer to the Exif directory, last.
        const QVector<TiffEntry> entries{
            longs(0x0100, {3000}), longs(0x0101, {2000}), shorts(0x0102, {16, 16, 16}), shorts(0x0103, {1}),
            shorts(0x0106, {2}), ascii(0x010f, "Fixture"), ascii(0x0110, "Written last"), longs(0x0111, {8}),
            shorts(0x0112, {1}), shorts(0x0115, {3}), longs(0x0116, {2000}), longs(0x0117, {36000000}),
            longs(0x8769, {exifIfd}),
        };
        // 0.004 s is 1/250 s and 8.0 is F8, the forms expected below.
        const QVector<TiffEntry> exif{rationals(0x829a, {0.004}), rationals(0x829d, {8.0})};
        const QString file = path(QStringLiteral("last%1.tif").arg(fileBytes));
        QVERIFY(writeSparse(file, fileBytes,
                            {{0, tiffHeader(ifd0)}, {ifd0, directoryAt(ifd0, entries)},
                             {exifIfd, directoryAt(exifIfd, exif)}}));
        const QJsonObject object = fromBinary(DslrExifReader::readExif(file));
        QCOMPARE(object.value("Resolution").toString(), QStringLiteral("3000x2000"));
        QCOMPARE(object.value("Camera").toString(), QStringLiteral("Written last"));
        QCOMPARE(object.value("Shutter").toString(), QStringLiteral("1/250 s"));
        QCOMPARE(object.value("fNumber").toString(), QStringLiteral("F8"));
    }

    // The panel finds each tag as Exiv2 finds it by its key: the first of
    // the file's tags under that key, in the directory the key names and no
    // other (the thumbnail's directory has its own date and orientation),
    // in every layout the bodies write.
    void thePanelFindsEachTagAsExiv2DoesByKey_data()
    {
        QTest::addColumn<QString>("name");
        const QByteArray preview = thumbfixtures::encode(thumbfixtures::cameraScene(640, 424, 3), 90);
        const QByteArray thumb = thumbfixtures::encode(thumbfixtures::quadrants(160, 120), 85);
        QVERIFY(writeFile(path("keys.jpg"),
                          jpegWithExifBlock(thumbfixtures::encode(thumbfixtures::cameraScene(640, 480, 5), 90),
                                            rawlayouts::canonExifBlock(thumb, 77))));
        QVERIFY(rawlayouts::nefLike(path("keys.nef"), preview));
        QVERIFY(rawlayouts::cr2Like(path("keys.cr2"), preview, thumb));
        QVERIFY(rawlayouts::rw2Like(path("keys.rw2"), preview));
        QVERIFY(rawlayouts::orfLike(path("keys.orf"), preview));
        // The model twice in IFD 0, an exposure time of its own there too
        // (before the Exif directory's), and IFD 1 (the thumbnail's) with
        // a date and an orientation of its own.
        const quint32 ifd1 = 0x400, exifAt = 0x800;
        // Each duplicate has a value that would show if it were picked: 0.000125 s in IFD 0 is
        // 1/8000 s, where the Exif directory leads to 1/250 s; orientation 3 in IFD 1 would leave
        // 3000x2000, where orientation 6 in IFD 0 turns it to 2000x3000.
        QVERIFY(writeSparse(
            path("keys.tif"), 8192,
            {{0, tiffHeader(8)},
             {8, directoryAt(8,
                             {longs(256, {3000}), longs(257, {2000}), ascii(272, "First model"),
                              ascii(272, "Second model"), shorts(274, {6}), ascii(306, "2020:01:01 10:00:00"),
                              rationals(0x829a, {0.000125}), rawEntry(34665, Long, 1, exifAt)},
                             ifd1)},
             {ifd1, directoryAt(ifd1, {shorts(259, {6}), shorts(274, {3}), ascii(306, "1999:09:09 09:09:09")})},
             {exifAt, directoryAt(exifAt, exposureEntries())}}));
        for (const char* name : {"keys.jpg", "keys.nef", "keys.cr2", "keys.rw2", "keys.orf", "keys.tif"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void thePanelFindsEachTagAsExiv2DoesByKey()
    {
        QFETCH(QString, name);
        const QString file = path(name);
        const std::unique_ptr<Exiv2::Image> image = exivfile::open(file);
        QVERIFY(image);
        const Exiv2::ExifData& exif = image->exifData();
        QJsonObject want{{"Image", name}};
        const int orientation = exivfile::orientation(exif);
        const bool sideways = orientation >= 5 && orientation <= 8;
        want.insert("Resolution", QStringLiteral("%1x%2")
                                      .arg(sideways ? image->pixelHeight() : image->pixelWidth())
                                      .arg(sideways ? image->pixelWidth() : image->pixelHeight()));
        // The expected object is built with Exiv2's own findKey, one key at a time, and a key not
        // found is left out just as fill must leave it out. print gets the whole metadata, as the
        // text of some tags depends on other tags.
        for (const QString& entry : exifsummary::panelTags()) {
            const QStringList parts = entry.split(QLatin1Char('@'));
            const auto it = exif.findKey(Exiv2::ExifKey(parts.at(1).toStdString()));
            if (it != exif.end())
                want.insert(parts.at(0), QString::fromStdString(it->print(&exif)));
        }
        QJsonObject got;
        exifsummary::fill(file, exifsummary::panelTags(), got);
        // Exiv2 files a Panasonic raw's tags under a group of their own.
        QVERIFY2(want.size() >= (name.endsWith(QLatin1String(".rw2")) ? 2 : 5),
                 qPrintable(QJsonDocument(want).toJson()));
        QCOMPARE(got, want);
        if (name == QLatin1String("keys.tif")) {
            QCOMPARE(got.value("Camera").toString(), QStringLiteral("First model"));
            QCOMPARE(got.value("Date").toString(), QStringLiteral("2020:01:01 10:00:00"));
            QCOMPARE(got.value("Resolution").toString(), QStringLiteral("2000x3000"));
            QCOMPARE(got.value("Shutter").toString(), QStringLiteral("1/250 s"));
        }
    }

    void entriesWithoutTwoPartsAreIgnored()
    {
        const QString file = path("entries.jpg");
        QVERIFY(makeJpeg(file, 32, 32, false));
        // One entry without a separator, one with two, one with an empty title and one with a key
        // Exiv2 does not know. The good entry stands last, so finding "F" also shows that the bad
        // ones did not end the loop.
        const QStringList tags({"Exif.Photo.FNumber", "A@B@Exif.Photo.FNumber", "@Exif.Photo.FNumber",
                                "Bad@Exif.Photo.NoSuchTag", "F@Exif.Photo.FNumber"});
        QJsonObject object;
        exifsummary::fill(file, tags, object);
        QCOMPARE(object.keys(), QStringList({"F", "Image", "Resolution"}));
    }
};

LQ_TEST_MAIN_CORE(TestDslrExifReader)
#include "tst_dslrexifreader.moc"
