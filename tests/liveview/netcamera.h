#pragma once
// One simulated camera on its network front-end, for tests of live view
// across the window and the device manager: the simulated Nikon or Canon
// over PTP/IP on a loopback port, or the simulated Sony (its HTTP API and
// stream). A connection to it can be made again and again.

#include "simcamera.h"
#include "simptpipserver.h"
#include "simsony.h"

#include <QString>

#include <memory>

class DslrDeviceBase;

namespace lqtest {

struct NetCamera
{
    // Longer than any wait of a test: a simulator frozen by a test that
    // fails goes on by itself.
    static constexpr int FreezeBoundMs = 40000;

    QString kind; // "nikon", "canon", "sony"
    // A Nikon whose closed session ends live view but leaves 0xD1A2 at 1:
    // a new session reads "on" for a camera that refuses every frame.
    bool keepsStateAfterClose = false;
    std::unique_ptr<lqsim::SimCamera> ptp;
    std::unique_ptr<lqsim::SimPtpIpServer> ip;
    std::unique_ptr<lqsim::SimSony> sony;

    bool start();
    // A new transport and driver, the transport started; null on failure.
    DslrDeviceBase* connectDevice();
    // What the camera itself says of its live view.
    bool reportsLiveView() const;
    // The camera ends its live view without an event about it (the report
    // lost, or not due yet): only its answers to frame requests tell.
    void endLiveViewQuietly();
    // For the Sony camera, which reports the end of its live view with its
    // next event answer: the event request held now is answered, so the
    // next one is held from the start and nothing reports an end before
    // the stream does. Waits (bounded) for that request; records a failure
    // when it does not come. True at once for the PTP cameras.
    bool holdEventsFromNow();
    // Frozen (bounded by FreezeBoundMs), or its connections dropped.
    void lose(bool freeze);
    void thaw();
    // Stops the front-ends and lets everything go, the front-end before the
    // camera it serves.
    void stop();
};

} // namespace lqtest
