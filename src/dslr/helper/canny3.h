#pragma once
// Canny edges of an 8-bit gray picture with the 3 x 3 Sobel gradient and
// its L1 magnitude, pixel for pixel what cv::Canny(src, dst, low, high, 3,
// false) makes, on the calling thread.
//
// The edge filters find the edges of every live-view frame. The library
// hands them to its worker threads, which on a busy machine spin in
// sched_yield waiting for the next job and make the frame's cost jump from
// one frame to the next; on a single thread the library's edge finder is
// ten times slower still. One pass over rows kept in a three-row ring does
// it here in less than the threaded version takes.

#include <opencv2/core.hpp>

// 255 on the edges, 0 elsewhere. Thresholds as the library takes them (the
// smaller is the low one). Any type but 8-bit gray, or `src` and `dst`
// sharing their pixels, goes to cv::Canny. `dst` is reused when it already
// has the size and type.
void canny3(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2);

// The same in the steps of processors without AVX2, which canny3 takes
// there: for comparing the two on any processor.
void canny3Narrow(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2);
