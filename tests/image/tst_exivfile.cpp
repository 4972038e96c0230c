// What Exiv2 is handed of a file: everything it would find in the whole
// file, found the same (tags and previews, compared with Exiv2 over the
// whole file for each kind of file), no byte that was not read from the
// file, no preview whose bytes were not read, and no more address space
// than the bytes it needs.

#include "lqtest.h"

#include "peakmemory.h"
#include "rawlayouts.h"
#include "thumbfixtures.h"

#include "image/exivfile.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace exiffixtures;
using namespace rawlayouts;

namespace {

// Every EXIF tag as Exiv2 holds it, and every preview as it gives it.
struct Found
{
    QStringList tags;
    QStringList previews;
    QString error;
};

QString describe(const Exiv2::Exifdatum& d)
{
    std::string value;
    if (d.size() <= 4096) {
        value = d.toString();
    } else {
        Exiv2::DataBuf buf(long(d.size()));
        d.copy(buf.pData_, Exiv2::littleEndian);
        value = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_)),
                                         QCryptographicHash::Md5)
                    .toHex()
                    .toStdString();
    }
    return QStringLiteral("%1 %2x%3 = %4")
        .arg(QString::fromStdString(d.key()))
        .arg(int(d.typeId()))
        .arg(d.count())
        .arg(QString::fromStdString(value));
}

// `fill`: ours, where a preview's bytes are read once it is chosen.
Found found(Exiv2::Image& image, bool fill)
{
    Found f;
    f.tags << QStringLiteral("size %1x%2").arg(image.pixelWidth()).arg(image.pixelHeight());
    for (const Exiv2::Exifdatum& d : image.exifData())
        f.tags << describe(d);
    Exiv2::PreviewManager previews(image);
    for (const Exiv2::PreviewProperties& p : previews.getPreviewProperties()) {
        QString error;
        if (fill && !exivfile::fillPreview(image, p, &error)) {
            f.previews << QStringLiteral("%1x%2 not read: %3").arg(p.width_).arg(p.height_).arg(error);
            continue;
        }
        const Exiv2::PreviewImage preview = previews.getPreviewImage(p);
        const QByteArray bytes(reinterpret_cast<const char*>(preview.pData()), int(preview.size()));
        f.previews << QStringLiteral("%1 %2x%3 %4 %5")
                          .arg(QString::fromStdString(p.mimeType_))
                          .arg(p.width_)
                          .arg(p.height_)
                          .arg(bytes.size())
                          .arg(QString(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    return f;
}

Found wholeFile(const QString& path)
{
    try {
        Exiv2::Image::AutoPtr image = thumbfixtures::openWhole(path);
        return found(*image, false);
    } catch (const std::exception& e) {
        Found f;
        f.error = QString::fromLocal8Bit(e.what());
        return f;
    }
}

Found ours(const QString& path)
{
    QString error;
    const std::unique_ptr<Exiv2::Image> image = exivfile::open(path, &error, exivfile::Reading::Previews);
    if (!image) {
        Found f;
        f.error = error;
        return f;
    }
    return found(*image, true);
}

QByteArray preview(int width, int height)
{
    return thumbfixtures::jpegBytes(width, height);
}

bool png(const QString& path)
{
    return cv::imwrite(local(path), thumbfixtures::picture(64, 48)) && setExif(path, allTags());
}

// A TIFF of `size` bytes (sparse) whose one directory lies at `ifdAt`.
bool bigTiff(const QString& path, qint64 size, quint32 ifdAt)
{
    return writeSparse(path, size,
                       {{0, tiffHeader(ifdAt)},
                        {ifdAt, directoryAt(ifdAt, {ascii(271, "Fixture"), ascii(272, "Far apart"),
                                                    shorts(274, {1})})}});
}

// A TIFF whose IFD 0 names one value of `bytes` of the given kind, the
// value written out (no hole: Exiv2 is handed all of it).
bool valueTiff(const QString& path, const QString& kind, int bytes)
{
    const quint32 valueAt = 0x10000;
    QByteArray value;
    QVector<TiffEntry> ifd0{ascii(271, kind == "canon array" ? "Canon" : "Fixture"), ascii(272, "Charged")};
    QVector<Piece> pieces;
    if (kind == "undefined") {
        for (int i = 0; value.size() < bytes; ++i)
            value += char(i * 7 + 1);
        ifd0 << rawEntry(0xfde8, Undefined, quint32(value.size()), valueAt);
    } else if (kind == "ascii") {
        value = QByteArray(bytes - 1, 'a') + '\0';
        ifd0 << rawEntry(270, Ascii, quint32(value.size()), valueAt);
    } else if (kind == "longs") {
        for (quint32 i = 0; value.size() < bytes; ++i)
            value += le32(i);
        ifd0 << rawEntry(0xfde9, Long, quint32(value.size() / 4), valueAt);
    } else if (kind == "xmp") {
        value = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
        const QByteArray end = "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
        while (value.size() + end.size() + 16 < bytes)
            value += "<rdf:li>k</rdf:li>";
        value += end;
        ifd0 << rawEntry(700, Byte, quint32(value.size()), valueAt);
    } else if (kind == "iptc") {
        // Keywords, one byte each: five bytes of header a dataset.
        while (value.size() + 6 <= bytes)
            value += QByteArray("\x1c\x02\x19\x00\x01k", 6);
        ifd0 << rawEntry(33723, Undefined, quint32(value.size()), valueAt);
    } else if (kind == "canon array") {
        // A Canon maker note whose camera settings run on: Exiv2 makes an
        // element of every two bytes.
        const quint32 exifAt = 0x1000, noteAt = 0x2000;
        value = QByteArray(bytes, '\1');
        const QByteArray note = directoryAt(noteAt, {rawEntry(0x0001, Short, quint32(bytes / 2), valueAt)});
        ifd0 << rawEntry(34665, Long, 1, exifAt);
        pieces << Piece{exifAt, directoryAt(exifAt, exposureEntries() << rawEntry(37500, Undefined,
                                                                              quint32(note.size()), noteAt))}
               << Piece{noteAt, note};
    }
    pieces << Piece{0, tiffHeader(8)} << Piece{8, directoryAt(8, ifd0)} << Piece{valueAt, value};
    return writeSparse(path, valueAt + value.size(), pieces);
}

QByteArray be16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xff);
}

// A JPEG segment of `marker` holding `payload`.
QByteArray segment(uchar marker, const QByteArray& payload)
{
    return QByteArray(1, char(0xff)) + char(marker) + be16(quint16(payload.size() + 2)) + payload;
}

// A JPEG whose head holds, before its picture, what `kind` says: "iptc",
// Photoshop segments full of one-byte keywords (Exiv2 joins them all);
// "canon array", an EXIF segment whose Canon maker note holds an array of
// almost the whole segment (Exiv2 makes an element of every two bytes).
QByteArray loadedJpeg(const QString& kind)
{
    QByteArray head;
    if (kind == "iptc") {
        QByteArray datasets;
        while (datasets.size() + 6 <= 65000)
            datasets += QByteArray("\x1c\x02\x19\x00\x01k", 6);
        const QByteArray irb = QByteArray("8BIM") + be16(0x0404) + QByteArray(2, '\0') + be16(0)
            + be16(quint16(datasets.size())) + datasets;
        for (int i = 0; i < 100; ++i)
            head += segment(0xed, QByteArray("Photoshop 3.0\0", 14) + irb);
    } else {
        const quint32 exifAt = 0x100, noteAt = 0x200, arrayAt = 0x300, arrayBytes = 60000;
        QByteArray tiff = tiffHeader(8) + directoryAt(8, {ascii(271, "Canon"), ascii(272, "Canon EOS Loaded"),
                                                          rawEntry(34665, Long, 1, exifAt)});
        const QByteArray note = directoryAt(noteAt, {rawEntry(0x0001, Short, arrayBytes / 2, arrayAt)});
        tiff = tiff.leftJustified(int(exifAt), '\0')
            + directoryAt(exifAt, exposureEntries() << rawEntry(37500, Undefined, quint32(note.size()), noteAt));
        tiff = tiff.leftJustified(int(noteAt), '\0') + note;
        tiff = tiff.leftJustified(int(arrayAt), '\0') + QByteArray(int(arrayBytes), '\1');
        head += segment(0xe1, QByteArray("Exif\0\0", 6) + tiff);
    }
    const QByteArray jpeg = thumbfixtures::jpegBytes(64, 48);
    return jpeg.left(2) + head + jpeg.mid(2);
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestExivFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each kind of file, opened by Exiv2 over the whole file and as the
    // program opens it: the same tags with the same values, the same
    // previews with the same bytes.
    void sameAsWholeFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("previews");
        QTest::newRow("jpeg with a thumbnail") << "jpeg" << 1;
        QTest::newRow("nef-like, preview in a SubIFD past 32 MB") << "nef" << 2;
        QTest::newRow("nikon maker-note preview after the note") << "makernote" << 1;
        QTest::newRow("cr2-like, preview straddling 4 MB") << "cr2" << 2;
        QTest::newRow("rw2-like, preview straddling 32 MB") << "rw2" << 1;
        QTest::newRow("orf-like, preview straddling 32 MB") << "orf" << 1;
        QTest::newRow("dng") << "dng" << 1;
        QTest::newRow("png") << "png" << 0;
        QTest::newRow("raw, preview straddling 4 MB") << "straddle4" << 1;
        QTest::newRow("raw, preview past 32 MB, directory last") << "past32" << 1;
    }
    void sameAsWholeFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, previews);
        const QString path = m_dir.filePath(kind + (kind == "png" ? ".png" : kind == "jpeg" ? ".jpg" : ".raw"));
        bool made = false;
        if (kind == "jpeg")
            made = thumbfixtures::makeJpeg(path, 800, 600, 160, 120);
        else if (kind == "nef")
            made = nefLike(path, preview(640, 424));
        else if (kind == "makernote")
            made = makerNotePreview(path, preview(640, 424));
        else if (kind == "cr2")
            made = cr2Like(path, preview(640, 424), preview(160, 120));
        else if (kind == "rw2")
            made = rw2Like(path, preview(640, 424));
        else if (kind == "orf")
            made = orfLike(path, preview(640, 424));
        else if (kind == "dng")
            made = makeDng(path, DngOptions());
        else if (kind == "png")
            made = png(path);
        else if (kind == "straddle4")
            made = thumbfixtures::makeRawWithPreviewAt(path, 40 * MiB, 8, quint32(4 * MiB - 20000), preview(640, 424));
        else if (kind == "past32")
            made = thumbfixtures::makeRawWithPreviewAt(path, 40 * MiB, quint32(39 * MiB), quint32(36 * MiB),
                                                       preview(640, 424));
        QVERIFY(made);
        const Found whole = wholeFile(path);
        const Found read = ours(path);
        QCOMPARE(read.error, whole.error);
        QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
        QCOMPARE(read.tags, whole.tags);
        QCOMPARE(read.previews, whole.previews);
        QCOMPARE(int(whole.previews.size()), previews);
        // The EXIF panel's reading (no previews) finds the same tags.
        const std::unique_ptr<Exiv2::Image> tagsOnly = exivfile::open(path);
        QVERIFY(tagsOnly);
        QStringList tags{QStringLiteral("size %1x%2").arg(tagsOnly->pixelWidth()).arg(tagsOnly->pixelHeight())};
        for (const Exiv2::Exifdatum& d : tagsOnly->exifData())
            tags << describe(d);
        QCOMPARE(tags, whole.tags);
    }

    // What the walk charges for a value beside what Exiv2 takes for it:
    // values of each kind Exiv2 makes differently, sized to take most of
    // the budget. Measured: the peak of the whole open (the copy's read
    // bytes and Exiv2's parse), under the address sanitizer, which keeps
    // freed memory back a while, so transient copies count too.
    void chargeCoversWhatExivTakes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("handed");
        QTest::newRow("undefined bytes") << "undefined" << 9 * int(MiB) << true;
        QTest::newRow("ascii") << "ascii" << 9 * int(MiB) << true;
        QTest::newRow("longs") << "longs" << 9 * int(MiB) << true;
        QTest::newRow("xmp properties") << "xmp" << 180 * 1024 << true;
        QTest::newRow("iptc datasets") << "iptc" << 180 * 1024 << true;
        QTest::newRow("canon maker-note array") << "canon array" << 30 * 1024 << true;
        QTest::newRow("ascii past the budget") << "ascii" << 11 * int(MiB) << false;
        QTest::newRow("xmp past the budget") << "xmp" << 200 * 1024 << false;
        QTest::newRow("canon array past the budget") << "canon array" << 40 * 1024 << false;
    }
    void chargeCoversWhatExivTakes()
    {
        QFETCH(QString, kind);
        QFETCH(int, bytes);
        QFETCH(bool, handed);
        const QString path = m_dir.filePath(QStringLiteral("charged-%1-%2.tif").arg(kind).arg(bytes));
        QVERIFY(valueTiff(path, kind, bytes));
        const qint64 predicted = predictedExivKiB(path);
        // Handed: charged at least its bytes; past the budget: charged for
        // its entry alone, and handed empty.
        QCOMPARE(predicted * 1024 >= bytes, handed);
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QString error;
        std::unique_ptr<Exiv2::Image> image = exivfile::open(path, &error);
        QVERIFY2(image, qPrintable(error));
        const qint64 measured = lqtest::peakRssMiB() - before;
        const qint64 values = qint64(image->exifData().count()) + qint64(image->xmpData().count())
            + qint64(image->iptcData().count());
        image.reset();
        qInfo("%s: a value of %d bytes, charged %lld KiB, measured %lld MiB (%lld values made)", qPrintable(kind), bytes,
              predicted, measured, values);
        // The copy holds the bytes read beside what Exiv2 made of them.
        const qint64 allowed = (predicted + (handed ? bytes / 1024 : 0)) / 1024 + 4;
        QVERIFY2(measured <= allowed, qPrintable(QStringLiteral("measured %1 MiB, charged %2 KiB")
                                                      .arg(measured).arg(predicted)));
    }

    // A JPEG's head is held to the same budget: Photoshop segments Exiv2
    // would join into a million IPTC datasets (gigabytes) are handed up to
    // the budget and the rest zeroed; a maker-note array in the EXIF
    // segment past the budget is handed empty. The file still opens.
    void jpegHeadHeldToBudget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("iptc in 100 Photoshop segments") << "iptc";
        QTest::newRow("canon array in the EXIF segment") << "canon array";
    }
    void jpegHeadHeldToBudget()
    {
        QFETCH(QString, kind);
        const QString path = m_dir.filePath(QStringLiteral("loaded-%1.jpg").arg(kind));
        QVERIFY(writeFile(path, loadedJpeg(kind)));
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QString error;
        std::unique_ptr<Exiv2::Image> image = exivfile::open(path, &error);
        QVERIFY2(image, qPrintable(error));
        const qint64 measured = lqtest::peakRssMiB() - before;
        qInfo("%s: %lld IPTC datasets, %lld EXIF values made; peak memory grew by %lld MiB", qPrintable(kind),
              qint64(image->iptcData().count()), qint64(image->exifData().count()), measured);
        QVERIFY2(measured <= 64, qPrintable(QString::number(measured)));
        QCOMPARE(image->pixelWidth(), 64);
        if (kind == "canon array") {
            const auto& exif = image->exifData();
            QVERIFY(exif.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime")) != exif.end());
        } else {
            QVERIFY(image->iptcData().count() > 0);
        }
    }

    // A preview none of the walked directories points to was never read:
    // no success is made of it.
    void previewNotReadIsNone()
    {
        const QString path = m_dir.filePath("unknownsize.raw");
        QVERIFY(thumbfixtures::makeRawWithPreviewAt(path, 8 * MiB, 8, quint32(5 * MiB), preview(320, 240)));
        const std::unique_ptr<Exiv2::Image> image = exivfile::open(path, nullptr, exivfile::Reading::Previews);
        QVERIFY(image);
        Exiv2::PreviewProperties unknown;
        unknown.mimeType_ = "image/jpeg";
        unknown.size_ = 12345;
        QString error;
        QVERIFY(!exivfile::fillPreview(*image, unknown, &error));
        QVERIFY(!error.isEmpty());
    }

    // A gigabyte PNG whose chunks end after its header (a hole after): the
    // walk stops at the first chunk that is none, and Exiv2 is handed that.
    void sparsePngStopsAtOnce()
    {
        const QString path = m_dir.filePath("sparse.png");
        std::vector<uchar> encoded;
        QVERIFY(cv::imencode(".png", thumbfixtures::picture(64, 48), encoded));
        // The signature and the header chunk (8 + 25 bytes), then nothing.
        QVERIFY(writeSparse(path, 1LL << 30, {{0, QByteArray(reinterpret_cast<const char*>(encoded.data()), 33)}}));
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuSeconds();
        QString error;
        const std::unique_ptr<Exiv2::Image> image = exivfile::open(path, &error);
        const double used = cpuSeconds() - cpu;
        qInfo("opened in %lld ms, %.3f s of CPU: %s", timer.elapsed(), used,
              image ? "an image" : qPrintable(error));
        if (image)
            QCOMPARE(image->pixelWidth(), 64);
        // Nothing of the gigabyte was walked: a second's CPU here would be
        // Exiv2 walking zeros.
        QVERIFY2(used < 1.0, qPrintable(QString::number(used)));
    }

    // Under a limit on address space (1.2 GB more than the process holds),
    // a 1.5 GB file whose directory lies at its start opens: the copy
    // reaches only as far as what is read. One whose directory lies at its
    // end would need the whole span, and is refused with a clear error.
    // In a child process, so the limit is real and binds nothing else.
    void addressSpaceKeptToWhatIsRead_data()
    {
        QTest::addColumn<bool>("directoryLast");
        QTest::addColumn<int>("status");
        QTest::newRow("directory at the start") << false << 0;
        QTest::newRow("directory at the end") << true << 2;
    }
    void addressSpaceKeptToWhatIsRead()
    {
        QFETCH(bool, directoryLast);
        QFETCH(int, status);
        const qint64 size = 1536 * MiB;
        const QString path = m_dir.filePath(QStringLiteral("huge%1.tif").arg(directoryLast));
        QVERIFY(bigTiff(path, size, directoryLast ? quint32(size - 4096) : 8));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const rlim_t limit = rlim_t(lqtest::statusKiB("VmSize") + 1200000) * 1024;
            const rlimit r{limit, limit};
            if (::setrlimit(RLIMIT_AS, &r) != 0)
                ::_exit(10);
            // The limit binds: the file's size of address space is not there.
            void* whole = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (whole != MAP_FAILED)
                ::_exit(11);
            QString error;
            const std::unique_ptr<Exiv2::Image> image = exivfile::open(path, &error);
            if (!image)
                ::_exit(error.contains(QStringLiteral("no room")) ? 2 : 12);
            const auto& exif = image->exifData();
            ::_exit(exif.findKey(Exiv2::ExifKey("Exif.Image.Model")) != exif.end() ? 0 : 13);
        }
        int waited = 0;
        QCOMPARE(::waitpid(child, &waited, 0), child);
        QVERIFY(WIFEXITED(waited));
        QCOMPARE(WEXITSTATUS(waited), status);
    }
};

LQ_TEST_MAIN_CORE(TestExivFile)
#include "tst_exivfile.moc"
