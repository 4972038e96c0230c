/*
 * Builds the Sony transport from the simulator's own description text, starts it, and only then
 * makes the driver on it and hands that to the caller's run.
 */
#include "sonytestcamera.h"

#include "simsony.h"

#include "device/ssdpdevice.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"

namespace sonytest {

bool startSonyCamera(lqsim::SimSony& sim, lqtest::CameraRunOf<SonyRpcDevice>& run, int callTimeoutMs)
{
    QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(sim.description()));
    if (!description)
        return false;
    auto* transport = new SonyRpcCommunicator(description);
    // At 0 or below the transport keeps its own limits; 500 gives 500 ms per call and 1000 ms per
    // long poll.
    if (callTimeoutMs > 0) {
        transport->setCallTimeoutMs(callTimeoutMs);
        transport->setLongPollTimeoutMs(2 * callTimeoutMs);
    }
    if (!lqtest::startTransport(transport, QStringLiteral("sony rpc communicator"), 10000,
                                QStringLiteral("the Sony transport to start")))
        return false;
    auto* device = new SonyRpcDevice(transport);
    return run.start(device, 60000, QStringLiteral("the Sony camera to start")) && run.initialised();
}

} // namespace sonytest
