// One exposure-ramping sample's analysis (decode, EXIF summary, the three
// channel histograms and the brightness weighting, as the engine runs it on
// the pool) beside a bare cv::imread of the same file, in one run, for
// pictures of a 6 and a 24 megapixel camera with their EXIF tags, in tmpfs
// when there is one. Prints the ratio (goal: at most 1.3x).

#include "../tests/image/exiffixtures.h"

#include "automation/lrtbrightness.h"
#include "automation/lrtdata.h"
#include "image/dslrexifreader.h"
#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace exiffixtures;

namespace {

QString g_paths[2];

// A landscape-like picture: noise under soft shapes, as JPEG compresses a
// real scene rather than a flat field.
cv::Mat scene(int width, int height)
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

void analyse(benchmark::State& state)
{
    const QString path = g_paths[state.range(0)];
    for (auto _ : state) {
        LrtData data;
        double average = 0.0;
        if (!data.load(path) || !LrtBrightness::measure(data.image(), false, QRectF(), average)) {
            state.SkipWithError("sample not analysed");
            return;
        }
        benchmark::DoNotOptimize(average);
    }
}

// The parts, to see where the time goes.
void exifOnly(benchmark::State& state)
{
    const QString path = g_paths[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(DslrExifReader::readExif(path).size());
}

void measureOnly(benchmark::State& state)
{
    const cv::Mat image = cv::imread(local(g_paths[state.range(0)]), cv::IMREAD_ANYCOLOR);
    for (auto _ : state) {
        double average = 0.0;
        LrtBrightness::measure(image, false, QRectF(), average);
        benchmark::DoNotOptimize(average);
    }
}

void bareImread(benchmark::State& state)
{
    const std::string path = local(g_paths[state.range(0)]);
    for (auto _ : state) {
        cv::Mat image = cv::imread(path, cv::IMREAD_ANYCOLOR);
        if (image.empty()) {
            state.SkipWithError("not decoded");
            return;
        }
        benchmark::DoNotOptimize(image.data);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/lq-bench-lrt-XXXXXX"));
    const QSize sizes[2] = {QSize(3000, 2000), QSize(6000, 4000)};
    for (int i = 0; i < 2; ++i) {
        g_paths[i] = dir.filePath(QStringLiteral("sample%1.jpg").arg(i));
        if (!writeFile(g_paths[i], jpegBytes(scene(sizes[i].width(), sizes[i].height()), 92))
            || !setExif(g_paths[i], allTags())) {
            std::fprintf(stderr, "cannot write the fixtures\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("sample_analysis/6MP", analyse)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_imread/6MP", bareImread)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sample_analysis/24MP", analyse)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_imread/24MP", bareImread)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("part_exif/24MP", exifOnly)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("part_histograms/24MP", measureOnly)->Arg(1)->Unit(benchmark::kMillisecond);
    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("6 MP sample analysis (goal <= 1.3x)", "sample_analysis/6MP/0", "bare_imread/6MP/0");
    reporter.printRatio("24 MP sample analysis (goal <= 1.3x)", "sample_analysis/24MP/1", "bare_imread/24MP/1");
    return 0;
}
