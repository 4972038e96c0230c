#pragma once
// The size a picture declares in its header, read from the bytes before any
// decoder is given them. A decoder allocates what the header claims, so a few
// hundred bytes that claim gigapixels would take the memory (and the
// decoder's time) before it found the data missing. Every picture from a
// file or a camera is held to one bound here, whatever its format: the
// declared size against the megapixel caps and the pixels-per-byte bound
// that JPEG has (jpegcodec.h), and what a JPEG decoder allocates (of a
// JPEG, or of a TIFF's JPEG pieces) against the memory per byte there.
//
// Only the formats whose size can be read here are decoded at all: JPEG,
// PNG, TIFF (also BigTIFF), WebP, BMP and the portable any-maps (PBM, PGM,
// PPM). Bytes of any other format are refused.

#include "picturefile/jpegcodec.h"

#include <QString>

namespace picturesize {

enum class Format { Unknown, Jpeg, Png, Tiff, WebP, Bmp, Pnm };

struct Declared
{
    Format format = Format::Unknown;
    qint64 width = 0;
    qint64 height = 0;
    // The piece a TIFF decoder fills whole before it has a row of the
    // picture: a tile, or a strip (its rows, at most the picture's height,
    // by the picture's width). 0 x 0 for the other formats.
    qint64 pieceWidth = 0;
    qint64 pieceHeight = 0;
    bool pieceIsTile = false;
    // How many of the picture's pixels one pixel of the piece costs: its
    // bytes there (samples x bytes per sample, and never less than the four
    // of the RGBA the decoder makes of 8-bit samples) in fours, rounded up.
    int pieceCost = 1;
    // A TIFF whose pieces are JPEG pictures: the most the JPEG decoder
    // allocates of its own for one piece (a piece in several scans has it
    // keep all its coefficients), 0 for the other formats. The pieces are
    // decoded one after the other, each into the same piece buffer.
    qint64 pieceDecoderBytes = 0;
    // A JPEG's frame, as its decoder reads it.
    jpegcodec::FrameInfo jpeg;
    // Why a header that is there was refused, when it is more than damage
    // (a directory that gives a size twice); empty otherwise.
    QString refusal;
};

// Reads the header at the start of the `size` bytes at `data` into `out`.
// False when the bytes start like none of the formats above (format
// Unknown), or like one of them but end before its size or declare none
// (format set, width and height 0), or declare it in a way two decoders
// could read differently (`refusal` says how).
//
// A TIFF is read as libtiff, its decoder, reads it: the first directory,
// each size as a single SHORT or LONG (LONG8 in BigTIFF). A directory that
// gives a tag of the picture's layout (sizes, samples, tiles, strips,
// compression) more than once is refused: readers differ on which counts.
bool read(const uchar* data, qint64 size, Declared* out);

// The format's name, for messages.
QString formatName(Format format);

// Whether a picture of `width` x `height` may be decoded from `bytes` bytes:
// no more pixels than `maxPixels` (itself held to jpegcodec's MaxPixels), nor
// than the pixels-per-byte bound allows. False, with the reason in `error`,
// otherwise.
bool allowed(qint64 width, qint64 height, qint64 bytes, qint64 maxPixels, QString* error = nullptr);

// The same for a declared picture, its piece (a TIFF's tile or strip)
// included: the piece's pixels, by its cost, are held to the same caps and
// bound, and a piece may be larger than its picture (rounded up to 16 a
// side) only up to jpegcodec::FullSizePixels. What a JPEG decoder
// allocates (a JPEG's, or that of a TIFF's JPEG pieces) is held to
// jpegcodec's memory per byte as well.
bool allowed(const Declared& declared, qint64 bytes, qint64 maxPixels, QString* error = nullptr);

// Why a picture is refused, in words for the person who chose it (the
// technical reason goes to the log): "it claims to be 30000 x 30000 pixels,
// far more than its 9 kB could hold". Empty when the picture is allowed.
// `readOk` is what read() returned for it.
QString inWords(bool readOk, const Declared& declared, qint64 bytes, qint64 maxPixels);

} // namespace picturesize
