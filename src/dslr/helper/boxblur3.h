#pragma once
// The 3 x 3 mean of an 8-bit gray picture, pixel for pixel what
// cv::blur(src, dst, cv::Size(3, 3)) makes (borders mirrored without
// repeating the edge, the sum of nine rounded to the nearest level), on the
// calling thread. A view into a larger picture is blurred as a picture of
// its own: its border is mirrored too, never read from around it.
//
// The edge filters blur every live-view frame before they look for edges;
// the library's box filter costs more than the edge finding that follows it
// and hands the frame to its worker threads, which spin waiting for the next
// job on a busy machine. Two passes of 16-bit sums do it in a fraction.

#include <opencv2/core.hpp>

// Any type but 8-bit gray, or a picture narrower or lower than 2 pixels,
// goes to cv::blur. `dst` is reused when it already has the size and type.
void boxBlur3(const cv::Mat& src, cv::Mat& dst);
