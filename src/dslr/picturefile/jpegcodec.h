#pragma once
// JPEG in and out through libjpeg-turbo: decoded through its libjpeg
// interface (which lets each decode hold the library to a memory limit),
// encoded through TurboJPEG. Pictures are 8-bit, three-channel,
// blue-green-red cv::Mat as everywhere in the program. The decoder writes
// straight into the picture's buffer and can reduce by 2, 4 or 8 while it
// decodes, which costs little more than reading the file:
// every picture that is shown smaller than it is (thumbnails, previews,
// headers far larger than their data) is decoded reduced. Pictures come out
// upright: the EXIF orientation a camera writes for a picture taken upright
// is applied here, where every JPEG passes.
//
// Other image formats (PNG, TIFF and the rest) go through imagefiles.h.

#include "picturefile/jpegsegments.h"

#include <QByteArray>
#include <QString>

class ByteSource;

namespace cv {
class Mat;
}

namespace jpegcodec {

struct FrameInfo
{
    int width = 0;
    int height = 0;
    int components = 0;
    // Several scans (progressive, or colours in separate scans), or maybe
    // several (see scanFrame): the decoder then keeps the coefficients of
    // the whole picture, at full size whatever the reduction, about two
    // bytes per pixel and colour.
    bool multiScan = false;
    // Each component's sampling factors, as the frame header gives them.
    uchar hSampling[JpegFrameHeader::MaxComponents] = {};
    uchar vSampling[JpegFrameHeader::MaxComponents] = {};
    // The EXIF orientation tag of the first EXIF segment, 1 without one.
    int orientation = 1;
    // Where the first scan's header starts; -1 when it was not reached.
    qint64 firstScan = -1;
};

// Cameras write at most about twenty scans (progressive ones); each scan
// makes the decoder go over the whole picture's coefficients again, so tens
// of thousands of them take minutes. A JPEG of more scans than this is
// refused before it is decoded.
constexpr int MaxScans = 300;
// Whether the data from `firstScan` on holds more than MaxScans scan
// headers: counted by their markers, which entropy-coded data never holds.
bool tooManyScans(const uchar* data, qint64 size, qint64 firstScan);

// True when the bytes start like a JPEG (SOI marker and the next marker).
bool looksLikeJpeg(const uchar* data, qint64 size);

// Walks the markers up to the first scan: false when the bytes are no JPEG or
// end before the frame header (or a scan comes first). Whether there are
// several scans is known only when the first scan header (its count of
// colours at least) is in the bytes: without it, a frame of several colours
// is taken to come in several scans. The orientation is read from an EXIF
// segment before the frame header.
bool scanFrame(const uchar* data, qint64 size, FrameInfo* info);
bool scanFrame(ByteSource& source, FrameInfo* info);

// What a decode does with data the library only warns about (a damaged
// segment, a stream that ends early): refuse it, or keep the picture as the
// library could make it out.
enum class Damage { Refuse, Accept };

// Far above any camera's sensor (the largest are near 150 MP), far below
// what would exhaust the machine.
constexpr qint64 MaxPixels = 200'000'000;
// A JPEG of MaxPixels at the highest quality stays well under this.
constexpr qint64 MaxJpegBytes = 512LL * 1024 * 1024;
// No camera streams live view of more than a few megapixels (4K video is
// 8.3): a live-view frame that claims more than this is no frame.
constexpr qint64 MaxLiveViewPixels = 12'000'000;
// A JPEG's pixels are bounded by its bytes: a picture of up to
// FullSizePixels, or of up to MaxPixelsPerByte pixels per byte of the data,
// is decoded at full size. Photographs have a few pixels per byte; even a
// flat grey picture stays near 100 (baseline) or 250 (progressive). A header
// that claims more than its data could hold (a few hundred bytes declaring
// 14,000 x 14,000) is decoded reduced by 2, 4 or 8 until it fits, and refused
// when its scans would make the decoder hold the full size anyway.
constexpr qint64 FullSizePixels = 4'000'000;
constexpr qint64 MaxPixelsPerByte = 1024;

// The most pixels `bytes` bytes of picture data may declare and still be
// decoded whole: FullSizePixels, or MaxPixelsPerByte per byte.
qint64 pixelBudget(qint64 bytes);

// What a decode allocates is held to its data as well: at most
// MemoryPerByte bytes of memory per byte of data (what the output of a
// picture at the pixel bound takes), or FullSizeMemory whatever the data.
// The output of a picture within the pixel bound stays about within it;
// what goes far past it is the decoder's own store of a picture in several
// scans (progressive): every coefficient of every colour at full size, two
// bytes each, whatever the reduction asked. A few hundred kilobytes of
// progressive data that declare 14,000 x 14,000 would make it take more
// than a gigabyte. decode() checks what it reckons here before the decoder
// allocates anything, and hands the decoder what is left of the budget as
// its own limit, which it keeps by refusing the store rather than taking
// more.
constexpr qint64 MemoryPerByte = 3 * MaxPixelsPerByte;
// A picture of FullSizePixels in the costliest layout the decoder takes:
// four colours kept whole in coefficients (8 bytes a pixel), its CMYK
// output, the BGR made of it and an upright copy.
constexpr qint64 FullSizeMemory = 96LL * 1024 * 1024;
qint64 memoryBudget(qint64 bytes);

// What the decoder allocates to decode a frame at 1/`reduction`, in bytes,
// reckoned as libjpeg-turbo does.
struct DecoderCost
{
    // The picture handed out: the decoder's output (BGR, grey, or CMYK and
    // the BGR made of it) and its upright copy where it is turned sideways.
    qint64 output = 0;
    // The whole-picture coefficient store of a picture in several scans.
    qint64 coefficients = 0;
    // Row buffers, tables and the library's own bookkeeping.
    qint64 working = 0;
    qint64 total() const { return output + coefficients + working; }
};
// False when the frame is one the decoder refuses anyway (no components or
// more than it takes, sampling factors outside 1 to 4).
bool decoderCost(const FrameInfo& info, int reduction, bool keepGrey, bool sideways, DecoderCost* cost);

// The EXIF orientation read from the picture's own bytes.
constexpr int OrientationFromData = 0;

// The viewer's full-size pictures are decoded in this many strips at once
// where they allow it: most of the gain of a machine's cores, while a
// busy machine still has some left.
constexpr int ViewerStrips = 4;

// What the caller wants of a decode. Every JPEG from outside (files, live
// view, camera thumbnails, previews inside files) is decoded through decode()
// below with one of these, so none escapes the bounds or the orientation.
struct Request
{
    // The picture is decoded reduced by 2, 4 or 8 while it still covers this
    // size (upright); 0 x 0 wants the full size.
    int shownWidth = 0;
    int shownHeight = 0;
    // At least this reduction (1, 2, 4 or 8).
    int reduction = 1;
    // A frame header that claims more pixels than this is refused.
    qint64 maxPixels = MaxPixels;
    Damage damage = Damage::Refuse;
    // EXIF orientation (1 to 8) to turn the picture by, or
    // OrientationFromData. A preview inside a camera file is stored unturned
    // and carries no tag of its own: it takes the tag of its picture.
    int orientation = OrientationFromData;
    // A grey picture stays one channel instead of three equal ones.
    bool keepGrey = false;
    // At full size, decoded in up to this many strips at once, each on a
    // thread of its own, where the picture allows it (jpegstrips.h); the
    // pixels are the same either way.
    int strips = 1;

    // A live-view frame: damaged data shown as far as it goes, a claim past
    // a live-view size refused.
    static Request liveView();
    // A thumbnail: reduced to no less than thumbnail size, damage kept.
    static Request thumbnail(int width, int height, int orientation = OrientationFromData);
    // The viewer's picture: full size and exact (the accurate integer
    // transform, colour planes widened smoothly), as focus and colour
    // edges are judged on it at 1:1.
    static Request viewer();
};

// Why a decode gave no picture.
enum class Refusal {
    None,
    NotJpeg,  // no JPEG frame header in the bytes
    TooLarge, // the header claims more than the request or the bytes allow
    Damaged,  // the library could not decode it (or only with damage refused)
};

// The largest reduction (1, 2, 4 or 8) that still leaves at least
// `minWidth` x `minHeight` of a `width` x `height` picture.
int reductionFor(int width, int height, int minWidth, int minHeight);

// The size of a `width` x `height` picture decoded at 1/`reduction`
// (rounded up, as the decoder does).
int reducedSide(int side, int reduction);

// The reduction (1, 2, 4 or 8) the bounds ask of a JPEG of `bytes` bytes
// with this frame: the least that brings its output within the pixels per
// byte and all the decoder allocates within the memory per byte; 0 when
// none does (a picture in several scans costs its coefficients at every
// reduction) and it is refused outright.
int boundReduction(const FrameInfo& info, qint64 bytes, bool keepGrey = false, bool sideways = false);
// Why boundReduction() refuses a frame, for the log.
QString tooLarge(const FrameInfo& info, qint64 bytes, bool keepGrey = false, bool sideways = false);

// Decodes to upright BGR (or grey, when asked). Grey pictures otherwise come
// out as three equal channels, CMYK ones are converted. On failure `out` is
// released, `error` says what happened and `refusal` why.
bool decode(const uchar* data, qint64 size, cv::Mat& out, const Request& request = Request(),
            QString* error = nullptr, Refusal* refusal = nullptr);
inline bool decode(const QByteArray& bytes, cv::Mat& out, const Request& request = Request(),
                   QString* error = nullptr, Refusal* refusal = nullptr)
{
    return decode(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), out, request, error, refusal);
}

// decode() at 1/`reduction` (damage kept, orientation left) without
// reckoning first what the decoder will allocate: the library is held only
// to the limit decode() hands it, what memoryBudget() leaves once the
// picture handed out is counted. Not for the program's pictures: it shows
// that this limit holds by itself, should a reckoning ever fall short of
// what the library takes.
bool decodeHeldByLimitAlone(const uchar* data, qint64 size, cv::Mat& out, int reduction, QString* error = nullptr,
                            Refusal* refusal = nullptr);

// Turns a picture stored with this EXIF orientation (2 to 8) upright, in
// place, as EXIF defines the values; 1 and anything else leave it.
void orient(cv::Mat& picture, int orientation);

// Encodes an 8-bit BGR (or grey) picture; empty on failure.
QByteArray encode(const cv::Mat& picture, int quality = 95, QString* error = nullptr);
// Encodes and writes the file in one piece; false when either fails.
bool writeFile(const QString& path, const cv::Mat& picture, int quality = 95, QString* error = nullptr);

} // namespace jpegcodec
