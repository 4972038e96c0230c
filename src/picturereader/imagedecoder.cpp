/*
 * Decodes JPEG and raw files into 8-bit BGR pictures, fetches a raw's embedded thumbnail, and
 * reckons what a raw decode would allocate. Raw files take one path: statFile() gives the encoded
 * name and the size, GuardedRaw opens the file, and what the header declares is held against that
 * size before anything is unpacked. Exceptions thrown while a raw is handled are caught here and
 * turned into a failed result.
 */
#include "picturereader/imagedecoder.h"

#include "core/nativepath.h"
#include "picturefile/filebytes.h"
#include "picturereader/guardedraw.h"
#include "picturereader/imagefiles.h"
#include "picturefile/jpegcodec.h"
#include "picturereader/picturesize.h"

#include <QFile>

#include <memory>

#include <sys/stat.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Empties the picture along with giving the reason, so a failed decode leaves no partial or
// earlier picture behind. Returns false so that callers can return it directly.
bool fail(cv::Mat& out, QString* error, const QString& why)
{
    out.release();
    if (error)
        *error = why;
    return false;
}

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
        // A negative code says the picture is BGR already. `out` then shares its pixels instead of
        // copying them, so `decoded` must own its memory.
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

// Shared by decodeRaw() and rawDecodeCharge(), so the charge is reckoned for the decode that is
// really made. Half size and 8 bits are relied on elsewhere: halfSizeCharge() counts on both, and
// decodeRaw() refuses any other depth.
void setViewerParameters(libraw_output_params_t& p)
{
    p.half_size = 1;
    p.four_color_rgb = 1;
    p.highlight = 2;
    p.use_auto_wb = 0;
    p.use_camera_wb = 1;
    p.use_camera_matrix = 1;
    p.output_color = 2;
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

// `bytes`: the size of the file, which bounds the pixels it may declare.
bool decodeRaw(const QByteArray& name, qint64 bytes, cv::Mat& out, QString* error)
{
    out.release();
    try {
        auto raw = std::make_unique<GuardedRaw>();
        setViewerParameters(raw->imgdata.params);
        int rc = raw->openFile(name, bytes);
        if (rc != LIBRAW_SUCCESS)
            return fail(out, error, QString::fromLatin1(libraw_strerror(rc)));
        const libraw_image_sizes_t& s = raw->imgdata.sizes;
        QString why;
        // Both the whole raw and its visible part are checked, since unpack() allocates by the
        // former. allowHalfSize() also sets LibRaw's own memory limit, so it has to run before
        // unpack().
        if (!picturesize::allowed(s.raw_width, s.raw_height, bytes, imagedecoder::MaxPixels, &why)
            || !picturesize::allowed(s.width, s.height, bytes, imagedecoder::MaxPixels, &why)
            || !raw->allowHalfSize(&why))
            return fail(out, error, why);
        // The second step runs only if the first succeeds, and `rc` keeps the code of the one that
        // failed.
        if ((rc = raw->unpack()) != LIBRAW_SUCCESS || (rc = raw->dcraw_process()) != LIBRAW_SUCCESS)
            return fail(out, error, QString::fromLatin1(libraw_strerror(rc)));
        // The library writes the 8-bit picture straight into ours, in BGR
        // order: no memory image of its own to copy and convert after.
        int w = 0, h = 0, c = 0, bits = 0;
        // The final size is known only after processing, so it is asked for here and checked
        // before our picture is allocated from it.
        raw->get_mem_image_format(&w, &h, &c, &bits);
        if (bits != 8 || (c != 3 && c != 1) || !sizeAllowed(w, h))
            return fail(out, error, QStringLiteral("unexpected memory image from the raw decoder"));
        cv::Mat picture(h, w, c == 3 ? CV_8UC3 : CV_8UC1);
        if ((rc = raw->copy_mem_image(picture.data, int(picture.step), 1)) != LIBRAW_SUCCESS)
            return fail(out, error, QString::fromLatin1(libraw_strerror(rc)));
        if (c == 1)
            return toBgr(picture, cv::COLOR_RGB2BGR, cv::COLOR_GRAY2BGR, out, error);
        out = picture;
        return true;
    } catch (const std::exception& e) {
        // Running out of memory ends here too, as a failed decode.
        return fail(out, error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(out, error, QStringLiteral("raw decoder failed"));
    }
}

// The raw decoder's flip (dcraw's numbering) as an EXIF orientation.
int orientationOfFlip(int flip)
{
    // A half turn is 3 in both numberings; 5 is a quarter turn counterclockwise, EXIF 8, and 6 a
    // quarter turn clockwise, EXIF 6. Anything else counts as upright.
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 1;
    }
}

bool statFile(const QString& path, QByteArray& name, qint64& size)
{
    name = nativepath::encode(path);
    struct stat st;
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0)
        return false;
    size = qint64(st.st_size);
    return true;
}

} // namespace

namespace imagedecoder {

// Both pointers are written without a test, so neither may be null; on false they are left
// untouched.
bool jpegSize(const QByteArray& bytes, int* width, int* height)
{
    jpegcodec::FrameInfo info;
    if (!jpegcodec::scanFrame(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &info))
        return false;
    *width = info.width;
    *height = info.height;
    return true;
}

// `error` gets the plain reason and `words` a wording of its own for the same failure; either may
// be null.
bool decodeJpegFile(const QString& path, cv::Mat& out, QString* error, QString* words, int reduction)
{
    out.release();
    QByteArray bytes;
    QString why;
    if (!filebytes::readWhole(path, MaxJpegFileBytes, bytes, &why)) {
        if (words)
            *words = QStringLiteral("the file could not be read (%1)").arg(why);
        return fail(out, error, why);
    }
    jpegcodec::Request request = jpegcodec::Request::viewer();
    request.reduction = reduction;
    jpegcodec::Refusal refusal = jpegcodec::Refusal::None;
    if (jpegcodec::decode(bytes, out, request, &why, &refusal))
        return true;
    // The wording is made from the file's bytes as well as the refusal, so they are kept until
    // here.
    if (words)
        *words = imagefiles::jpegInWords(bytes, refusal, why);
    return fail(out, error, why);
}

bool decodeRawFile(const QString& path, cv::Mat& out, QString* error)
{
    QByteArray name;
    qint64 size = 0;
    if (!statFile(path, name, size))
        return fail(out, error, QStringLiteral("no such file"));
    return decodeRaw(name, size, out, error);
}

// Only opens the file and unpacks nothing. It does not judge whether the raw would be allowed: a
// decode can still refuse a file that has a charge here. -1 means no charge could be reckoned.
qint64 rawDecodeCharge(const QString& path, QString* error)
{
    QByteArray name;
    qint64 size = 0;
    if (!statFile(path, name, size))
        return -1;
    try {
        auto raw = std::make_unique<GuardedRaw>();
        setViewerParameters(raw->imgdata.params);
        const int rc = raw->openFile(name, size);
        if (rc != LIBRAW_SUCCESS) {
            if (error)
                *error = QString::fromLatin1(libraw_strerror(rc));
            return -1;
        }
        // For a plain 6000 x 4000 mosaic without margins: 6000 x 4008 x 2 for the raw, 3000 x 2000
        // x 8 for the image and 3000 x 2000 x 3 for the output, about 114 million bytes plus the
        // fixed part.
        return raw->halfSizeCharge().total();
    } catch (...) {
        return -1;
    }
}

// On success either out.jpeg holds the JPEG or *out.bitmap the BGR picture. Neither is turned: the
// caller applies out.orientation.
bool rawThumbnail(const QString& path, RawThumbnail& out, qint64 maxBitmapPixels, QString* error)
{
    out.jpeg.clear();
    QByteArray name;
    qint64 size = 0;
    // fail() needs a picture to empty, and out.bitmap may be null.
    cv::Mat unused;
    if (!statFile(path, name, size))
        return fail(unused, error, QStringLiteral("no such file"));
    try {
        auto raw = std::make_unique<GuardedRaw>();
        int rc = raw->openFile(name, size);
        if (rc != LIBRAW_SUCCESS)
            return fail(unused, error, QString::fromLatin1(libraw_strerror(rc)));
        const libraw_thumbnail_t& t = raw->imgdata.thumbnail;
        // What the file declares is held to the file's own size before the
        // library reads and allocates it.
        const bool bitmap = t.tformat == LIBRAW_THUMBNAIL_BITMAP;
        // A bitmap may declare no length yet; its width and height bound it below instead.
        if ((!bitmap && t.tlength == 0) || qint64(t.tlength) > size)
            return fail(unused, error, QStringLiteral("no thumbnail in the raw file"));
        if (t.tformat != LIBRAW_THUMBNAIL_JPEG && !bitmap)
            return fail(unused, error, QStringLiteral("raw thumbnail of a kind not read"));
        if (bitmap && (!sizeAllowed(t.twidth, t.theight) || qint64(t.twidth) * t.theight > maxBitmapPixels))
            return fail(unused, error, QStringLiteral("raw thumbnail of %1x%2").arg(t.twidth).arg(t.theight));
        if ((rc = raw->unpack_thumb()) != LIBRAW_SUCCESS)
            return fail(unused, error, QString::fromLatin1(libraw_strerror(rc)));
        // The same struct as `t`, read again because unpack_thumb() may have changed it; hence the
        // second round of checks.
        const libraw_thumbnail_t& got = raw->imgdata.thumbnail;
        out.orientation = orientationOfFlip(raw->imgdata.sizes.flip);
        if (!got.thumb || got.tlength == 0)
            return fail(unused, error, QStringLiteral("no thumbnail in the raw file"));
        if (!bitmap) {
            // A deep copy, since the library's buffer is freed with `raw`.
            out.jpeg = QByteArray(got.thumb, int(got.tlength));
            return true;
        }
        const int colours = got.tcolors;
        // The buffer must hold every pixel the sides promise, or the conversion would read past
        // its end: 160 x 120 in three colours needs 57,600 bytes.
        if ((colours != 3 && colours != 1) || qint64(got.twidth) * got.theight * colours > qint64(got.tlength)
            || !out.bitmap)
            return fail(unused, error, QStringLiteral("raw thumbnail damaged"));
        // Only wraps the library's buffer; toBgr() converts it into the caller's own memory while
        // `raw` is still alive.
        const cv::Mat stored(got.theight, got.twidth, colours == 3 ? CV_8UC3 : CV_8UC1, got.thumb);
        return toBgr(stored, cv::COLOR_RGB2BGR, cv::COLOR_GRAY2BGR, *out.bitmap, error);
    } catch (const std::exception& e) {
        return fail(unused, error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(unused, error, QStringLiteral("raw decoder failed"));
    }
}

} // namespace imagedecoder
