/*
 * Picks a note's layout in two stages: the camera's make selects a branch, then the signature at
 * the start of the note selects the case within it. Each case fills one Layout, mostly through a
 * shared lambda. Signatures that are not recognised end as Unknown where the make requires one,
 * while makes without a branch keep the default, Opaque.
 */
#include "image/makernotelayout.h"

#include "image/byteorder.h"

namespace {

// The length is passed because signatures contain zero bytes, which would end a C string early. A
// head shorter than the signature is no match and is not read past its end.
bool startsWith(const QByteArray& bytes, const char* prefix, int length)
{
    return bytes.size() >= length && std::equal(prefix, prefix + length, bytes.constData());
}

// A byte-order mark at `at` of the note: true for big-endian; `fallback`
// for none.
bool order(const QByteArray& head, int at, bool fallback)
{
    if (head.size() >= at + 2 && head.at(at) == 'M' && head.at(at + 1) == 'M')
        return true;
    if (head.size() >= at + 2 && head.at(at) == 'I' && head.at(at + 1) == 'I')
        return false;
    return fallback;
}

} // namespace

namespace makernotelayout {

Layout layout(const QByteArray& head, const QByteArray& make, qint64 offset, bool tiffBigEndian)
{
    Layout l;
    const QByteArray m = make.trimmed().toUpper();
    // Changes `l` itself and also returns a copy, so a branch may ignore the result and go on
    // adding to `l`. With base 0 the directory is a position in the file, otherwise one within the
    // note.
    const auto directoryAt = [&](qint64 base, quint64 directory, bool bigEndian) {
        l.kind = Kind::Directory;
        l.base = base;
        l.directory = directory;
        l.bigEndian = bigEndian;
        return l;
    };
    if (m.startsWith("NIKON")) {
        if (startsWith(head, "Nikon\0\2", 7)) {
            // A TIFF structure of its own after ten bytes; its preview
            // directory (tag 0x11) counts from there too.
            l.kind = Kind::Directory;
            // For a note at 1000 the base is 1010. Directory and byte order keep their defaults,
            // since the note's own header supplies them.
            l.base = offset + 10;
            l.ownHeader = true;
            l.subDirectories = {0x0011};
            l.pictures = {{0x0201, 0x0202}};
            return l;
        }
        if (startsWith(head, "Nikon\0\1", 7))
            return directoryAt(0, quint64(offset) + 8, tiffBigEndian);
        // Tested after the two longer signatures, which it would match as well.
        if (startsWith(head, "Nikon", 5))
            return l.kind = Kind::Unknown, l;
        return directoryAt(0, quint64(offset), tiffBigEndian);
    }
    if (m.startsWith("OLYMPUS") || m.startsWith("OM DIGITAL")) {
        // Camera settings (0x2020), where the preview lies, and the other
        // sections: directories counted from the note.
        const std::vector<quint16> sections{0x2010, 0x2020, 0x2030, 0x2031, 0x2040, 0x2050, 0x3000};
        if (startsWith(head, "OLYMPUS\0", 8)) {
            // A note at 1000 has its directory at 1012, and an offset of 200 inside it means 1200
            // in the file.
            directoryAt(offset, 12, order(head, 8, tiffBigEndian));
            l.subDirectories = sections;
            l.pictures = {{0x0101, 0x0102}};
            return l;
        }
        if (startsWith(head, "OM SYSTEM\0\0\0", 12)) {
            directoryAt(offset, 16, order(head, 12, tiffBigEndian));
            l.subDirectories = sections;
            l.pictures = {{0x0101, 0x0102}};
            return l;
        }
        // These older signatures count from the file instead: a note at 1000 gives directory 1008
        // and base 0.
        if (startsWith(head, "OLYMP\0", 6) || startsWith(head, "EPSON\0", 6))
            return directoryAt(0, quint64(offset) + 8, tiffBigEndian);
        return l.kind = Kind::Unknown, l;
    }
    // No signature is looked for: the directory starts at the note's first byte.
    if (m.startsWith("CANON") || m.startsWith("SAMSUNG"))
        return directoryAt(0, quint64(offset), tiffBigEndian);
    if (m.startsWith("MINOLTA") || m.startsWith("KONICA MINOLTA")) {
        directoryAt(0, quint64(offset), tiffBigEndian);
        l.pictures = {{0x0088, 0x0089}};
        return l;
    }
    if (m.startsWith("SONY")) {
        if (startsWith(head, "SONY DSC \0\0\0", 12) || startsWith(head, "SONY CAM \0\0\0", 12)
            || startsWith(head, "SONY MOBILE\0", 12))
            return directoryAt(0, quint64(offset) + 12, tiffBigEndian);
        if (startsWith(head, "SONY", 4))
            return l.kind = Kind::Unknown, l;
        return directoryAt(0, quint64(offset), tiffBigEndian);
    }
    if (m.startsWith("PANASONIC")) {
        if (startsWith(head, "Panasonic\0\0\0", 12))
            return directoryAt(0, quint64(offset) + 12, tiffBigEndian);
        return l.kind = Kind::Unknown, l;
    }
    if (m.startsWith("PENTAX") || m.startsWith("ASAHI") || m.startsWith("RICOH")) {
        // Set ahead of the returns below, as directoryAt leaves this list untouched.
        l.pictures = {{0x0004, 0x0003}};
        // Two forms with different bases: here a note at 1000 gives directory 1006 from the file's
        // start, while the next gives 10 from the note's.
        if (startsWith(head, "AOC\0", 4))
            return directoryAt(0, quint64(offset) + 6, order(head, 4, tiffBigEndian));
        if (startsWith(head, "PENTAX \0", 8))
            return directoryAt(offset, 10, order(head, 8, tiffBigEndian));
        return l.kind = Kind::Unknown, l;
    }
    if (m.startsWith("FUJI")) {
        // The directory's position is itself stored in the four bytes after the signature, hence
        // the need for 12 bytes. The byte order is fixed here, whatever the file uses.
        if (startsWith(head, "FUJIFILM", 8) && head.size() >= 12)
            return directoryAt(offset, byteorder::load(reinterpret_cast<const uchar*>(head.constData()) + 8, 4, false),
                               false);
        return l.kind = Kind::Unknown, l;
    }
    // Makes whose notes Exiv2 also parses, in layouts not walked here.
    if (m.startsWith("CASIO") || m.startsWith("SIGMA") || m.startsWith("FOVEON") || m.startsWith("LEICA"))
        l.kind = Kind::Unknown;
    return l;
}

} // namespace makernotelayout
