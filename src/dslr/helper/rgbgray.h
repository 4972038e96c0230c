#pragma once
// The gray picture of an 8-bit 3-channel picture read as RGB (the weights
// 0.299, 0.587, 0.114 on the channels in their order), pixel for pixel what
// cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY) makes, on the calling thread.
//
// The edge filters turn every live-view frame gray. On processors with AVX2
// sixteen pixels a step here cost a third of the library's conversion,
// which this program's build of the library does in narrower steps.

#include <opencv2/core.hpp>

// Any other type, `src` and `dst` sharing their pixels, or a processor
// without AVX2, goes to cv::cvtColor. `dst` is reused when it already has
// the size and type.
void rgbToGray(const cv::Mat& src, cv::Mat& dst);
