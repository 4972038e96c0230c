/*
 * Copies a PNG's signature and its chunks other than IDAT into a byte array, reading an eight-byte
 * header at each step and using its length to find the next one.
 */
#include "image/pngchunks.h"

#include "image/byteorder.h"

#include <cstring>

namespace {

constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
constexpr int SignatureBytes = 8;
// A chunk's length, type and check sum.
constexpr qint64 HeaderBytes = 8;
constexpr qint64 CrcBytes = 4;
// Chunks walked at most: a large PNG holds some thousands of pixel chunks.
constexpr int MaxChunks = 1 << 17;

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

namespace pngchunks {

bool readMetadata(ByteSource& source, qint64 budget, QByteArray* out)
{
    out->clear();
    char signature[SignatureBytes];
    if (!source.readExactly(0, signature, SignatureBytes) || std::memcmp(signature, Signature, SignatureBytes) != 0)
        return false;
    out->append(signature, SignatureBytes);
    qint64 at = SignatureBytes;
    for (int i = 0; i < MaxChunks; ++i) {
        uchar header[HeaderBytes];
        if (!source.readExactly(at, header, HeaderBytes))
            break;
        const qint64 length = byteorder::be32(header);
        const char* type = reinterpret_cast<const char*>(header + 4);
        if (length > 0x7fffffff || !isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2])
            || !isLetter(type[3]))
            break;
        // The length counts the data alone: an IHDR of 13 bytes takes 8 + 13 + 4 = 25 in the file,
        // so the header after it is at 8 + 25 = 33.
        const qint64 chunk = HeaderBytes + length + CrcBytes;
        if (std::memcmp(type, "IDAT", 4) != 0) {
            if (out->size() + chunk > budget)
                break;
            const int start = out->size();
            out->resize(start + int(chunk));
            // Reads from `at` again, so the copy has the chunk's header and check sum too; a chunk
            // cut short is taken off whole, leaving only complete ones.
            if (!source.readExactly(at, out->data() + start, chunk)) {
                out->truncate(start);
                break;
            }
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        at += chunk;
    }
    return true;
}

} // namespace pngchunks
