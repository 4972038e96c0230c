/*
 * Decodes raw and JPEG files into 8-bit pictures in blue, green, red order, and on failure leaves
 * an empty picture with a reason. Both routes go the same way: the declared size is checked
 * against the pixel limit before the pixels are decoded, the library decodes, and one helper
 * brings the channels to three. Raw files go through LibRaw, whose output is borrowed memory and
 * has to be copied. JPEG bytes have their frame header read here first, then go to OpenCV.
 * Exceptions from either library's decoding end here as a false result.
 */
#include "image/imagedecoder.h"

#include <QFile>

#include <functional>
#include <memory>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Returns false so that a failing step can end its function in one statement; emptying `out` keeps
// an earlier picture from passing for the result.
bool fail(cv::Mat& out, QString* error, const QString& why)
{
    out.release();
    if (error)
        *error = why;
    return false;
}

// The product is taken in 64 bits, so two large int sides cannot wrap round to a small number.
// 20,000 x 10,000 is exactly the limit and passes; 20,000 x 10,001 does not.
bool sizeAllowed(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width * height <= imagedecoder::MaxPixels;
}

// The viewer composes and measures three-channel pictures: one grey channel
// is spread to three, an alpha channel is dropped, anything else is refused.
bool toBgr(const cv::Mat& decoded, int code3, int code1, cv::Mat& out, QString* error)
{
    if (decoded.depth() != CV_8U)
        return fail(out, error, QStringLiteral("not an 8-bit picture"));
    switch (decoded.channels()) {
    case 3:
        // A negative code means the channels are already in order. The assignment then shares the
        // pixels rather than copying them, so `decoded` must own its memory; a matrix wrapped
        // round a foreign buffer needs a real conversion code.
        if (code3 < 0)
            out = decoded;
        else
            cv::cvtColor(decoded, out, code3);
        return true;
    case 1:
        cv::cvtColor(decoded, out, code1);
        return true;
    case 4:
        cv::cvtColor(decoded, out, cv::COLOR_BGRA2BGR);
        return true;
    default:
        return fail(out, error, QStringLiteral("%1 colour channels").arg(decoded.channels()));
    }
}

// Takes the place of LibRaw's own handler, which prints damaged-data messages to stderr.
void quietDataError(void*, const char*, const int) {}

void setViewerParameters(libraw_output_params_t& p)
{
    // Each 2 x 2 block of sensor cells becomes one pixel: a 6000 x 4000 raw comes out as about
    // 3000 x 2000, without full interpolation.
    p.half_size = 1;
    p.four_color_rgb = 1;
    p.highlight = 2;
    p.use_auto_wb = 0;
    p.use_camera_wb = 1;
    p.use_camera_matrix = 1;
    p.output_color = 2;
    // decodeRaw refuses a memory image of any other depth, so the two must change together.
    p.output_bps = 8;
    p.output_tiff = 0;
    p.user_qual = 3;
    p.med_passes = 3;
    p.auto_bright_thr = 0.001f;
    p.no_auto_bright = 0;
    p.green_matching = 1;
    p.dcb_iterations = 0;
    p.fbdd_noiserd = 2;
}

// `open` only chooses where the raw data comes from; checks, processing and conversion are the
// same for any source.
bool decodeRaw(const std::function<int(LibRaw&)>& open, cv::Mat& out, QString* error)
{
    out.release();
    try {
        // A LibRaw object is too large to put on a thread's stack lightly, hence the heap; the
        // pointer frees it on every early return.
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->set_dataerror_handler(quietDataError, nullptr);
        setViewerParameters(raw->imgdata.params);
        int rc = open(*raw);
        if (rc != LIBRAW_SUCCESS)
            return fail(out, error, QString::fromLatin1(libraw_strerror(rc)));
        const libraw_image_sizes_t& s = raw->imgdata.sizes;
        // Opening has read only the metadata. Both the full sensor area and the visible part must
        // pass here, before unpack allocates for them.
        if (!sizeAllowed(s.raw_width, s.raw_height) || !sizeAllowed(s.width, s.height))
            return fail(out, error, QStringLiteral("declared size %1x%2 is out of range").arg(s.raw_width).arg(s.raw_height));
        // The second step works on what the first unpacked; the short circuit leaves the code of
        // the step that failed in `rc`.
        if ((rc = raw->unpack()) != LIBRAW_SUCCESS || (rc = raw->dcraw_process()) != LIBRAW_SUCCESS)
            return fail(out, error, QString::fromLatin1(libraw_strerror(rc)));
        libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
        if (!image)
            return fail(out, error, QString::fromLatin1(libraw_strerror(rc)));
        // The memory image belongs to the caller and must go back through LibRaw's own release
        // function, also when a check below returns early.
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
            image, LibRaw::dcraw_clear_mem);
        // Only an 8-bit bitmap whose data is exactly its declared size is
        // wrapped; a thumbnail blob or a 16-bit image would be misread.
        const qint64 w = image->width, h = image->height, c = image->colors;
        if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (c != 3 && c != 1)
            || !sizeAllowed(w, h) || qint64(image->data_size) != w * h * c)
            return fail(out, error, QStringLiteral("unexpected memory image from the raw decoder"));
        // Only a header over LibRaw's buffer. Both conversions below write into fresh memory of
        // `out`, so the picture outlives `owned`.
        const cv::Mat wrapped(int(h), int(w), c == 3 ? CV_8UC3 : CV_8UC1, image->data);
        return toBgr(wrapped, cv::COLOR_RGB2BGR, cv::COLOR_GRAY2BGR, out, error);
    } catch (const std::exception& e) {
        return fail(out, error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(out, error, QStringLiteral("raw decoder failed"));
    }
}

// JPEG stores its numbers high byte first: 0x0F 0xA0 is 15 * 256 + 160 = 4000.
quint16 be16(const uchar* p)
{
    return quint16((p[0] << 8) | p[1]);
}

} // namespace

namespace imagedecoder {

// Walks from segment to segment without decoding. `width` and `height` are written only when the
// result is true, and may be zero; the caller judges the range.
bool jpegSize(const QByteArray& bytes, int* width, int* height)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    qint64 i = 2;
    while (i < n) {
        if (p[i] != 0xFF)
            return false;
        while (i < n && p[i] == 0xFF) // fill bytes
            ++i;
        if (i >= n)
            return false;
        const uchar marker = p[i++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD9 || marker == 0xDA) // end of image, or scan data before any frame
            return false;
        if (i + 2 > n)
            return false;
        const quint16 length = be16(p + i);
        // The length counts its own two bytes, so less than 2 is malformed, and adding it to `i`
        // lands on the next marker.
        if (length < 2 || i + length > n)
            return false;
        // The start-of-frame markers are C0 to CF, except C4 (Huffman tables), C8 (reserved) and
        // CC (arithmetic coding conditions).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Two bytes of length, one of sample precision, two of height and two of width make 7;
            // hence the offsets 3 and 5, height first.
            if (length < 7)
                return false;
            *height = be16(p + i + 3);
            *width = be16(p + i + 5);
            return true;
        }
        i += length;
    }
    return false;
}

bool decodeJpegBytes(const QByteArray& bytes, cv::Mat& out, QString* error)
{
    out.release();
    int width = 0, height = 0;
    if (!jpegSize(bytes, &width, &height))
        return fail(out, error, QStringLiteral("not a JPEG file"));
    if (!sizeAllowed(width, height))
        return fail(out, error, QStringLiteral("declared size %1x%2 is out of range").arg(width).arg(height));
    try {
        // cv::Mat has no constructor for const data; imdecode only reads the bytes, and `bytes`
        // outlives the matrix.
        const cv::Mat encoded(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData()));
        // Without the any-depth flag the result is 8-bit. A grey JPEG stays one channel and is
        // spread by toBgr; colour is already in blue, green, red order, hence the -1.
        const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_ANYCOLOR);
        if (decoded.empty())
            return fail(out, error, QStringLiteral("JPEG decoder failed"));
        return toBgr(decoded, -1, cv::COLOR_GRAY2BGR, out, error);
    } catch (const cv::Exception& e) {
        return fail(out, error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(out, error, QStringLiteral("JPEG decoder failed"));
    }
}

bool decodeJpegFile(const QString& path, cv::Mat& out, QString* error)
{
    out.release();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(out, error, file.errorString());
    // Checked before readAll, which would take memory for the whole file.
    if (file.size() > MaxJpegFileBytes)
        return fail(out, error, QStringLiteral("file too large"));
    return decodeJpegBytes(file.readAll(), out, error);
}

bool decodeRawFile(const QString& path, cv::Mat& out, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // `name` is captured by reference, which holds because decodeRaw calls the function before it
    // returns.
    return decodeRaw([&name](LibRaw& raw) { return raw.open_file(name.constData(), RawBufferedLimit); }, out, error);
}

} // namespace imagedecoder
