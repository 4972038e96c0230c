#pragma once
// Live view in a camera test as the camera screen runs it: turned on, the
// camera's report of it awaited, the frame fetch started; and the frames the
// pipeline publishes read back. Every wait is bounded (scaled for slow
// machines) and fails the test with what it waited for when it runs out.

#include <opencv2/core.hpp>

class DslrDeviceBase;

namespace lqtest {

// Asks the camera for live view, waits until it reports it started, then
// starts the frame fetch; false when the camera never reported it.
bool startLiveView(DslrDeviceBase* device);

// A frame whose job started after this call, so that every option set
// before it applies; empty when none came in time or the camera went away.
cv::Mat frameProcessedAfterNow(DslrDeviceBase* device);

} // namespace lqtest
