// DeviceInfo, StorageInfo and ObjectInfo as cameras send them, cut short and
// lying about their counts; the local file names made from camera names.

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/downloadfile.h"
#include "device/dslrbuffer.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptpstorageinfo.h"
#include "core/dslrsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace ptpbytes;

namespace {

// A sample container together with the places where it may lawfully stop. The builders below note
// the size each time a field that may come last has been added, so truncatedAtEveryByte can tell a
// permitted short dataset from a broken one without knowing the layout.
struct Dataset
{
    QByteArray bytes;       // whole data container
    QList<int> cleanEnds;   // container sizes at which a cut is still a valid dataset
};

// The five arrays are required and the four closing texts are optional from the end backwards.
// That gives five clean ends: one after the arrays and one after each text.
Dataset deviceInfo()
{
    // The arrays follow in fixed order: operations, events, properties, capture formats, image
    // formats. Swapping two would still parse but put the codes in the wrong lists.
    QByteArray p = u16(100) + u32(0x0A) + u16(100) + str(QStringLiteral("microsoft.com: 1.0")) + u16(0)
        + u16array({ 0x1001, 0x1002, 0x101B, 0x9201 }) + u16array({ 0x4002, 0x4006 })
        + u16array({ 0x5001, 0x5007, 0xD1F0 }) + u16array({ 0x3801 }) + u16array({ 0x3801, 0x3000 });
    Dataset d;
    // The 12 is the container header, which data() puts in front of p only at the end.
    d.cleanEnds.append(12 + p.size());
    for (const QString& s : { QStringLiteral("Nikon"), QStringLiteral("D7100"), QStringLiteral("V1.0"), QStringLiteral("123") }) {
        p += str(s);
        d.cleanEnds.append(12 + p.size());
    }
    d.bytes = data(p);
    return d;
}

Dataset storageInfo()
{
    // The fixed part is 3 * 2 + 2 * 8 + 4 = 26 bytes, so the first clean end is at 38. The ull
    // suffix matters: 32 << 30 is 2^35 and does not fit a 32-bit int.
    QByteArray p = u16(4) + u16(2) + u16(0) + u64(32ull << 30) + u64(17ull << 30) + u32(1234);
    Dataset d;
    d.cleanEnds.append(12 + p.size());
    p += str(QStringLiteral("SD card slot 1"));
    d.cleanEnds.append(12 + p.size());
    p += str(QStringLiteral("NIKON D7100"));
    d.cleanEnds.append(12 + p.size());
    d.bytes = data(p, 0x1005);
    return d;
}

// The fixed fields take 52 bytes and the file name follows them. The name is added before the
// first clean end, so it is required, while the two dates and the keywords may be absent. Callers
// pass their own name to test how it is handled.
Dataset objectInfo(const QString& name = QStringLiteral("DCIM\\100\\IMG_0001.JPG"))
{
    QByteArray p = u32(0x00010001) + u16(0x3801) + u16(1) + u32(2621440) + u16(0x3808) + u32(4000) + u32(160)
        + u32(120) + u32(6000) + u32(4000) + u32(24) + u32(0x42) + u16(0) + u32(0) + u32(3) + str(name);
    Dataset d;
    d.cleanEnds.append(12 + p.size());
    for (const QString& s : { QStringLiteral("20170914T101530.0"), QStringLiteral("20170914T101531"), QStringLiteral("kw") }) {
        p += str(s);
        d.cleanEnds.append(12 + p.size());
    }
    d.bytes = data(p, 0x1008);
    return d;
}

}

class TestPtpDatasets : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row. The settings object is
    // shared, so without this a row that uses up number 7 would make the next one start at 8.
    void init()
    {
        DslrSettings::instance()->setImagePrefix(QStringLiteral("Dslr"));
        DslrSettings::instance()->setImageNumber(7);
    }

    void deviceInfoWhole()
    {
        // The parser is given the whole container and skips the 12 header bytes itself.
        DslrBuffer buffer(deviceInfo().bytes);
        PtpDeviceInfo info;
        QVERIFY2(info.parse(&buffer), qPrintable(info.errorString()));
        QCOMPARE(info.standardVersion(), quint16(100));
        QCOMPARE(info.vendorExtensionId(), quint32(0x0A));
        QCOMPARE(info.vendorExtensionDescription(), QStringLiteral("microsoft.com: 1.0"));
        QCOMPARE(info.operations(), (QList<quint16>{ 0x1001, 0x1002, 0x101B, 0x9201 }));
        QCOMPARE(info.events(), (QList<quint16>{ 0x4002, 0x4006 }));
        QCOMPARE(info.properties(), (QList<quint16>{ 0x5001, 0x5007, 0xD1F0 }));
        QCOMPARE(info.imageFormats(), (QList<quint16>{ 0x3801, 0x3000 }));
        QCOMPARE(info.manufacturer(), QStringLiteral("Nikon"));
        QCOMPARE(info.model(), QStringLiteral("D7100"));
        QCOMPARE(info.serialNumber(), QStringLiteral("123"));
        QVERIFY(info.isOperationSupported(0x9201));
        QVERIFY(!info.isOperationSupported(0x9202));
        // Adding a code already in the list must not store it twice; a new one is appended and
        // then counts as supported.
        info.addOperation(0x9201);
        QCOMPARE(info.operations().count(0x9201), 1);
        info.addOperation(0x90C8);
        QVERIFY(info.isOperationSupported(0x90C8));
    }

    // The bytes stop where the count of the operations array should stand. Parsing fails, the
    // lists stay empty, and the error text names the field that could not be read.
    void deviceInfoEndingAfterFunctionalMode()
    {
        DslrBuffer buffer(data(u16(100) + u32(0) + u16(0) + str(QString()) + u16(0)));
        PtpDeviceInfo info;
        QVERIFY(!info.parse(&buffer));
        QVERIFY(info.operations().isEmpty());
        QVERIFY(info.properties().isEmpty());
        QVERIFY(info.manufacturer().isEmpty());
        QVERIFY(!info.isOperationSupported(0x1001));
        QVERIFY(info.errorString().contains(QLatin1String("operations")));
    }

    // Every prefix of the dataset: no crash, no read past the end, and a
    // failure unless the cut falls where the optional texts may end.
    void truncatedAtEveryByte_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("DeviceInfo") << 0;
        QTest::newRow("StorageInfo") << 1;
        QTest::newRow("ObjectInfo") << 2;
    }
    void truncatedAtEveryByte()
    {
        QFETCH(int, kind);
        const Dataset d = kind == 0 ? deviceInfo() : kind == 1 ? storageInfo() : objectInfo();
        // The loop includes n equal to the full size, which is the last clean end, so the uncut
        // dataset is checked too.
        for (int n = 0; n <= d.bytes.size(); ++n) {
            // The cut leaves the header's length field at the full size. The parser has to go by
            // the bytes it holds, or the cuts at clean ends would be refused.
            DslrBuffer buffer(d.bytes.left(n));
            bool ok = false;
            if (kind == 0) {
                PtpDeviceInfo info;
                ok = info.parse(&buffer);
            } else if (kind == 1) {
                PtpStorageInfo info(0x00010001);
                ok = info.parse(0x00010001, &buffer);
            } else {
                PtpObjectInfo info(5);
                ok = info.parse(&buffer);
            }
            // The comparison works both ways: a cut inside a field must fail, and a cut at a clean
            // end must succeed.
            QVERIFY2(ok == d.cleanEnds.contains(n), qPrintable(QStringLiteral("cut at %1 bytes").arg(n)));
            // Holds after a failed parse as well: a read that does not fit must not move the
            // position beyond the end.
            QVERIFY(buffer.position() <= buffer.size());
        }
    }

    void countsBeyondTheBytes_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // Everything up to the functional mode, with an empty description, so the next four bytes
        // are read as the operations count.
        const QByteArray head = u16(100) + u32(0) + u16(0) + str(QString()) + u16(0);
        QTest::newRow("operations count 0xFFFFFFFF") << head + u32(0xFFFFFFFF) + u16(0x1001);
        // Three entries are claimed but only two are there.
        QTest::newRow("operations count one too many") << head + u32(3) + u16(1) + u16(2);
        // Two bytes per entry make 0x80000001 * 2 = 0x100000002, which wraps to 2 in 32 bits.
        // Exactly two bytes follow, so a check on the wrapped product would let the count through.
        QTest::newRow("count that overflows when doubled") << head + u32(0x80000001) + u16(1);
        // Five empty arrays lead to the first closing text, which claims 200 characters, or 400
        // bytes, and has two. Being optional allows a text to be absent, not cut.
        QTest::newRow("string longer than the rest")
            << head + u16array({}) + u16array({}) + u16array({}) + u16array({}) + u16array({}) + u8(200) + u16(0x41);
        QTest::newRow("description string cut") << u16(100) + u32(0) + u16(0) + u8(10) + u16(0x41);
    }
    void countsBeyondTheBytes()
    {
        QFETCH(QByteArray, payload);
        DslrBuffer buffer(data(payload));
        PtpDeviceInfo info;
        QVERIFY(!info.parse(&buffer));
        QVERIFY(!info.errorString().isEmpty());
        // No row holds more than two operation values, so a longer list would contain entries that
        // were never sent.
        QVERIFY(info.operations().size() <= 2);
    }

    void storageInfoFields()
    {
        DslrBuffer buffer(storageInfo().bytes);
        // Starts with id 0 to show that the id passed to parse replaces the one from the
        // constructor. The dataset itself carries no id.
        PtpStorageInfo info(0);
        QVERIFY(info.parse(0x00010001, &buffer));
        QCOMPARE(info.storageId(), quint32(0x00010001));
        QCOMPARE(info.maxCapacity(), quint64(32ull << 30));
        QCOMPARE(info.freeSpaceInBytes(), quint64(17ull << 30));
        QCOMPARE(info.freeSpaceInImages(), quint32(1234));
        QCOMPARE(info.storageDescription(), QStringLiteral("SD card slot 1"));
        QCOMPARE(info.volumeLabel(), QStringLiteral("NIKON D7100"));
        QVERIFY(!info.parse(0x00010001, nullptr));
    }

    // The upper 16 bits of the id are the physical store and the lower 16 the logical one. A zero
    // lower half means not available, so 0x00010001 is available and 0x00010000 is not. Clearing
    // the logical part leaves the physical one as it was.
    void storageAvailability()
    {
        PtpStorageInfo empty(0x00010000);
        QVERIFY(!empty.isAvailable());
        PtpStorageInfo card(0x00010001);
        QVERIFY(card.isAvailable());
        QCOMPARE(card.physicalId(), quint16(1));
        card.clearLogicalId();
        QVERIFY(!card.isAvailable());
        QCOMPARE(card.storageId(), quint32(0x00010000));
    }

    void objectInfoFields()
    {
        DslrBuffer buffer(objectInfo().bytes);
        PtpObjectInfo info(5);
        QVERIFY2(info.parse(&buffer), qPrintable(info.errorString()));
        // The handle comes from the constructor, as the dataset does not contain it.
        QCOMPARE(info.handle(), quint32(5));
        QCOMPARE(info.objectFormat(), quint16(0x3801));
        QCOMPARE(info.compressedSize(), quint32(2621440));
        QCOMPARE(info.parentObject(), quint32(0x42));
        QVERIFY(info.isReadOnly());
        // Parsing drops the leading DCIM folder but keeps the next one. Reducing the name to its
        // last part happens later, when a local name is made.
        QCOMPARE(info.fileName(), QStringLiteral("100\\IMG_0001.JPG"));
        // The fraction in 20170914T101530.0 must not spoil the date; it is left out of the result.
        QCOMPARE(info.captureDateTime(), QDateTime(QDate(2017, 9, 14), QTime(10, 15, 30)));
        QCOMPARE(info.keywords(), QStringLiteral("kw"));
    }

    // An object built from single values has no capture date text, which gives an invalid date
    // rather than a made-up one.
    void unparsableDate()
    {
        PtpObjectInfo info(1, 0x3801, 10, QStringLiteral("A.JPG"));
        QVERIFY(!info.captureDateTime().isValid());
    }

    void localFileName_data()
    {
        QTest::addColumn<QString>("cameraName");
        QTest::addColumn<quint16>("format");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("counterAfter");
        // The counter is padded to four digits and the extension comes from the camera name: Dslr
        // + 0007 + .NEF. Using the number moves the counter to 8.
        QTest::newRow("prefix and counter") << "DSC_0042.NEF" << quint16(0x3000) << false << "Dslr0007.NEF" << 8;
        // A kept camera name uses up no number, so the counter stays at 7.
        QTest::newRow("camera name kept") << "DSC_0042.NEF" << quint16(0x3000) << true << "DSC_0042.NEF" << 7;
        QTest::newRow("no dot: the name is the extension") << "IMG0001" << quint16(0x3801) << false << "Dslr0007.IMG0001" << 8;
        QTest::newRow("empty JPEG name") << "" << quint16(0x3801) << false << "Dslr0007.jpg" << 8;
        // With nothing to keep, the keep flag has no effect: the name is generated and the
        // extension follows from the format code.
        QTest::newRow("empty CR2 name") << "" << quint16(0xB103) << true << "Dslr0007.cr2" << 8;
        // Only the format could supply an extension here, and this one supplies none, so the name
        // ends in the dot.
        QTest::newRow("empty name, other format") << "" << quint16(0x3000) << false << "Dslr0007." << 8;
        QTest::newRow("white space around") << "  A.JPG \t" << quint16(0x3801) << true << "A.JPG" << 7;
        // Names that try to leave the save folder keep only their last part.
        QTest::newRow("parent folders, slash") << "../../.bashrc" << quint16(0x3000) << true << ".bashrc" << 7;
        QTest::newRow("parent folders, backslash") << "..\\..\\evil.JPG" << quint16(0x3801) << true << "evil.JPG" << 7;
        QTest::newRow("absolute path") << "/etc/passwd" << quint16(0x3000) << true << "passwd" << 7;
        // Dot names and an empty last part count as no name at all, so they take the same path as
        // an empty one, even with keep set.
        QTest::newRow("dot-dot alone") << ".." << quint16(0x3801) << true << "Dslr0007.jpg" << 8;
        QTest::newRow("dot alone") << "." << quint16(0x3801) << true << "Dslr0007.jpg" << 8;
        QTest::newRow("trailing separator") << "DCIM/" << quint16(0x3801) << true << "Dslr0007.jpg" << 8;
        QTest::newRow("control characters") << QString::fromLatin1("a\nb\x01.JPG") << quint16(0x3801) << true << "a_b_.JPG" << 7;
    }
    void localFileName()
    {
        QFETCH(QString, cameraName);
        QFETCH(quint16, format);
        QFETCH(bool, keep);
        QFETCH(QString, expected);
        QFETCH(int, counterAfter);
        PtpObjectInfo info(1, format, 100, cameraName);
        QCOMPARE(info.localFileName(keep), expected);
        // localFileName also stores its result, so fileName no longer returns the camera's name
        // after the call.
        QCOMPARE(info.fileName(), expected);
        QCOMPARE(DslrSettings::instance()->imageNumber(), counterAfter);
        QVERIFY(!expected.contains(QLatin1Char('/')));
    }

    void hostileParsedNameStaysInFolder_data()
    {
        QTest::addColumn<QString>("cameraName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("climbing out") << QStringLiteral("X\\..\\..\\..\\escape.JPG") << QStringLiteral("escape.JPG");
        // Cut at the NUL, the name lost its extension and no listing showed
        // the picture; the NUL reads as '_', like any control character.
        QTest::newRow("NUL inside") << QStringLiteral("DSC") + QChar(0) + QStringLiteral("/../../escape.JPG") << QStringLiteral("escape.JPG");
        QTest::newRow("NUL inside the last part") << QStringLiteral("DSC") + QChar(0) + QStringLiteral(".JPG") << QStringLiteral("DSC_.JPG");
        // NULs at the end are dropped, not turned into underscores, so the extension stays .JPG.
        QTest::newRow("closing NULs") << QStringLiteral("A.JPG") + QChar(0) + QChar(0) << QStringLiteral("A.JPG");
    }

    void hostileParsedNameStaysInFolder()
    {
        QFETCH(QString, cameraName);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The save folder sits one level below the temporary one, so a name that climbs a single
        // step would still land inside dir, where the last check looks.
        const QString folder = dir.filePath(QStringLiteral("save"));
        QVERIFY(QDir().mkpath(folder));
        DslrBuffer buffer(objectInfo(cameraName).bytes);
        PtpObjectInfo info(5);
        QVERIFY(info.parse(&buffer));
        // Checked before a local path is asked for, so the parser itself must have dealt with the
        // NULs.
        QVERIFY(!info.fileName().contains(QChar(0)));
        const QString path = info.localFilePath(folder, true);
        // Comparing the absolute parent folder catches a path that climbs out as well as one that
        // goes into a subfolder.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QCOMPARE(QFileInfo(path).fileName(), expected);
        QVERIFY(!QFile::exists(dir.filePath(expected)));
    }

    // The path an object wishes for is its name; the download takes a free
    // one beside a file already there, which stays as it was.
    void existingFilesAreNotOverwritten()
    {
        QTemporaryDir dir;
        QFile existing(dir.filePath(QStringLiteral("A.JPG")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        // Closing writes the buffered bytes to disk, so the file has its content before the saves
        // below look at the folder.
        existing.close();
        PtpObjectInfo first(1, 0x3801, 10, QStringLiteral("A.JPG"));
        PtpObjectInfo second(2, 0x3801, 10, QStringLiteral("A.JPG"));
        const QString p1 = first.localFilePath(dir.path(), true);
        const QString p2 = second.localFilePath(dir.path(), true);
        QCOMPARE(p1, dir.filePath(QStringLiteral("A.JPG")));
        // localFilePath does not look at the disk: A.JPG already exists, yet both objects get that
        // same path.
        QCOMPARE(p2, p1);
        QCOMPARE(QFileInfo(DownloadFile::save(dir.path(), QFileInfo(p1).fileName(), "first")).fileName(),
                 QStringLiteral("A_1.JPG"));
        // By now both A.JPG and A_1.JPG are taken, so the search for a free name has to go on to
        // 2.
        QCOMPARE(QFileInfo(DownloadFile::save(dir.path(), QFileInfo(p2).fileName(), "second")).fileName(),
                 QStringLiteral("A_2.JPG"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
    }
};

// The moc output for the Q_OBJECT class above is included after it, since it needs the full class
// definition.
LQ_TEST_MAIN_CORE(TestPtpDatasets)
#include "tst_ptpdatasets.moc"
