// The reader's access to picture files gives Exiv2 what Exiv2's own file
// access gives it: the same answers to a long run of reads, seeks and
// probes of one file, and the same metadata and previews of every layout
// the bodies write, the TIFF-based ones parsed through a mapping.

#include "lqtest.h"
#include "exiffixtures.h"
#include "rawlayouts.h"
#include "thumbfixtures.h"

#include "picturereader/exivfile.h"
#include "picturereader/mappingarea.h"
#include "picturereader/picturefileio.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace exiffixtures;

namespace {

// What one access answered to one step.
struct Answer {
    // What count holds depends on the step: 0 or 1 for a seek, the number of bytes for either
    // read, the returned value itself for getb().
    long count = 0;
    QByteArray bytes;
    // Set only by the read that returns a DataBuf; an exception from another kind of step is not
    // caught and ends the test.
    bool threw = false;
    long tell = 0;
    bool eof = false;
    int error = 0;
    size_t size = 0;

    // Position, end flag, error and size count as much as the bytes, so an access that returns the
    // right data but ends up in another state is unequal.
    bool operator==(const Answer& o) const
    {
        return count == o.count && bytes == o.bytes && threw == o.threw && tell == o.tell && eof == o.eof
               && error == o.error && size == o.size;
    }
};

// Gives the number of bytes, not the bytes: two answers that differ only in content print alike.
QString describe(const Answer& a)
{
    return QStringLiteral("count %1, %2 bytes%3, at %4%5, error %6, size %7")
        .arg(a.count)
        .arg(a.bytes.size())
        .arg(a.threw ? QStringLiteral(", threw") : QString())
        .arg(a.tell)
        .arg(a.eof ? QStringLiteral(", at the end") : QString())
        .arg(a.error)
        .arg(qulonglong(a.size));
}

// One step, the same on either access.
struct Step {
    // The test draws a kind by casting a number from 0 to 3, so the values must stay consecutive
    // from 0, and a fifth kind needs the bound there raised.
    enum Kind { Seek, Read, Get, ReadBuf } kind;
    // The offset and its origin matter to Seek only, the count to Read and ReadBuf only; Get uses
    // none of them.
    long offset;
    Exiv2::BasicIo::Position from;
    long count;
};

// Carries out one step and then records the state it leaves. The position carries over into the
// next step, so both accesses must be given the same steps in the same order.
Answer take(Exiv2::BasicIo& io, const Step& step)
{
    Answer a;
    switch (step.kind) {
    case Step::Seek:
        // Only success or failure is compared: whatever non-zero value a failed seek returns
        // becomes 1.
        a.count = io.seek(step.offset, step.from) == 0 ? 0 : 1;
        break;
    case Step::Read: {
        QByteArray buf(int(step.count), '\0');
        a.count = io.read(reinterpret_cast<Exiv2::byte*>(buf.data()), step.count);
        // Keeps just the part reported as read, so the zeros left after a short read are not taken
        // for data; a negative count keeps nothing.
        a.bytes = buf.left(int(qMax(0L, a.count)));
        break;
    }
    case Step::Get:
        a.count = io.getb();
        break;
    case Step::ReadBuf:
        try {
            const Exiv2::DataBuf buf = io.read(step.count);
            a.count = buf.size_;
            a.bytes = QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
        } catch (const Exiv2::AnyError&) {
            // A throw is an answer like another: the other access must throw on the same step too.
            // The exception's code and text are not compared.
            a.threw = true;
        }
        break;
    }
    a.tell = io.tell();
    a.eof = io.eof();
    a.error = io.error();
    a.size = io.size();
    return a;
}

// Every tag Exiv2 found, as it prints it, and what it says of the file.
QStringList everything(Exiv2::Image& image)
{
    // These two entries are there even for an image without tags or previews; the layout test's
    // minimum size allows for them.
    QStringList found{QString::fromStdString(image.mimeType()),
                      QStringLiteral("%1x%2").arg(image.pixelWidth()).arg(image.pixelHeight())};
    for (const Exiv2::Exifdatum& d : image.exifData())
        found << QString::fromStdString(d.key() + " = " + d.toString());
    Exiv2::PreviewManager previews(image);
    for (const Exiv2::PreviewProperties& p : previews.getPreviewProperties()) {
        const Exiv2::PreviewImage preview = previews.getPreviewImage(p);
        // The preview's bytes go in as a hash, so a single differing byte shows while the list
        // stays short enough to print.
        found << QStringLiteral("preview %1x%2 %3 %4")
                     .arg(p.width_)
                     .arg(p.height_)
                     .arg(QString::fromStdString(p.extension_))
                     .arg(QString::fromLatin1(
                         QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(preview.pData()),
                                                             int(preview.size())),
                                                  QCryptographicHash::Sha1)
                             .toHex()));
    }
    return found;
}

QStringList throughExiv2sOwnAccess(const QString& path)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(local(path));
#pragma GCC diagnostic pop
    // Opening only recognises the format; without this call the tag list and the previews would be
    // empty.
    image->readMetadata();
    return everything(*image);
}

} // namespace

class TestPictureFileIo : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests: the layout files are written by the _data function and found again by
    // name in the test.
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A long run of steps of every kind, at every distance: past the
    // window, across it, before the start and past the end; each answer
    // and what follows it (position, end, error, size) as Exiv2's own.
    void answersAsExiv2sOwnAccess()
    {
        // The fixed seed makes each run take the same steps, so a step number in a failure message
        // can be reproduced.
        QRandomGenerator random(77);
        // 150003 bytes is no multiple of 4096 or 16384: the last block of either size holds 2547
        // bytes, so reads also end on a partial block.
        QByteArray bytes(150 * 1000 + 3, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random.bounded(256));
        const QString file = path("steps.bin");
        QVERIFY(writeFile(file, bytes));

        Exiv2::FileIo theirs(local(file));
        PictureFileIo ours(local(file), MappingArea::shared());
        QCOMPARE(theirs.open(), 0);
        QCOMPARE(ours.open(), 0);
        QCOMPARE(ours.size(), size_t(bytes.size()));

        // 200000 is more than the whole file, so such a read comes up short from any position; 0
        // asks for nothing.
        const long counts[] = {0, 1, 2, 7, 100, 4096, 16383, 16384, 20000, 70000, 200000};
        const Exiv2::BasicIo::Position froms[] = {Exiv2::BasicIo::beg, Exiv2::BasicIo::cur, Exiv2::BasicIo::end};
        for (int i = 0; i < 4000; ++i) {
            // Braces evaluate the draws from left to right, which keeps the sequence the same
            // whatever the compiler.
            Step step{Step::Kind(random.bounded(4)), 0, froms[random.bounded(3)],
                      counts[random.bounded(int(sizeof counts / sizeof *counts))]};
            if (step.kind == Step::Seek) {
                const long span = bytes.size() + 2000;
                // With a span of 152003 the offset lies between -152003 and 152002, so from each
                // origin a seek can land outside the file on either side.
                step.offset = long(random.bounded(quint32(2 * span))) - span;
                // About a quarter of the seeks from the start go to 150001, 150002 or 150003, the
                // last two bytes and the end itself, which the wide draw would hardly ever hit.
                if (step.from == Exiv2::BasicIo::beg && random.bounded(4) == 0)
                    step.offset = bytes.size() - long(random.bounded(3));
            }
            const Answer want = take(theirs, step), got = take(ours, step);
            const QString what = QStringLiteral("step %1 (kind %2, %3 from %4, count %5): ours %6; Exiv2's %7")
                                     .arg(i)
                                     .arg(int(step.kind))
                                     .arg(step.offset)
                                     .arg(int(step.from))
                                     .arg(step.count)
                                     .arg(describe(got), describe(want));
            // Stops at the first difference, since positions that have parted would make the later
            // steps differ as well.
            QVERIFY2(got == want, qPrintable(what));
        }

        // Read whole through a mapping: the file's bytes.
        const Exiv2::byte* mapped = ours.mmap();
        QVERIFY(mapped);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(mapped), bytes.size()), bytes);
        QCOMPARE(ours.munmap(), 0);
        QCOMPARE(ours.close(), 0);
        QVERIFY(!ours.isopen());
        // The size must still be answered once the file is closed.
        QCOMPARE(ours.size(), size_t(bytes.size()));
        theirs.close();
    }

    void readsEveryLayoutAsExiv2Does_data()
    {
        QTest::addColumn<QString>("name");
        const QByteArray preview = thumbfixtures::encode(thumbfixtures::cameraScene(640, 424, 3), 90);
        const QByteArray thumb = thumbfixtures::encode(thumbfixtures::quadrants(160, 120), 85);
        const QByteArray camera = jpegWithExifBlock(thumbfixtures::encode(thumbfixtures::cameraScene(1200, 800, 5), 90),
                                                    rawlayouts::canonExifBlock(thumb, 77));
        // The files are written before the rows are added, as each row carries only a file name.
        QVERIFY(writeFile(path("camera.jpg"), camera));
        QVERIFY(rawlayouts::nefLike(path("body.nef"), preview));
        QVERIFY(rawlayouts::makerNotePreview(path("note.nef"), preview));
        QVERIFY(rawlayouts::cr2Like(path("body.cr2"), preview, thumb));
        QVERIFY(rawlayouts::rw2Like(path("body.rw2"), preview));
        QVERIFY(rawlayouts::orfLike(path("body.orf"), preview));
        for (const char* name : {"camera.jpg", "body.nef", "note.nef", "body.cr2", "body.rw2", "body.orf"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void readsEveryLayoutAsExiv2Does()
    {
        QFETCH(QString, name);
        const QStringList want = throughExiv2sOwnAccess(path(name));
        QString why;
        const std::unique_ptr<Exiv2::Image> image = exivfile::open(path(name), &why);
        QVERIFY2(image, qPrintable(why));
        const QStringList got = everything(*image);
        // Two entries are always present, so this asks for at least three tags or previews: two
        // equally empty results cannot pass as a match.
        QVERIFY2(got.size() > 4, qPrintable(got.join(QLatin1Char('\n'))));
        QCOMPARE(got, want);
    }

    // Only a plain file is read: a folder or a named pipe (held open here
    // by its writer) is refused when opened, and Exiv2 says it could not
    // open it.
    void refusesWhatIsNoPlainFile()
    {
        const QString folder = path("folder.jpg"), pipe = path("pipe.jpg");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::mkfifo(local(pipe).c_str(), 0600), 0);
        // On Linux, opening a pipe for reading and writing does not wait for a peer, and with this
        // end held a reader's open does not block either.
        const int writer = ::open(local(pipe).c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
        for (const QString& refused : {folder, pipe}) {
            PictureFileIo io(local(refused), MappingArea::shared());
            QVERIFY(io.open() != 0);
            QVERIFY(!io.isopen());
            QString why;
            QVERIFY(!exivfile::open(refused, &why));
            QVERIFY2(!why.isEmpty(), qPrintable(refused));
        }
        ::close(writer);
    }
};

LQ_TEST_MAIN_CORE(TestPictureFileIo)
#include "tst_picturefileio.moc"
