// The image viewer's decode step on files of a 24-megapixel camera, each
// beside its anchor in the same run, on the same file in tmpfs:
//  - raw at half size through ImageRenderer::decodeImage against LibRaw's
//    own API doing in this process what its dcraw_emu tool does for
//    `dcraw_emu -h -f -H 2 -w -o 2 -q 3 -m 3 -G -fbdd 2` (the viewer's
//    decoder parameters), up to the library's memory image of the picture:
//    no process start and no output file on either side;
//  - a full JPEG decode through decodeImage against a bare read of the file
//    plus cv::imdecode of its bytes (both exact, both reading every pixel
//    they get);
//  - the JPEG guard alone (the walk to the frame header and the bounds it
//    computes, pixels and the decoder's memory) beside a full and a
//    thumbnail decode of the same bytes, as the share of each it adds.
// Prints the median of the rounds and the ratio (goal: at most 1.1x).
//
//   bench_decode [rounds (default 5)]

#include "../tests/image/exiffixtures.h"

#include "image/dslrimageobject.h"
#include "image/imagerenderer.h"
#include "picturefile/jpegcodec.h"

#include "lqbenchratio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <libraw/libraw.h>

using namespace exiffixtures;

namespace {

using lqbench::median;

struct Times
{
    std::vector<double> ours;
    std::vector<double> anchor;
};

double millisecondsOf(const std::function<bool()>& run, bool* ok)
{
    QElapsedTimer t;
    t.start();
    *ok = run() && *ok;
    return t.nsecsElapsed() / 1e6;
}

// Milliseconds of each round, ours and the anchor's taking turns so that a
// change in the machine's load falls on both alike; both lists are empty
// when any run fails.
Times rounds(int count, const std::function<bool()>& ours, const std::function<bool()>& anchor)
{
    // Warm the caches and the libraries' lazy set-up.
    if (!ours() || !anchor())
        return {};
    Times times;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // Which side goes first alternates, so neither always finds the
        // caches as the other left them.
        if (i % 2) {
            times.anchor.push_back(millisecondsOf(anchor, &ok));
            times.ours.push_back(millisecondsOf(ours, &ok));
        } else {
            times.ours.push_back(millisecondsOf(ours, &ok));
            times.anchor.push_back(millisecondsOf(anchor, &ok));
        }
    }
    return ok ? times : Times();
}

void report(const char* label, const Times& times, const char* anchorName)
{
    const double a = median(times.ours), b = median(times.anchor);
    if (a <= 0 || b <= 0) {
        std::printf("%s: not measured\n", label);
        return;
    }
    std::printf("%s: decodeImage %.1f ms, %s %.1f ms (medians of %zu) -> %.3fx the anchor's time (goal <= 1.1x)\n",
                label, a, anchorName, b, times.ours.size(), a / b);
}

cv::Mat photo(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(60));
    for (int i = 0; i < 60; ++i) {
        const cv::Point c((i * 977) % width, (i * 613) % height);
        cv::circle(img, c, 50 + (i * 37) % 400, cv::Scalar((i * 40) % 256, (i * 90) % 256, (i * 150) % 256), -1);
    }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 2);
    return img;
}

// Every pixel of a decoded picture read, as the viewer's histograms and
// frames read them: neither side leaves getting its pixels untimed.
bool everyPixelRead(const cv::Mat& picture)
{
    const cv::Scalar sum = cv::sum(picture);
    return sum[0] + sum[1] + sum[2] + sum[3] > 0;
}

// What dcraw_emu does with `-h -f -H 2 -w -o 2 -q 3 -m 3 -G -fbdd 2`, through
// the library's API: the parameters those options set (everything else at
// the tool's defaults), open, unpack, process, and the picture as the
// library's 8-bit memory image (which the tool would write out). True when
// the picture has the expected size.
bool librawAsDcrawEmu(const QString& path, QSize expected)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    libraw_output_params_t& p = raw->imgdata.params;
    p.half_size = 1;      // -h
    p.four_color_rgb = 1; // -f
    p.highlight = 2;      // -H 2
    p.use_camera_wb = 1;  // -w
    p.output_color = 2;   // -o 2
    p.user_qual = 3;      // -q 3
    p.med_passes = 3;     // -m 3
    p.green_matching = 1; // -G
    p.fbdd_noiserd = 2;   // -fbdd 2
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS
        || raw->dcraw_process() != LIBRAW_SUCCESS)
        return false;
    int rc = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    const bool ok = image && image->width == expected.width() && image->height == expected.height();
    LibRaw::dcraw_clear_mem(image);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 5;

    const QString dir = QStringLiteral("/dev/shm/lqbench-decode-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    const QString rawPath = dir + QStringLiteral("/raw24mp.nef");
    const QString jpegPath = dir + QStringLiteral("/photo24mp.jpg");
    int status = 0;
    std::printf("viewer decode, medians of %d rounds (%s)\n", count, lqbench::kDirection);
    if (!makeDng(rawPath, DngOptions{6000, 4000}) || !writeFile(jpegPath, jpegBytes(photo(6000, 4000), 92))) {
        std::fprintf(stderr, "cannot write the fixtures\n");
        status = 1;
    }

    ImageRenderer renderer;
    auto decode = [&renderer](const QString& path, QSize expected) {
        DslrImageObject object;
        object.setImageObjectType(DslrImageObject::OBJ_IMAGE);
        object.setFilePath(path);
        cv::Mat out;
        renderer.decodeImage(&object, out);
        return out.cols == expected.width() && out.rows == expected.height() && everyPixelRead(out);
    };

    if (status == 0) {
        std::printf("anchor: LibRaw in this process as dcraw_emu -h -f -H 2 -w -o 2 -q 3 -m 3 -G -fbdd 2\n");
        const Times raw = rounds(count, [&] { return decode(rawPath, QSize(3000, 2000)); },
                                 [&] { return librawAsDcrawEmu(rawPath, QSize(3000, 2000)); });
        report("raw 24 MP at half size", raw, "LibRaw as dcraw_emu -h");

        const Times jpeg = rounds(count, [&] { return decode(jpegPath, QSize(6000, 4000)); },
                                  [&] {
                                      // The bare library call, with the file read counted as on our side.
                                      QFile f(jpegPath);
                                      if (!f.open(QIODevice::ReadOnly))
                                          return false;
                                      const QByteArray bytes = f.readAll();
                                      const cv::Mat encoded(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData()));
                                      const cv::Mat out = cv::imdecode(encoded, cv::IMREAD_COLOR);
                                      return out.cols == 6000 && out.rows == 4000 && everyPixelRead(out);
                                  });
        report("JPEG 24 MP full decode", jpeg, "read + cv::imdecode");

        QFile file(jpegPath);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        const auto guard = [&] {
            jpegcodec::FrameInfo info;
            return jpegcodec::scanFrame(data, bytes.size(), &info) && jpegcodec::boundReduction(info, bytes.size()) == 1;
        };
        const auto decodeBytes = [&](const jpegcodec::Request& request, int width) {
            cv::Mat out;
            return jpegcodec::decode(bytes, out, request) && out.cols == width;
        };
        // The guard is far quicker than a clock tick's worth of work: it is
        // timed over many runs and given per run.
        constexpr int GuardRuns = 1000;
        const auto guardRuns = [&] {
            bool ok = true;
            for (int i = 0; i < GuardRuns; ++i)
                ok = guard() && ok;
            return ok;
        };
        const Times full = rounds(count, guardRuns, [&] { return decodeBytes(jpegcodec::Request(), 6000); });
        const Times thumb =
            rounds(count, guardRuns, [&] { return decodeBytes(jpegcodec::Request::thumbnail(160, 120), 750); });
        if (full.ours.empty() || thumb.ours.empty()) {
            std::printf("JPEG guard: not measured\n");
            status = 1;
        } else {
            const double once = median(full.ours) / GuardRuns;
            std::printf("JPEG guard on the 24 MP file: %.2f us a run (median of %zu rounds of %d); full decode "
                        "%.1f ms, the guard %.5f%% of it; thumbnail decode %.1f ms, the guard %.5f%% of it\n",
                        once * 1000, full.ours.size(), GuardRuns, median(full.anchor),
                        100 * once / median(full.anchor), median(thumb.anchor), 100 * once / median(thumb.anchor));
        }
        if (raw.ours.empty() || jpeg.ours.empty())
            status = 1;
    }
    QDir(dir).removeRecursively();
    return status;
}
