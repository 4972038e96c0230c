#pragma once
// Numbers stored in picture headers, read from their bytes in either order.
// Every header reader (TIFF directories, JPEG segments, PNG, WebP, BMP)
// takes them from here, so no two readers can disagree on a byte order.

#include <QtGlobal>

namespace byteorder {

// `bytes` (1 to 8) bytes at `p`, most significant first when `bigEndian`.
inline quint64 load(const uchar* p, int bytes, bool bigEndian)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[bigEndian ? i : bytes - 1 - i];
    return v;
}

inline quint16 be16(const uchar* p)
{
    return quint16(load(p, 2, true));
}

inline quint32 be32(const uchar* p)
{
    return quint32(load(p, 4, true));
}

inline quint16 le16(const uchar* p)
{
    return quint16(load(p, 2, false));
}

inline quint32 le24(const uchar* p)
{
    return quint32(load(p, 3, false));
}

inline quint32 le32(const uchar* p)
{
    return quint32(load(p, 4, false));
}

} // namespace byteorder
