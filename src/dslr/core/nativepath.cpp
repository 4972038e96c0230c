/*
 * Turns file names from the system's bytes into text and back, so that a name Qt cannot decode
 * still returns to the same bytes, and runs stat, unlink and open on those bytes. Decoding keeps
 * Qt's text when it encodes back to the same bytes, and otherwise reads the bytes by hand and
 * leaves escapes that encode later turns into single bytes. The file queries, remove and
 * openForReading encode their path first, and an empty name fails before any system call. Nothing
 * is kept between calls.
 */
#include "core/nativepath.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr ushort EscapeFirst = 0xDC80;
constexpr ushort EscapeLast = 0xDCFF;

// A kept byte: a low surrogate of the escape range that does not end a pair.
bool isEscape(const QString& path, int i)
{
    // The look at the character before is needed because real pairs can end in the same range:
    // U+1F480 is stored as D83D DC80, and its second half must not be taken for a kept byte 0x80.
    const ushort c = path.at(i).unicode();
    return c >= EscapeFirst && c <= EscapeLast && (i == 0 || !path.at(i - 1).isHighSurrogate());
}

// UTF-8 read byte by byte; a byte that starts no valid sequence is kept as
// an escape and the reading goes on with the next byte.
QString decodeKeepingBytes(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const uchar b = uchar(bytes.at(i));
        if (b < 0x80) {
            out.append(QChar(ushort(b)));
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0, lowest = 0;
        if ((b & 0xE0) == 0xC0) {
            length = 2;
            code = b & 0x1F;
            lowest = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            code = b & 0x0F;
            lowest = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            code = b & 0x07;
            lowest = 0x10000;
        }
        // A stray continuation byte (0x80 to 0xBF) or one from 0xF8 up matched no lead pattern, so
        // length is still 0 and it fails here. The length check also keeps the loop from reading
        // past the end.
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            const uchar c = uchar(bytes.at(i + k));
            valid = (c & 0xC0) == 0x80;
            code = (code << 6) | (c & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past Unicode are no
        // characters.
        valid = valid && code >= lowest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        // Only the lead byte is given up, so whatever follows gets its own chance: E2 82 41
        // becomes U+DCE2, U+DC82 and a plain "A".
        if (!valid) {
            out.append(QChar(ushort(0xDC00 + b)));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(uint(code))) {
            out.append(QChar(QChar::highSurrogate(uint(code))));
            out.append(QChar(QChar::lowSurrogate(uint(code))));
        } else {
            out.append(QChar(ushort(code)));
        }
        i += length;
    }
    return out;
}

bool statPath(const QString& path, struct stat* st)
{
    const QByteArray name = nativepath::encode(path);
    return !name.isEmpty() && ::stat(name.constData(), st) == 0;
}

} // namespace

namespace nativepath {

QString decode(const QByteArray& bytes)
{
    const QString text = QFile::decodeName(bytes);
    if (QFile::encodeName(text) == bytes)
        return text;
    return decodeKeepingBytes(bytes);
}

QByteArray encode(const QString& path)
{
    if (!hasRawBytes(path))
        return QFile::encodeName(path);
    QByteArray out;
    int runStart = 0;
    for (int i = 0; i < path.size(); ++i) {
        if (!isEscape(path, i))
            continue;
        // Qt encodes the text between escapes in whole runs, which keeps surrogate pairs together.
        // With "a", U+DCE9, "b" this adds "a", then the byte E9, and the "b" is left for the call
        // after the loop.
        out += QFile::encodeName(path.mid(runStart, i - runStart));
        out += char(path.at(i).unicode() - 0xDC00);
        runStart = i + 1;
    }
    out += QFile::encodeName(path.mid(runStart));
    return out;
}

bool hasRawBytes(const QString& path)
{
    for (int i = 0; i < path.size(); ++i) {
        if (isEscape(path, i))
            return true;
    }
    return false;
}

QString displayName(const QString& path)
{
    if (!hasRawBytes(path))
        return path;
    QString shown = path;
    for (int i = 0; i < shown.size(); ++i) {
        if (isEscape(path, i))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

bool exists(const QString& path)
{
    struct stat st;
    return statPath(path, &st);
}

bool isFile(const QString& path)
{
    struct stat st;
    return statPath(path, &st) && S_ISREG(st.st_mode);
}

bool isDir(const QString& path)
{
    struct stat st;
    return statPath(path, &st) && S_ISDIR(st.st_mode);
}

QDateTime lastModified(const QString& path)
{
    struct stat st;
    if (!statPath(path, &st))
        return QDateTime();
    // Widened before the multiplication, so that a narrower time type cannot overflow; fractions
    // of a millisecond are dropped.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

bool remove(const QString& path, QString* error)
{
    const QByteArray name = encode(path);
    // Unlike stat, unlink does not follow a symbolic link: the link goes and its target stays.
    if (!name.isEmpty() && ::unlink(name.constData()) == 0)
        return true;
    if (error)
        *error = name.isEmpty() ? QStringLiteral("no file name") : QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool openForReading(QFile& file, const QString& path, QString* error)
{
    const QByteArray name = encode(path);
    const int fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = name.isEmpty() ? QStringLiteral("no file name") : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A folder opens for reading too, but holds no picture.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("is a folder");
        return false;
    }
    // From a successful open on, `file` owns the descriptor and closes it; until then each failing
    // branch has to close it itself.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace nativepath
