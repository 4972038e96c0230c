#pragma once
// Shrinking an 8-bit picture with area interpolation on the calling thread.
//
// The live-view histogram panel is shrunk into the frame every frame. The
// library's area shrink by a factor that is not a whole number goes through
// a generic path on its worker threads, and it costs more than the panel's
// counting and drawing together. This one gives the same pixels (the same
// weights, added in the same order in single precision, rounded the same
// way), and works out again only the output columns whose source pixels
// changed from the source row before: a panel's rows mostly repeat the row
// above, save where a bar starts.

#include <opencv2/core.hpp>

// dst becomes src resized to `size` as cv::resize with cv::INTER_AREA makes
// it. Shrinks of an 8-bit picture with 1 to 4 channels by a factor that is
// not a whole number on either axis are done here; everything else (an
// enlargement, a whole factor, another depth) is handed to cv::resize.
void resizeArea(const cv::Mat& src, cv::Mat& dst, cv::Size size);
