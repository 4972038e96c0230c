#pragma once
// Tagging rewrites a picture's metadata and nothing else: before tagged
// bytes replace a photographer's picture, the picture inside them is
// compared with the one in the file. The bytes come from a reader process
// and a metadata library, both of which can go wrong on an odd file; a
// mismatch keeps the original.
//
// JPEG: everything from the first scan's header to the end of the file is
// the picture; it must be byte for byte the same. TIFF and the TIFF-based
// raws: every strip, tile and embedded JPEG that a directory points to must
// hold the same bytes, directory by directory, in the same order. Other
// formats are not checked here (see gpsexiftags for what it does with them).

#include "picturefile/bytesource.h"

#include <QString>

namespace taggedpicturecheck {

enum class Layout {
    Jpeg,
    Tiff,
    Other, // neither: no byte check applies
};

// The layout the first bytes of `source` announce.
Layout layoutOf(ByteSource& source);

// True when `tagged` holds the same picture as `original`; false, with the
// difference or what could not be read in `why`. For Layout::Other always
// false ("not a JPEG or TIFF picture").
bool samePicture(ByteSource& original, ByteSource& tagged, QString* why);

} // namespace taggedpicturecheck
