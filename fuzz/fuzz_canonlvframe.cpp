// A Canon live-view frame (the data-in of 0x9153) as a camera might send it:
// its records walked, a raw picture converted, the click and arrow-key
// positions worked out and the frames drawn on a small overlay, as the
// driver's decoder does. JPEG pictures are left to fuzz_imagedecode.
#include "fuzzquiet.h"
#include "ptp/canon/canonlvframe.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lqFuzzQuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The container header the transport leaves in front of the records.
    QByteArray bytes(CanonLvFrame::HeaderSize, '\0');
    bytes.append(reinterpret_cast<const char*>(data), int(size));
    CanonLvFrame frame;
    frame.read(bytes.constData(), bytes.size());

    // Entries are bounded by the bytes they came in.
    if (qint64(frame.afFrames().size()) * CanonLvFrame::AfEntrySize > qint64(size))
        std::abort();
    if (frame.pictureKind() == CanonLvFrame::PictureKind::Raw) {
        const cv::Mat picture = frame.decodePicture();
        if (!picture.empty()) {
            // Two bytes per pixel at least, all from the frame.
            if (qint64(picture.cols) * picture.rows * 2 > qint64(size) || picture.type() != CV_8UC3)
                std::abort();
            const cv::Mat crop = CanonLvFrame::cropForZoom(picture, 10);
            if (crop.empty())
                std::abort();
        }
    }
    if (frame.hasHistograms() && frame.histogram(3).rows != CanonLvFrame::HistogramBins)
        std::abort();

    int x = 0;
    int y = 0;
    if (frame.clickTarget(640, 480, 300, 200, frame.zoomFrame().width & 1, &x, &y) && (x < 0 || y < 0))
        std::abort();
    for (int key = 0x01000012; key <= 0x01000015; ++key) {
        if (frame.keyTarget(key, key & 3, &x, &y) && (x < 0 || y < 0))
            std::abort();
    }
    if (frame.hasSensorSpace()) {
        cv::Mat overlay = cv::Mat::zeros(48, 64, CV_8UC3);
        frame.drawFrames(overlay, 64.0f / float(frame.sensorWidth()), 48.0f / float(frame.sensorHeight()),
                         frame.zoomRatio() & 3);
    }
    return 0;
}
