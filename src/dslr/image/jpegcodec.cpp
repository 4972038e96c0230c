#include "image/jpegcodec.h"

#include "image/imagedecoder.h"

#include <QFile>

#include <climits>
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

quint16 be16(const uchar* p)
{
    return quint16((p[0] << 8) | p[1]);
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
    if (!p || n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    bool haveFrame = false;
    qint64 i = 2;
    while (i < n) {
        if (p[i] != 0xFF)
            return haveFrame;
        while (i < n && p[i] == 0xFF) // fill bytes
            ++i;
        if (i >= n)
            return haveFrame;
        const uchar marker = p[i++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD9) // end of image
            return haveFrame;
        if (i + 2 > n)
            return haveFrame;
        const quint16 length = be16(p + i);
        if (length < 2 || i + length > n)
            return haveFrame;
        if (marker == 0xDA) { // start of scan: scan data before any frame is no picture
            if (!haveFrame)
                return false;
            if (length >= 3)
                info->multiScan = info->multiScan || p[i + 2] < info->components;
            return true;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !haveFrame) {
            if (length < 7)
                return false;
            info->height = be16(p + i + 3);
            info->width = be16(p + i + 5);
            info->components = length >= 8 ? p[i + 7] : 0;
            // Progressive frames (SOF2, 6, 10, 14) always come in several scans.
            info->multiScan = (marker & 0x03) == 0x02;
            haveFrame = true;
        }
        i += length;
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

bool decode(const uchar* data, qint64 size, cv::Mat& out, int reduction, QString* error, Damage damage)
{
    out.release();
    if (!looksLikeJpeg(data, size))
        return fail(out, error, QStringLiteral("not a JPEG picture"));
    if (size > imagedecoder::MaxJpegFileBytes)
        return fail(out, error, QStringLiteral("JPEG data too large"));
    if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8)
        return fail(out, error, QStringLiteral("unsupported reduction 1/%1").arg(reduction));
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
    if (qint64(width) * height > imagedecoder::MaxPixels)
        return fail(out, error, QStringLiteral("declared size %1x%2 is out of range").arg(width).arg(height));
    const int w = reducedSide(width, reduction);
    const int h = reducedSide(height, reduction);
    const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    cv::Mat target(h, w, cmyk ? CV_8UC4 : CV_8UC3);
    const int rc = tjDecompress2(handle, data, static_cast<unsigned long>(size), target.data, w, int(target.step), h,
                                 cmyk ? TJPF_CMYK : TJPF_BGR, 0);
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
        if (!dataWarning || damage == Damage::Refuse)
            return fail(out, error, QStringLiteral("JPEG data: %1").arg(message));
    }
    if (cmyk)
        cmykToBgr(target, out);
    else
        out = target;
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
