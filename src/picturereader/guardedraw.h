#pragma once
// LibRaw, held to what a raw file's bytes can hold and to what one decode
// may take before it unpacks anything. Opening a file only reads its
// directories; the declared size is what unpack() then allocates (the whole
// raw, whatever the output size) and fills from the data. A few hundred
// bytes that declare 14,000 x 14,000 would cost a few hundred megabytes and
// show a black picture, so the declared pixels are first held to the bytes
// of the raw's strips or tiles, as the decoder will read them. What a raw
// within its data then takes to decode is the picture reader's memory
// limit's to bound: a raw of the largest cameras decodes, whatever it
// takes, wherever the machine has the memory.

#include <QByteArray>
#include <QString>

#include <libraw/libraw.h>

class GuardedRaw : public LibRaw
{
public:
    // Bytes an uncompressed raw spends on a sample: its bits per sample, in
    // eighths. Compressed data may hold more samples than bytes, up to:
    //  - LosslessSamplesPerByte for the lossless coders of raw files (the
    //    Huffman codes of lossless JPEG and the makers' own, the Golomb
    //    codes of newer bodies): these spend at least a bit on a sample but
    //    for runs of a flat area, which some of them code shorter. Eight
    //    times what a bit a sample allows leaves room for those;
    //  - DeflateOrJpegSamplesPerByte for deflate and lossy JPEG data, which
    //    take a flat area down to almost nothing: the pixels-per-byte bound
    //    every JPEG of the program is held to.
    static constexpr qint64 LosslessSamplesPerByte = 64;
    static constexpr qint64 DeflateOrJpegSamplesPerByte = 1024;

    // What a decode will allocate, in bytes.
    struct Charge
    {
        // unpack(): the whole raw, 16 bits a sample (four of them a pixel
        // for a raw that is not a colour mosaic), even for a half-size
        // decode.
        qint64 raw = 0;
        // dcraw_process(): the picture it makes (four 16-bit channels a
        // pixel at the output size), twice where a step makes a second one
        // while the first is held (rotating a Fuji raw, stretching pixels
        // that are not square, halving an X-Trans mosaic), and the float
        // picture a deflate DNG is unpacked through.
        qint64 image = 0;
        // The caller's 8-bit, three-channel picture.
        qint64 output = 0;
        // The decoder itself (its tables take some hundreds of kilobytes),
        // histograms and stream buffers.
        qint64 fixed = 0;

        qint64 total() const { return raw + image + output + fixed; }
    };

    GuardedRaw();

    // Opens the file, `bytes` long, through LibRaw's own buffered stream,
    // never a mapping: a file cut short under it ends in a read error.
    int openFile(const QByteArray& name, qint64 bytes);

    // What the raw's data may hold: the bytes of its strips or tiles as the
    // decoder reads them (those of its single strip from where it starts,
    // the sum of several strips', or, for tiles, whose byte counts LibRaw
    // does not keep, the file's), never more than the file has.
    qint64 dataBytes() const;
    // Whether the declared raw fits in dataBytes(): an uncompressed DNG's
    // strips hold width x height x samples x bits / 8; compressed data
    // holds at most the samples per byte above. False, with the reason in
    // `why`, otherwise.
    bool dataHoldsRaw(QString* why) const;

    // What unpack() and a half-size dcraw_process() into the caller's
    // picture will allocate.
    Charge halfSizeCharge() const;
    // dataHoldsRaw(); when it does, LibRaw itself is held to the raw it
    // declares (halfSizeCharge()'s raw), so that it allocates no more for
    // it than the header let through.
    bool allowHalfSize(QString* why);

private:
    // The directory LibRaw took the raw from, or null when the raw is not
    // one of a TIFF-like file's directories.
    const tiff_ifd_t* rawDirectory() const;

    qint64 m_fileBytes = 0;
};
