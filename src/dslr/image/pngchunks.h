#pragma once
// The metadata of a PNG as Exiv2 reads it: every chunk but the pixels
// (IDAT), in the file's order, walked a chunk header at a time so the
// pixels are never read. The walk stops at the end chunk, at a chunk whose
// header is none (a file cut short or zeroed: a sparse gigabyte stops at
// once), or at the budget.

#include "image/bytesource.h"

#include <QByteArray>

namespace pngchunks {

// False when the bytes are no PNG; else `out` holds the signature and the
// whole chunks walked but the pixels' (at most `budget` bytes).
bool readMetadata(ByteSource& source, qint64 budget, QByteArray* out);

} // namespace pngchunks
