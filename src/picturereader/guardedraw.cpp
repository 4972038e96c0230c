#include "picturereader/guardedraw.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// TIFF compression codes whose data can shrink a flat area to almost nothing.
bool deflateOrLossy(unsigned compression)
{
    return compression == 8 || compression == 32946 || compression == 34892;
}

bool deflate(unsigned compression)
{
    return compression == 8 || compression == 32946;
}

void quietDataError(void*, const char*, const int) {}

} // namespace

GuardedRaw::GuardedRaw()
    : LibRaw(LIBRAW_OPTIONS_NONE)
{
    // Damaged data is told by the result; the library would print it.
    set_dataerror_handler(quietDataError, nullptr);
}

int GuardedRaw::openFile(const QByteArray& name, qint64 bytes)
{
    m_fileBytes = bytes;
    // Files up to this size are read through the library's buffered stream.
    constexpr INT64 BufferedLimit = 262'144'000;
    return open_file(name.constData(), BufferedLimit);
}

const tiff_ifd_t* GuardedRaw::rawDirectory() const
{
    const libraw_image_sizes_t& s = imgdata.sizes;
    const INT64 start = libraw_internal_data.unpacker_data.data_offset;
    const unsigned count = std::min<unsigned>(libraw_internal_data.identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
    for (unsigned i = 0; i < count; ++i) {
        const tiff_ifd_t& d = tiff_ifd[i];
        if (d.t_width == s.raw_width && d.t_height == s.raw_height && d.offset == start)
            return &d;
    }
    return nullptr;
}

qint64 GuardedRaw::dataBytes() const
{
    const INT64 start = libraw_internal_data.unpacker_data.data_offset;
    if (start < 0 || start >= m_fileBytes)
        return 0;
    const qint64 rest = m_fileBytes - start;
    const tiff_ifd_t* d = rawDirectory();
    // Not a directory's (a raw of another layout): read from its start on.
    if (!d)
        return rest;
    // Tiles lie anywhere in the file, each its own size.
    if (d->t_tile_width > 0 && d->t_tile_length > 0)
        return m_fileBytes;
    if (d->strip_byte_counts_count > 1 && d->strip_byte_counts) {
        qint64 sum = 0;
        for (int i = 0; i < d->strip_byte_counts_count && sum < m_fileBytes; ++i)
            sum += std::max(0, d->strip_byte_counts[i]);
        return std::min(sum, m_fileBytes);
    }
    return d->bytes > 0 ? std::min<qint64>(d->bytes, rest) : rest;
}

bool GuardedRaw::dataHoldsRaw(QString* why) const
{
    const libraw_image_sizes_t& s = imgdata.sizes;
    const qint64 samplesPerPixel = std::clamp<qint64>(libraw_internal_data.unpacker_data.tiff_samples, 1, 4);
    const qint64 samples = qint64(s.raw_width) * s.raw_height * samplesPerPixel;
    const qint64 bytes = dataBytes();
    const unsigned compression = libraw_internal_data.unpacker_data.tiff_compress;
    bool holds = false;
    if (samples <= 0) {
        holds = false;
    } else if (imgdata.idata.dng_version != 0 && compression == 1) {
        const qint64 bits = std::clamp<qint64>(libraw_internal_data.unpacker_data.tiff_bps, 1, 32);
        holds = bytes >= (samples * bits + 7) / 8;
    } else {
        const qint64 perByte = deflateOrLossy(compression) ? DeflateOrJpegSamplesPerByte : LosslessSamplesPerByte;
        holds = bytes > 0 && samples / perByte <= bytes;
    }
    if (!holds && why)
        *why = QStringLiteral("raw of %1x%2 declared in %3 bytes of data, more than they can hold")
                   .arg(s.raw_width)
                   .arg(s.raw_height)
                   .arg(bytes);
    return holds;
}

GuardedRaw::Charge GuardedRaw::halfSizeCharge() const
{
    const libraw_image_sizes_t& s = imgdata.sizes;
    const libraw_iparams_t& p = imgdata.idata;
    libraw_decoder_info_t decoder{};
    const_cast<GuardedRaw*>(this)->get_decoder_info(&decoder);
    const bool mosaic = (p.filters != 0 || p.colors == 1) && !(decoder.decoder_flags & LIBRAW_DECODER_OWNALLOC);

    Charge c;
    const qint64 rawWidth = std::max<qint64>(s.raw_width, qint64(s.width) + s.left_margin);
    const qint64 rawHeight = std::max<qint64>(s.raw_height, qint64(s.height) + s.top_margin);
    if (mosaic)
        c.raw = rawWidth * (rawHeight + 8) * 2;
    else
        c.raw = std::max<qint64>(s.width, rawWidth) * (std::max<qint64>(s.height, rawHeight) + 8) * 8;

    // Half size halves a mosaic in each direction; any other raw is made
    // whole.
    const bool halved = p.filters != 0;
    const qint64 width = halved ? (qint64(s.width) + 1) / 2 : s.width;
    const qint64 height = halved ? (qint64(s.height) + 1) / 2 : s.height;
    const qint64 pixels = width * height;
    qint64 outputPixels = pixels;
    c.image = pixels * 8;
    const double aspect = s.pixel_aspect;
    if (std::isfinite(aspect) && aspect > 0 && std::abs(aspect - 1.0) > 0.001) {
        const double stretch = std::clamp(aspect > 1 ? aspect : 1 / aspect, 1.0, 16.0);
        outputPixels = qint64(std::ceil(double(pixels) * stretch));
        c.image += outputPixels * 8;
    }
    if (libraw_internal_data.internal_output_params.fuji_width != 0) {
        // Turned by 45 degrees: the picture's bounding square.
        outputPixels = std::max(outputPixels, 2 * pixels);
        c.image += outputPixels * 8;
    }
    if (p.filters == 9)
        c.image += pixels * 8;
    if (deflate(libraw_internal_data.unpacker_data.tiff_compress))
        c.image += qint64(s.raw_width) * s.raw_height * std::max<qint64>(1, libraw_internal_data.unpacker_data.tiff_samples) * 4;
    c.output = outputPixels * 3;
    c.fixed = qint64(sizeof(GuardedRaw)) + MiB;
    return c;
}

bool GuardedRaw::allowHalfSize(QString* why)
{
    if (!dataHoldsRaw(why))
        return false;
    const Charge c = halfSizeCharge();
    // The library refuses a raw larger than this before it allocates it:
    // should it count otherwise than the charge, it still stops there.
    const unsigned limitMb = unsigned((c.raw + MiB - 1) / MiB + 1);
    // LibRaw 0.21 moved the limit from the output parameters to the raw
    // ones.
#if LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 21, 0)
    imgdata.rawparams.max_raw_memory_mb = limitMb;
#else
    imgdata.params.max_raw_memory_mb = limitMb;
#endif
    return true;
}
