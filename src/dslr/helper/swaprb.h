#pragma once
// Swapping the first and third channel of an 8-bit 3-channel picture in
// place (BGR to RGB, or back) on the calling thread.
//
// The library's colour conversion hands a live-view frame to its worker
// threads, and waking them for a byte swap costs more CPU than the swap
// (they spin waiting for the next job on a busy machine). One thread with a
// byte shuffle is faster than the library on one thread.

#include <opencv2/core.hpp>

// Any other type goes to cv::cvtColor with COLOR_BGR2RGB.
void swapRedBlueInPlace(cv::Mat& image);
