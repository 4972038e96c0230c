#pragma once
// A large baseline JPEG decoded in horizontal strips at once, each strip on
// a thread of its own. Cameras write restart markers into their JPEGs (the
// data starts afresh after each), so a strip can begin where an interval
// begins: it is decoded as a JPEG of its own, made of the picture's header
// (its height changed) and the picture's data from that interval on. Every
// pixel comes out as the whole decode makes it: strips start where the
// markers' numbering starts again (every eighth interval), and a strip whose
// colours are sampled more coarsely across rows than its brightness begins
// one such step early, so the smooth widening of colours sees the rows
// above it as the whole decode does (those rows are decoded and dropped);
// it decodes one row of blocks past its end for the rows below.

#include <QtGlobal>

#include <cstddef>

namespace cv {
class Mat;
}

namespace jpegstrips {

// Smaller pictures are decoded whole: the threads would cost more than they
// save.
constexpr qint64 SplitFrom = 2'000'000;
// Each strip thread's stack: the decoder's calls need a few kilobytes, and
// every byte of address space counts against the picture reader's limit.
constexpr size_t StackBytes = 256 * 1024;

// Decodes the JPEG in `data` at full size into `target`, which the caller
// made the frame's size (8-bit BGR, or one grey channel when `grey`), in up
// to `strips` strips; the calling thread decodes one of them. Each strip's
// decoder is held to `memoryEach` bytes of its own. False, with `target`
// partly written, when the picture is not one to split (not a single
// baseline scan of one or three colours, no restart markers where a strip
// could start, markers missing or out of their order) or when the library
// warned of anything in a strip: the caller then decodes it whole, which
// decides what damaged data makes.
bool decode(const uchar* data, qint64 size, cv::Mat& target, bool grey, int strips, long memoryEach);

} // namespace jpegstrips
