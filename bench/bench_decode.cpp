// The image viewer's decode step on files of a 24-megapixel camera, each
// beside its anchor in the same run, on the same file in tmpfs:
//  - raw at half size through ImageRenderer::decodeImage against LibRaw's
//    own dcraw_emu (same library) with the matching options, writing its
//    picture to tmpfs;
//  - a full JPEG decode through decodeImage against a bare read of the file
//    plus cv::imdecode of its bytes.
// Prints the median of the rounds and the ratio (goal: at most 1.1x).
//
//   bench_decode [rounds (default 5)]

#include "../tests/image/exiffixtures.h"

#include "image/dslrimageobject.h"
#include "image/imagerenderer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace exiffixtures;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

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
        times.ours.push_back(millisecondsOf(ours, &ok));
        times.anchor.push_back(millisecondsOf(anchor, &ok));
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
    const QString ppmPath = dir + QStringLiteral("/dcraw_emu.ppm");
    int status = 0;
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
        return out.cols == expected.width() && out.rows == expected.height();
    };

    const QString dcraw = QStandardPaths::findExecutable(QStringLiteral("dcraw_emu"));
    if (status == 0) {
        Times raw;
        if (!dcraw.isEmpty()) {
            // LibRaw's own command line with the viewer's decoder parameters:
            // half size, four-colour RGB, highlight blend, camera white
            // balance, Adobe RGB, AHD, three median passes, green matching
            // and FBDD noise reduction.
            const QStringList args = {"-h", "-f", "-H", "2", "-w", "-o", "2", "-q", "3", "-m", "3",
                                      "-G", "-fbdd", "2", "-Z", ppmPath, rawPath};
            std::printf("anchor: dcraw_emu %s\n", qPrintable(args.join(' ')));
            raw = rounds(count, [&] { return decode(rawPath, QSize(3000, 2000)); },
                         [&] {
                             QFile::remove(ppmPath);
                             return QProcess::execute(dcraw, args) == 0 && QFileInfo(ppmPath).size() > 3000 * 2000 * 3;
                         });
        } else {
            std::printf("dcraw_emu not found (libraw-bin)\n");
        }
        report("raw 24 MP at half size", raw, "dcraw_emu -h");

        const Times jpeg = rounds(count, [&] { return decode(jpegPath, QSize(6000, 4000)); },
                                  [&] {
                                      // The bare library call, with the file read counted as on our side.
                                      QFile f(jpegPath);
                                      if (!f.open(QIODevice::ReadOnly))
                                          return false;
                                      const QByteArray bytes = f.readAll();
                                      const cv::Mat encoded(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData()));
                                      const cv::Mat out = cv::imdecode(encoded, cv::IMREAD_ANYCOLOR);
                                      return out.cols == 6000 && out.rows == 4000;
                                  });
        report("JPEG 24 MP full decode", jpeg, "read + cv::imdecode");
        if (raw.ours.empty() || jpeg.ours.empty())
            status = 1;
    }
    QDir(dir).removeRecursively();
    return status;
}
