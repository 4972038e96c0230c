#pragma once
// Picture files are read into memory with plain reads, never mapped: a file
// that another program cuts short while it is read (a card still being
// written, a copy or a sync in progress, a deletion) then ends the read
// early, where a read of a mapped page past the new end of the file would
// end the whole program with a bus error that nothing can catch. Every read
// has a bound, so neither a huge file nor one that keeps growing can take
// the memory.

#include <QByteArray>
#include <QString>

#include <functional>

namespace filebytes {

// What a bounded read got.
enum class Extent {
    Failed, // the file could not be opened or read; `error` says why
    Whole,  // the file ended within the bound
    Head,   // the file goes on past the bound: only its first bytes were read
};

// Reads the file at `path` (see nativepath) in pieces, handing each to
// `sink`, up to `limit` bytes. A sink that returns false has what it needs:
// the read ends there, as Head.
Extent read(const QString& path, qint64 limit, const std::function<bool(const char*, qint64)>& sink,
            QString* error = nullptr);

// The same into `out`.
Extent read(const QString& path, qint64 limit, QByteArray& out, QString* error = nullptr);

// The file whole, or an empty array and false when it cannot be read or is
// longer than `limit` ("file too large"; a file that is already longer when
// opened is refused before anything is read).
bool readWhole(const QString& path, qint64 limit, QByteArray& out, QString* error = nullptr);

// The same through `sink`, which here takes every piece (its answer is not
// asked): true only when the file ended within `limit`.
bool readWhole(const QString& path, qint64 limit, const std::function<bool(const char*, qint64)>& sink,
               QString* error = nullptr);

} // namespace filebytes
