#pragma once
// The Sony driver started against the simulated Sony camera, on a transport
// of its own, the way the Sony tests need it.

#include "camerarun.h"

class SonyRpcDevice;

namespace lqsim {
class SimSony;
}

namespace sonytest {

// Makes the transport from the camera's description (with this call limit,
// when above 0, and twice it for the long poll) and starts the driver on it
// through `run`; true once the camera is initialised.
bool startSonyCamera(lqsim::SimSony& sim, lqtest::CameraRunOf<SonyRpcDevice>& run, int callTimeoutMs = 0);

} // namespace sonytest
