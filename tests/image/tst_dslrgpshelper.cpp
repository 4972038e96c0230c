/*
 * Tags pictures with positions and checks the result with two readers, Exiv2 and exiftool, that
 * must agree. One group of tests calls gpsexiftags::writeTags directly; the others go through
 * DslrGpsHelper, where addImage queues a file and asks the source for a position, a fix tags what
 * is queued as one batch, and filesTagged reports it. Positions come from a fake source, an NMEA
 * log or a pseudo-terminal. The clock is set to a fixed time wherever tags are compared, as
 * verifyTags expects that time in each file.
 */
#include "lqtest.h"

#include "diskcalls.h"
#include "exiffixtures.h"
#include "gpsfixtures.h"
#include "gpsreadback.h"
#include "signallog.h"

#include "core/dslrsettings.h"
#include "image/dslrexifreader.h"
#include "image/dslrgpshelper.h"
#include "image/gpsexiftags.h"
#include "picturereader/gpstagging.h"

#include <QDir>
#include <QJsonDocument>
#include <QNmeaPositionInfoSource>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <limits>
#include <pty.h>
#include <unistd.h>

using namespace exiffixtures;
using namespace gpsfixtures;

namespace {

// NaN compares unequal even to itself, so it has to be recognised with std::isnan, as coordinate()
// does. Zero can't stand for "no altitude", since sea level is a position of its own in the tests.
const double NoAltitude = std::numeric_limits<double>::quiet_NaN();

QDateTime taggingTime()
{
    // 00:30:05 is chosen early in the day, and verifyTags has it written out as 0/1 30/1 5/1 and
    // 2018:01:02. A change here has to be made there too.
    return QDateTime(QDate(2018, 1, 2), QTime(0, 30, 5), Qt::UTC);
}

QGeoCoordinate coordinate(double lat, double lon, double alt)
{
    // The form with two arguments gives a coordinate that has no altitude at all, which is the
    // case where both altitude tags must be left out.
    return std::isnan(alt) ? QGeoCoordinate(lat, lon) : QGeoCoordinate(lat, lon, alt);
}

// What the tools must show for one position, given as whole degrees,
// minutes and seconds.
struct Expected
{
    QString latRef, lat, lonRef, lon;
    QString altRef, alt; // empty: no altitude tags
};

// Waits for the tagger's report of one fix.
bool waitTagged(const lqtest::SignalLog& tagged, int count = 1)
{
    // Waits for at least `count` reports, not exactly that many, and one report covers a whole
    // batch. A test with several files therefore compares the lists in the report as well.
    return lqtest::waitFor([&] { return tagged.count() >= count; }, lqtest::scaled(20000), QStringLiteral("files tagged"));
}

// Reads by panel title, such as "Camera", not by Exif key, and goes through the program's own
// reader. A missing title gives an empty string.
QString exifValue(const QString& file, const QString& title)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return QJsonDocument::fromBinaryData(DslrExifReader::readExif(file)).object().value(title).toString();
#pragma GCC diagnostic pop
}

} // namespace

class TestDslrGpsHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts up over the whole run, so files made by different tests and rows in the shared folder
    // never have the same name.
    int m_serial = 0;

    // Returns an empty string when the picture could not be written, which a caller can check
    // before it goes on. The picture has the default EXIF set, including the camera name that
    // verifyTags looks for at its end.
    QString freshJpeg(const QString& stem = QStringLiteral("img"))
    {
        const QString file = m_dir.filePath(QStringLiteral("%1-%2.jpg").arg(stem).arg(++m_serial));
        return makeJpeg(file, 160, 120, false) ? file : QString();
    }

    // Both tools agree on every GPS tag of `file`, in raw and printed form.
    void verifyTags(const QString& file, const Expected& e)
    {
        // Valid for a picture from freshJpeg tagged at taggingTime() that had no GPS tags before,
        // as version, datum, time and date are fixed below. A failed check leaves this method but
        // not the test that called it; the test goes on and is still counted as failed.
        const auto raw = gpsreadback::exiv2Tags(file, false);
        const auto printed = gpsreadback::exiv2Tags(file, true);
        const auto tool = gpsreadback::exiftoolTags(file);
        // An empty map means Exiv2 read no GPS tags. Stopping here names the file, where the
        // comparisons below would just show empty values.
        QVERIFY2(!raw.isEmpty(), qPrintable(file));

        QCOMPARE(raw.value("GPSVersionID").value, QStringLiteral("2 2 0 0"));
        QCOMPARE(raw.value("GPSVersionID").type, QStringLiteral("Byte"));
        QCOMPARE(raw.value("GPSMapDatum").value, QStringLiteral("WGS-84"));
        QCOMPARE(raw.value("GPSLatitudeRef").value, e.latRef);
        QCOMPARE(raw.value("GPSLatitude").value, e.lat);
        QCOMPARE(raw.value("GPSLatitude").type, QStringLiteral("Rational"));
        QCOMPARE(raw.value("GPSLongitudeRef").value, e.lonRef);
        QCOMPARE(raw.value("GPSLongitude").value, e.lon);
        QCOMPARE(raw.value("GPSTimeStamp").value, QStringLiteral("0/1 30/1 5/1"));
        QCOMPARE(raw.value("GPSDateStamp").value, QStringLiteral("2018:01:02"));

        // Printed: degrees, minutes and seconds with the hemisphere.
        const QStringList lat = e.lat.split(' '), lon = e.lon.split(' ');
        // Cuts the last two characters, "/1", off each part, so 48/1 51/1 29/1 becomes 48deg 51'
        // 29". This works while the denominators are 1; finer seconds would need another way.
        auto dms = [](const QStringList& parts) {
            return QStringLiteral("%1deg %2' %3\"").arg(parts.at(0).chopped(2), parts.at(1).chopped(2), parts.at(2).chopped(2));
        };
        QCOMPARE(printed.value("GPSLatitudeRef").value, e.latRef == "N" ? QStringLiteral("North") : QStringLiteral("South"));
        QCOMPARE(printed.value("GPSLatitude").value, dms(lat));
        QCOMPARE(printed.value("GPSLongitudeRef").value, e.lonRef == "E" ? QStringLiteral("East") : QStringLiteral("West"));
        QCOMPARE(printed.value("GPSLongitude").value, dms(lon));

        // exiftool puts a space before "deg" and prints the seconds with two decimals: the same
        // parts give 48 deg 51' 29.00".
        auto toolDms = [](const QStringList& parts) {
            return QStringLiteral("%1 deg %2' %3.00\"").arg(parts.at(0).chopped(2), parts.at(1).chopped(2), parts.at(2).chopped(2));
        };
        QCOMPARE(tool.value("GPSVersionID"), QStringLiteral("2.2.0.0"));
        QCOMPARE(tool.value("GPSMapDatum"), QStringLiteral("WGS-84"));
        QCOMPARE(tool.value("GPSLatitudeRef"), e.latRef == "N" ? QStringLiteral("North") : QStringLiteral("South"));
        QCOMPARE(tool.value("GPSLatitude"), toolDms(lat));
        QCOMPARE(tool.value("GPSLongitudeRef"), e.lonRef == "E" ? QStringLiteral("East") : QStringLiteral("West"));
        QCOMPARE(tool.value("GPSLongitude"), toolDms(lon));
        QCOMPARE(tool.value("GPSTimeStamp"), QStringLiteral("00:30:05"));
        QCOMPARE(tool.value("GPSDateStamp"), QStringLiteral("2018:01:02"));
        QCOMPARE(tool.value("GPSProcessingMethod"), QStringLiteral("GPS"));
        // exiftool reports a malformed GPS block as a warning while it still prints values, so
        // correct values alone are not enough. Warnings about other matters are let through.
        QVERIFY2(!tool.value("Warning").contains("GPS"), qPrintable(tool.value("Warning")));

        // The reference has to go together with the altitude: a reference left alone would state a
        // side of the sea level with no height.
        if (e.alt.isEmpty()) {
            QVERIFY(!raw.contains("GPSAltitudeRef"));
            QVERIFY(!raw.contains("GPSAltitude"));
            QVERIFY(!tool.contains("GPSAltitude"));
        } else {
            QCOMPARE(raw.value("GPSAltitudeRef").value, e.altRef);
            QCOMPARE(raw.value("GPSAltitudeRef").type, QStringLiteral("Byte"));
            QCOMPARE(raw.value("GPSAltitude").value, e.alt);
            QCOMPARE(tool.value("GPSAltitudeRef"), e.altRef == "1" ? QStringLiteral("Below Sea Level")
                                                                   : QStringLiteral("Above Sea Level"));
            // The fraction is worked out as exiftool prints it: 1234/100 gives "12.34 m" and
            // 3500/100 gives "35 m". The height has no sign, as the reference carries it.
            const QStringList alt = e.alt.split('/');
            QCOMPARE(tool.value("GPSAltitude"), QStringLiteral("%1 m").arg(alt.at(0).toDouble() / alt.at(1).toDouble()));
        }
        // The rest of the file's EXIF is still there.
        QCOMPARE(exifValue(file, "Camera"), QStringLiteral("LQ Camera"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Failing in initTestCase keeps the other tests from running, so a machine without the
        // tools gives this one message and not a row of empty comparisons.
        QVERIFY2(gpsreadback::toolsPresent(), "exiv2 and exiftool are needed (scripts/setup installs them)");
    }

    void degreesMinutesSeconds_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Parts are cut off, not rounded: 0.8583 x 60 = 51.498 gives 51 minutes, and 0.498 x 60 =
        // 29.88 gives 29 seconds. The sign is dropped in the rows below, as the reference tag
        // holds the hemisphere.
        QTest::newRow("48.8583") << 48.8583 << "48/1 51/1 29/1";
        QTest::newRow("-2.2945") << -2.2945 << "2/1 17/1 40/1";
        QTest::newRow("0") << 0.0 << "0/1 0/1 0/1";
        QTest::newRow("-179.99") << -179.99 << "179/1 59/1 24/1";
        QTest::newRow("-33.8568") << -33.8568 << "33/1 51/1 24/1";
        QTest::newRow("151.2153") << 151.2153 << "151/1 12/1 55/1";
        // The minutes come to 59.999994 and the seconds to 59.99964. Rounding would write 60
        // seconds, or carry over to 90 degrees; cutting off keeps both parts below 60.
        QTest::newRow("89.9999999") << 89.9999999 << "89/1 59/1 59/1";
    }
    void degreesMinutesSeconds()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(gpstagging::degreesMinutesSeconds(value), text);
    }

    void tagsReadBack_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("alt");
        QTest::addColumn<QStringList>("expected");
        // The list is in the order of Expected's members. -12.345 m becomes 1234/100, as the
        // hundredths are cut off as well and the sign moves to the reference "1".
        QTest::newRow("north-west, below sea level")
            << 48.8583 << -2.2945 << -12.345
            << QStringList({"N", "48/1 51/1 29/1", "W", "2/1 17/1 40/1", "1", "1234/100"});
        QTest::newRow("south-east, above sea level")
            << -33.8568 << 151.2153 << 35.0
            << QStringList({"S", "33/1 51/1 24/1", "E", "151/1 12/1 55/1", "0", "3500/100"});
        // Zero has no sign to go by: it counts as north, east and above sea level. It is also a
        // real position and a real altitude, so the tags must be written, not skipped as missing.
        QTest::newRow("null island") << 0.0 << 0.0 << 0.0
                                     << QStringList({"N", "0/1 0/1 0/1", "E", "0/1 0/1 0/1", "0", "0/100"});
        QTest::newRow("date line, no altitude")
            << 10.5 << -179.99 << NoAltitude << QStringList({"N", "10/1 30/1 0/1", "W", "179/1 59/1 24/1", "", ""});
    }
    void tagsReadBack()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(double, alt);
        QFETCH(QStringList, expected);
        const QString file = freshJpeg();
        QVERIFY(!file.isEmpty());
        QString error;
        QVERIFY2(gpsexiftags::writeTags(file, coordinate(lat, lon, alt), taggingTime(), &error), qPrintable(error));
        verifyTags(file, {expected[0], expected[1], expected[2], expected[3], expected[4], expected[5]});
        // The tagged copy is built under this name beside the picture, and nothing of it may
        // remain once the tagging has succeeded.
        QVERIFY(!QFile::exists(file + ".lqgps.tmp"));
    }

    // The tagged copy takes the picture's name: its data reaches the disk
    // while it still stands beside the picture, and the folder's entries
    // once it has the name, so a power cut never leaves the picture's name
    // over a copy whose data never got there.
    void taggedCopyReachesTheDiskBeforeTakingTheName()
    {
        // A folder of its own, so the pictures recorded with each disk call are this one and its
        // copy, and not those of other tests. The path is made canonical because it is compared as
        // text with the recorded ones.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const QString name = QStringLiteral("DSC_0001.JPG");
        const QString file = QDir(folder).filePath(name);
        QVERIFY(makeJpeg(file, 160, 120, false));
        const QString copy = file + QStringLiteral(".lqgps.tmp");
        diskcalls::watch({folder});
        QString error;
        const bool tagged = gpsexiftags::writeTags(file, QGeoCoordinate(48.8583, -2.2945, 10), taggingTime(), &error);
        // The calls are taken over before reset, and reset comes before the first check, so a
        // failure does not leave the folder watched for the tests that follow.
        const std::vector<diskcalls::Call> calls = diskcalls::calls();
        diskcalls::reset();
        QVERIFY2(tagged, qPrintable(error));
        int copyFlushed = -1;
        int folderFlushed = -1;
        QStringList seen;
        for (int i = 0; i < int(calls.size()); ++i) {
            const diskcalls::Call& call = calls.at(size_t(i));
            seen << QStringLiteral("%1 %2 [%3]").arg(int(call.kind)).arg(call.path, call.pictures.join(','));
            // The list of pictures shows what stood in the folder at the moment of the call. With
            // both names there, the copy had not yet replaced the picture.
            const bool bothStand = call.pictures == QStringList{name, QFileInfo(copy).fileName()};
            if (call.kind == diskcalls::Kind::FileData && call.path == copy && bothStand && copyFlushed < 0)
                copyFlushed = i;
            // Counts if the copy's name is gone and its data was flushed earlier in the log. A
            // folder flush before the rename would still list both names and is passed over, so it
            // can't satisfy the order by chance.
            if (call.kind == diskcalls::Kind::Folder && call.path == folder && call.pictures == QStringList{name}
                && copyFlushed >= 0 && folderFlushed < 0)
                folderFlushed = i;
        }
        // On failure the whole sequence of calls is printed, each with its kind, path and
        // pictures, as the two positions alone would not tell which step came out of order.
        QVERIFY2(copyFlushed >= 0 && folderFlushed > copyFlushed, qPrintable(seen.join(QStringLiteral(" | "))));
        QVERIFY(gpsreadback::exiv2Tags(file, false).contains("GPSLatitude"));
    }

    // A second fix without altitude must not leave the first one's altitude
    // beside the new position.
    void fixWithoutAltitudeDropsOldAltitude()
    {
        const QString file = freshJpeg();
        QVERIFY(gpsexiftags::writeTags(file, QGeoCoordinate(1, 2, 300), taggingTime()));
        // Makes sure the first fix did write an altitude; otherwise its absence after the second
        // one would prove nothing.
        QVERIFY(gpsreadback::exiv2Tags(file, false).contains("GPSAltitude"));
        QVERIFY(gpsexiftags::writeTags(file, QGeoCoordinate(3, 4), taggingTime()));
        const auto raw = gpsreadback::exiv2Tags(file, false);
        QCOMPARE(raw.value("GPSLatitude").value, QStringLiteral("3/1 0/1 0/1"));
        QVERIFY(!raw.contains("GPSAltitude"));
        QVERIFY(!raw.contains("GPSAltitudeRef"));
    }

    void gpsVersionKept()
    {
        const QString file = freshJpeg();
        // The version and the datum already in the file are kept, while the position is replaced:
        // S 1/1 2/1 3/1 must become N 48/1 51/1 29/1. The values differ from those written by
        // default, 2 2 0 0 and WGS-84, so an overwrite would show.
        QVERIFY(setExif(file, {{"Exif.GPSInfo.GPSVersionID", "2 3 0 0"}, {"Exif.GPSInfo.GPSMapDatum", "TOKYO"},
                               {"Exif.GPSInfo.GPSLatitudeRef", "S"}, {"Exif.GPSInfo.GPSLatitude", "1/1 2/1 3/1"}}));
        QVERIFY(gpsexiftags::writeTags(file, QGeoCoordinate(48.8583, -2.2945, 10), taggingTime()));
        const auto raw = gpsreadback::exiv2Tags(file, false);
        QCOMPARE(raw.value("GPSVersionID").value, QStringLiteral("2 3 0 0"));
        QCOMPARE(raw.value("GPSMapDatum").value, QStringLiteral("TOKYO"));
        QCOMPARE(raw.value("GPSLatitudeRef").value, QStringLiteral("N"));
        QCOMPARE(raw.value("GPSLatitude").value, QStringLiteral("48/1 51/1 29/1"));
    }

    // Positions read from an NMEA log by Qt's own parser: with GGA the
    // altitude is written, with RMC alone both altitude tags are left out;
    // the time written is the tagger's clock, not the fix's.
    void nmeaLog_data()
    {
        QTest::addColumn<bool>("withAltitude");
        QTest::newRow("GGA and RMC") << true;
        QTest::newRow("RMC only") << false;
    }
    void nmeaLog()
    {
        QFETCH(bool, withAltitude);
        const QString log = m_dir.filePath(QStringLiteral("fix-%1.nmea").arg(++m_serial));
        QVERIFY(writeFile(log, fix(48.8583, -2.2945, -12.345, withAltitude).repeated(3)));
        auto* device = new QFile(log);
        QVERIFY(device->open(QIODevice::ReadOnly));
        // In simulation mode Qt reads the log as recorded data and not as a live stream, so a
        // plain file can play the receiver. The device becomes the source's child and is deleted
        // with it, which keeps it open as long as the source may read.
        auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
        source->setDevice(device);
        device->setParent(source);
        DslrGpsHelper helper(source, nullptr);
        // A clock that is not in UTC: the tags still carry UTC.
        helper.setClock([] { return taggingTime().toOffsetFromUtc(5 * 3600 + 1800); });
        lqtest::SignalLog tagged(&helper, &DslrGpsHelper::filesTagged);

        const QString file = freshJpeg();
        helper.addImage(file);
        QVERIFY(waitTagged(tagged));
        // The report's first argument lists the files that were tagged; the second lists those
        // that could not be.
        QCOMPARE(tagged.at(0).at(0).toStringList(), QStringList({file}));
        QVERIFY(helper.pendingFiles().isEmpty());
        verifyTags(file, {"N", "48/1 51/1 29/1", "W", "2/1 17/1 40/1", withAltitude ? "1" : "",
                          withAltitude ? "1234/100" : ""});
    }

    void noSourceQueuesNothing()
    {
        DslrGpsHelper helper(nullptr, nullptr);
        QVERIFY(!helper.positionSource());
        // With no source no fix can ever come, so a queued file would wait for good. addImage must
        // drop it at once, and stopGpsUpdate must cope with having nothing to stop.
        helper.addImage(freshJpeg());
        QVERIFY(helper.pendingFiles().isEmpty());
        helper.stopGpsUpdate();
    }

    // Two downloads before the fix: both files get the one fix, in one
    // batch. An error or a fix without a position leaves them waiting.
    void errorAndEmptyFixKeepQueue()
    {
        auto* source = new FakeSource;
        DslrGpsHelper helper(source, nullptr);
        helper.setClock(taggingTime);
        lqtest::SignalLog tagged(&helper, &DslrGpsHelper::filesTagged);
        const QString a = freshJpeg(), b = freshJpeg();
        const QByteArray before = readFile(a);
        helper.addImage(a);
        helper.addImage(b);
        QCOMPARE(source->requests, 2); // each download asks for a fresh fix

        source->fail();
        source->deliverInvalid();
        // Waiting for writes and then handling pending events gives a wrongly started tagging time
        // to finish and report. Without both, the count of 0 below could merely mean that it was
        // checked too soon.
        QVERIFY(helper.waitForWrites(lqtest::scaled(10000)));
        QCoreApplication::processEvents();
        QCOMPARE(tagged.count(), 0);
        QCOMPARE(helper.pendingFiles(), QStringList({a, b}));
        QCOMPARE(readFile(a), before);

        // The files kept through the error and the empty fix are tagged now, in one report and in
        // the order they were added.
        source->deliver(QGeoCoordinate(-33.8568, 151.2153, 35));
        QVERIFY(waitTagged(tagged));
        QCOMPARE(tagged.at(0).at(0).toStringList(), QStringList({a, b}));
        verifyTags(b, {"S", "33/1 51/1 24/1", "E", "151/1 12/1 55/1", "0", "3500/100"});
    }

    void stopDropsQueue()
    {
        auto* source = new FakeSource;
        DslrGpsHelper helper(source, nullptr);
        lqtest::SignalLog tagged(&helper, &DslrGpsHelper::filesTagged);
        const QString a = freshJpeg();
        const QByteArray before = readFile(a);
        helper.addImage(a);
        helper.stopGpsUpdate();
        QCOMPARE(source->stops, 1);
        QVERIFY(helper.pendingFiles().isEmpty());
        // A fix may still arrive after the stop, and it must find no files: the report stays out
        // and the picture keeps its bytes.
        source->deliver(QGeoCoordinate(1, 2, 3));
        QVERIFY(helper.waitForWrites(lqtest::scaled(10000)));
        QCoreApplication::processEvents();
        QCOMPARE(tagged.count(), 0);
        QCOMPARE(readFile(a), before);
    }

    // Files that can't be tagged stay byte for byte as they were, and the
    // others in the same batch are tagged all the same.
    void untaggableFilesStayIdentical()
    {
        auto* source = new FakeSource;
        DslrGpsHelper helper(source, nullptr);
        helper.setClock(taggingTime);
        lqtest::SignalLog tagged(&helper, &DslrGpsHelper::filesTagged);

        const QString first = freshJpeg();
        const QString damaged = m_dir.filePath("damaged.jpg");
        QByteArray broken = readFile(freshJpeg("src"));
        // Bytes 4 and 5 are the length of the first segment, high byte first, so it now claims
        // 65535 bytes in a file that is cut to 300.
        broken[4] = char(0xFF); // the first segment now claims to run far past the end
        broken[5] = char(0xFF);
        broken.truncate(300);
        QVERIFY(writeFile(damaged, broken));
        const QString text = m_dir.filePath("notes.jpg");
        QVERIFY(writeFile(text, "not a picture"));
        const QString movie = m_dir.filePath("clip.mov");
        // A first box of 0x14 = 20 bytes and an mdat box of 8 make the 28 passed as the length,
        // which is needed because of the zero bytes. The literal is split after \x14 because the f
        // of "ftyp" is a hex digit and would be read as part of the escape.
        QVERIFY(writeFile(movie, QByteArray("\0\0\0\x14" "ftypqt  \0\0\0\0qt  \0\0\0\x08" "mdat", 28)));
        const QString missing = m_dir.filePath("gone.jpg");
        const QString last = freshJpeg();

        const QByteArray damagedBefore = readFile(damaged), textBefore = readFile(text), movieBefore = readFile(movie);
        // Good files stand first and last with the bad ones between them, so the batch has to get
        // past each kind of failure to reach `last`.
        for (const QString& f : {first, damaged, text, movie, missing, last})
            helper.addImage(f);
        source->deliver(QGeoCoordinate(48.8583, -2.2945, -12.345));
        QVERIFY(waitTagged(tagged));
        QCOMPARE(tagged.at(0).at(0).toStringList(), QStringList({first, last}));
        // Failed files come in the order they were added, and the missing one is among them, not
        // left out without a word.
        QCOMPARE(tagged.at(0).at(1).toStringList(), QStringList({damaged, text, movie, missing}));
        QCOMPARE(readFile(damaged), damagedBefore);
        QCOMPARE(readFile(text), textBefore);
        QCOMPARE(readFile(movie), movieBefore);
        QVERIFY(!QFile::exists(missing));
        verifyTags(last, {"N", "48/1 51/1 29/1", "W", "2/1 17/1 40/1", "1", "1234/100"});
        // Looks through the whole shared folder, so a temporary copy left behind by a failed file,
        // or by an earlier test, shows up here.
        QCOMPARE(QDir(m_dir.path()).entryList({"*.tmp"}, QDir::Files), QStringList());
    }

    // A file larger than tagging holds in memory is refused by its size
    // before any of it is read: a sparse picture of 600 MB (the old tagger
    // read the 512 MB it holds, then refused).
    void oversizedFileRefusedUnread()
    {
        const QString file = freshJpeg(QStringLiteral("huge"));
        QVERIFY(!file.isEmpty());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Growing the file leaves a hole after the picture: it still begins as a valid JPEG
            // and takes hardly any disk space, so its size is the reason it is refused.
            QVERIFY(f.resize(600LL << 20));
        }
        // rchar counts the bytes this process got from read calls, also those served from the page
        // cache, so reading the hole would count in full. Gives -1 if the counter can't be read,
        // which the check below catches.
        const auto bytesRead = [] {
            QFile io(QStringLiteral("/proc/self/io"));
            if (!io.open(QIODevice::ReadOnly))
                return -1LL;
            for (const QByteArray& line : io.readAll().split('\n')) {
                if (line.startsWith("rchar:"))
                    return line.mid(6).trimmed().toLongLong();
            }
            return -1LL;
        };
        const long long before = bytesRead();
        QVERIFY(before >= 0);
        QString error;
        QVERIFY(!gpsexiftags::writeTags(file, QGeoCoordinate(1, 2), taggingTime(), &error));
        QCOMPARE(error, QStringLiteral("file too large"));
        // The allowance of 1 MiB covers small reads on the way, the counter's own file among them,
        // and is far below the 600 MiB that reading the picture would add.
        QVERIFY2(bytesRead() - before < (1LL << 20), qPrintable(QString::number(bytesRead() - before)));
        QCOMPARE(QFileInfo(file).size(), 600LL << 20);
    }

    // A USB receiver: QT_NMEA_SERIAL_PORT names a pseudo-terminal, the
    // shared factory gives Qt's serial NMEA source for it, and the
    // process-wide tagger tags with what the "receiver" writes. Turning
    // "AddGpsInfo" off drops what is waiting.
    void serialReceiverAndSettingOff()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        // The test keeps the master end and writes to it as the receiver would; `name` is the path
        // of the other end, which Qt opens as its serial port. The variable must be set before the
        // tagger is made, as its source is chosen then.
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        qputenv("QT_NMEA_SERIAL_PORT", name);
        // The process-wide tagger takes its source from the shared factory.
        DslrGpsHelper* helper = withPositionPlugins([] { return DslrGpsHelper::instance(); });
        QVERIFY(helper->positionSource());
        QCOMPARE(helper->positionSource()->sourceName(), QStringLiteral("serialnmea"));
        helper->setClock(taggingTime);
        DslrSettings::instance()->setImageAddGpsInfo(true);
        lqtest::SignalLog tagged(helper, &DslrGpsHelper::filesTagged);

        // Nothing arrives from the receiver yet: the file waits, and is
        // dropped when tagging is turned off.
        const QString dropped = freshJpeg();
        const QByteArray droppedBefore = readFile(dropped);
        helper->addImage(dropped);
        QCOMPARE(helper->pendingFiles(), QStringList({dropped}));
        DslrSettings::instance()->setImageAddGpsInfo(false);
        // Checked straight after the setting changes, with no events handled in between, so the
        // queue has to be emptied within that call.
        QVERIFY(helper->pendingFiles().isEmpty());

        DslrSettings::instance()->setImageAddGpsInfo(true);
        const QString file = freshJpeg();
        helper->addImage(file);
        const QByteArray sentences = fix(-33.8568, 151.2153, 35.0);
        QTimer receiver;
        // The sentences are sent again every 100 ms, since the source may begin to listen after
        // the first ones have gone. The timer fires while waitTagged handles events, and it is
        // stopped before the tags are checked.
        connect(&receiver, &QTimer::timeout, [&] { QCOMPARE(::write(master, sentences.constData(), size_t(sentences.size())), ssize_t(sentences.size())); });
        receiver.start(100);
        QVERIFY(waitTagged(tagged));
        receiver.stop();
        QCOMPARE(tagged.at(0).at(0).toStringList(), QStringList({file}));
        verifyTags(file, {"S", "33/1 51/1 24/1", "E", "151/1 12/1 55/1", "0", "3500/100"});
        // The file dropped earlier must not come back when the setting is turned on again: the fix
        // that tagged the second file left this one as it was.
        QCOMPARE(readFile(dropped), droppedBefore);

        DslrSettings::instance()->setImageAddGpsInfo(false);
        helper->stopGpsUpdate();
        // The tagger is process-wide and would outlive the test, so it is deleted here, before the
        // pseudo-terminal its source reads from is closed.
        delete helper;
        qunsetenv("QT_NMEA_SERIAL_PORT");
        ::close(slave);
        ::close(master);
    }
};

LQ_TEST_MAIN_CORE(TestDslrGpsHelper)
#include "tst_dslrgpshelper.moc"
