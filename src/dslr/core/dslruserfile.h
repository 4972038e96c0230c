#pragma once
// The program keeps its own files among the user's (the settings file, the
// profile index and the profiles). Whatever stands at such a path may not be
// what the program left there: a link into another folder, a pipe that
// blocks whoever opens it, a device that never ends, a file of gigabytes.
// These checks let the stores read and write only what is safe to touch:
// regular files of a bounded size, reached directly or through a link that
// ends in a regular file of the user who runs the program. Everything else
// is left alone, and the caller says so in the log.

#include <QByteArray>
#include <QString>

class DslrUserFile
{
public:
    // Far above any settings file or profile the program writes (a few
    // kilobytes each), far below what would hurt to hold in memory.
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;

    enum Kind {
        Missing,  // nothing there: the store may create the file
        Regular,  // a regular file, or a link ending in one of this user's
        Refused,  // anything else: never opened, never replaced
    };

    struct Inspection
    {
        Kind kind = Missing;
        QString reason;  // for Refused: what stands there, for the log
    };

    // Looks at the path without opening it.
    static Inspection inspect(const QString& path);

    enum ReadStatus {
        ReadOk,
        ReadMissing,
        ReadRefused,   // not a file the program may read (see inspect)
        ReadTooLarge,  // a regular file larger than `limit`
        ReadFailed,    // a regular file that could not be read (permissions, I/O)
    };

    // Reads a whole file of at most `limit` bytes. The open never blocks
    // and the type is checked again on the open file, so a pipe or device
    // put there in the meantime is not read either.
    static ReadStatus read(const QString& path, qint64 limit, QByteArray* bytes, QString* reason);

    enum WriteStatus {
        WriteOk,
        WriteRefused,  // something stands there the program must not replace
        WriteFailed,   // a regular file (or none) that could not be written
    };

    // Replaces the whole content of the file at `path`, written aside and
    // renamed into place, so a crash or a full disk leaves the old content
    // whole. A link ending in a regular file of this user is followed and
    // the file it names is replaced; the link stays a link. Anything else
    // (see inspect) is left alone: nothing is created there or beside it.
    static WriteStatus write(const QString& path, const QByteArray& bytes, QString* reason);

    // What the path is now, as an opaque value: the same while nothing has
    // replaced, changed or removed the file (through a link: the link and
    // its target). Lets a store notice a file changed behind its back.
    static QByteArray identity(const QString& path);

    // A free name beside `path` for keeping a damaged file: "<path>.broken",
    // or with a time stamp added when an earlier one is still there.
    static QString asideName(const QString& path);
    // Renames the entry at `path` (a link stays a link; its target is not
    // touched) to asideName(path). Returns the new name, empty on failure.
    static QString keepAside(const QString& path);
};
