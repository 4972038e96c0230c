#include "helper/callingthread.h"

#include <opencv2/core/utility.hpp>

void runOnCallingThread(const std::function<void()>& work)
{
    // A range of one step is never split: the body runs right here.
    cv::parallel_for_(cv::Range(0, 1), [&work](const cv::Range&) { work(); });
}
