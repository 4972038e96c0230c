#pragma once
// The gray picture of an 8-bit 3-channel picture read as RGB (the weights
// 0.299, 0.587, 0.114 on the channels in their order), pixel for pixel what
// cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY) makes, on the calling thread.
//
// The edge filters turn every live-view frame gray on the frame job's own
// thread. On processors with AVX2, sixteen pixels a step here take about a
// fifth less time than the library's conversion on one thread (0.14 against
// 0.19 ms for a 1024 x 680 frame); the rest is reading the frame.

#include <opencv2/core.hpp>

// Any other type, `src` and `dst` sharing their pixels, or a processor
// without AVX2, goes to cv::cvtColor. `dst` is reused when it already has
// the size and type.
void rgbToGray(const cv::Mat& src, cv::Mat& dst);
