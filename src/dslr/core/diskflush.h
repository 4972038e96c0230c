#pragma once
// Bringing what was written to the disk itself, for a file that becomes a
// picture under its name: without it a power cut in the next moments can
// leave the picture's name over a file whose data never reached the disk,
// and a picture taken from a camera's buffer memory has no other copy. The
// file's data goes before it is renamed into place, the folder's entries
// after.

#include <QString>

namespace diskflush {

// The data of the open file `fd` to the disk; false, with errno, when it
// could not be written.
bool fileData(int fd);
// The same for the file at `path`; false, with the reason in `error`.
bool fileData(const QString& path, QString* error);
// The entries of `folder` (a name just renamed into it) to the disk. A
// failure is only logged: the file is in place and whole, and only a power
// cut in the next moments could lose its name.
void folderEntries(const QString& folder);

} // namespace diskflush
