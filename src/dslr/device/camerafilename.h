#pragma once
// The names a camera or a relay peer gives to its files, turned into names
// the program creates inside its save folder. The name comes from outside and
// may be anything a file system path can hold ("..\..\x", "/etc/passwd", a
// line break); whatever it says, the file lands inside the folder or nowhere.
// Every download of a camera's file takes its local name through here
// (DownloadFile).

#include <QString>

namespace CameraFileName {

// The last component of `name` (after its last '/' or '\'), control
// characters replaced by '_', white space around it trimmed. Empty when that
// leaves nothing usable: an empty name, "." or "..".
QString safeName(const QString& name);

// `text` as one part of a file name, for the texts the user chooses (the
// image prefix): control characters and both separators become '_', so it
// can never name another folder.
QString safePart(const QString& text);

// The absolute path of safeName(name) inside `folder`; empty when the name is
// refused or no folder is given.
QString pathInFolder(const QString& folder, const QString& name);

// The n-th name to try for a safe name `safe` when it is taken in a folder:
// `safe` itself for 0, otherwise a suffix "_n" before the extension (a
// leading dot is a hidden name, not an extension). DownloadFile takes the
// first one free.
QString numberedName(const QString& safe, int n);

} // namespace CameraFileName
