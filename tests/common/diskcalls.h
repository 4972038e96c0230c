#pragma once
// Stands in for the C library's flush calls in a test executable
// (diskcalls.cpp defines syncfs, fdatasync, fsync, sync_file_range and
// fstatfs here, and the
// program's library, linked to this executable, calls these): each call on
// a file or folder under a watched folder is recorded with the pictures it
// found in the watched folders at that moment, and can be made to fail or
// to take its disk for one whose single flush covers every file. Calls on
// anything else, and every call when nothing is watched, go to the system
// unchanged.

#include <QString>
#include <QStringList>

#include <vector>

namespace diskcalls {

// FileCheck: a file's own failed writes looked up (sync_file_range waiting
// for its writeback); its hints to start writing are not recorded.
enum class Kind { WholeDisk, FileData, Folder, FileCheck };

struct Call
{
    Kind kind;
    // The file or folder the call was on.
    QString path;
    // The names not starting with a dot in every watched folder at the
    // moment of the call.
    QStringList pictures;
    // The name of the thread that made the call.
    QString thread;
};

// Starts recording calls under `folders`, with no faults and the disk taken
// for what the system says it is.
void watch(const QStringList& folders);
// Stops recording and faking.
void reset();
std::vector<Call> calls();

// The watched folders' disks are taken for one that one flush covers, or
// for one it does not.
void setCoveredByOneFlush(bool covered);
// The whole-disk flush fails with EIO.
void setWholeDiskFlushFails(bool fails);
// Each whole-disk flush takes `milliseconds` longer: a slow disk.
void setWholeDiskFlushDelay(int milliseconds);
// A file's data flush fails with EIO when the file holds `bytes` (-1: none).
void setFileDataFlushFailsAt(long long bytes);
// The writeback of the open watched file that holds `bytes` fails now, as
// the kernel records it: that file's own flush and look-up report it, and a
// whole-disk flush reports it once through each descriptor that was open at
// this moment, never through one opened later (as once anything else, such
// as another program's flush, has taken note of the failure).
void failWritebackNow(long long bytes);

} // namespace diskcalls
