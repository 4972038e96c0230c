#pragma once
// File names are bytes. Qt turns them into text and back through the
// locale's codec, and a name that is no valid UTF-8 (copied from a system
// with another encoding) does not survive the trip: each byte that does not
// decode becomes U+FFFD, which goes back as other bytes, so such a file could
// be listed but never opened, copied or deleted, and two names that differ
// only in those bytes would read as one.
//
// Here a path keeps each byte that does not decode as a lone low surrogate,
// U+DC80 to U+DCFF (the byte's value above U+DC00), which no decoded name
// holds, so the text goes back to exactly the bytes it came from. A path all
// of whose bytes decode is the very text Qt makes of it, so every path the
// program makes itself works here and in Qt alike. Such a text must reach the
// system through encode() (or the calls below), never through QFile or
// QFileInfo, and is shown through displayName().

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QFile;

namespace nativepath {

// The text of a name or path the system gave as bytes.
QString decode(const QByteArray& bytes);
// The bytes the system knows the path by.
QByteArray encode(const QString& path);
// Whether the path holds bytes that do not decode.
bool hasRawBytes(const QString& path);
// The text to show: each byte that does not decode as U+FFFD.
QString displayName(const QString& path);

// The system's own calls on the path's bytes. Links are followed, as
// QFileInfo does.
bool exists(const QString& path);
bool isFile(const QString& path);
bool isDir(const QString& path);
// The modification time; invalid when the path names nothing.
QDateTime lastModified(const QString& path);
// Removes a file (never a folder); true when it is gone.
bool remove(const QString& path, QString* error = nullptr);
// Opens `file` (not yet open) for reading on the path's bytes; false, with
// the reason in `error`, when it cannot be opened.
bool openForReading(QFile& file, const QString& path, QString* error = nullptr);

} // namespace nativepath
