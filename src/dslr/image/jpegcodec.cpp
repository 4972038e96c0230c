#include "image/jpegcodec.h"

#include "image/bytesource.h"
#include "image/exiforientation.h"
#include "image/jpegsegments.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

namespace {

// One decompressor and one compressor per thread, made at first use: the
// live-view worker and the pool threads decode frame after frame, and the
// library's handles are not to be shared between threads.
struct TjHandle
{
    tjhandle handle = nullptr;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

TjHandle& decompressorSlot()
{
    thread_local TjHandle h(tjInitDecompress());
    return h;
}

tjhandle decompressor()
{
    return decompressorSlot().handle;
}

// After a failed header read the library's decompressor can be left half
// way (the next good picture then fails with a bogus table): a failure
// replaces it with a fresh one.
void renewDecompressor()
{
    TjHandle& slot = decompressorSlot();
    if (slot.handle)
        tjDestroy(slot.handle);
    slot.handle = tjInitDecompress();
}

tjhandle compressor()
{
    thread_local TjHandle h(tjInitCompress());
    return h.handle;
}

QString libraryError(tjhandle handle)
{
    return QString::fromLocal8Bit(tjGetErrorStr2(handle)).trimmed();
}

bool fail(cv::Mat& out, QString* error, const QString& why)
{
    out.release();
    if (error)
        *error = why;
    return false;
}

// Orientations 5 to 8 exchange width and height.
bool turnsSideways(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Adobe's inverted CMYK, as the library hands it over, to BGR.
void cmykToBgr(const cv::Mat& cmyk, cv::Mat& bgr)
{
    bgr.create(cmyk.rows, cmyk.cols, CV_8UC3);
    for (int row = 0; row < cmyk.rows; ++row) {
        const uchar* in = cmyk.ptr<uchar>(row);
        uchar* out = bgr.ptr<uchar>(row);
        for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
            const int k = in[3];
            out[0] = uchar(k - (((255 - in[2]) * k) >> 8));
            out[1] = uchar(k - (((255 - in[1]) * k) >> 8));
            out[2] = uchar(k - (((255 - in[0]) * k) >> 8));
        }
    }
}

} // namespace

namespace jpegcodec {

bool looksLikeJpeg(const uchar* data, qint64 size)
{
    return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool scanFrame(const uchar* p, qint64 n, FrameInfo* info)
{
    if (!p || n < 4)
        return false;
    MemorySource source(p, n);
    return scanFrame(source, info);
}

bool scanFrame(ByteSource& source, FrameInfo* info)
{
    bool haveFrame = false;
    bool haveExif = false;
    info->orientation = 1;
    JpegSegments jpeg(source);
    JpegSegment segment;
    while (jpeg.next(&segment)) {
        // A segment is taken only when it is all there.
        if (!jpeg.isWhole(segment))
            return haveFrame;
        if (segment.marker == 0xDA) { // start of scan: scan data before any frame is no picture
            if (!haveFrame)
                return false;
            int components = 0;
            if (jpeg.readScanComponents(segment, &components))
                info->multiScan = info->multiScan || components < info->components;
            return true;
        }
        if (!haveExif && !haveFrame) {
            const int orientation = exiforientation::fromExifSegment(jpeg, source, segment, &haveExif);
            if (haveExif)
                info->orientation = orientation != 0 ? orientation : 1;
        }
        if (JpegSegments::isFrame(segment.marker) && !haveFrame) {
            JpegFrameHeader frame;
            if (!jpeg.readFrame(segment, &frame))
                return false;
            info->width = frame.width;
            info->height = frame.height;
            info->components = frame.components;
            info->multiScan = frame.progressive;
            haveFrame = true;
        }
    }
    return haveFrame;
}

int reducedSide(int side, int reduction)
{
    const tjscalingfactor factor{1, reduction};
    return TJSCALED(side, factor);
}

int reductionFor(int width, int height, int minWidth, int minHeight)
{
    for (int reduction : {8, 4, 2}) {
        if (reducedSide(width, reduction) >= minWidth && reducedSide(height, reduction) >= minHeight)
            return reduction;
    }
    return 1;
}

Request Request::liveView()
{
    Request r;
    r.maxPixels = MaxLiveViewPixels;
    r.damage = Damage::Accept;
    return r;
}

Request Request::thumbnail(int width, int height, int orientation)
{
    Request r;
    r.shownWidth = width;
    r.shownHeight = height;
    r.damage = Damage::Accept;
    r.orientation = orientation;
    return r;
}

qint64 pixelBudget(qint64 bytes)
{
    // Past MaxPixels the caps refuse anyway; held there, the product can't
    // overflow.
    return qMax(FullSizePixels, qMin(bytes, MaxPixels) * MaxPixelsPerByte);
}

int boundReduction(const FrameInfo& info, qint64 bytes)
{
    const qint64 budget = pixelBudget(bytes);
    for (int reduction : {1, 2, 4, 8}) {
        const qint64 w = reducedSide(info.width, reduction);
        const qint64 h = reducedSide(info.height, reduction);
        if (w * h <= budget)
            return (reduction == 1 || !info.multiScan) ? reduction : 0;
    }
    return 0;
}

void orient(cv::Mat& picture, int orientation)
{
    if (picture.empty() || orientation < 2 || orientation > 8)
        return;
    // As EXIF defines them: 2 mirrored left to right, 3 turned half way, 4
    // mirrored top to bottom, 5 mirrored along the main diagonal, 6 stored
    // turned a quarter counter-clockwise, 7 mirrored along the other
    // diagonal, 8 stored turned a quarter clockwise.
    switch (orientation) {
    case 2:
        cv::flip(picture, picture, 1);
        return;
    case 3:
        cv::flip(picture, picture, -1);
        return;
    case 4:
        cv::flip(picture, picture, 0);
        return;
    default:
        break;
    }
    cv::Mat turned;
    cv::transpose(picture, turned);
    if (orientation == 6)
        cv::flip(turned, turned, 1);
    else if (orientation == 7)
        cv::flip(turned, turned, -1);
    else if (orientation == 8)
        cv::flip(turned, turned, 0);
    picture = turned;
}

} // namespace jpegcodec

namespace {

bool refuse(cv::Mat& out, QString* error, jpegcodec::Refusal* refusal, jpegcodec::Refusal why, const QString& text)
{
    if (refusal)
        *refusal = why;
    return fail(out, error, text);
}

// The library's decode at 1/`reduction` of a frame already checked: only
// decode() below calls it, after the bounds.
bool decodeScaled(const uchar* data, qint64 size, cv::Mat& out, int reduction, bool keepGrey, jpegcodec::Damage damage,
                  QString* error)
{
    tjhandle handle = decompressor();
    if (!handle)
        return fail(out, error, QStringLiteral("JPEG decoder unavailable"));
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colourspace)
        != 0) {
        const QString message = libraryError(handle);
        renewDecompressor();
        return fail(out, error, QStringLiteral("JPEG header: %1").arg(message));
    }
    if (width <= 0 || height <= 0) {
        renewDecompressor();
        return fail(out, error, QStringLiteral("JPEG header: no frame header (file cut short or damaged)"));
    }
    // The library's own reading of the header is the one it decodes by.
    if (qint64(width) * height > jpegcodec::MaxPixels)
        return fail(out, error, QStringLiteral("declared size %1x%2 is out of range").arg(width).arg(height));
    const int w = jpegcodec::reducedSide(width, reduction);
    const int h = jpegcodec::reducedSide(height, reduction);
    const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    const bool grey = keepGrey && colourspace == TJCS_GRAY;
    cv::Mat target(h, w, cmyk ? CV_8UC4 : grey ? CV_8UC1 : CV_8UC3);
    const int rc = tjDecompress2(handle, data, static_cast<unsigned long>(size), target.data, w, int(target.step), h,
                                 cmyk ? TJPF_CMYK : grey ? TJPF_GRAY : TJPF_BGR, 0);
    if (rc != 0) {
        // The library (2.1) keeps calling an error a warning once a warning
        // came before it in the same picture (a stream that ends early, then
        // a missing scan), and then the picture was never written. Its last
        // message tells: only the data warnings below leave a whole picture.
        const QString message = libraryError(handle);
        const bool dataWarning = tjGetErrorCode(handle) == TJERR_WARNING
                                 && (message.startsWith(QLatin1String("Corrupt JPEG data"))
                                     || message.startsWith(QLatin1String("Premature end of JPEG file")));
        // A fresh decompressor for the next picture: this one's warning
        // state would follow it.
        renewDecompressor();
        if (!dataWarning || damage == jpegcodec::Damage::Refuse)
            return fail(out, error, QStringLiteral("JPEG data: %1").arg(message));
    }
    if (cmyk)
        cmykToBgr(target, out);
    else
        out = target;
    return true;
}

} // namespace

namespace jpegcodec {

bool decode(const uchar* data, qint64 size, cv::Mat& out, const Request& request, QString* error, Refusal* refusal)
{
    out.release();
    if (refusal)
        *refusal = Refusal::None;
    FrameInfo info;
    if (!looksLikeJpeg(data, size) || !scanFrame(data, size, &info))
        return refuse(out, error, refusal, Refusal::NotJpeg, QStringLiteral("not a JPEG picture"));
    if (size > MaxJpegBytes)
        return refuse(out, error, refusal, Refusal::TooLarge, QStringLiteral("JPEG data too large"));
    if (request.reduction != 1 && request.reduction != 2 && request.reduction != 4 && request.reduction != 8)
        return refuse(out, error, refusal, Refusal::TooLarge,
                      QStringLiteral("unsupported reduction 1/%1").arg(request.reduction));
    const qint64 claimed = qint64(info.width) * info.height;
    if (info.width <= 0 || info.height <= 0 || claimed > qMin(MaxPixels, request.maxPixels))
        return refuse(out, error, refusal, Refusal::TooLarge,
                      QStringLiteral("declared size %1x%2 is out of range").arg(info.width).arg(info.height));
    const int bound = boundReduction(info, size);
    if (bound == 0)
        return refuse(out, error, refusal, Refusal::TooLarge,
                      QStringLiteral("declared size %1x%2 is far too large for %3 bytes")
                          .arg(info.width)
                          .arg(info.height)
                          .arg(size));
    const int orientation = request.orientation == OrientationFromData ? info.orientation : request.orientation;
    // The shown size is upright; the frame is as stored.
    const bool sideways = turnsSideways(orientation);
    const int shown = request.shownWidth > 0 || request.shownHeight > 0
                          ? reductionFor(info.width, info.height, sideways ? request.shownHeight : request.shownWidth,
                                         sideways ? request.shownWidth : request.shownHeight)
                          : 1;
    const int reduction = std::max({request.reduction, bound, shown});
    if (!decodeScaled(data, size, out, reduction, request.keepGrey, request.damage, error)) {
        if (refusal)
            *refusal = Refusal::Damaged;
        return false;
    }
    orient(out, orientation);
    return true;
}

QByteArray encode(const cv::Mat& picture, int quality, QString* error)
{
    const bool grey = picture.type() == CV_8UC1;
    if (picture.empty() || (picture.type() != CV_8UC3 && !grey)) {
        if (error)
            *error = QStringLiteral("only 8-bit BGR or grey pictures are encoded");
        return QByteArray();
    }
    tjhandle handle = compressor();
    if (!handle) {
        if (error)
            *error = QStringLiteral("JPEG encoder unavailable");
        return QByteArray();
    }
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // 4:2:0 as the camera's own pictures and the earlier encoder.
    const int rc = tjCompress2(handle, picture.data, picture.cols, int(picture.step), picture.rows,
                               grey ? TJPF_GRAY : TJPF_BGR, &buffer, &length, grey ? TJSAMP_GRAY : TJSAMP_420,
                               qBound(1, quality, 100), 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
    if (rc != 0 || !buffer || length == 0 || length > unsigned(INT_MAX)) {
        if (error)
            *error = QStringLiteral("JPEG encoder: %1").arg(libraryError(handle));
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(buffer), int(length));
}

bool writeFile(const QString& path, const cv::Mat& picture, int quality, QString* error)
{
    const QByteArray bytes = encode(picture, quality, error);
    if (bytes.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.close();
        file.remove();
        return false;
    }
    return true;
}

} // namespace jpegcodec
