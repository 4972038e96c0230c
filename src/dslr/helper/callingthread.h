#pragma once
// Image-library work kept on the calling thread.
//
// The library splits a large picture's work (colour conversion, threshold,
// edge finding) among its worker threads. For the few hundred microseconds
// a live-view filter takes, waking them costs more than it saves, and on a
// busy machine they go on spinning in sched_yield after the job, taking CPU
// from the frame job and making each frame's cost jump. The library never
// splits a loop started inside one of its own loops: `work` runs inside a
// loop of one step, so every library call in it stays on this thread.
//
// While `work` runs, loops that other threads start meet the same rule and
// run on their own threads too; their results are the same.

#include <functional>

void runOnCallingThread(const std::function<void()>& work);
