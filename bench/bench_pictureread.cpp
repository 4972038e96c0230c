// What reading a picture costs: thumbnails of camera JPEGs, thumbnails of
// large raws, the EXIF panel of a 60 MB raw and the viewer's decode of a
// 24 MP JPEG, each beside an anchor doing the same work with the libraries
// alone: Exiv2 opening the file by name (its own reading: sequential reads
// of a JPEG, a mapping of a TIFF-based raw), LibRaw opening it by name for a
// raw without a preview, and for the viewer the file read whole and given
// to cv::imdecode. Both sides decode the same preview the same way and write
// the same thumbnail; only the reading differs. Ours makes a row's
// thumbnails as one of the loader's workers makes them (its reader reads the
// next file while the last thumbnail is written on the worker's writer
// thread), timed from the first file until the last thumbnail is written;
// the anchor, one file after the other in its one thread.
//
// Each side runs in a process of its own (this program started again), the
// sides alternating, so neither warms a cache or a heap for the other; each
// process is prepared as the program prepares its own (prepareProcess), so
// both run in the heap the program has. Rounds (at least three) give the
// median and the spread of every figure. Cold:
// the files' pages are dropped from the page cache (posix_fadvise) right
// before the timed pass (the EXIF panel and the crossing read copies of
// their file, each once: nothing is dropped between two requests, as
// nothing is while a person browses files no one has read yet); warm: one
// untimed pass first. Memory: the process's peak resident memory during
// the timed pass over what it held before it.
// CPU: what each process used per item over the timed pass, ours split
// between this process and its readers, so that a ratio can be put down to
// work done or to time spent waiting.
//
//   bench_pictureread [jpegs (1000)] [raws (200)] [EXIF reads (200)] [rounds (3, at least)] [viewer decodes (20)]
//                     [crossings (2000)]
//   LQ_BENCH_ROWS=raw,exif ... runs only the rows named (jpeg raw across small bare exif viewer
//   viewerprog crossing first).
//
// The files are made in a temporary folder (LQ_BENCH_DIR to choose where),
// their pictures a camera's scene (detail at every scale, edges, grain), so
// that their JPEGs cost what a photograph's do: JPEGs of about 1 MB as an
// EOS body writes them (EXIF with a Canon maker note of some forty entries
// and a 160 x 120 thumbnail); raws of 26-60 MB laid out as a D850 lays them
// out (a Nikon maker note of some fifty entries, a 160 x 120 thumbnail, a
// 1616 x 1080 and a full-size JPEG preview of 2-3 MB, the full-size one
// across the 4 MB mark, the raw data after them); the same raws without the
// thumbnail, the 1616 x 1080 preview they are made from lying across the
// 4 MB mark; the same with a full-size preview of 210 kB; 20 MP DNGs
// without any preview (one in 25 of the count), which both sides decode at
// half size; and a 24 MP JPEG of about 8 MB as a camera writes it
// (baseline, restart markers) and as an editor exports it (progressive).
// The viewer rows decode exactly on both sides and read every pixel of
// what they get, as the viewer does.
//
// Two rows measure the reader itself: the crossing (a small answer asked
// of a running reader, beside the same request handled in this process:
// the difference per answer is what the crossing costs), and the first
// thumbnail in a fresh process, the readers started as the program starts
// them once its first screen is drawn. Beside the crossing and the EXIF
// panel, their floor on this machine: a bare round trip of two processes
// with packets of the same sizes, as long a wait between them, and nothing
// of ours.

#include "core/dslrsettings.h"
#include "core/processsetup.h"
#include "image/dslrexifreader.h"
#include "image/readerprocess.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "picturereader/exivfile.h"
#include "picturereader/exifsummary.h"
#include "image/picturereader.h"
#include "image/picturereaderpool.h"
#include "image/thumbwriter.h"
#include "picturefile/jpegcodec.h"
#include "picturefile/picturewire.h"
#include "picturefile/thumbnailsize.h"
#include "picturereader/readerrequests.h"

#include "lqbenchratio.h"
#include "exiffixtures.h"
#include "rawlayouts.h"
#include "thumbfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <libraw/libraw.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using thumbfixtures::local;

// The EXIF panel read cold reads each of this many copies of its raw once.
// Read again and again, one file is never cold for ours: a reader keeps
// the pages it mapped until its requests pause (MappingArea), and pages
// mapped are not dropped from the cache. Nor is such a file cold for a
// person who opens it again at once; a file opened for the first time is.
constexpr int ColdExifFiles = 40;
// The crossing read cold reads copies of its small JPEG (crossingcold/),
// each once, as many as it makes crossings: dropping one file's pages
// before every request made the reader wait for each one as long as the
// dropping took (a flush of every CPU's page lists), a wait the program
// never has.

void quiet(int, const char*) {}

qint64 statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Drops the file's pages from the page cache. The files were written to
// disk once, when they were made (main); a sync of each here, before every
// cold read, asked the disk to flush its cache each time, and the waking
// from that moved the asking thread from CPU to CPU, a move neither side's
// user makes before a thumbnail.
void dropFromCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// This process's children (the picture readers) and the CPU time each has
// used, in seconds.
std::map<pid_t, double> childrenCpu()
{
    std::map<pid_t, double> used;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return used;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(QString::fromLatin1(task->d_name)));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            clockid_t clock{};
            timespec t{};
            const pid_t child = pid_t(pid.trimmed().toInt());
            if (child > 0 && ::clock_getcpuclockid(child, &clock) == 0 && ::clock_gettime(clock, &t) == 0)
                used[child] = double(t.tv_sec) + t.tv_nsec / 1e9;
        }
    }
    ::closedir(tasks);
    return used;
}

double ownCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// ---- fixtures ----

// A camera JPEG: the scene, its EXIF block laid out as the body writes it.
QByteArray cameraJpeg(quint32 seed)
{
    const cv::Mat scene = thumbfixtures::cameraScene(2400, 1600, int(seed));
    cv::Mat small;
    cv::resize(scene, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    return exiffixtures::jpegWithExifBlock(thumbfixtures::encode(scene, 90),
                                           rawlayouts::canonExifBlock(thumbfixtures::encode(small, 90), seed));
}

struct RawParts
{
    QByteArray thumb, preview, fullPreview;
};

// Where the preview a thumbnail is made from lies.
enum class Layout {
    // A 160 x 120 thumbnail near the start (the one taken), the 1616 x 1080
    // preview after it, the full-size one across the 4 MB mark, as 45-60 MP
    // bodies have them.
    ThumbnailFirst,
    // No 160 x 120 thumbnail: the 1616 x 1080 preview, the one taken, lies
    // across the 4 MB mark, the full-size one after it.
    PreviewAcross4MB,
};

bool makeCameraRaw(const QString& path, qint64 fileBytes, const RawParts& parts, quint32 seed,
                   Layout layout = Layout::ThumbnailFirst)
{
    using namespace exiffixtures;
    const quint32 ifd1 = 1024, sub0 = 2048, sub1 = 2560, exifAt = 3072, noteAt = 8192;
    const bool across = layout == Layout::PreviewAcross4MB;
    const quint32 thumbAt = 64 * 1024;
    const quint32 previewAt = across ? quint32((4 << 20) - parts.preview.size() / 3) : 128 * 1024;
    const quint32 fullAt = across ? quint32(previewAt + parts.preview.size() + 4096) & ~4095u
                                  : quint32((4 << 20) - parts.fullPreview.size() / 3);
    const quint32 rawAt = quint32(fullAt + parts.fullPreview.size() + 4096) & ~4095u;
    const quint32 rawBytes = quint32(fileBytes - rawAt);
    const QVector<TiffEntry> ifd0Entries{
        longs(0x00fe, {1}), shorts(0x0103, {6}), ascii(0x010f, "NIKON CORPORATION"), ascii(0x0110, "NIKON D850"),
        shorts(0x0112, {1}), ascii(0x0132, "2026:12:15 12:00:00"), longs(0x8769, {exifAt}),
        longs(0x014a, {sub0, sub1}), longs(0x0201, {previewAt}), longs(0x0202, {quint32(parts.preview.size())}),
    };
    const QVector<TiffEntry> ifd1Entries{
        shorts(0x0103, {6}), longs(0x0201, {thumbAt}), longs(0x0202, {quint32(parts.thumb.size())}),
    };
    const QVector<TiffEntry> noThumbnail{longs(0x00fe, {1})};
    const QVector<TiffEntry> sub0Entries{
        longs(0x00fe, {1}), shorts(0x0103, {6}), longs(0x0201, {fullAt}),
        longs(0x0202, {quint32(parts.fullPreview.size())}),
    };
    const QVector<TiffEntry> sub1Entries{
        longs(0x00fe, {0}), longs(0x0100, {8256}), longs(0x0101, {5504}), shorts(0x0102, {14}),
        shorts(0x0103, {1}), longs(0x0111, {rawAt}), longs(0x0117, {rawBytes}),
    };
    const QByteArray note = rawlayouts::nikonMakerNote(seed);
    const QVector<TiffEntry> exifEntries{
        rationals(0x829a, {0.004}), rationals(0x829d, {5.6}), shorts(0x8827, {400}),
        ascii(0x9003, "2026:12:15 12:00:00"), rationals(0x920a, {50.0}),
        rawEntry(0x927c, Undefined, quint32(note.size()), noteAt),
    };
    // Raw data that is really on the disk for the first megabytes after
    // the previews (a reader that takes a fixed head reads it), a hole
    // after that.
    QVector<Piece> pieces{{0, tiffHeader(8)},
                          {8, directoryAt(8, ifd0Entries, ifd1)},
                          {sub1, directoryAt(sub1, sub1Entries)},
                          {exifAt, directoryAt(exifAt, exifEntries)},
                          {noteAt, note},
                          {rawAt, rawlayouts::noiseBytes(6 << 20, seed + 1)},
                          {ifd1, directoryAt(ifd1, across ? noThumbnail : ifd1Entries)},
                          {sub0, directoryAt(sub0, sub0Entries)},
                          {thumbAt, across ? QByteArray() : parts.thumb},
                          {previewAt, parts.preview},
                          {fullAt, parts.fullPreview}};
    return writeSparse(path, fileBytes, pieces);
}

// A raw as a camera without previews writes it (DNG, 16-bit mosaic, no
// thumbnail or preview anywhere): what both sides make a thumbnail of is
// the raw itself, decoded at half size. The mosaic is the camera's scene
// with grain, so that the decode costs what a photograph's does.
bool makeBareRaw(const QString& path, const cv::Mat& scene, quint32 seed)
{
    using namespace exiffixtures;
    const int width = scene.cols, height = scene.rows;
    QByteArray mosaic(width * height * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<uchar*>(mosaic.data());
    for (int y = 0; y < height; ++y) {
        const cv::Vec3b* row = scene.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            // RGGB, BGR order in the scene.
            const int channel = (y % 2 == 0 && x % 2 == 0) ? 2 : (y % 2 == 1 && x % 2 == 1) ? 0 : 1;
            qToLittleEndian(quint16(row[x][channel] * 64 + ((x * 7 + y * 13 + int(seed)) & 63)), samples + 2 * (y * width + x));
        }
    }
    TiffIfd raw;
    raw.entries = {
        longs(254, {0}), longs(256, {quint32(width)}), longs(257, {quint32(height)}), shorts(258, {16}),
        shorts(259, {1}), shorts(262, {32803}), ascii(271, "Fixture"), ascii(272, "LQ Bare"), blobPointer(273, 0),
        shorts(274, {1}), shorts(277, {1}), longs(278, {quint32(height)}), longs(279, {quint32(mosaic.size())}),
        shorts(284, {1}), shorts(33421, {2, 2}), bytes(33422, {0, 1, 1, 2}), bytes(50706, {1, 4, 0, 0}),
        bytes(50707, {1, 1, 0, 0}), ascii(50708, "LQ Bare"), longs(50717, {16383}),
        srationals(50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}),
        rationals(50728, {1.0, 1.0, 1.0}), shorts(50778, {21}),
    };
    return thumbfixtures::writeFile(path, buildTiff({raw}, {mosaic}));
}

// ---- the work, each side ----

QString thumbPathFor(const QString& cacheDir, const QString& source)
{
    return QDir(cacheDir).filePath(DslrThumb::cacheFileName(source));
}

// The thumbnails of `files`, made as one of the loader's workers makes
// them: its reader reads each file while the thumbnail before it is
// written on the worker's writer thread. Done once the last one is written.
int oursThumbs(const QStringList& files, const QString& cacheDir)
{
    std::atomic<int> made{0};
    std::vector<std::unique_ptr<DslrThumb>> jobs;
    PictureReaderPool::shared().with([&](PictureReader& reader) {
        ThumbWriter writer;
        for (const QString& f : files)
            jobs.emplace_back(DslrThumb::createLocalJob(QUuid(), QUuid(), f, thumbPathFor(cacheDir, f)));
        // As a loader's worker does: the next file asked ahead of each.
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (i == 0)
                DslrThumbLoader::askAhead(jobs[i].get(), reader);
            if (i + 1 < jobs.size())
                DslrThumbLoader::askAhead(jobs[i + 1].get(), reader);
            DslrThumbLoader::makeThumbnail(jobs[i].get(), reader, writer, [&made](bool ok, bool) {
                made += ok ? 1 : 0;
            });
        }
        writer.waitUntilWritten();
        return 0;
    });
    return made;
}

// A raw without a preview Exiv2 finds: LibRaw's own thumbnail, else the
// raw decoded at half size, fitted into the thumbnail's box.
bool libRawThumb(const QString& source, cv::Mat& picture)
{
    LibRaw raw;
    if (raw.open_file(local(source).c_str()) != LIBRAW_SUCCESS)
        return false;
    if (raw.unpack_thumb() == LIBRAW_SUCCESS && raw.imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG)
        return DslrThumbLoader::decodeThumbnail(reinterpret_cast<const uchar*>(raw.imgdata.thumbnail.thumb),
                                                qint64(raw.imgdata.thumbnail.tlength), 1, picture);
    raw.imgdata.params.half_size = 1;
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS)
        return false;
    int rc = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_image(&rc);
    if (!image)
        return false;
    const cv::Mat rgb(image->height, image->width, CV_8UC3, image->data);
    const double scale = std::min(160.0 / rgb.cols, 120.0 / rgb.rows);
    cv::resize(rgb, picture, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::cvtColor(picture, picture, cv::COLOR_RGB2BGR);
    LibRaw::dcraw_clear_mem(image);
    return true;
}

// The loader's steps with Exiv2 reading the file by name.
bool anchorThumb(const QString& source, const QString& thumb)
{
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(local(source));
#pragma GCC diagnostic pop
        if (!image.get())
            return false;
        image->readMetadata();
        Exiv2::PreviewManager previews(*image);
        const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
        QVector<QSize> sizes;
        for (const auto& p : list)
            sizes.append(QSize(int(p.width_), int(p.height_)));
        const int chosen = DslrThumbLoader::choosePreview(sizes);
        cv::Mat picture;
        if (chosen < 0) {
            if (!libRawThumb(source, picture))
                return false;
        } else {
            const Exiv2::PreviewImage preview = previews.getPreviewImage(list.at(size_t(chosen)));
            if (!DslrThumbLoader::decodeThumbnail(preview.pData(), qint64(preview.size()),
                                                  exivfile::orientation(image->exifData()), picture))
                return false;
        }
        const QString part = DslrSettings::thumbnailPartPath(thumb);
        return jpegcodec::writeFile(part, picture, 95) && ::rename(local(part).c_str(), local(thumb).c_str()) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool oursExif(const QString& source)
{
    return !DslrExifReader::readExif(source).isEmpty();
}

// The panel's steps with Exiv2 reading the file by name: the same tags
// printed into the same object.
bool anchorExif(const QString& source)
{
    try {
        Exiv2::Image::AutoPtr image = thumbfixtures::openWhole(source);
        const Exiv2::ExifData& exif = image->exifData();
        QJsonObject object;
        object.insert(QStringLiteral("Image"), QFileInfo(source).fileName());
        object.insert(QStringLiteral("Resolution"),
                      QStringLiteral("%1x%2").arg(image->pixelWidth()).arg(image->pixelHeight()));
        for (const QString& entry : exifsummary::panelTags()) {
            const QStringList parts = entry.split(QLatin1Char('@'));
            const auto it = exif.findKey(Exiv2::ExifKey(parts.at(1).toStdString()));
            if (it != exif.end())
                object.insert(parts.at(0), QString::fromStdString(it->print(&exif)));
        }
        return !object.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the picture is there to read in this process: a byte of every
// page is read, as the viewer reads them all next. Both sides end here, so
// neither leaves part of getting its pixels (a mapping's faults) untimed.
bool readable(const cv::Mat& picture)
{
    if (picture.empty() || !picture.isContinuous())
        return false;
    const size_t bytes = picture.total() * picture.elemSize();
    const volatile uchar* data = picture.data;
    unsigned sum = 0;
    for (size_t at = 0; at < bytes; at += 4096)
        sum += data[at];
    return sum != ~0u;
}

// The viewer's picture as the viewer then uses it: every pixel read (its
// histograms go over all of them), 8-bit BGR of the file's size.
bool viewable(const cv::Mat& picture)
{
    if (!readable(picture) || picture.type() != CV_8UC3)
        return false;
    const cv::Scalar sum = cv::sum(picture);
    return sum[0] + sum[1] + sum[2] > 0;
}

// The viewer's decode of a JPEG file, as the viewer asks it of a picture
// reader (the picture comes back in shared memory).
bool oursViewer(const QString& source)
{
    const PictureReader::Result result =
        PictureReaderPool::shared().with([&source](PictureReader& reader) { return reader.viewerPicture(source, false); });
    return result.ok() && viewable(result.picture);
}

// The file read whole and decoded by OpenCV, which decodes exactly (the
// accurate transform, colours widened smoothly), as the viewer does.
bool anchorViewer(const QString& source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const cv::Mat buffer(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData()));
    return viewable(cv::imdecode(buffer, cv::IMREAD_COLOR));
}

// The crossing to the reader and back with a small answer: a thumbnail of
// a file no larger than one (its pixels, 57.6 kB, the largest answer that
// comes in the packet), asked of a reader that runs, the pixels read. Its
// anchor is the same request handled in this process, the same steps and
// the same reading, so that the difference is the crossing alone.
picturewire::Request smallRequest(const QString& source)
{
    picturewire::Request request;
    request.kind = picturewire::Kind::Thumbnail;
    request.path = source;
    return request;
}

bool oursCrossing(const QString& source)
{
    const PictureReader::Result result = PictureReaderPool::shared().with(
        [&source](PictureReader& reader) { return reader.thumbnail(source, false); });
    return result.ok() && readable(result.picture);
}

bool anchorCrossing(const QString& source)
{
    readerrequests::Result result = readerrequests::handle(smallRequest(source));
    return result.answer.outcome == picturewire::Outcome::Done && readable(result.shared);
}

// The first thumbnail after the program's start: the program starts its
// readers once its first screen is drawn (PictureReader::startSpares, as
// the screen manager does), and a person asks for the gallery no sooner
// than this after that; the anchor, in its own fresh process, waits as
// long before its first thumbnail.
constexpr int FirstAskAfterMs = 500;

void startAsTheProgramDoes(bool ours)
{
    if (ours)
        QThreadPool::globalInstance()->start([] { PictureReader::startSpares(DslrThumbLoader::Workers); });
    QThread::msleep(FirstAskAfterMs);
}

// The thumbnail loader's own step, with a reader of the loader's own.
bool oursFirstThumb(const QString& source, const QString& thumb)
{
    DslrThumb* job = DslrThumb::createLocalJob(QUuid(), QUuid(), source, thumb);
    PictureReader reader;
    const bool made = DslrThumbLoader::makeThumbnail(job, reader);
    delete job;
    return made;
}

// ---- one side in its own process ----

struct SideResult
{
    double seconds = -1;
    double peakMiB = -1;
    int made = 0;
    int files = 0;
    // CPU time over the timed pass: this process's, and its readers'.
    double ownCpu = -1;
    double readersCpu = -1;
};

int runChild(const QStringList& args)
{
    // --child <row> <side> <cold|warm> <dir> <repeats>
    const QString row = args.at(2), side = args.at(3), dir = args.at(5);
    const bool cold = args.at(4) == QLatin1String("cold");
    const int repeats = args.at(6).toInt();
    DslrSettings::instance();
    Exiv2::LogMsg::setHandler(quiet);
    const bool ours = side == QLatin1String("ours");
    const QString cacheDir = QDir(dir).filePath(QStringLiteral("cache-") + side);
    QDir().mkpath(cacheDir);
    QStringList files;
    const bool viewerRow = row == QLatin1String("viewer") || row == QLatin1String("viewerprog");
    const bool crossingRow = row == QLatin1String("crossing");
    const bool firstRow = row == QLatin1String("first");
    const QString pattern = row == QLatin1String("jpeg") || viewerRow || crossingRow || firstRow
                                ? QStringLiteral("*.jpg")
                                : QStringLiteral("*.nef");
    const bool exifRow = row == QLatin1String("exif");
    // The EXIF panel and the crossing read cold: copies of the file, each
    // read once, all of them dropped from the cache before the pass.
    const bool copiesOnce = cold && (exifRow || crossingRow);
    const QString folder = copiesOnce ? row + QLatin1String("cold") : row;
    for (const QString& name : QDir(QDir(dir).filePath(folder)).entryList({pattern}, QDir::Files, QDir::Name))
        files << QDir(dir).filePath(folder + QLatin1Char('/') + name);
    // Rows of one file read `repeats` times; the others make thumbnails.
    const bool repeated = exifRow || viewerRow || crossingRow;
    const auto once = [&](const QString& f) {
        if (exifRow)
            return ours ? oursExif(f) : anchorExif(f);
        if (viewerRow)
            return ours ? oursViewer(f) : anchorViewer(f);
        if (crossingRow)
            return ours ? oursCrossing(f) : anchorCrossing(f);
        const QString thumb = thumbPathFor(cacheDir, f);
        if (firstRow)
            return ours ? oursFirstThumb(f, thumb) : anchorThumb(f, thumb);
        return anchorThumb(f, thumb);
    };
    // Ours makes a row's thumbnails as a loader worker does, the writing of
    // one beside the reading of the next: timed as one pass, from the first
    // file until the last thumbnail is written.
    const bool workerPass = ours && !repeated && !firstRow;
    const auto clearThumbs = [&] {
        if (!repeated) {
            for (const QString& f : files)
                QFile::remove(thumbPathFor(cacheDir, f));
        }
    };
    // The work of the row: each thumbnail once, or the one file read
    // `repeats` times (from a cold cache each time when cold).
    std::vector<QString> work;
    for (int r = 0; r < (repeated ? repeats : 1); ++r)
        for (const QString& f : files)
            work.push_back(f);
    if (!cold && firstRow) {
        // Warm for the first thumbnail: the file in the page cache, nothing
        // read from it yet.
        for (const QString& f : files)
            exiffixtures::readFile(f);
    } else if (!cold) {
        clearThumbs();
        if (workerPass) {
            oursThumbs(files, cacheDir);
        } else {
            for (const QString& f : files)
                once(f);
        }
    }
    clearThumbs();
    // Cold or warm, ours reads with readers running, as in the program,
    // which starts them once its first screen is drawn, long before a
    // gallery is opened. A warm pass has started them already; a cold one
    // has them started here, before the files leave the cache, so that the
    // timed pass pays for cold files and not for a reader's start (which
    // the first thumbnail's row measures). Both sides wait alike.
    if (cold && !firstRow)
        startAsTheProgramDoes(ours);
    if (cold) {
        for (const QString& f : files)
            dropFromCache(f);
    }
    if (firstRow)
        startAsTheProgramDoes(ours);
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    SideResult r;
    qint64 nanos = 0;
    QElapsedTimer timer;
    // This process's CPU is taken as its time is, around each item only: the
    // cold rows' dropping of the cache between items is neither side's work.
    double own = 0;
    const std::map<pid_t, double> readersBefore = childrenCpu();
    if (workerPass) {
        const double ownBefore = ownCpu();
        timer.start();
        r.made = oursThumbs(files, cacheDir);
        nanos = timer.nsecsElapsed();
        own = ownCpu() - ownBefore;
        r.files = files.size();
    }
    for (const QString& f : workerPass ? std::vector<QString>() : work) {
        if (cold && repeated && !copiesOnce)
            dropFromCache(f);
        const double ownBefore = ownCpu();
        timer.start();
        r.made += once(f) ? 1 : 0;
        nanos += timer.nsecsElapsed();
        own += ownCpu() - ownBefore;
        ++r.files;
    }
    double readers = 0;
    for (const auto& [pid, used] : childrenCpu()) {
        const auto was = readersBefore.find(pid);
        readers += used - (was == readersBefore.end() ? 0 : was->second);
    }
    const qint64 peak = statusKiB("VmHWM:");
    std::printf("RESULT %.6f %.2f %d %d %.6f %.6f\n", nanos / 1e9, (peak - before) / 1024.0, r.made, r.files, own,
                readers);
    return 0;
}

SideResult runSide(const QString& row, const QString& side, const QString& cache, const QString& dir, int repeats)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The crossing's anchor handles the reader's request in its own
    // process: with the reader's allocator, so that the difference is the
    // crossing and nothing else.
    if (row == QLatin1String("crossing") && side == QLatin1String("anchor")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(ReaderProcess::AllocatorTunables));
        child.setProcessEnvironment(environment);
    }
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), row, side, cache, dir, QString::number(repeats)});
    SideResult r;
    if (!child.waitForFinished(30 * 60 * 1000))
        return r;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).split(' ');
        if (f.size() == 6) {
            r.seconds = f.at(0).toDouble();
            r.peakMiB = f.at(1).toDouble();
            r.made = f.at(2).toInt();
            r.files = f.at(3).toInt();
            r.ownCpu = f.at(4).toDouble();
            r.readersCpu = f.at(5).toDouble();
        }
    }
    return r;
}

// A thumbnail's answer as it crosses: its pixels and the answer's fields.
int smallAnswerBytes()
{
    picturewire::Answer answer;
    answer.outcome = picturewire::Outcome::Done;
    answer.data = QByteArray(thumbnailsize::Width * thumbnailsize::Height * 3, '\0');
    return picturewire::encode(answer).size();
}

// The floor under the crossing: two processes and nothing of ours, one
// asking with a packet of a request's size, the other answering with one of
// the small answer's size after spinning as long as the anchor took per
// answer. What a round trip takes over that spin is what any crossing costs
// on this machine: two wake-ups and the kernel's copies.
//   --pingpong <answer bytes> <spin ns> <round trips>
constexpr int RequestBytes = 140;

void spinFor(qint64 nanos)
{
    QElapsedTimer spun;
    spun.start();
    while (spun.nsecsElapsed() < nanos) {
    }
}

int runPingPong(const QStringList& args)
{
    const int bytes = args.at(2).toInt();
    const qint64 spinNs = args.at(3).toLongLong();
    const int count = args.at(4).toInt();
    int ends[2];
    if (bytes <= 0 || count <= 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return 1;
    const pid_t peer = ::fork();
    if (peer < 0)
        return 1;
    if (peer == 0) {
        ::close(ends[0]);
        std::vector<char> request(RequestBytes + 1), answer(size_t(bytes), 'a');
        for (;;) {
            if (::recv(ends[1], request.data(), request.size(), 0) <= 0)
                ::_exit(0);
            spinFor(spinNs);
            if (::send(ends[1], answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size()))
                ::_exit(0);
        }
    }
    ::close(ends[1]);
    std::vector<char> request(RequestBytes, 'q'), answer(size_t(bytes) + 1);
    int done = 0;
    QElapsedTimer timer;
    timer.start();
    for (; done < count; ++done) {
        if (::send(ends[0], request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())
            || ::recv(ends[0], answer.data(), answer.size(), 0) != bytes)
            break;
    }
    const qint64 nanos = timer.nsecsElapsed();
    ::close(ends[0]);
    ::waitpid(peer, nullptr, 0);
    if (done < count)
        return 1;
    std::printf("RESULT %.6f\n", nanos / 1e9);
    return 0;
}

// Microseconds a bare round trip takes over its spin; -1 when it failed.
double bareRoundTripUs(int answerBytes, double spinUs, int count)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--pingpong"), QString::number(answerBytes), QString::number(qint64(spinUs * 1e3)),
                 QString::number(count)});
    if (!child.waitForFinished(10 * 60 * 1000) || child.exitCode() != 0)
        return -1;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("RESULT "))
            return line.mid(7).toDouble() / count * 1e6 - spinUs;
    }
    return -1;
}

// "median (min-max)" of the values.
QString spread(const std::vector<double>& values, int precision)
{
    if (values.empty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 (%2-%3)")
        .arg(lqbench::median(values), 0, 'f', precision)
        .arg(*low, 0, 'f', precision)
        .arg(*high, 0, 'f', precision);
}

} // namespace

int main(int argc, char** argv)
{
    // Both sides, and this parent, in the process the program has.
    prepareProcess();
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() > 6 && args.at(1) == QLatin1String("--child"))
        return runChild(args);
    if (args.size() > 4 && args.at(1) == QLatin1String("--pingpong"))
        return runPingPong(args);
    const int jpegs = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 1000;
    const int raws = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 200;
    const int exifReads = args.size() > 3 ? qMax(1, args.at(3).toInt()) : 200;
    const int coldExifFiles = std::min(exifReads, ColdExifFiles);
    const int rounds = args.size() > 4 ? qMax(3, args.at(4).toInt()) : 3;
    const int viewerDecodes = args.size() > 5 ? qMax(1, args.at(5).toInt()) : 20;
    const int crossings = args.size() > 6 ? qMax(1, args.at(6).toInt()) : 2000;
    const int bare = qMax(1, raws / 25);
    Exiv2::LogMsg::setHandler(quiet);

    const QByteArray where = qgetenv("LQ_BENCH_DIR");
    QTemporaryDir tmp(where.isEmpty() ? QDir::tempPath() + "/bench_pictureread-XXXXXX"
                                      : QString::fromLocal8Bit(where) + "/bench_pictureread-XXXXXX");
    // A folder that could not be made leaves path() empty, and the files
    // would go into the current folder instead.
    if (!tmp.isValid()) {
        std::fprintf(stderr, "no folder for the files: %s\n", qPrintable(tmp.errorString()));
        return 1;
    }
    const QString dir = tmp.path();
    for (const char* sub : {"jpeg", "raw", "across", "small", "bare", "exif", "exifcold", "viewer", "viewerprog",
                            "crossing", "crossingcold", "first"})
        QDir(dir).mkpath(sub);
    std::printf("making %d camera JPEGs, 3 x %d raws of 26-60 MB, %d without a preview, a 60 MB raw (and %d "
                "copies) and a 24 MP JPEG ...\n",
                jpegs, raws, bare, coldExifFiles);
    std::fflush(stdout);
    for (int i = 0; i < jpegs; ++i) {
        // A few distinct pictures, as many files.
        static QByteArray kinds[4];
        QByteArray& jpeg = kinds[i % 4];
        if (jpeg.isEmpty())
            jpeg = cameraJpeg(quint32(i % 4 + 1));
        if (!thumbfixtures::writeFile(QDir(dir).filePath(QStringLiteral("jpeg/cam%1.jpg").arg(i, 4, 10, QChar('0'))),
                                      jpeg)) {
            std::fprintf(stderr, "bench_pictureread: can't make the JPEG fixtures\n");
            return 1;
        }
    }
    RawParts parts;
    const cv::Mat full = thumbfixtures::cameraScene(8256, 5504, 3);
    cv::Mat mid, small, reduced;
    cv::resize(full, mid, cv::Size(1616, 1080), 0, 0, cv::INTER_AREA);
    cv::resize(full, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    // A full-size preview as the bodies write it: 2-3 MB.
    parts.fullPreview = thumbfixtures::encodeWithin(full, 3 << 20);
    parts.preview = thumbfixtures::encode(mid, 90);
    parts.thumb = thumbfixtures::encode(small, 90);
    RawParts smallParts = parts;
    cv::resize(full, reduced, cv::Size(2064, 1376), 0, 0, cv::INTER_AREA);
    smallParts.fullPreview = thumbfixtures::encodeWithin(reduced, 210 * 1024);
    // 20 MP, as a body without previews writes it: 40 MB.
    const cv::Mat bareScene = thumbfixtures::cameraScene(5472, 3648, 7);
    for (int i = 0; i < raws; ++i) {
        const qint64 bytes = (26LL << 20) + (34LL << 20) * i / qMax(1, raws - 1);
        const QString name = QStringLiteral("raw%1.nef").arg(i, 4, 10, QChar('0'));
        if (!makeCameraRaw(QDir(dir).filePath(QStringLiteral("raw/") + name), bytes, parts, quint32(i))
            || !makeCameraRaw(QDir(dir).filePath(QStringLiteral("across/") + name), bytes, parts, quint32(i),
                              Layout::PreviewAcross4MB)
            || !makeCameraRaw(QDir(dir).filePath(QStringLiteral("small/") + name), bytes, smallParts, quint32(i))
            || (i < bare && !makeBareRaw(QDir(dir).filePath(QStringLiteral("bare/") + name), bareScene, quint32(i)))) {
            std::fprintf(stderr, "bench_pictureread: can't make the raw fixtures\n");
            return 1;
        }
    }
    makeCameraRaw(QDir(dir).filePath("exif/panel.nef"), 60LL << 20, parts, 999);
    for (int i = 0; i < coldExifFiles; ++i)
        makeCameraRaw(QDir(dir).filePath(QStringLiteral("exifcold/panel%1.nef").arg(i, 2, 10, QChar('0'))),
                      60LL << 20, parts, 999);
    const QByteArray smallJpeg = thumbfixtures::encode(thumbfixtures::cameraScene(160, 120, 11), 90);
    thumbfixtures::writeFile(QDir(dir).filePath("crossing/small.jpg"), smallJpeg);
    for (int i = 0; i < crossings; ++i)
        thumbfixtures::writeFile(
            QDir(dir).filePath(QStringLiteral("crossingcold/small%1.jpg").arg(i, 5, 10, QChar('0'))), smallJpeg);
    thumbfixtures::writeFile(QDir(dir).filePath("first/first.jpg"), cameraJpeg(12));
    // As a camera writes it: baseline, a restart marker after every row of
    // blocks (6000 / 16 units); and as an editor exports it: progressive.
    std::vector<uchar> encoded;
    const cv::Mat viewerScene = thumbfixtures::cameraScene(6000, 4000, 5);
    cv::imencode(".jpg", viewerScene, encoded, {cv::IMWRITE_JPEG_QUALITY, 97, cv::IMWRITE_JPEG_RST_INTERVAL, 375});
    const QByteArray viewerJpeg(reinterpret_cast<const char*>(encoded.data()), int(encoded.size()));
    cv::imencode(".jpg", viewerScene, encoded, {cv::IMWRITE_JPEG_QUALITY, 97, cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const QByteArray progressiveJpeg(reinterpret_cast<const char*>(encoded.data()), int(encoded.size()));
    if (!thumbfixtures::writeFile(QDir(dir).filePath("viewer/v24.jpg"), viewerJpeg)
        || !thumbfixtures::writeFile(QDir(dir).filePath("viewerprog/v24p.jpg"), progressiveJpeg)) {
        std::fprintf(stderr, "bench_pictureread: can't make the viewer's JPEGs\n");
        return 1;
    }
    // On the disk, so that a cold read finds every page to read from it.
    ::sync();
    std::printf("full-size previews %lld KB and %lld KB, maker note %lld KB, 24 MP JPEG %lld KB; %d rounds, sides "
                "alternating, each in its own process (%s)\n",
                qint64(parts.fullPreview.size()) / 1024, qint64(smallParts.fullPreview.size()) / 1024,
                qint64(rawlayouts::nikonMakerNote(0).size()) / 1024, qint64(viewerJpeg.size()) / 1024, rounds,
                lqbench::kDirection);

    struct Row
    {
        const char* key;
        const char* title;
        int repeats;
    };
    const Row rows[] = {
        {"jpeg", "thumbnails of camera JPEGs", 1},
        {"raw", "thumbnails of raws of 26-60 MB", 1},
        {"across", "raws, the preview across 4 MB", 1},
        {"small", "raws, full-size preview 210 kB", 1},
        {"bare", "raws without a preview, 40 MB", 1},
        {"exif", "EXIF panel of a 60 MB raw", exifReads},
        {"viewer", "viewer, 24 MP camera JPEG", viewerDecodes},
        {"viewerprog", "viewer, 24 MP progressive JPEG", viewerDecodes},
        {"crossing", "crossing, 57.6 kB answer", crossings},
        {"first", "first thumbnail after start", 1},
    };
    // Every figure is the median of the rounds with their lowest and
    // highest in brackets; the ratio is the median of each round's own
    // ratio (the two sides of a round ran one right after the other).
    std::printf("%-31s %-5s %-27s %-27s %-22s %-17s %-17s %s\n", "row", "cache", "ours s", "anchor s",
                "ratio", "ours MiB", "anchor MiB", "made ours/anchor/files");
    // LQ_BENCH_ROWS ("raw,exif") runs only those rows.
    const QStringList only = QString::fromLocal8Bit(qgetenv("LQ_BENCH_ROWS")).split(',', Qt::SkipEmptyParts);
    for (const Row& row : rows) {
        if (!only.isEmpty() && !only.contains(QLatin1String(row.key)))
            continue;
        for (const char* cache : {"cold", "warm"}) {
            std::vector<double> ours, anchor, ratios, oursMem, anchorMem, oursOwnCpu, oursReadersCpu, anchorCpu, bare;
            const bool perAnswer = QByteArray(row.key) == "crossing";
            // The EXIF panel's facts are a few kB.
            const int floorBytes = perAnswer ? smallAnswerBytes() : QByteArray(row.key) == "exif" ? 4096 : 0;
            // Requests per pass, and the passes over the row's files.
            // The cold EXIF panel and crossing: each copy once.
            const bool cold = QByteArray(cache) == "cold";
            const bool exifCold = cold && QByteArray(row.key) == "exif";
            const bool copiesOnce = exifCold || (cold && perAnswer);
            const int items = exifCold ? coldExifFiles : row.repeats;
            const int passes = copiesOnce ? 1 : row.repeats;
            SideResult lastOurs, lastAnchor;
            for (int round = 0; round < rounds; ++round) {
                // Alternating which side goes first.
                double oursTime = -1, anchorTime = -1;
                for (int k = 0; k < 2; ++k) {
                    const bool oursNow = (round + k) % 2 == 0;
                    const SideResult r = runSide(row.key, oursNow ? "ours" : "anchor", cache, dir, passes);
                    (oursNow ? ours : anchor).push_back(r.seconds);
                    (oursNow ? oursMem : anchorMem).push_back(r.peakMiB);
                    (oursNow ? lastOurs : lastAnchor) = r;
                    const double items = std::max(r.files, 1) / 1e3;
                    (oursNow ? oursOwnCpu : anchorCpu).push_back(r.ownCpu / items);
                    if (oursNow)
                        oursReadersCpu.push_back(r.readersCpu / items);
                    (oursNow ? oursTime : anchorTime) = r.seconds;
                }
                ratios.push_back(lqbench::ratio(oursTime, anchorTime));
                // The floor under a row of single requests in the same
                // round: packets of its answer's size, the wait the anchor's
                // time per request.
                if (floorBytes > 0 && anchorTime > 0)
                    bare.push_back(bareRoundTripUs(floorBytes, anchorTime / items * 1e6, items));
            }
            std::printf("%-31s %-5s %-27s %-27s %-22s %-17s %-17s %d/%d/%d\n", row.title, cache,
                        qPrintable(spread(ours, 4)), qPrintable(spread(anchor, 4)), qPrintable(spread(ratios, 3)),
                        qPrintable(spread(oursMem, 1)), qPrintable(spread(anchorMem, 1)), lastOurs.made,
                        lastAnchor.made, lastOurs.files);
            // Where the time went: CPU per item in each process, beside the
            // wall time per item above (what neither side spent on CPU, it
            // waited for: the disk, the other process, a CPU of its own).
            std::printf("%-31s %-5s CPU ms per item: ours %s here + %s in its readers, anchor %s\n", "", cache,
                        qPrintable(spread(oursOwnCpu, 3)), qPrintable(spread(oursReadersCpu, 3)),
                        qPrintable(spread(anchorCpu, 3)));
            // What a single request costs beyond the anchor's (for the
            // crossing row, the crossing itself), and what the first
            // thumbnail costs beyond the anchor's: each round's difference.
            const bool first = QByteArray(row.key) == "first";
            if (floorBytes > 0 || first) {
                std::vector<double> extra;
                for (size_t i = 0; i < ours.size() && i < anchor.size(); ++i)
                    extra.push_back(first ? (ours[i] - anchor[i]) * 1e3 : (ours[i] - anchor[i]) / items * 1e6);
                const char* what = first       ? "ours over the anchor, ms:"
                                   : perAnswer ? "crossing per answer, us:"
                                               : "ours over the anchor per request, us:";
                std::printf("%-31s %-5s %s %s\n", "", cache, what, qPrintable(spread(extra, 1)));
            }
            if (floorBytes > 0)
                std::printf("%-31s %-5s bare round trip of two processes, us: %s\n", "", cache,
                            qPrintable(spread(bare, 1)));
            std::fflush(stdout);
        }
    }
    return 0;
}
