// Every hostile file of hostilefixtures.h through every path by which the
// program reads a picture file: the gallery's thumbnail, the viewer's
// decode, the EXIF panel, the live view's ghost picture, the exposure
// ramping's sample and the GPS tagging of a saved picture. For each the
// program's own memory grows by at most 50 MB beside the picture it shows,
// a path that shows nothing says why in its own words, and an ordinary
// picture read right after on the same path is shown. The legitimate
// pictures of legitimatefixtures.h, which those bounds must not refuse,
// are shown on their paths.
//
// Each row runs in a process of its own (this program again, that one row)
// whose memory and CPU time are watched from here: a path that would take
// gigabytes or minutes is stopped at a cap and the row fails with what it
// took, and the machine never pays the rest.

#include "lqtest.h"

#include "childcost.h"
#include "ghostcamera.h"
#include "hostilefixtures.h"
#include "legitimatefixtures.h"
#include "peakmemory.h"
#include "textlog.h"

#include "automation/lrtdata.h"
#include "core/dslrsettings.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "device/lvdata.h"
#include "image/dslrexifreader.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "image/gpsexiftags.h"
#include "image/imagerenderer.h"

#include <QDir>
#include <QFile>
#include <QGeoCoordinate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include <memory>

#include <unistd.h>

using namespace hostilefixtures;

namespace {

// The row to run in this process, and the folder with its files; set only
// in the process the table starts for a row.
constexpr const char* RowFolderVariable = "LQ_HOSTILE_ROW_FOLDER";

constexpr qint64 GrowthMiB = 50;
constexpr int OrdinaryWidth = 640, OrdinaryHeight = 480;

// The cap on a row's process: its whole memory (an ordinary row stays far
// below it) and its own CPU time (readers it starts are not counted).
lqtest::CostCaps rowCaps()
{
    lqtest::CostCaps caps;
    caps.memoryMiB = 1200;
    caps.cpuSeconds = 10;
    caps.wallMs = lqtest::scaled(180'000);
    return caps;
}

enum class Path { Thumbnail, Viewer, ExifPanel, Ghost, Ramping, GpsTagging };

const char* pathName(Path p)
{
    switch (p) {
    case Path::Thumbnail:
        return "thumbnail";
    case Path::Viewer:
        return "viewer";
    case Path::ExifPanel:
        return "EXIF panel";
    case Path::Ghost:
        return "ghost";
    case Path::Ramping:
        return "ramping";
    case Path::GpsTagging:
        return "GPS tagging";
    }
    return "";
}

// What one path made of one file: whether it showed (or read, or tagged)
// it, and the words it has for the user when it did not.
struct Outcome
{
    bool shown = false;
    QString words;
    bool taken = true; // false: a file the path does not open at all
    // The viewer: the picture it shows, its width and what its pixels take
    // (they are the file's, mapped from the reader, not the program's own).
    int width = 0;
    qint64 pictureMiB = 0;
};

} // namespace

Q_DECLARE_METATYPE(Path)

class TestHostilePictures : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    Outcome thumbnail(const QString& path)
    {
        const QString thumb = m_dir.filePath(QStringLiteral("thumb-%1.jpg").arg(QFileInfo(path).fileName()));
        std::unique_ptr<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid(), path, thumb));
        Outcome o;
        o.shown = DslrThumbLoader::makeThumbnail(job.get()) && QFileInfo::exists(thumb);
        // The grid's own words for a file without a thumbnail.
        if (!o.shown)
            o.words = QStringLiteral("No preview");
        return o;
    }

    Outcome viewer(const QString& path)
    {
        ImageRenderer item;
        auto* object = new DslrImageObject(&item);
        object->setImageObjectType(DslrImageObject::OBJ_IMAGE);
        object->setFilePath(path);
        // The viewer opens JPEGs and raws; any other file it leaves alone.
        if (!object->isJpg() && !object->isRaw()) {
            Outcome o;
            o.taken = false;
            return o;
        }
        item.setImageObject(object);
        const bool ended = lqtest::waitFor(
            [&] {
                QCoreApplication::sendPostedEvents();
                return !item.isLoading();
            },
            lqtest::scaled(120'000), QStringLiteral("the viewer's load to end"));
        Outcome o;
        o.shown = ended && item.hasImage();
        o.words = item.loadError();
        o.width = item.imgWidth();
        o.pictureMiB = (qint64(item.imgWidth()) * item.imgHeight() * 3) >> 20;
        if (o.shown && path.endsWith(QLatin1String("ordinary.jpg")))
            o.shown = item.imgWidth() == OrdinaryWidth;
        QThreadPool::globalInstance()->waitForDone();
        return o;
    }

    Outcome exifPanel(const QString& path)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const QJsonObject exif = QJsonDocument::fromBinaryData(DslrExifReader::readExif(path)).object();
#pragma GCC diagnostic pop
        Outcome o;
        // Beside the file's name, at least one fact from its metadata.
        o.shown = exif.size() > 1;
        o.words = exif.value(QStringLiteral("Image")).toString();
        return o;
    }

    Outcome ghost(const QString& path)
    {
        GhostCamera camera;
        lqtest::TextLog refused;
        refused.listen(&camera, &DslrDeviceBase::lvGhostRefused);
        camera.enableLvGhostFile(path);
        lqtest::waitFor([&] { return camera.isLvGhostEnabled() || !refused.texts().isEmpty(); },
                        lqtest::scaled(120'000), QStringLiteral("the ghost picture taken or refused"));
        Outcome o;
        o.shown = camera.isLvGhostEnabled();
        o.words = refused.texts().value(0);
        return o;
    }

    Outcome ramping(const QString& path)
    {
        LrtData data;
        Outcome o;
        o.shown = data.load(path, &o.words) && !data.image().empty();
        return o;
    }

    Outcome gpsTagging(const QString& path)
    {
        // A copy: the picture as it was just saved, tagged where it is. A
        // second name for the same file, which costs nothing for a sparse
        // file of gigabytes: the tagging writes a new file and renames it
        // over this name, and leaves the first one as it was.
        const QString copy = m_dir.filePath(QStringLiteral("tagged-") + QFileInfo(path).fileName());
        QFile::remove(copy);
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(copy).constData()) != 0
            && !QFile::copy(path, copy))
            return Outcome();
        Outcome o;
        o.shown = gpsexiftags::writeTags(copy, QGeoCoordinate(47.3769, 8.5417, 408), QDateTime::currentDateTimeUtc(),
                                         &o.words);
        return o;
    }

    Outcome through(Path p, const QString& path)
    {
        switch (p) {
        case Path::Thumbnail:
            return thumbnail(path);
        case Path::Viewer:
            return viewer(path);
        case Path::ExifPanel:
            return exifPanel(path);
        case Path::Ghost:
            return ghost(path);
        case Path::Ramping:
            return ramping(path);
        case Path::GpsTagging:
            return gpsTagging(path);
        }
        return Outcome();
    }

    // The row itself, in the process started for it.
    void runRow(int index, Path p, const QString& folder)
    {
        const Hostile file = hostileFiles().at(index);
        const QString hostile = QDir(folder).filePath(QString::fromLatin1(file.fileName));
        const QString ordinary = QDir(folder).filePath(QStringLiteral("ordinary.jpg"));
        // What the process holds once the path has run once (its code
        // loaded, its threads started) is not the file's doing.
        through(p, ordinary);
        // Both the heap and what is resident: a picture handed back in
        // shared memory is mapped, not allocated, and counts all the same.
        lqtest::resetPeakRss();
        lqtest::resetPeakResident();
        const qint64 before = lqtest::peakRssMiB();
        const qint64 residentBefore = lqtest::peakResidentMiB();
        const Outcome outcome = through(p, hostile);
        const qint64 grown = lqtest::peakRssMiB() - before;
        const qint64 residentGrown = lqtest::peakResidentMiB() - residentBefore;
        qInfo("%s through the %s: %s, grew %lld MiB (resident %lld MiB); \"%s\"", file.tag, pathName(p),
              !outcome.taken ? "not opened" : outcome.shown ? "shown" : "not shown", grown, residentGrown,
              qPrintable(outcome.words));
        QVERIFY2(grown <= GrowthMiB, qPrintable(QStringLiteral("the program grew by %1 MiB").arg(grown)));
        QVERIFY2(residentGrown <= GrowthMiB + outcome.pictureMiB,
                 qPrintable(QStringLiteral("the program's resident memory grew by %1 MiB beside a picture of %2 MiB")
                                .arg(residentGrown)
                                .arg(outcome.pictureMiB)));
        // The EXIF panel of a file it cannot read lists nothing, as for any
        // file without metadata; every other path says why.
        if (outcome.taken && !outcome.shown && p != Path::ExifPanel)
            QVERIFY2(!outcome.words.isEmpty(), "nothing shown and nothing said");
        const Outcome next = through(p, ordinary);
        QVERIFY2(next.shown, qPrintable(QStringLiteral("the ordinary picture after it: %1").arg(next.words)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        DslrSettings::instance()->setLiveViewAutoStart(false);
    }

    // Each legitimate picture on the path that must show it: the raw's
    // thumbnail, the panorama's thumbnail and EXIF panel, the star field
    // whole in the viewer.
    void legitimatePictureShown_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Path>("path");
        // The viewer's picture's width; 0 for other paths.
        QTest::addColumn<int>("width");
        const QVector<legitimatefixtures::Legitimate> files = legitimatefixtures::legitimateFiles();
        const auto row = [&](int i, Path p, int width) {
            QTest::addRow("%s, %s", pathName(p), files.at(i).tag) << i << p << width;
        };
        row(0, Path::Thumbnail, 0);
        row(1, Path::Thumbnail, 0);
        row(1, Path::ExifPanel, 0);
        row(2, Path::Viewer, 6000);
        row(2, Path::Thumbnail, 0);
    }

    void legitimatePictureShown()
    {
        QFETCH(int, index);
        QFETCH(Path, path);
        QFETCH(int, width);
        const legitimatefixtures::Legitimate file = legitimatefixtures::legitimateFiles().at(index);
        const QString name = m_dir.filePath(QString::fromLatin1(file.fileName));
        if (!QFileInfo::exists(name))
            QVERIFY(file.make(name));
        const Outcome outcome = through(path, name);
        qInfo("%s, %lld bytes: %s \"%s\"", file.tag, QFileInfo(name).size(), outcome.shown ? "shown" : "not shown",
              qPrintable(outcome.words));
        QVERIFY2(outcome.shown, qPrintable(outcome.words));
        if (width > 0)
            QCOMPARE(outcome.width, width);
    }

    void pathHoldsTheFile_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Path>("path");
        // The table is run in shards side by side ("k/n" in LQ_TEST_SHARD
        // takes every n-th row from the k-th): each row runs in a process
        // of its own, and the whole table in one process outlasts any fair
        // limit on a busy machine. A row's own process sees the same shard.
        int shard = 0;
        int shards = 1;
        const QList<QByteArray> given = qgetenv("LQ_TEST_SHARD").split('/');
        if (given.size() == 2 && given.at(1).toInt() > 0) {
            shards = given.at(1).toInt();
            shard = given.at(0).toInt();
        }
        const QVector<Hostile> files = hostileFiles();
        int row = 0;
        for (int i = 0; i < files.size(); ++i) {
            for (Path p : {Path::Thumbnail, Path::Viewer, Path::ExifPanel, Path::Ghost, Path::Ramping,
                           Path::GpsTagging}) {
                if (row++ % shards == shard)
                    QTest::addRow("%s, %s", pathName(p), files.at(i).tag) << i << p;
            }
        }
    }

    void pathHoldsTheFile()
    {
        QFETCH(int, index);
        QFETCH(Path, path);
        const QByteArray folder = qgetenv(RowFolderVariable);
        if (!folder.isEmpty()) {
            runRow(index, path, QString::fromLocal8Bit(folder));
            return;
        }
        // The files of the row, in a folder of its own, and the row run in
        // a process of its own.
        const QString rowFolder = m_dir.filePath(QStringLiteral("row-%1-%2").arg(index).arg(int(path)));
        QVERIFY(QDir().mkpath(rowFolder));
        const Hostile file = hostileFiles().at(index);
        QVERIFY(file.make(QDir(rowFolder).filePath(QString::fromLatin1(file.fileName))));
        QVERIFY(makeJpeg(QDir(rowFolder).filePath(QStringLiteral("ordinary.jpg")), OrdinaryWidth, OrdinaryHeight,
                         false));
        const QString output = QDir(rowFolder).filePath(QStringLiteral("output.txt"));
        const lqtest::ChildCost cost = lqtest::costOfRerun(
            {QStringLiteral("pathHoldsTheFile:%1").arg(QString::fromLatin1(QTest::currentDataTag()))}, output,
            rowCaps(), QByteArray(RowFolderVariable) + '=' + QFile::encodeName(rowFolder));
        // The row's own verdict, or what it took before it was stopped.
        QStringList said;
        for (const QByteArray& line : readFile(output).split('\n')) {
            if (line.startsWith("QINFO") || line.startsWith("FAIL") || line.startsWith("   Loc"))
                said << QString::fromLocal8Bit(line);
        }
        // Indented, so that the row's lines are not read as this process's.
        const QString report = cost.describe() + QStringLiteral("\n    row: ") + said.join(QStringLiteral("\n    row: "));
        for (const QString& line : qAsConst(said)) {
            if (line.startsWith(QLatin1String("QINFO")))
                qInfo("%s", qPrintable(line.mid(line.indexOf(QLatin1Char(')')) + 2)));
        }
        QVERIFY2(!cost.overMemory, qPrintable(QStringLiteral("the program went past %1 MiB: %2")
                                                  .arg(rowCaps().memoryMiB)
                                                  .arg(report)));
        QVERIFY2(!cost.overTime, qPrintable(QStringLiteral("the program took its own CPU past %1 s: %2")
                                                .arg(rowCaps().cpuSeconds)
                                                .arg(report)));
        QVERIFY2(cost.exited && cost.exitCode == 0, qPrintable(report));
    }
};

LQ_TEST_MAIN(TestHostilePictures)
#include "tst_hostilepictures.moc"
