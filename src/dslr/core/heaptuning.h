#pragma once

// Live view decodes, converts and draws several buffers of a few megabytes
// for every frame, 25 times a second, on its own thread. With glibc's
// defaults each of those buffers is handed back to the kernel when it is
// freed (large blocks are mapped one by one, and the heap's free top is
// trimmed), so the next frame pays fresh page faults for all of them, which
// on a virtual machine costs more than the decode itself. The program keeps
// blocks up to 32 MiB in the heap and lets up to 128 MiB of free top stay
// there instead. Called once, first thing: by the program through
// prepareProcess, and by the benchmarks that measure its frame path.
void keepFrameBuffersInHeap();
