/*
 * Turns one live-view frame held in the caller's memory into a picture, histograms, frame
 * positions and level values. The record walk starts from a blank object, checks that each record
 * lies inside the frame and hands it to a switch that stores offsets, pointers or bounded numbers;
 * pixels are not touched until a picture is asked for. Raw pictures then go row by row through an
 * AVX2 path, a portable vector path and a scalar path, which must agree to the last bit. The
 * click, key and drawing methods work on the stored sensor coordinates, so they need a successful
 * walk or a sensor space set after it.
 */
#include "ptp/canon/canonlvframe.h"

#include <QtEndian>

#include "helper/avx2.h"
#include "helper/shuffle48.h"
#include "picturefile/jpegcodec.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {
// Record types readRecord() acts on; any other type falls to its default case and is skipped.
constexpr quint32 kTypeJpeg = 1;
constexpr quint32 kTypeHistogram = 3;
constexpr quint32 kTypeZoom = 4;
constexpr quint32 kTypeAfFrames = 8;
constexpr quint32 kTypePicture = 9;
constexpr quint32 kTypeZoomFrame = 13;
constexpr quint32 kTypeSensorSpace = 14;
constexpr quint32 kTypeLevel = 15;
constexpr quint32 kTypeHistogramToo = 17;

// The values of Qt::Key_Left, Key_Up, Key_Right and Key_Down, compared directly with the key given
// to keyTarget().
constexpr int kKeyLeft = 0x01000012;
constexpr int kKeyUp = 0x01000013;
constexpr int kKeyRight = 0x01000014;
constexpr int kKeyDown = 0x01000015;

// Bit of AfFrame::flags that keeps a frame from being drawn when the list holds more than one.
constexpr quint32 kAfHidden = 0x10;

// 16.16 fixed-point factors of the camera's YUV.
constexpr int kLuma = 76310;
// 65536 stands for 1.0, so 104635 is about 1.597. The two green factors are stored positive and
// subtracted where they are used. Both vector paths hold these factors and kLuma again, split into
// literals such as 10774 and 1206; a change here has to be made there too, or the paths give
// different colours.
constexpr int kRedV = 104635;
constexpr int kGreenV = 53294;
constexpr int kGreenU = 25690;
constexpr int kBlueU = 132278;
constexpr int kTop = 0xFFFFFF;

// The sum clamped to 0 .. 0xFFFFFF and shifted right by 16: the same as
// the arithmetic shift clamped to 0 .. 255, which compiles without branches.
inline uchar channel(int sum)
{
    // For Y = 255 without chroma the sum is 76310 * 255 = 19459050, which shifts to 296 and is
    // clamped to 255.
    const int v = sum >> 16;
    return uchar(v < 0 ? 0 : (v > (kTop >> 16) ? (kTop >> 16) : v));
}

// A scaled coordinate as a pixel; hostile scales stay far from int's edge.
inline int pixel(float v)
{
    // Written as a negated comparison so that NaN also lands here; converting NaN to int would be
    // undefined.
    if (!(v > -1e6f))
        return -1000000;
    return v < 1e6f ? int(std::floor(v)) : 1000000;
}

// One row of `pairs` UYVY groups to BGR pixel pairs. The wide path does
// sixteen groups at a time with the image library's portable vector types;
// the arithmetic is the per-pixel one, exactly, so the colours are the same
// to the last bit.
void convertRow(const uchar* in, uchar* out, int pairs)
{
    // Shared by both loops: the vector loop leaves it at the first group it did not convert, and
    // the scalar loop goes on from there.
    int i = 0;
#if CV_SIMD128
    using namespace cv;
        // The factors split so that every product has a 16-bit factor:
    // 76310 = 2^16 + 10774, 132278 = 2^17 + 1206, 104635 = 2^16 + 2^15 + 6331,
    // -53294 = -2^16 + 12242; the sums are the same integers.
    const v_int16x8 kY = v_setall_s16(10774), kU = v_setall_s16(1206), kV = v_setall_s16(6331);
    // One 32-bit lane holds the factor pair (12242, -25690), low half first. It matches the V, U
    // order that v_zip gives below, so v_dotprod yields 12242 v - 25690 u; the missing -65536 v is
    // added by a shift later.
    const v_int16x8 kGreen = v_reinterpret_as_s16(v_setall_u32((quint32(quint16(-25690)) << 16) | 12242u));
    for (; i + 16 <= pairs; i += 16) {
        v_uint8x16 u8, y08, v8, y18;
        v_load_deinterleave(in + 4 * i, u8, y08, v8, y18);
        v_int16x8 u16[2], v16[2];
        v_uint16x8 y016[2], y116[2];
        // U and V are signed bytes already, so they are sign-extended with no 128 taken off. Y is
        // widened as unsigned and stays within 0 .. 255, which makes its later reading as signed
        // 16-bit harmless.
        v_expand(v_reinterpret_as_s8(u8), u16[0], u16[1]);
        v_expand(v_reinterpret_as_s8(v8), v16[0], v16[1]);
        v_expand(y08, y016[0], y016[1]);
        v_expand(y18, y116[0], y116[1]);
        v_int16x8 out16[6][2];
        // h picks the lower or upper eight of the sixteen groups, q the lower or upper four of
        // those eight, since the sums need 32-bit lanes.
        for (int h = 0; h < 2; ++h) {
            const v_int16x8 y0 = v_reinterpret_as_s16(y016[h]), y1 = v_reinterpret_as_s16(y116[h]);
            v_int32x4 l0[2], l1[2], blue[2], red[2], green[2], wide[2];
            v_mul_expand(y0, kY, l0[0], l0[1]);
            v_mul_expand(y1, kY, l1[0], l1[1]);
            v_mul_expand(u16[h], kU, blue[0], blue[1]);
            v_mul_expand(v16[h], kV, red[0], red[1]);
            v_int16x8 vu[2];
            v_zip(v16[h], u16[h], vu[0], vu[1]);
            green[0] = v_dotprod(vu[0], kGreen);
            green[1] = v_dotprod(vu[1], kGreen);
            v_int32x4 c[6][2];
            for (int q = 0; q < 2; ++q) {
                v_expand(y0, wide[0], wide[1]);
                const v_int32x4 L0 = l0[q] + v_shl<16>(wide[q]);
                v_expand(y1, wide[0], wide[1]);
                const v_int32x4 L1 = l1[q] + v_shl<16>(wide[q]);
                v_expand(u16[h], wide[0], wide[1]);
                const v_int32x4 B = blue[q] + v_shl<17>(wide[q]);
                v_expand(v16[h], wide[0], wide[1]);
                const v_int32x4 R = red[q] + v_shl<16>(wide[q]) + v_shl<15>(wide[q]);
                // `wide` still holds V from the red line above, so this line has to stay after it:
                // 12242 v - 65536 v gives the -53294 v of the scalar path.
                const v_int32x4 G = green[q] - v_shl<16>(wide[q]);
                c[0][q] = v_shr<16>(L0 + B);
                c[1][q] = v_shr<16>(L0 + G);
                c[2][q] = v_shr<16>(L0 + R);
                c[3][q] = v_shr<16>(L1 + B);
                c[4][q] = v_shr<16>(L1 + G);
                c[5][q] = v_shr<16>(L1 + R);
            }
            // Planes 0 to 2 are B, G, R of each group's first pixel, 3 to 5 those of its second.
            // The shifted sums are within a few hundred of 0, so this pack to 16 bits loses
            // nothing.
            for (int k = 0; k < 6; ++k)
                out16[k][h] = v_pack(c[k][0], c[k][1]);
        }
        v_uint8x16 first[3], second[3], lo[3], hi[3];
        // v_pack_u clamps to 0 .. 255 as channel() does. Zipping first with second pixels restores
        // the row order: `lo` holds pixels 0 to 15 of the step, `hi` 16 to 31.
        for (int k = 0; k < 3; ++k) {
            first[k] = v_pack_u(out16[k][0], out16[k][1]);
            second[k] = v_pack_u(out16[k + 3][0], out16[k + 3][1]);
            v_zip(first[k], second[k], lo[k], hi[k]);
        }
        // Thirty-two pixels of three bytes fill 96 bytes, stored as two blocks of 48.
        v_store_interleave(out + 6 * i, lo[0], lo[1], lo[2]);
        v_store_interleave(out + 6 * i + 48, hi[0], hi[1], hi[2]);
    }
#endif
    // Takes the up to fifteen groups left by the vector loop, or the whole row where that loop is
    // not compiled in. This is the reference arithmetic the wide paths have to reproduce.
    for (; i < pairs; ++i) {
        const uchar* g = in + 4 * i;
        uchar* o = out + 6 * i;
        const int u = int(qint8(g[0])), v = int(qint8(g[2]));
        const int red = kRedV * v, green = -kGreenV * v - kGreenU * u, blue = kBlueU * u;
        const int y0 = kLuma * g[1], y1 = kLuma * g[3];
        o[0] = channel(y0 + blue);
        o[1] = channel(y0 + green);
        o[2] = channel(y0 + red);
        o[3] = channel(y1 + blue);
        o[4] = channel(y1 + green);
        o[5] = channel(y1 + red);
    }
}
#ifdef LQ_AVX2_PATHS
// Sixteen groups (32 pixels) a step. The sum of each channel splits into
// 65536 times a small integer part and a remainder whose factors fit in
// 16 bits, so one multiply-add per pixel pair gives the remainder exactly:
//   blue  76310 y + 132278 u            = 65536 (y + 2u) + 10774 y + 1206 u
//   green 76310 y - 53294 v - 25690 u   = 65536 (y - v)  + 10774 y + 12242 v - 25690 u
//   red   76310 y + 104635 v            = 65536 (y + 2v) + 10774 y - 26437 v
// The integer part plus the remainder shifted right by 16 is the sum
// shifted right by 16, and the final pack clamps it to 0 .. 255: the same
// bytes as the per-pixel path.
constexpr int pairOf(int low, int high)
{
    // Both halves go through quint16 so that a negative low factor cannot spill its sign bits into
    // the high one. _mm256_madd_epi16 multiplies the low half by the first value of an unpacked
    // pair and the high half by the second.
    return int((quint32(quint16(high)) << 16) | quint16(low));
}

// From three planes of 16 (B, G, R) to 16 packed pixels: byte `out` of
// the 48 is channel out % 3 of pixel out / 3.
Shuffle48 makePackMasks()
{
    // Output byte 4, for example, is channel 1 (G) of pixel 1, so it comes from index 16 * 1 + 1 =
    // 17, byte 1 of the G plane.
    return makeShuffle48([](int out) { return 16 * (out % 3) + out / 3; });
}

__attribute__((target("avx2"))) inline void storePacked(const Shuffle48& k, __m128i b, __m128i g, __m128i r,
                                                        uchar* out)
{
    // Each 16-byte block mixes bytes of all three planes. Joining them with OR requires that a
    // byte taken from one plane is zero in the other two shuffles.
    for (int j = 0; j < 3; ++j) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, k.m[j][0]), _mm_shuffle_epi8(g, k.m[j][1])),
                                       _mm_shuffle_epi8(r, k.m[j][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), v);
    }
}

// The remainders of sixteen pixels shifted right by 16, as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i rest(__m256i low, __m256i high)
{
    // The arithmetic shift rounds down for negative remainders too, which the split into integer
    // part and remainder relies on. The results are small enough that the saturating pack never
    // saturates.
    return _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16));
}

// Eight groups to sixteen pixels of each channel, 16-bit, in pixel order.
__attribute__((target("avx2"))) inline void channels16(__m256i groups, __m256i& b, __m256i& g, __m256i& r)
{
    // The even 16-bit lanes of `groups` carry U and the odd ones V. These masks copy each group's
    // chroma lane to both of its pixels: dupU takes bytes 0, 1 twice, then 4, 5 twice, and dupV
    // takes bytes 2, 3, then 6, 7.
    const __m256i dupU = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                                          8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i dupV = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7,
                                          6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m256i blueFactors = _mm256_set1_epi32(pairOf(10774, 1206));
    const __m256i greenFactors = _mm256_set1_epi32(pairOf(10774, -25690));
    const __m256i greenV = _mm256_set1_epi32(pairOf(12242, 0));
    const __m256i redFactors = _mm256_set1_epi32(pairOf(10774, -26437));
    // Each 16-bit lane is (U or V) | Y << 8: the high bytes are the pixels'
    // Y in order, the low bytes the signed chroma of their group.
    const __m256i y = _mm256_srli_epi16(groups, 8);
    // Shifting up and arithmetically back drops Y and sign-extends the chroma byte: 0x10F0 becomes
    // 0xF000, then 0xFFF0, which is -16.
    const __m256i chroma = _mm256_srai_epi16(_mm256_slli_epi16(groups, 8), 8);
    const __m256i u = _mm256_shuffle_epi8(chroma, dupU);
    const __m256i v = _mm256_shuffle_epi8(chroma, dupV);
    const __m256i zero = _mm256_setzero_si256();
    // Unpacking and packing both stay within 128-bit halves, so the pixels
    // come out in order.
    const __m256i yuLow = _mm256_unpacklo_epi16(y, u), yuHigh = _mm256_unpackhi_epi16(y, u);
    const __m256i yvLow = _mm256_unpacklo_epi16(y, v), yvHigh = _mm256_unpackhi_epi16(y, v);
    // Green has three factors but a multiply-add takes two, so V is paired with zero for a second
    // one and the two 32-bit results are added before the shift. Shifting them separately could be
    // off by one.
    const __m256i vLow = _mm256_unpacklo_epi16(v, zero), vHigh = _mm256_unpackhi_epi16(v, zero);
    const __m256i twoU = _mm256_add_epi16(u, u), twoV = _mm256_add_epi16(v, v);
    b = _mm256_add_epi16(_mm256_add_epi16(y, twoU),
                         rest(_mm256_madd_epi16(yuLow, blueFactors), _mm256_madd_epi16(yuHigh, blueFactors)));
    g = _mm256_add_epi16(_mm256_sub_epi16(y, v),
                         rest(_mm256_add_epi32(_mm256_madd_epi16(yuLow, greenFactors), _mm256_madd_epi16(vLow, greenV)),
                              _mm256_add_epi32(_mm256_madd_epi16(yuHigh, greenFactors),
                                               _mm256_madd_epi16(vHigh, greenV))));
    r = _mm256_add_epi16(_mm256_add_epi16(y, twoV),
                         rest(_mm256_madd_epi16(yvLow, redFactors), _mm256_madd_epi16(yvHigh, redFactors)));
}

// The first pairs of a row, sixteen at a time; returns how many it did.
__attribute__((target("avx2"))) int convertRowAvx2(const uchar* in, uchar* out, int pairs)
{
    // Built on the first call and shared afterwards; the initialisation of a local static is
    // thread-safe in C++11 and later.
    static const Shuffle48 masks = makePackMasks();
    int i = 0;
    // A step reads 64 bytes and writes 96, so it runs only while sixteen whole groups remain.
    for (; i + 16 <= pairs; i += 16) {
        __m256i b[2], g[2], r[2];
        for (int h = 0; h < 2; ++h)
            channels16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 32 * h)), b[h], g[h], r[h]);
        // Packing two halves interleaves their quarters: 0 2 1 3 puts the
        // 32 pixels back in order.
        const __m256i b8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(b[0], b[1]), 0xD8);
        const __m256i g8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(g[0], g[1]), 0xD8);
        const __m256i r8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), 0xD8);
        storePacked(masks, _mm256_castsi256_si128(b8), _mm256_castsi256_si128(g8), _mm256_castsi256_si128(r8),
                    out + 6 * i);
        storePacked(masks, _mm256_extracti128_si256(b8, 1), _mm256_extracti128_si256(g8, 1),
                    _mm256_extracti128_si256(r8, 1), out + 6 * i + 48);
    }
    // A multiple of sixteen; the caller has to convert the pairs after it.
    return i;
}
#endif

// Shared body of convertRaw() and convertRawNarrow(), which differ only in `allowAvx2`. An empty
// Mat stands for every refusal.
cv::Mat convertRawWith(const uchar* pixels, qint64 bytes, int width, int height, bool allowAvx2)
{
    if (!pixels || width <= 0 || height <= 0 || width > CanonLvFrame::MaxRawSide
        || height > CanonLvFrame::MaxRawSide)
        return cv::Mat();
    // Rows are packed without padding and an odd width still uses a whole last group: width 5
    // takes 3 groups, 12 bytes a row.
    const qint64 groups = (qint64(width) + 1) / 2;
    const qint64 rowBytes = groups * 4;
    if (rowBytes * height > bytes)
        return cv::Mat();
#ifdef LQ_AVX2_PATHS
    // Asked at run time because the AVX2 functions are compiled for that instruction set whatever
    // the rest of the program targets; calling them on a processor without it would crash.
    const bool avx2 = allowAvx2 && cpuHasAvx2();
#else
    Q_UNUSED(allowAvx2)
#endif
    cv::Mat picture(height, width, CV_8UC3);
    // Rounded down, so the half-used group of an odd width is left out and handled on its own
    // below.
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uchar* in = pixels + rowBytes * row;
        uchar* out = picture.ptr<uchar>(row);
        int done = 0;
#ifdef LQ_AVX2_PATHS
        if (avx2)
            done = convertRowAvx2(in, out, pairs);
#endif
        // Finishes what the AVX2 path left. At width 100 there are 50 pairs: AVX2 does 48 and this
        // call the last 2; without AVX2 `done` is 0 and it does them all.
        convertRow(in + 4 * done, out + 6 * done, pairs - done);
        // Converting this group as a pair would write six bytes where the row has only three left.
        if (width & 1) {
            // The last group of an odd row holds one pixel.
            const uchar* last = in + 4 * qint64(pairs);
            const int u = int(qint8(last[0]));
            const int v = int(qint8(last[2]));
            const int y0 = kLuma * last[1];
            uchar* px = out + 6 * qint64(pairs);
            px[0] = channel(y0 + kBlueU * u);
            px[1] = channel(y0 - kGreenV * v - kGreenU * u);
            px[2] = channel(y0 + kRedV * v);
        }
    }
    return picture;
}
} // namespace

// `at` counts from the start of the frame, not of a record, and there is no bounds check here:
// callers must know that four bytes lie inside. No alignment is needed.
quint32 CanonLvFrame::u32(int at) const
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(m_data) + at);
}

// The limit is applied while the value is still unsigned, so 0xFFFFFFFF becomes 16777215 and not
// -1.
int CanonLvFrame::coordinate(int at) const
{
    return int(qMin<quint32>(u32(at), quint32(MaxCoordinate)));
}

// Call it after read(), which resets the whole object and would discard these values.
void CanonLvFrame::setSensorSpace(int width, int height)
{
    m_sensorWidth = qBound(0, width, int(MaxCoordinate));
    m_sensorHeight = qBound(0, height, int(MaxCoordinate));
}

// Starts from a blank object, so nothing of an earlier frame survives. Only the pointer is kept.
// Null data, or a frame no longer than its 12-byte header, gives true with nothing found.
bool CanonLvFrame::read(const char* data, int size)
{
    *this = CanonLvFrame();
    m_data = data;
    m_size = data ? size : 0;
    int at = HeaderSize;
    while (at < m_size) {
        // One to seven leftover bytes cannot hold a record's size and type.
        if (m_size - at < RecordHeaderSize)
            return false;
        const quint32 recordSize = u32(at);
        // A size of zero is taken as the end of the list, not as an error; it also could not move
        // the walk forward.
        if (recordSize == 0)
            return true;
        // Compared as unsigned and against the bytes left, so a huge size neither turns negative
        // nor overflows `at`. Every accepted size is at least 8, which guarantees that the walk
        // ends.
        if (recordSize < quint32(RecordHeaderSize) || recordSize > quint32(m_size - at))
            return false;
        readRecord(at, recordSize, u32(at + 4));
        at += int(recordSize);
    }
    return true;
}

// Relies on read() having checked that the whole record lies in the frame. `size` includes the
// 8-byte header, so the minimum lengths below count it too. A record too short for its type leaves
// the earlier values as they were.
void CanonLvFrame::readRecord(int at, quint32 size, quint32 type)
{
    const int n = int(size);
    switch (type) {
    case kTypeJpeg:
        m_pictureKind = PictureKind::Jpeg;
        m_pictureAt = at + RecordHeaderSize;
        m_pictureSize = n - RecordHeaderSize;
        break;
    case kTypePicture:
        // A JPEG stream starts with the bytes FF D8; type 9 is treated as raw when they are
        // absent.
        if (n >= RecordHeaderSize + 2 && uchar(m_data[at + 8]) == 0xFF && uchar(m_data[at + 9]) == 0xD8) {
            m_pictureKind = PictureKind::Jpeg;
            m_pictureAt = at + RecordHeaderSize;
            m_pictureSize = n - RecordHeaderSize;
        } else {
            // Unlike the JPEG case, the position stays at the record's header, because
            // decodePicture() counts RawPixelsAt and the width and height offsets from there.
            m_pictureKind = PictureKind::Raw;
            m_pictureAt = at;
            m_pictureSize = n;
        }
        break;
    case kTypeHistogram:
    case kTypeHistogramToo:
        // Needs 8 + 4096 = 4104 bytes. The tables are not copied here, only pointed to in the
        // caller's memory.
        if (n >= RecordHeaderSize + HistogramBytes)
            m_histograms = m_data + at + RecordHeaderSize;
        break;
    case kTypeZoom:
        if (n >= 12) {
            m_hasZoom = true;
            m_zoomRatio = coordinate(at + 8);
        }
        break;
    case kTypeAfFrames:
        if (n >= 12) {
            // A record of 60 bytes has room for (60 - 12) / 24 = 2 entries, so an announced count
            // of 5 becomes 2. The minimum is taken unsigned, before the count is used to reserve
            // memory.
            const quint32 fitting = quint32((n - 12) / AfEntrySize);
            const int count = int(qMin(u32(at + 8), fitting));
            m_hasAfFrames = true;
            // A second list in the same frame replaces the first instead of adding to it.
            m_afFrames.clear();
            m_afFrames.reserve(count);
            for (int i = 0; i < count; ++i) {
                const int e = at + 12 + i * AfEntrySize;
                AfFrame f;
                f.flags = u32(e);
                f.selected = u32(e + 4);
                f.x = coordinate(e + 8);
                f.y = coordinate(e + 12);
                f.width = coordinate(e + 16);
                f.height = coordinate(e + 20);
                m_afFrames.append(f);
            }
        }
        break;
    case kTypeZoomFrame:
        if (n >= 24)
            m_zoomFrame = {coordinate(at + 8), coordinate(at + 12), coordinate(at + 16), coordinate(at + 20)};
        break;
    case kTypeSensorSpace:
        if (n >= 16) {
            m_sensorWidth = coordinate(at + 8);
            m_sensorHeight = coordinate(at + 12);
        }
        break;
    case kTypeLevel:
        if (n >= 24) {
            m_hasLevel = true;
            // These values are signed, so they are bounded on both sides rather than read through
            // coordinate().
            for (int i = 0; i < 4; ++i)
                m_level[i] = qBound(-MaxCoordinate, int(qint32(u32(at + 8 + 4 * i))), int(MaxCoordinate));
        }
        break;
    default:
        break;
    }
}

// Null for a raw picture, and also for a JPEG record with no bytes after its header.
const uchar* CanonLvFrame::jpegData() const
{
    if (m_pictureKind != PictureKind::Jpeg || m_pictureSize <= 0)
        return nullptr;
    return reinterpret_cast<const uchar*>(m_data + m_pictureAt);
}

cv::Mat CanonLvFrame::decodePicture() const
{
    try {
        if (m_pictureKind == PictureKind::Jpeg) {
            if (m_pictureSize <= 0)
                return cv::Mat();
            cv::Mat picture;
            jpegcodec::decode(jpegData(), m_pictureSize, picture, jpegcodec::Request::liveView());
            return picture;
        }
        if (m_pictureKind == PictureKind::Raw) {
            // Forty bytes cover the width at 12 and the height at 16 as well as the start of the
            // pixels, so the reads below stay inside the record.
            if (m_pictureSize < RawPixelsAt)
                return cv::Mat();
            const quint32 width = u32(m_pictureAt + 12);
            const quint32 height = u32(m_pictureAt + 16);
            // Checked before the conversion to int, where a value such as 0x80000000 would turn
            // negative.
            if (width > quint32(MaxRawSide) || height > quint32(MaxRawSide))
                return cv::Mat();
            return convertRaw(reinterpret_cast<const uchar*>(m_data + m_pictureAt + RawPixelsAt),
                              m_pictureSize - RawPixelsAt, int(width), int(height));
        }
    } catch (const cv::Exception&) {
        // A picture the library cannot take is no picture.
    }
    return cv::Mat();
}

cv::Mat CanonLvFrame::convertRaw(const uchar* pixels, qint64 bytes, int width, int height)
{
    return convertRawWith(pixels, bytes, width, height, true);
}

cv::Mat CanonLvFrame::convertRawNarrow(const uchar* pixels, qint64 bytes, int width, int height)
{
    return convertRawWith(pixels, bytes, width, height, false);
}

// Each table takes 256 * 4 = 1024 bytes, so table 2 starts at byte 2048. The result is a copy and
// stays valid after the frame's memory is gone.
cv::Mat CanonLvFrame::histogram(int table) const
{
    if (!m_histograms || table < 0 || table > 3)
        return cv::Mat();
    cv::Mat bins(HistogramBins, 1, CV_32S);
    const uchar* in = reinterpret_cast<const uchar*>(m_histograms) + table * HistogramBins * 4;
    for (int i = 0; i < HistogramBins; ++i)
        bins.at<qint32>(i) = qint32(qFromLittleEndian<quint32>(in + 4 * i));
    return bins;
}

// At ratio 10 a 960 x 640 picture gives the 240 x 160 part at (240, 160). The result never shares
// pixels with `picture`.
cv::Mat CanonLvFrame::cropForZoom(const cv::Mat& picture, int ratio)
{
    if (ratio != 10)
        return picture.clone();
    const int x = picture.cols / 4;
    const int y = picture.rows / 4;
    const int w = picture.cols / 2 - x;
    const int h = picture.rows / 2 - y;
    // Halves and quarters both round down to zero for a side of one pixel, which leaves nothing to
    // cut out.
    if (w <= 0 || h <= 0)
        return picture.clone();
    return picture(cv::Rect(x, y, w, h)).clone();
}

// Fits the sensor's aspect into the item, takes off the centred bars and scales back. With a 6000
// x 4000 sensor on a 750 x 700 item the picture is 750 x 500 with bars of 100 above and below; a
// click at (375, 350) becomes (375, 250), then (3000, 2000) at scale 0.125. A focus frame of 1200
// x 800 would start at (2400, 1600). On false, x and y are not written.
bool CanonLvFrame::clickTarget(double itemWidth, double itemHeight, int clickX, int clickY, bool focusFrameMode,
                               int* x, int* y) const
{
    // The negated comparisons also refuse NaN, and the upper limit keeps the conversions to int in
    // range.
    if (!hasSensorSpace() || !(itemWidth > 0.0) || !(itemHeight > 0.0) || itemWidth > 1e7 || itemHeight > 1e7)
        return false;
    const float aspect = float(m_sensorWidth) / float(m_sensorHeight);
    int m = int(itemHeight);
    // Compared before it becomes an int: a sensor space of a lying aspect
    // would not fit one.
    const float fitted = float(m) * aspect;
    int t = 0;
    // First tries the full item height. Less than one pixel of excess width still counts as
    // fitting; otherwise the width decides and the height follows from it.
    if (fitted >= float(int(itemWidth)) + 1.0f) {
        t = int(itemWidth);
        m = int(float(t) / aspect);
    } else {
        t = int(fitted);
    }
    // A click on a bar is moved to the nearest edge of the picture rather than refused.
    const int px = qBound(0, clickX - int((itemWidth - t) * 0.5), t);
    const int py = qBound(0, clickY - int((itemHeight - m) * 0.5), m);
    const float sx = float(t) / float(m_sensorWidth);
    const float sy = float(m) / float(m_sensorHeight);
    // An extreme aspect can round one fitted side down to 0, and the divisions below need both
    // scales.
    if (sx == 0.0f || sy == 0.0f)
        return false;
    int X = int(float(px) / sx);
    int Y = int(float(py) / sy);
    if (focusFrameMode) {
        // The position sent is the frame's corner, so half its size comes off. The zoom frame's
        // size is preferred, then that of the first AF frame; with neither, the clicked point
        // itself is used.
        if (m_zoomFrame.width != 0 && m_zoomFrame.height != 0) {
            X -= m_zoomFrame.width / 2;
            Y -= m_zoomFrame.height / 2;
        } else if (m_hasAfFrames && !m_afFrames.isEmpty()) {
            X += int(m_afFrames.first().width * -0.5);
            Y += int(m_afFrames.first().height * -0.5);
        }
    }
    // The camera takes the position as u32: a frame half off the sensor
    // starts at its edge instead of wrapping round.
    *x = qMax(0, X);
    *y = qMax(0, Y);
    return true;
}

bool CanonLvFrame::keyTarget(int key, int flipMode, int* x, int* y) const
{
    const Rect& f = m_zoomFrame;
    if (f.x == 0 || f.y == 0 || !hasSensorSpace())
        return false;
    // On a mirrored picture the step is reversed, so the frame moves on screen the way the arrow
    // points: Left takes x from 100 to 50, but to 150 when flipped horizontally.
    const bool flipX = flipMode == 2 || flipMode == 3;
    const bool flipY = flipMode == 1 || flipMode == 3;
    int nx = f.x;
    int ny = f.y;
    switch (key) {
    case kKeyLeft:
        nx += flipX ? KeyStep : -KeyStep;
        break;
    case kKeyRight:
        nx += flipX ? -KeyStep : KeyStep;
        break;
    case kKeyUp:
        ny += flipY ? KeyStep : -KeyStep;
        break;
    case kKeyDown:
        ny += flipY ? -KeyStep : KeyStep;
        break;
    default:
        return false;
    }
    nx = qMax(nx, 0);
    ny = qMax(ny, 0);
    // With a sensor width of 6000 and a frame 1200 wide, Right from 4790 gives 4840, which is
    // pulled back to 4800. The stored limits keep this sum inside an int.
    if (nx + f.width > m_sensorWidth)
        nx = m_sensorWidth - f.width;
    if (ny + f.height > m_sensorHeight)
        ny = m_sensorHeight - f.height;
    // A zoom frame larger than the sensor space would otherwise put its
    // corner below 0, which the camera reads as a wrapped u32.
    *x = qMax(nx, 0);
    *y = qMax(ny, 0);
    return true;
}

// The zoom frame is drawn first, so AF frames lie on top of it, and it does not affect the return
// value. With an empty overlay nothing is drawn but the result is still reported.
bool CanonLvFrame::drawFrames(cv::Mat& overlay, float sx, float sy, int flipMode) const
{
    const Rect& z = m_zoomFrame;
    if (z.x != 0 && z.y != 0)
        drawSensorRect(overlay, z.x, z.y, z.width, z.height, cv::Scalar(0, 255, 255), sx, sy, flipMode);
    bool result = false;
    const int count = m_afFrames.size();
    for (const AfFrame& f : m_afFrames) {
        // A lone frame is drawn even if it is flagged hidden or not selected.
        const bool shown = count == 1 || (!(f.flags & kAfHidden) && f.selected == 1);
        if (!shown)
            continue;
        cv::Scalar colour(255, 255, 255);
        // Only the two lowest bits decide: 1 is green, 2 is red, and both 0 and 3 stay white
        // without counting as a result. Colours are in BGR order.
        switch (f.flags & 3u) {
        case 1:
            colour = cv::Scalar(0, 255, 0);
            result = true;
            break;
        case 2:
            colour = cv::Scalar(0, 0, 255);
            result = true;
            break;
        default:
            break;
        }
        drawSensorRect(overlay, f.x, f.y, f.width, f.height, colour, sx, sy, flipMode);
    }
    return result;
}

void CanonLvFrame::drawSensorRect(cv::Mat& image, int x, int y, int width, int height, const cv::Scalar& colour,
                                  float sx, float sy, int flipMode)
{
    if (image.empty())
        return;
    // The near corner is limited at 0 and the far one at the image size, before any mirroring. The
    // far edge is summed in 64 bits because this static method takes any int, not just bounded
    // coordinates.
    int x1 = qMax(0, pixel(float(x) * sx));
    int y1 = qMax(0, pixel(float(y) * sy));
    int x2 = qMin(image.cols, pixel(float(qint64(x) + width) * sx));
    int y2 = qMin(image.rows, pixel(float(qint64(y) + height) * sy));
    if (flipMode == 1 || flipMode == 3) {
        y1 = std::abs(image.rows - y1);
        y2 = std::abs(image.rows - y2);
    }
    // In an image 640 wide, edges 100 and 200 become 540 and 440. The corners change sides, which
    // is fine because cv::rectangle takes any two opposite corners.
    if (flipMode == 2 || flipMode == 3) {
        x1 = std::abs(image.cols - x1);
        x2 = std::abs(image.cols - x2);
    }
    cv::rectangle(image, cv::Point(x1, y1), cv::Point(x2, y2), colour, 2, cv::LINE_AA, 0);
}
