#pragma once
// Stands in for the C library's file look-ups in a test executable
// (filelookups.cpp defines statx, stat, stat64, lstat, lstat64, access and
// faccessat here; the program's library and Qt, linked to this executable,
// call these): while one thread is watched, each look-up that thread makes
// is counted, with the path it named. Every call goes on to the system
// unchanged.

#include <QStringList>

#include <pthread.h>

namespace filelookups {

// Starts counting the look-ups of `thread` afresh.
void watch(pthread_t thread);
// Stops counting; what was counted stays readable.
void stop();
int count();
// The paths looked up, in order (the first few hundred).
QStringList paths();

} // namespace filelookups
