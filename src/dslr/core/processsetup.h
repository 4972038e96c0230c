#pragma once
// How the program prepares its process before anything else runs: the heap
// kept for the frame buffers, the smaller texture atlas, and the developers'
// debug output off. A benchmark that times the program's work beside
// another's calls it first thing too, so both sides run in the heap and
// with the logging the program has.

// Called once, first thing in main, before any Qt application object.
void prepareProcess();
