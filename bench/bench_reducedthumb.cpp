// The thumbnail of a picture without an embedded preview (every Sony
// capture, any edited or exported photo): a 24-megapixel JPEG made into the
// cache's thumbnail by the loader (open, look for a preview, decode reduced,
// shrink, write), against libjpeg-turbo's own decode of the same file at 1/8
// in the same process (read and decoded, nothing written): what the library
// cannot go below. The two alternate which goes first in each round, and
// both read the same file from the same page cache. Prints the median of
// each and ours/anchor (below 1 = faster).
//
//   bench_reducedthumb [rounds (default 15)]

#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

namespace {

// Something like a photograph: noise under soft discs of colour.
cv::Mat photo(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(40));
    for (int i = 0; i < 60; ++i) {
        const cv::Point c((i * 977) % width, (i * 613) % height);
        cv::circle(img, c, 50 + (i * 37) % 400, cv::Scalar((i * 40) % 256, (i * 90) % 256, (i * 150) % 256), -1);
    }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 3);
    return img;
}

double oursMs(const QString& file, const QString& thumb)
{
    QFile::remove(thumb);
    DslrThumb* job = DslrThumb::createLocalJob(QUuid(), QUuid::createUuid(), file, thumb);
    QElapsedTimer timer;
    timer.start();
    const bool made = DslrThumbLoader::makeThumbnail(job);
    const double ms = timer.nsecsElapsed() / 1e6;
    delete job;
    return made ? ms : -1;
}

double anchorMs(tjhandle handle, const QString& file, std::vector<unsigned char>& out)
{
    QElapsedTimer timer;
    timer.start();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                            &colourspace)
        != 0)
        return -1;
    const tjscalingfactor eighth{1, 8};
    const int w = TJSCALED(width, eighth);
    const int h = TJSCALED(height, eighth);
    out.resize(size_t(w) * size_t(h) * 3);
    if (tjDecompress2(handle, data, static_cast<unsigned long>(bytes.size()), out.data(), w, w * 3, h, TJPF_BGR, 0)
        != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 15;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString file = dir.filePath(QStringLiteral("DSC00001.JPG"));
    if (!cv::imwrite(QFile::encodeName(file).toStdString(), photo(6000, 4000), {cv::IMWRITE_JPEG_QUALITY, 92}))
        return 1;
    QDir(dir.path()).mkdir(QStringLiteral("cache"));
    const QString thumb = QDir(dir.filePath(QStringLiteral("cache"))).filePath(DslrThumb::cacheFileName(file));
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels;
    // One untimed pass each: the file in the page cache, the decoders made.
    if (oursMs(file, thumb) < 0 || anchorMs(handle, file, pixels) < 0) {
        std::fprintf(stderr, "no thumbnail or no decode of the fixture\n");
        tjDestroy(handle);
        return 1;
    }
    std::vector<double> ours, anchor;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours.push_back(oursMs(file, thumb));
            anchor.push_back(anchorMs(handle, file, pixels));
        } else {
            anchor.push_back(anchorMs(handle, file, pixels));
            ours.push_back(oursMs(file, thumb));
        }
    }
    tjDestroy(handle);
    const double a = lqbench::median(ours);
    const double b = lqbench::median(anchor);
    std::printf("thumbnail of a 24 MP JPEG without preview, into the cache, vs libjpeg-turbo's 1/8 decode"
                " (ratio ours/anchor, below 1 = faster; %d rounds)\n",
                rounds);
    std::printf("%-34s ours %8.2f ms  anchor %8.2f ms  ratio %.2fx (goal <= 1.3x)\n", "reduced-decode thumbnail", a, b,
                a / b);
    return a > 0 && b > 0 ? 0 : 1;
}
