#include "picturefile/jpegcodec.h"

#include "picturefile/bytesource.h"
#include "picturefile/exiforientation.h"
#include "picturefile/jpegdecompressor.h"
#include "picturefile/jpegsegments.h"
#include "picturefile/jpegstrips.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <jpeglib.h>
#include <jerror.h>
#include <turbojpeg.h>

namespace {

// One compressor per thread, made at first use: the library's handles are
// not to be shared between threads.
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

bool tooManyScans(const uchar* data, qint64 size, qint64 firstScan)
{
    if (!data || firstScan < 0 || firstScan >= size)
        return false;
    int scans = 0;
    const uchar* p = data + firstScan;
    const uchar* end = data + size;
    while (p + 1 < end) {
        const auto* mark = static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(end - p - 1)));
        if (!mark)
            break;
        if (mark[1] == 0xDA && ++scans > MaxScans)
            return true;
        p = mark + 1;
    }
    return false;
}

bool scanFrame(ByteSource& source, FrameInfo* info)
{
    bool haveFrame = false;
    bool haveExif = false;
    info->orientation = 1;
    JpegSegments jpeg(source);
    JpegSegment segment;
    // A frame whose first scan's header is not read here (the bytes break
    // or end before it, where the decoder may still find it) may come in
    // several scans: it is taken to, and charged so.
    const auto scansUnknown = [&] {
        if (haveFrame)
            info->multiScan = info->multiScan || info->components > 1;
        return haveFrame;
    };
    while (jpeg.next(&segment)) {
        if (segment.marker == 0xDA) { // start of scan: scan data before any frame is no picture
            if (!haveFrame)
                return false;
            // Its count of colours is taken even when the rest of the
            // header is cut off, as the decoder takes it.
            int components = 0;
            if (!jpeg.readScanComponents(segment, &components))
                return scansUnknown();
            info->multiScan = info->multiScan || components < info->components;
            info->firstScan = segment.offset;
            return true;
        }
        // Any other segment is taken only when it is all there.
        if (!jpeg.isWhole(segment))
            return scansUnknown();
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
            std::copy(std::begin(frame.hSampling), std::end(frame.hSampling), info->hSampling);
            std::copy(std::begin(frame.vSampling), std::end(frame.vSampling), info->vSampling);
            haveFrame = true;
        }
    }
    return scansUnknown();
}

int reducedSide(int side, int reduction)
{
    // As the decoder scales: rounded up.
    return reduction > 0 ? int((qint64(side) + reduction - 1) / reduction) : side;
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

Request Request::viewer()
{
    Request r;
    r.strips = ViewerStrips;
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

qint64 memoryBudget(qint64 bytes)
{
    return qMax(FullSizeMemory, qMin(bytes, MaxJpegBytes) * MemoryPerByte);
}

// What a decode takes whatever the picture: the library's tables and pools,
// and the pages the allocator sets up for them (measured near 1.3 MiB).
constexpr qint64 WorkingBase = 2 * 1024 * 1024;

bool decoderCost(const FrameInfo& info, int reduction, bool keepGrey, bool sideways, DecoderCost* cost)
{
    *cost = DecoderCost();
    const int n = info.components;
    if (info.width <= 0 || info.height <= 0 || n < 1 || n > JpegFrameHeader::MaxComponents
        || (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8))
        return false;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < n; ++c) {
        if (info.hSampling[c] < 1 || info.hSampling[c] > 4 || info.vSampling[c] < 1 || info.vSampling[c] > 4)
            return false;
        hMax = std::max<int>(hMax, info.hSampling[c]);
        vMax = std::max<int>(vMax, info.vSampling[c]);
    }
    const auto roundUp = [](qint64 value, qint64 step) { return (value + step - 1) / step * step; };
    const qint64 outWidth = reducedSide(info.width, reduction);
    const qint64 outHeight = reducedSide(info.height, reduction);
    // Four colours are CMYK, handed over as such and made BGR after; one
    // stays grey where asked; everything else comes out as BGR.
    const qint64 picture = outWidth * outHeight;
    cost->output = n == 4 ? picture * (4 + 3) : picture * (n == 1 && keepGrey ? 1 : 3);
    if (sideways)
        cost->output += picture * (n == 1 && keepGrey ? 1 : 3);
    // A block is 8 x 8 samples of one colour; a colour sampled less than
    // the most sampled one has fewer. The store of a picture in several
    // scans holds each colour's blocks (64 coefficients of two bytes),
    // rounded up to its sampling factors; the row buffers hold a few rows
    // of blocks of each colour, at the reduced block size, and the
    // upsampled rows of the output's width; the rest is tables and pools.
    const qint64 scaledBlock = 8 / reduction;
    qint64 working = WorkingBase + outHeight * qint64(sizeof(void*));
    for (int c = 0; c < n; ++c) {
        const int h = info.hSampling[c], v = info.vSampling[c];
        const qint64 blocksWide = (qint64(info.width) * h + 8 * hMax - 1) / (8 * hMax);
        const qint64 blocksHigh = (qint64(info.height) * v + 8 * vMax - 1) / (8 * vMax);
        if (info.multiScan) {
            const qint64 storedHigh = roundUp(blocksHigh, v);
            cost->coefficients += roundUp(blocksWide, h) * storedHigh * 64 * 2;
            working += storedHigh * qint64(sizeof(void*));
        }
        working += roundUp(blocksWide, h) * scaledBlock * (v * scaledBlock * 3);
        working += roundUp(outWidth, hMax) * vMax * 2;
    }
    cost->working = working;
    return true;
}

int boundReduction(const FrameInfo& info, qint64 bytes, bool keepGrey, bool sideways)
{
    const qint64 pixels = pixelBudget(bytes);
    const qint64 memory = memoryBudget(bytes);
    for (int reduction : {1, 2, 4, 8}) {
        const qint64 w = reducedSide(info.width, reduction);
        const qint64 h = reducedSide(info.height, reduction);
        if (w * h > pixels)
            continue;
        DecoderCost cost;
        if (!decoderCost(info, reduction, keepGrey, sideways, &cost))
            return 0;
        if (cost.total() <= memory)
            return reduction;
    }
    return 0;
}

QString tooLarge(const FrameInfo& info, qint64 bytes, bool keepGrey, bool sideways)
{
    DecoderCost cost;
    if (!decoderCost(info, 8, keepGrey, sideways, &cost))
        return QStringLiteral("frame of %1x%2 in %3 components is one the decoder does not take")
            .arg(info.width)
            .arg(info.height)
            .arg(info.components);
    if (cost.total() > memoryBudget(bytes))
        return QStringLiteral("declared size %1x%2%3 would take %4 MB to decode, far too much for %5 bytes")
            .arg(info.width)
            .arg(info.height)
            .arg(info.multiScan ? QStringLiteral(" in several scans") : QString())
            .arg((cost.total() + 999'999) / 1'000'000)
            .arg(bytes);
    return QStringLiteral("declared size %1x%2 is far too large for %3 bytes")
        .arg(info.width)
        .arg(info.height)
        .arg(bytes);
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

// Makes the decompressor and reads the headers up to the first scan, as the
// decoder takes them. False with the library's message on an error.
bool readHeader(JpegDecompressor* d, const uchar* data, qint64 size)
{
    if (setjmp(d->errors.back) != 0)
        return false;
    jpeg_create_decompress(&d->cinfo);
    jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

// Decodes into the rows given, at the scale and in the colours already set,
// the library held to `limit` bytes of its own. False with the library's
// message on an error.
bool readPicture(JpegDecompressor* d, JSAMPROW* rows, long limit)
{
    if (setjmp(d->errors.back) != 0)
        return false;
    // Without a backing store (none is built in), a store of coefficients
    // past the limit is refused rather than allocated.
    d->cinfo.mem->max_memory_to_use = limit;
    jpeg_start_decompress(&d->cinfo);
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        const JDIMENSION done = d->cinfo.output_scanline;
        if (jpeg_read_scanlines(&d->cinfo, rows + done, d->cinfo.output_height - done) == 0)
            break; // suspended: no more data will come
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

// The frame as the decoder read it, in the terms of the bounds.
jpegcodec::FrameInfo frameOf(const jpeg_decompress_struct& cinfo)
{
    jpegcodec::FrameInfo info;
    info.width = int(cinfo.image_width);
    info.height = int(cinfo.image_height);
    info.components = cinfo.num_components;
    info.multiScan = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
    for (int c = 0; c < std::min(cinfo.num_components, JpegFrameHeader::MaxComponents); ++c) {
        info.hSampling[c] = uchar(cinfo.comp_info[c].h_samp_factor);
        info.vSampling[c] = uchar(cinfo.comp_info[c].v_samp_factor);
    }
    return info;
}

// A full-size picture of a single scan decoded in strips at once
// (jpegstrips), as many as the memory left for the library takes: each
// strip's decoder has working memory of its own and its thread a stack.
// False when it was not, and the picture is to be decoded whole.
bool decodeInStrips(const uchar* data, qint64 size, cv::Mat& target, bool grey, bool cmyk, int reduction, int strips,
                    const jpegcodec::DecoderCost& cost, qint64 left)
{
    if (strips < 2 || cmyk || reduction != 1 || cost.coefficients > 0
        || qint64(target.cols) * target.rows < jpegstrips::SplitFrom)
        return false;
    const qint64 each = cost.working + qint64(jpegstrips::StackBytes);
    strips = int(std::min<qint64>(strips, left / std::max<qint64>(each, 1)));
    return jpegstrips::decode(data, size, target, grey, strips, long(std::min<qint64>(left / std::max(strips, 1), LONG_MAX)));
}

// Whether decodeScaled() reckons the decoder's cost against the bounds
// before the library allocates, or leaves the bounds to the library's own
// limit alone.
enum class Reckon { Bounds, LimitOnly };

// The library's decode at 1/`reduction` of a frame already checked: only
// decode() below calls it, after the bounds. The library's own reading of
// the headers is held to the same bounds again, and the library to what is
// left of the memory budget once the picture is allocated. Reckon::LimitOnly
// (decodeHeldByLimitAlone()) skips the reckoning and keeps only that limit.
bool decodeScaled(const uchar* data, qint64 size, cv::Mat& out, int reduction, bool keepGrey, bool sideways,
                  jpegcodec::Damage damage, QString* error, jpegcodec::Refusal* refusal,
                  Reckon reckon = Reckon::Bounds, int strips = 1)
{
    *refusal = jpegcodec::Refusal::Damaged;
    JpegDecompressor d;
    if (!readHeader(&d, data, size))
        return fail(out, error, QStringLiteral("JPEG header: %1").arg(QString::fromLocal8Bit(d.errors.message)));
    jpeg_decompress_struct& cinfo = d.cinfo;
    const jpegcodec::FrameInfo info = frameOf(cinfo);
    const qint64 pixels = qint64(info.width) * info.height;
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    const bool grey = keepGrey && space == JCS_GRAYSCALE;
    jpegcodec::DecoderCost cost;
    const bool reckoned = reckon == Reckon::Bounds;
    const int bound = reckoned ? jpegcodec::boundReduction(info, size, grey, sideways) : 1;
    if (pixels <= 0 || pixels > jpegcodec::MaxPixels || bound == 0 || reduction < bound
        || !jpegcodec::decoderCost(info, reduction, grey, sideways, &cost)
        || (reckoned && cost.total() > jpegcodec::memoryBudget(size))) {
        *refusal = jpegcodec::Refusal::TooLarge;
        return fail(out, error, jpegcodec::tooLarge(info, size, grey, sideways));
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(reduction);
    cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Every picture is decoded exactly: the accurate integer transform and
    // smooth widening of the colour planes, which are the library's own
    // defaults, set here so that no default elsewhere can change them.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    jpeg_calc_output_dimensions(&cinfo);
    const int w = int(cinfo.output_width), h = int(cinfo.output_height);
    if (w != jpegcodec::reducedSide(info.width, reduction) || h != jpegcodec::reducedSide(info.height, reduction))
        return fail(out, error, QStringLiteral("JPEG decoder scaled to %1x%2").arg(w).arg(h));
    cv::Mat target(h, w, cmyk ? CV_8UC4 : grey ? CV_8UC1 : CV_8UC3);
    std::vector<JSAMPROW> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = target.ptr<uchar>(y);
    // What the budget leaves the library once the picture (and what is made
    // of it here) is counted; never 0, which the library takes as no limit.
    const qint64 left = std::max<qint64>(jpegcodec::memoryBudget(size) - cost.output, 1);
    if (decodeInStrips(data, size, target, grey, cmyk, reduction, strips, cost, left)) {
        *refusal = jpegcodec::Refusal::None;
        out = target;
        return true;
    }
    if (!readPicture(&d, rows.data(), long(std::min<qint64>(left, LONG_MAX)))) {
        const QString message = QString::fromLocal8Bit(d.errors.message);
        if (cinfo.err->msg_code == JERR_NO_BACKING_STORE) {
            *refusal = jpegcodec::Refusal::TooLarge;
            return fail(out, error, QStringLiteral("JPEG decoder would need more than %1 bytes for %2 bytes")
                                        .arg(left)
                                        .arg(size));
        }
        return fail(out, error, QStringLiteral("JPEG data: %1").arg(message));
    }
    if (d.errors.firstWarning >= 0) {
        // Damaged data leaves a whole picture, grey where the data is
        // missing; any other warning leaves none to trust.
        const QString message = QString::fromLocal8Bit(d.errors.warning);
        if (!JpegDecompressor::isDataWarning(d.errors.firstWarning) || damage == jpegcodec::Damage::Refuse)
            return fail(out, error, QStringLiteral("JPEG data: %1").arg(message));
    }
    *refusal = jpegcodec::Refusal::None;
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
    if (tooManyScans(data, size, info.firstScan))
        return refuse(out, error, refusal, Refusal::Damaged,
                      QStringLiteral("JPEG data: more than %1 scans, where cameras write at most about twenty")
                          .arg(MaxScans));
    if (request.reduction != 1 && request.reduction != 2 && request.reduction != 4 && request.reduction != 8)
        return refuse(out, error, refusal, Refusal::TooLarge,
                      QStringLiteral("unsupported reduction 1/%1").arg(request.reduction));
    const qint64 claimed = qint64(info.width) * info.height;
    if (info.width <= 0 || info.height <= 0 || claimed > qMin(MaxPixels, request.maxPixels))
        return refuse(out, error, refusal, Refusal::TooLarge,
                      QStringLiteral("declared size %1x%2 is out of range").arg(info.width).arg(info.height));
    const int orientation = request.orientation == OrientationFromData ? info.orientation : request.orientation;
    // The shown size is upright; the frame is as stored.
    const bool sideways = turnsSideways(orientation);
    const int bound = boundReduction(info, size, request.keepGrey, sideways);
    if (bound == 0)
        return refuse(out, error, refusal, Refusal::TooLarge, tooLarge(info, size, request.keepGrey, sideways));
    const int shown = request.shownWidth > 0 || request.shownHeight > 0
                          ? reductionFor(info.width, info.height, sideways ? request.shownHeight : request.shownWidth,
                                         sideways ? request.shownWidth : request.shownHeight)
                          : 1;
    const int reduction = std::max({request.reduction, bound, shown});
    Refusal why = Refusal::None;
    if (!decodeScaled(data, size, out, reduction, request.keepGrey, sideways, request.damage, error, &why,
                      Reckon::Bounds, request.strips)) {
        if (refusal)
            *refusal = why;
        return false;
    }
    orient(out, orientation);
    return true;
}

bool decodeHeldByLimitAlone(const uchar* data, qint64 size, cv::Mat& out, int reduction, QString* error,
                            Refusal* refusal)
{
    out.release();
    Refusal why = Refusal::NotJpeg;
    if (!looksLikeJpeg(data, size) || size > MaxJpegBytes
        || (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8)) {
        if (refusal)
            *refusal = why;
        return fail(out, error, QStringLiteral("not a JPEG picture to decode at 1/%1").arg(reduction));
    }
    const bool decoded =
        decodeScaled(data, size, out, reduction, false, false, Damage::Accept, error, &why, Reckon::LimitOnly);
    if (refusal)
        *refusal = why;
    return decoded;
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
