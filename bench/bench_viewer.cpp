// The image viewer item's costs that a user feels, each beside its anchor in
// the same run:
//  - composing one 1920 x 1080 frame of a 6000 x 4000 picture with both
//    histogram panels, at zoom 1 and at zoom 8, against a bare cv::resize of
//    the same visible rectangle into the same target plus cv::cvtColor of
//    the frame (goal: at most 1.5x);
//  - opening a 24-megapixel JPEG to its first composed frame (load job,
//    EXIF reading, histograms, frame) against a bare cv::imread of the file
//    (goal: at most 1.5x).
// Prints the medians and the ratios.
//
//   bench_viewer [rounds (default 7)]

#include "../tests/image/exiffixtures.h"

#include "image/dslrimageobject.h"
#include "image/imagerenderer.h"

#include "lqbenchratio.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace exiffixtures;

namespace {

using lqbench::median;

double timeOf(const std::function<void()>& run)
{
    QElapsedTimer t;
    t.start();
    run();
    return t.nsecsElapsed() / 1e6;
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor,
            const char* anchorName)
{
    const double o = median(ours), a = median(anchor);
    std::printf("%s: ours %.2f ms, %s %.2f ms (medians of %zu) -> %.3fx the anchor's time (goal <= 1.5x)\n", what,
                o, anchorName, a, ours.size(), a > 0 ? o / a : -1.0);
}

// A picture with content (noise, blurred), so resizing and histograms work
// on realistic data.
cv::Mat picture(int width, int height)
{
    cv::Mat small(height / 8, width / 8, CV_8UC3);
    cv::randu(small, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat img;
    cv::resize(small, img, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const cv::Mat img = picture(6000, 4000);
    std::printf("image viewer, medians of %d rounds (%s)\n", rounds, lqbench::kDirection);

    for (double zoom : {1.0, 8.0}) {
        ImageRenderer item;
        item.setSize(QSizeF(1920, 1080));
        item.setHistogramMode(1);
        item.setRegionHistogramMode(1);
        item.setImageData(img, QByteArray());
        item.setRegion(1000, 1000, 2000, 1500);
        item.zoomAt(zoom, 0.4, 0.6);

        // The anchor's rectangle: the same visible part into the same target.
        const double zx = item.zoomX(item.zoom()), zy = item.zoomY(item.zoom());
        const double sx = zx * 1920 / 6000, sy = zy * 1080 / 4000;
        const int x0 = std::max(0, int(item.centerX() * 6000 - 1920 / (2 * sx)));
        const int y0 = std::max(0, int(item.centerY() * 4000 - 1080 / (2 * sy)));
        const int x1 = std::min(6000, int(1920 / sx + x0)), y1 = std::min(4000, int(1080 / sy + y0));
        const cv::Rect visible(x0, y0, x1 - x0, y1 - y0);
        const cv::Size target(std::min(1920, int(visible.width * sx)), std::min(1080, int(visible.height * sy)));

        std::vector<double> ours, anchor;
        item.composeFrame();
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(timeOf([&] { item.composeFrame(); }));
            anchor.push_back(timeOf([&] {
                cv::Mat canvas(1080, 1920, CV_8UC3, cv::Scalar::all(0)), frame;
                cv::Mat into = canvas(cv::Rect(0, 0, target.width, target.height));
                cv::resize(img(visible), into, target, 0, 0, cv::INTER_LINEAR);
                cv::cvtColor(canvas, frame, cv::COLOR_BGR2RGB);
            }));
        }
        const QByteArray what = QByteArray("compose 1920x1080 of 6000x4000 at zoom ") + QByteArray::number(zoom)
                                + " with both panels";
        report(what.constData(), ours, anchor, "resize+cvtColor");
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("big.jpg");
    if (!writeFile(path, jpegBytes(picture(6000, 4000), 92))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::vector<double> ours, anchor;
    for (int i = 0; i < rounds + 1; ++i) {
        ImageRenderer item;
        item.setSize(QSizeF(1920, 1080));
        DslrImageObject object;
        object.setImageObjectType(DslrImageObject::OBJ_IMAGE);
        object.setFilePath(path);
        bool framed = false;
        QObject::connect(&item, &ImageRenderer::updateDisplay, [&] { framed = !item.displayFrame().empty(); });
        const double t = timeOf([&] {
            item.setImageObject(&object);
            while (!framed)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        });
        ImageRenderer::loadPool().waitForDone();
        QCoreApplication::processEvents();
        const double a = timeOf([&] {
            const cv::Mat m = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
            if (m.empty())
                std::fprintf(stderr, "imread failed\n");
        });
        if (i == 0)
            continue; // warm-up
        ours.push_back(t);
        anchor.push_back(a);
    }
    report("open a 24 MP JPEG to its first frame", ours, anchor, "cv::imread");
    return 0;
}
