// Thumbnail making from 24-megapixel JPEGs, with and without an embedded
// EXIF preview, against the plain tool chain a user could script: the exiv2
// command-line tool extracting the preview, then an OpenCV decode, resize
// and write of the extracted file; and the same steps through the exiv2
// library without the tool's process start. Prints files per second and the
// ratios.
//
//   bench_thumbnails [files per kind (default 6)] [rounds (default 3)]

#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"

#include "lqbenchratio.h"
#include "thumbfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using thumbfixtures::local;

// The seed only shifts the discs. The noise comes from OpenCV's default generator, which moves on
// with every call, so two pictures with the same seed share their layout but not their pixels.
cv::Mat photo(int width, int height, int seed)
{
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(40));
    for (int i = 0; i < 60; ++i) {
        // The modulo keeps every centre inside the picture: with seed 2 and a width of 6000, disc
        // 1 sits at x = 977 + 262 = 1239, and y = 613 + 142 = 755.
        const cv::Point c((i * 977 + seed * 131) % width, (i * 613 + seed * 71) % height);
        // Radii run from 50 to 449 pixels: disc 10 gets 50 + 370 = 420, disc 11 wraps round to 50
        // + 7 = 57. The thickness of -1 fills the disc.
        cv::circle(img, c, 50 + (i * 37) % 400, cv::Scalar((i * 40) % 256, (i * 90) % 256, (i * 150) % 256), -1);
    }
    // With an empty kernel size OpenCV derives the kernel from the sigma of 3.
    cv::GaussianBlur(img, img, cv::Size(0, 0), 3);
    return img;
}

// Returns false when the JPEG can't be written; with a preview asked for, the result is that of
// adding the EXIF thumbnail to the file just written.
bool makeFixture(const QString& path, int seed, bool withPreview)
{
    const cv::Mat img = photo(6000, 4000, seed);
    if (!cv::imwrite(local(path), img, {cv::IMWRITE_JPEG_QUALITY, 92}))
        return false;
    if (!withPreview)
        return true;
    cv::Mat small;
    // The 3:2 picture is squeezed into 4:3, by 37.5 across and 33.3 down. INTER_AREA averages the
    // source pixels, which avoids aliasing at such a reduction.
    cv::resize(img, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    return thumbfixtures::setExifThumb(path, thumbfixtures::encode(small, 95));
}

// files counts every attempt over all rounds and made only the thumbnails that came out, so a rate
// taken from files also covers pictures that yield nothing.
struct Result
{
    double seconds = 0;
    int files = 0;
    int made = 0;
};

Result runOurs(const QStringList& files, const QString& cacheDir, int rounds)
{
    Result r;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < rounds; ++round) {
        for (const QString& f : files) {
            const QString thumb = QDir(cacheDir).filePath(DslrThumb::cacheFileName(f));
            // Each round starts without the thumbnail an earlier round left under the same cache
            // name. The removal is inside the timed span.
            QFile::remove(thumb);
            DslrThumb* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), f, thumb);
            r.made += DslrThumbLoader::makeThumbnail(job) ? 1 : 0;
            // The job belongs to this loop and is finished with once makeThumbnail has returned.
            delete job;
            ++r.files;
        }
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    return r;
}

Result runBaseline(const QStringList& files, const QString& workDir, int rounds)
{
    Result r;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < rounds; ++round) {
        for (const QString& f : files) {
            QProcess exiv2;
            // -ep1 extracts the first preview only, -l names the output folder and -f overwrites
            // without asking, as a prompt would stall the run.
            exiv2.start(QStringLiteral("exiv2"), QStringList{"-q", "-f", "-ep1", "-l", workDir, f});
            exiv2.waitForFinished(60000);
            // The tool names its output after the source: with_0.jpg gives with_0-preview1.jpg.
            const QString preview = QDir(workDir).filePath(QFileInfo(f).completeBaseName() + "-preview1.jpg");
            // Counted before the check for a preview, so files without one still enter the rate
            // with the cost of starting the tool.
            ++r.files;
            if (!QFile::exists(preview))
                continue;
            cv::Mat img = cv::imread(local(preview), cv::IMREAD_COLOR);
            // An unreadable preview gives an empty image with 0 rows and columns, which skips the
            // resize here and the write below. A 160 x 120 preview is not resized either.
            if (img.rows > 120 || img.cols > 160)
                cv::resize(img, img, cv::Size(160, 120), 0, 0, cv::INTER_LINEAR);
            if (!img.empty() && cv::imwrite(local(preview + ".thumb.jpg"), img))
                ++r.made;
            // A leftover preview would pass the exists check in the next round even if the tool
            // had extracted nothing.
            QFile::remove(preview);
            QFile::remove(preview + ".thumb.jpg");
        }
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    return r;
}

// The same steps as the tool, without its process start: the exiv2 library
// writes the preview file, OpenCV reads, resizes and writes it.
Result runLibraryBaseline(const QStringList& files, const QString& workDir, int rounds)
{
    Result r;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < rounds; ++round) {
        for (const QString& f : files) {
            ++r.files;
            // Errors from exiv2 and OpenCV both derive from std::exception; a file that throws
            // stays counted in files but not in made.
            try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(local(f));
#pragma GCC diagnostic pop
                image->readMetadata();
                Exiv2::PreviewManager previews(*image);
                const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
                if (list.empty())
                    continue;
                const QString base = QDir(workDir).filePath("lib-preview");
                // The tool numbers previews from 1 in this list's order, so the front entry is the
                // one -ep1 extracts.
                const Exiv2::PreviewImage preview = previews.getPreviewImage(list.front());
                preview.writeFile(local(base));
                // writeFile appends the extension to the path it is given, so the file to read
                // back is base plus that extension.
                const QString written = base + QString::fromStdString(preview.extension());
                cv::Mat img = cv::imread(local(written), cv::IMREAD_COLOR);
                if (img.rows > 120 || img.cols > 160)
                    cv::resize(img, img, cv::Size(160, 120), 0, 0, cv::INTER_LINEAR);
                if (!img.empty() && cv::imwrite(local(base + ".thumb.jpg"), img))
                    ++r.made;
                QFile::remove(written);
            } catch (const std::exception&) {
            }
        }
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    return r;
}

// All sides handle the same number of files, so the rate ratio equals the time ratio: 18 files in
// 2 s against 18 in 6 s is 3 / 9 = 0.333. Below 1 means ours is faster.
void report(const char* kind, const Result& ours, const Result& tool, const Result& library)
{
    const double oursRate = ours.files / ours.seconds;
    const double toolRate = tool.files / tool.seconds;
    const double libRate = library.files / library.seconds;
    // Rates: our time over the anchor's is the anchor's rate over ours.
    std::printf("%s\n  ours:                            %9.1f files/s (%d of %d thumbnails made)\n"
                "  exiv2 -ep tool + OpenCV resize:  %9.1f files/s (%d made)   ours/tool:    %6.3f\n"
                "  exiv2 library to file + resize:  %9.1f files/s (%d made)   ours/library: %6.3f\n",
                kind, oursRate, ours.made, ours.files, toolRate, tool.made, toolRate / oursRate, libRate,
                library.made, libRate / oursRate);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // toInt gives 0 for text that isn't a number, which qMax raises to 1; only a missing argument
    // gives the default.
    const int perKind = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 6;
    const int rounds = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 3;

    if (QStandardPaths::findExecutable("exiv2").isEmpty()) {
        std::fprintf(stderr, "bench_thumbnails: the exiv2 tool is missing (Debian package exiv2)\n");
        return 1;
    }
    // The fixtures, cache and work folders are deleted with this object when main returns.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("cache");
    QDir(dir.path()).mkpath("work");
    QStringList withPreview, withoutPreview;
    std::printf("making %d + %d JPEGs of 6000 x 4000 ...\n", perKind, perKind);
    // Making the fixtures takes a while, and piped output would otherwise stay in the buffer until
    // later.
    std::fflush(stdout);
    for (int i = 0; i < perKind; ++i) {
        const QString a = dir.filePath(QString("with_%1.jpg").arg(i));
        const QString b = dir.filePath(QString("without_%1.jpg").arg(i));
        // Both kinds use the same seed for the same index, so their disc layouts match.
        if (!makeFixture(a, i, true) || !makeFixture(b, i, false)) {
            std::fprintf(stderr, "bench_thumbnails: can't make the fixtures\n");
            return 1;
        }
        withPreview << a;
        withoutPreview << b;
    }
    std::printf("%d rounds over each set, file sizes about %lld KB (%s)\n", rounds,
                QFileInfo(withPreview.first()).size() / 1024, lqbench::kDirection);

    // One warm-up pass so both sides read from the page cache.
    runOurs(withPreview + withoutPreview, dir.filePath("cache"), 1);
    // Both warm-up results are dropped.
    runBaseline(withPreview + withoutPreview, dir.filePath("work"), 1);

    // C++ leaves the order of these three runs open, but each finishes before the next starts, so
    // they don't compete for the machine or the shared work folder.
    report("24 MP JPEG with a 160 x 120 EXIF preview", runOurs(withPreview, dir.filePath("cache"), rounds),
           runBaseline(withPreview, dir.filePath("work"), rounds),
           runLibraryBaseline(withPreview, dir.filePath("work"), rounds));
    report("24 MP JPEG without a preview (no thumbnail expected)",
           runOurs(withoutPreview, dir.filePath("cache"), rounds),
           runBaseline(withoutPreview, dir.filePath("work"), rounds),
           runLibraryBaseline(withoutPreview, dir.filePath("work"), rounds));
    return 0;
}
