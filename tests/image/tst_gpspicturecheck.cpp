/*
 * Checks that GPS tagging replaces a picture file only when the tagged bytes still hold the same
 * picture. Fixtures are written to a temporary folder, and writeTags is given either its default
 * tagger or one that calls the real reader and then damages the bytes it returned. The table tests
 * call writeTags directly and compare the file before and after. The last test goes through
 * DslrGpsHelper, with a fake position source, and follows a refusal from the tagger through
 * gpsNotAdded to the message GpsNotice shows.
 */
#include "lqtest.h"

#include "exiffixtures.h"
#include "gpsfixtures.h"
#include "gpsreadback.h"
#include "logcounter.h"
#include "signallog.h"

#include "image/dslrgpshelper.h"
#include "image/gpsexiftags.h"
#include "image/picturereaderpool.h"
#include "shell/gpsnotice.h"
#include "shell/messagemodel.h"

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>

using namespace exiffixtures;
using namespace gpsfixtures;

namespace {

// A fixed time in UTC, used both as the tagging time and as the helper's clock, so results depend
// neither on when nor in which time zone the test runs.
QDateTime taggingTime()
{
    return QDateTime(QDate(2018, 1, 2), QTime(0, 30, 5), Qt::UTC);
}

// The latitude is 48 degrees and 0.8583 x 60 = 51.498 minutes, and 0.498 x 60 = 29.88 seconds. The
// tag is expected to read 29, so the seconds are cut, not rounded. The negative longitude lies
// west of Greenwich.
const QGeoCoordinate Position(48.8583, -2.2945, 10);

// The reader's own tagged bytes.
PictureReader::Result readerTags(const QString& path, const QGeoCoordinate& c, const QDateTime& at)
{
    return PictureReaderPool::shared().with([&](PictureReader& reader) {
        return reader.gpsTags(path, c.latitude(), c.longitude(), c.altitude(), true, at);
    });
}

// What a tagger gone wrong does to the bytes it hands back.
using Change = std::function<QByteArray(const QByteArray& tagged)>;

// A stand-in: the reader's tagged bytes, then `change` on them.
gpsexiftags::Tagger changing(const Change& change)
{
    // Captures `change` by value, because the tagger is called after the argument, often a
    // temporary, may be gone.
    return [change](const QString& path, const QGeoCoordinate& c, const QDateTime& at) {
        PictureReader::Result r = readerTags(path, c, at);
        // A failed read is passed on as it is, so `change` only ever sees bytes the reader really
        // tagged.
        if (!r.ok())
            return r;
        // The bytes are copied out before r.picture is assigned anew, since that assignment lets
        // go of the buffer they came from.
        const QByteArray bytes = change(QByteArray(reinterpret_cast<const char*>(r.picture.data), int(r.picture.total())));
        r.picture = cv::Mat(1, bytes.size(), CV_8UC1);
        std::memcpy(r.picture.data, bytes.constData(), size_t(bytes.size()));
        return r;
    };
}

// Takes the array by value, so the caller's bytes stay as they were. XOR with a non-zero value
// alters the byte whatever it held: 0x00 becomes 0x5A. `at` must lie inside the array, so a search
// that feeds it has to have found something.
QByteArray flipAt(QByteArray bytes, int at)
{
    bytes[at] = char(bytes.at(at) ^ 0x5A);
    return bytes;
}

// The first EXIF tag's text, an ASCII value before any picture data.
int makerText(const QByteArray& bytes)
{
    return bytes.indexOf("LQ Camera");
}

// From the first start-of-scan marker to the end of the file. Tagging rewrites what lies before
// it, so this part can be compared byte for byte.
QByteArray scanTail(const QByteArray& jpeg)
{
    return jpeg.mid(jpeg.indexOf("\xFF\xDA"));
}

cv::Mat grain(int w, int h)
{
    cv::Mat m(h, w, CV_8UC3);
    cv::randu(m, 0, 255);
    return m;
}

// The TIFF fixture's picture: uncompressed, so a row of it lies in the file
// as it is.
const cv::Mat& tiffPicture()
{
    // Static, because the pixels are random: the file written and the rows later searched for in
    // it must come from one and the same draw.
    static const cv::Mat picture = grain(96, 64);
    return picture;
}

QByteArray tiffRow(int y)
{
    // OpenCV keeps pixels as BGR while the file holds RGB, so the channels are swapped before the
    // search. A row is 96 x 3 = 288 bytes.
    cv::Mat rgb;
    cv::cvtColor(tiffPicture().row(y), rgb, cv::COLOR_BGR2RGB);
    return QByteArray(reinterpret_cast<const char*>(rgb.data), int(rgb.total() * rgb.elemSize()));
}

} // namespace

// Lets a std::function travel through a test table's column and be fetched back by QFETCH.
Q_DECLARE_METATYPE(Change)

class TestGpsPictureCheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts up with each file made, so no two tests share a name: a third call for a dng with
    // stem "altered" gives altered-3.dng.
    int m_serial = 0;

    // Makes a new picture of the given kind and returns its path, or an empty string when the kind
    // is unknown or the fixture could not be written. Callers check for that before they read the
    // file.
    QString fresh(const QString& kind, const QString& stem = QStringLiteral("img"))
    {
        const QString file = m_dir.filePath(QStringLiteral("%1-%2.%3").arg(stem).arg(++m_serial).arg(kind));
        bool ok = false;
        if (kind == "jpg")
            ok = makeJpeg(file, 160, 120, false);
        else if (kind == "dng")
            ok = makeDng(file, DngOptions());
        else if (kind == "tif")
            ok = cv::imwrite(local(file), tiffPicture(), {cv::IMWRITE_TIFF_COMPRESSION, 1}) && setExif(file, allTags());
        return ok ? file : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(gpsreadback::toolsPresent(), "exiv2 and exiftool are needed (scripts/setup installs them)");
    }

    // Tagging that changes only metadata replaces the file, for a JPEG, a
    // raw and a TIFF; the picture data is there unchanged.
    void goodTaggingReplaces_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("jpeg") << "jpg";
        QTest::newRow("raw (dng)") << "dng";
        QTest::newRow("tiff") << "tif";
    }
    void goodTaggingReplaces()
    {
        QFETCH(QString, kind);
        const QString file = fresh(kind);
        QVERIFY(!file.isEmpty());
        const QByteArray before = readFile(file);
        QString error;
        // Starts as the wrong answer, so the check below passes only if writeTags itself sets it
        // to false.
        bool differs = true;
        QVERIFY2(gpsexiftags::writeTags(file, Position, taggingTime(), &error, gpsexiftags::Tagger(), &differs),
                 qPrintable(error));
        QVERIFY(!differs);
        QCOMPARE(gpsreadback::exiv2Tags(file, false).value("GPSLatitude").value, QStringLiteral("48/1 51/1 29/1"));
        const QByteArray after = readFile(file);
        // Without this, a file left untouched would pass the picture comparisons that follow.
        QVERIFY(after != before);
        // The scan of a JPEG runs to the end of the file and is compared whole. In the raw and the
        // TIFF the picture may move when tags grow, so its bytes are searched for anywhere; rows 0
        // and 63 are the first and last of the TIFF's 64.
        if (kind == "jpg")
            QCOMPARE(scanTail(after), scanTail(before));
        else if (kind == "dng")
            QVERIFY(after.contains(mosaic(DngOptions().width, DngOptions().height)));
        else
            QVERIFY(after.contains(tiffRow(0)) && after.contains(tiffRow(63)));
        QVERIFY(!QFile::exists(file + ".lqgps.tmp"));
    }

    // Bytes whose picture is not the file's never take its place; a change
    // in the metadata before the picture is what tagging is, and passes.
    void changedPictureKeepsTheOriginal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("jpeg: a byte of the scan")
            << "jpg" << Change([](const QByteArray& b) { return flipAt(b, b.size() - 40); }) << false;
        QTest::newRow("jpeg: the scan cut short")
            << "jpg" << Change([](const QByteArray& b) { return b.left(b.size() - 200); }) << false;
        QTest::newRow("jpeg: bytes after the end")
            << "jpg" << Change([](const QByteArray& b) { return b + QByteArray(16, 'x'); }) << false;
        // The same 160 x 120 as the fixture, so comparing dimensions alone would not tell them
        // apart.
        QTest::newRow("jpeg: another picture")
            << "jpg" << Change([](const QByteArray&) { return jpegBytes(grain(160, 120)); }) << false;
        QTest::newRow("jpeg: no scan at all")
            << "jpg" << Change([](const QByteArray& b) { return b.left(b.indexOf("\xFF\xDA")); }) << false;
        // One letter of a text tag changes, which keeps the length and all offsets as they were.
        QTest::newRow("jpeg: metadata only")
            << "jpg" << Change([](const QByteArray& b) { return flipAt(b, makerText(b)); }) << true;
        QTest::newRow("raw: a byte of the sensor data")
            << "dng" << Change([](const QByteArray& b) {
                   const QByteArray raw = mosaic(DngOptions().width, DngOptions().height);
                   // The sensor data is found by its content, as tagging may have moved it, and
                   // the byte flipped is the one in its middle.
                   return flipAt(b, b.indexOf(raw) + raw.size() / 2);
               }) << false;
        QTest::newRow("raw: a JPEG instead")
            << "dng" << Change([](const QByteArray&) { return jpegBytes(grain(64, 48)); }) << false;
        QTest::newRow("raw: metadata only")
            << "dng" << Change([](const QByteArray& b) { return flipAt(b, makerText(b)); }) << true;
        // Byte 5 of row 10 is the blue sample of the second pixel.
        QTest::newRow("tiff: a byte of the strip")
            << "tif" << Change([](const QByteArray& b) { return flipAt(b, b.indexOf(tiffRow(10)) + 5); }) << false;
    }
    void changedPictureKeepsTheOriginal()
    {
        QFETCH(QString, kind);
        QFETCH(Change, change);
        QFETCH(bool, replaced);
        const QString file = fresh(kind);
        QVERIFY(!file.isEmpty());
        const QByteArray before = readFile(file);
        QString error;
        bool differs = false;
        const bool tagged
            = gpsexiftags::writeTags(file, Position, taggingTime(), &error, changing(change), &differs);
        QCOMPARE(tagged, replaced);
        // Separates a refusal over the picture from any other failure, which would also return
        // false but must not claim that the picture differs.
        QCOMPARE(differs, !replaced);
        if (!replaced) {
            QCOMPARE(readFile(file), before);
            QVERIFY2(error.contains("does not hold the same picture"), qPrintable(error));
        }
        // Lists the whole folder, so a temporary file left under any name ending in .tmp is
        // caught, after a success as after a refusal.
        QCOMPARE(QDir(m_dir.path()).entryList({"*.tmp"}, QDir::Files), QStringList());
    }

    // Through the tagger: the pictures kept are told once per fix and in
    // the log with the reason; a message still open takes later ones, and
    // once closed the next is told anew.
    void keptPicturesToldOnce()
    {
        auto* source = new FakeSource;
        DslrGpsHelper helper(source, nullptr);
        helper.setClock(taggingTime);
        // The file name decides the outcome: a path containing "altered" gets a flipped byte near
        // its end, any other is tagged properly.
        helper.setTagger([](const QString& path, const QGeoCoordinate& c, const QDateTime& at) {
            if (!path.contains("altered"))
                return readerTags(path, c, at);
            return changing([](const QByteArray& b) { return flipAt(b, b.size() - 40); })(path, c, at);
        });
        GpsNotice notice;
        connect(&helper, &DslrGpsHelper::gpsNotAdded, &notice, &GpsNotice::onGpsNotAdded);
        lqtest::SignalLog tagged(&helper, &DslrGpsHelper::filesTagged);
        lqtest::SignalLog notAdded(&helper, &DslrGpsHelper::gpsNotAdded);
        lqtest::SignalLog shown(&notice, &GpsNotice::displayMessage);
        // Has to exist before the first position is delivered, or the lines logged by then would
        // not be counted.
        lqtest::LogCounter logged(QStringLiteral("does not hold the same picture"));

        const QString good = fresh("jpg");
        const QString first = fresh("jpg", "altered");
        const QString second = fresh("dng", "altered");
        const QByteArray firstBefore = readFile(first), secondBefore = readFile(second);
        // The good picture stands between the two bad ones, so one refusal must not stop the rest
        // of the batch, and the kept files must be listed in the order they were added.
        for (const QString& f : {first, good, second})
            helper.addImage(f);
        source->deliver(Position);
        QVERIFY(lqtest::waitFor([&] { return shown.count() >= 1; }, lqtest::scaled(20000), "the notice"));
        QCOMPARE(tagged.at(0).at(0).toStringList(), QStringList({good}));
        QCOMPARE(tagged.at(0).at(1).toStringList(), QStringList({first, second}));
        QCOMPARE(notAdded.count(), 1);
        QCOMPARE(notAdded.at(0).at(0).toStringList(), QStringList({first, second}));
        // One log line for each kept picture, although the user gets a single message.
        QCOMPARE(logged.count(), 2);
        QCOMPARE(readFile(first), firstBefore);
        QCOMPARE(readFile(second), secondBefore);
        MessageModel* message = notice.openMessage();
        QVERIFY(message);
        QVERIFY2(message->message().startsWith("GPS was not added to 2 pictures"), qPrintable(message->message()));

        // A later fix while the message is open: the same message counts it.
        const QString third = fresh("jpg", "altered");
        helper.addImage(third);
        source->deliver(Position);
        QVERIFY(lqtest::waitFor([&] { return notAdded.count() >= 2; }, lqtest::scaled(20000), "second fix"));
        // The count goes from 2 to 3 in the message already open. The text is polled, as it may
        // change only after the signal was seen.
        QTRY_VERIFY_WITH_TIMEOUT(message->message().startsWith("GPS was not added to 3 pictures"),
                                 lqtest::scaled(5000));
        QCOMPARE(shown.count(), 1);

        // Closed, the next one is a message of its own, naming its file.
        message->acceptMessage();
        // The notice has to let go of the closed message first; a picture refused before that
        // could still be added to it.
        QTRY_VERIFY_WITH_TIMEOUT(!notice.openMessage(), lqtest::scaled(5000));
        const QString fourth = fresh("jpg", "altered");
        helper.addImage(fourth);
        source->deliver(Position);
        QVERIFY(lqtest::waitFor([&] { return shown.count() >= 2; }, lqtest::scaled(20000), "a new notice"));
        QVERIFY(notice.openMessage());
        // With a single picture the text names the file instead of giving a count.
        QVERIFY2(notice.openMessage()->message().startsWith("GPS was not added to " + QFileInfo(fourth).fileName()),
                 qPrintable(notice.openMessage()->message()));
        // Waits for pending writes, so none is still under way when the helper and the messages
        // go.
        helper.waitForWrites(lqtest::scaled(20000));
        delete message;
        delete notice.openMessage();
    }
};

// The class is declared in a .cpp file, so its moc output is included after it.
LQ_TEST_MAIN_CORE(TestGpsPictureCheck)
#include "tst_gpspicturecheck.moc"
