// Canon live view: what the driver's decoder costs per frame against the
// bare image-library work the frame needs, in the same run.
//
// Frames come from the simulated Canon's own 0x9153 (sensor space, zoom,
// zoom and AF frames, level, histogram tables and the picture):
//   JPEG row: a 1024 x 680 JPEG frame decoded by PtpDeviceCanon::decodeLvFrame
//             (histogram off) against cv::imdecode of the same JPEG bytes;
//   raw row:  a 960 x 640 raw UYVY frame decoded the same way against
//             cv::cvtColor (UYVY to BGR) of the same pixel bytes.
// Median and 95th percentile over the iterations, and the ratio of the
// medians; the goals are at most 1.3x (JPEG) and 2x (raw). The image
// library runs on one thread, as the decoder's conversion does.
//
//   build/bench/bench_canonlv [iterations]

#include "device/dslrbuffer.h"
#include "device/lvdata.h"
#include "ptp/canon/ptpdevicecanon.h"

#include "simcamera.h"
#include "simcanonliveview.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lqsim;

namespace {

class Decoder : public PtpDeviceCanon
{
public:
    Decoder() : PtpDeviceCanon(nullptr) {}
    using PtpDeviceCanon::decodeLvFrame;
};

// One frame of the simulated camera with its output on, past "not ready".
QByteArray cameraFrame(bool raw)
{
    SimCamera camera(SimPersonality::canon());
    canonLiveViewSetRaw(camera, raw, 960, 640);
    SimRequest open;
    open.code = 0x1002;
    open.params = {1};
    camera.handle(open);
    camera.runLocked([&] {
        if (SimProperty* output = camera.property(0xD1B0))
            output->current = 2u;
    });
    SimRequest request;
    request.code = 0x9153;
    request.params = {0x00200000, 0, 0};
    for (int i = 0; i < 10; ++i) {
        const SimReply reply = camera.handle(request);
        if (reply.code == 0x2001 && reply.hasData)
            return QByteArray(12, '\0') + reply.data; // the container header
    }
    return QByteArray();
}

// The picture record's bytes: type 1 (JPEG) or 9 (raw, pixels from 40).
QByteArray pictureOf(const QByteArray& frame, quint32 type, int skip)
{
    int at = 12;
    while (at + 8 <= frame.size()) {
        quint32 size = 0;
        quint32 t = 0;
        memcpy(&size, frame.constData() + at, 4);
        memcpy(&t, frame.constData() + at + 4, 4);
        if (size < 8 || size > quint32(frame.size() - at))
            break;
        if (t == type)
            return frame.mid(at + skip, int(size) - skip);
        at += int(size);
    }
    return QByteArray();
}

struct Times
{
    double median = 0;
    double p95 = 0;
};

Times measure(int iterations, const std::function<void()>& run)
{
    std::vector<double> us;
    us.reserve(size_t(iterations));
    for (int i = 0; i < 3; ++i)
        run(); // warm-up
    for (int i = 0; i < iterations; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        us.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 95 / 100)]};
}

bool row(const char* name, int iterations, const QByteArray& frame, const std::function<void()>& anchor,
         double goal, Decoder& decoder)
{
    LvData job;
    job.lvHistogramMode = 0;
    cv::Mat image, overlay, panel;
    int pictures = 0;
    const Times ours = measure(iterations, [&] {
        job.frame = new DslrBuffer(frame);
        bool noGhost = false;
        image.release();
        decoder.decodeLvFrame(&job, image, overlay, panel, noGhost);
        pictures += image.empty() ? 0 : 1;
        delete job.frame;
        job.frame = nullptr;
    });
    const Times base = measure(iterations, anchor);
    const double ratio = ours.median / base.median;
    std::printf("%-6s ours median %8.1f us (p95 %8.1f) | anchor median %8.1f us (p95 %8.1f) | ratio %.2fx, goal "
                "<= %.1fx: %s | picture %dx%d\n",
                name, ours.median, ours.p95, base.median, base.p95, ratio, goal, ratio <= goal ? "met" : "NOT met",
                image.cols, image.rows);
    return pictures > 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    // The decoder converts on its own thread: the anchor gets one too.
    cv::setNumThreads(1);
    Decoder decoder;

    const QByteArray jpegFrame = cameraFrame(false);
    const QByteArray jpeg = pictureOf(jpegFrame, 1, 8);
    const QByteArray rawFrame = cameraFrame(true);
    const QByteArray rawPixels = pictureOf(rawFrame, 9, 40);
    if (jpeg.isEmpty() || rawPixels.size() < 960 * 640 * 2) {
        std::printf("the simulated camera gave no frame\n");
        return 1;
    }
    std::printf("Canon live-view decoder, %d iterations, image-library threads: %d (%s)\n", iterations,
                cv::getNumThreads(), lqbench::kDirection);

    const cv::Mat jpegBytes(1, jpeg.size(), CV_8U, const_cast<char*>(jpeg.constData()));
    cv::Mat anchorOut;
    const bool jpegOk = row("JPEG", iterations, jpegFrame,
                            [&] { anchorOut = cv::imdecode(jpegBytes, cv::IMREAD_COLOR); }, 1.3, decoder);

    const cv::Mat uyvy(640, 960, CV_8UC2, const_cast<char*>(rawPixels.constData()));
    const bool rawOk = row("raw", iterations, rawFrame,
                           [&] { cv::cvtColor(uyvy, anchorOut, cv::COLOR_YUV2BGR_UYVY); }, 2.0, decoder);
    return jpegOk && rawOk ? 0 : 1;
}
