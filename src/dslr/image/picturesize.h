#pragma once
// The size a picture declares in its header, read from the bytes before any
// decoder is given them. A decoder allocates what the header claims, so a few
// hundred bytes that claim gigapixels would take the memory (and the
// decoder's time) before it found the data missing. Every picture from a
// file or a camera is held to one bound here, whatever its format: the
// declared size against the megapixel caps and the pixels-per-byte bound
// that JPEG has (jpegcodec.h).
//
// Only the formats whose size can be read here are decoded at all: JPEG,
// PNG, TIFF (also BigTIFF), WebP, BMP and the portable any-maps (PBM, PGM,
// PPM). Bytes of any other format are refused.

#include <QString>

namespace picturesize {

enum class Format { Unknown, Jpeg, Png, Tiff, WebP, Bmp, Pnm };

struct Declared
{
    Format format = Format::Unknown;
    qint64 width = 0;
    qint64 height = 0;
};

// Reads the header at the start of the `size` bytes at `data` into `out`.
// False when the bytes start like none of the formats above (format
// Unknown), or like one of them but end before its size or declare none
// (format set, width and height 0).
bool read(const uchar* data, qint64 size, Declared* out);

// The format's name, for messages.
QString formatName(Format format);

// Whether a picture of `width` x `height` may be decoded from `bytes` bytes:
// no more pixels than `maxPixels` (itself held to jpegcodec's MaxPixels), nor
// than the pixels-per-byte bound allows. False, with the reason in `error`,
// otherwise.
bool allowed(qint64 width, qint64 height, qint64 bytes, qint64 maxPixels, QString* error = nullptr);

} // namespace picturesize
