/*
 * Runs a simulated camera and connects the real drivers to it. start() fills either `sony` alone
 * or `ptp` with `ip` in front of it, and the other methods choose their branch by which pointer is
 * set rather than by `kind`. start() therefore has to come before connectDevice() and the
 * live-view calls, which dereference `ptp` or `ip` when `sony` is null. stop() clears all three
 * pointers.
 */
#include "netcamera.h"

#include "camerarun.h"
#include "lqtest.h"

#include "device/ssdpdevice.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"

#include <QHostAddress>
#include <QSharedPointer>

using namespace lqsim;

namespace lqtest {

bool NetCamera::start()
{
    if (kind == QLatin1String("sony")) {
        sony = std::make_unique<SimSony>();
        sony->setStreamFormat(320, 240, 30);
        return sony->start();
    }
    // Any kind other than "sony" and "nikon" gets the Canon personality, matching the fallback
    // driver in connectDevice().
    SimPersonality personality =
        kind == QLatin1String("nikon") ? SimPersonality::nikon(0x0430) : SimPersonality::canon();
    if (keepsStateAfterClose)
        personality.handlers.insert(0x1003, SimPersonality::generic().handlers.value(0x1003));
    ptp = std::make_unique<SimCamera>(personality);
    ip = std::make_unique<SimPtpIpServer>(ptp.get());
    // Port 0 lets the system pick a free port, so connectDevice() has to ask the server for the
    // number.
    return ip->start(0, QHostAddress::LocalHost);
}

DslrDeviceBase* NetCamera::connectDevice()
{
    if (sony) {
        QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(sony->description()));
        if (!description)
            return nullptr;
        auto* transport = new SonyRpcCommunicator(description);
        if (!startTransport(transport, QStringLiteral("sony rpc communicator"), 10000,
                            QStringLiteral("the Sony transport to start")))
            return nullptr;
        return new SonyRpcDevice(transport);
    }
    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), ip->port());
    transport->setUsbIds(ptp->personality().usbVendorId, ptp->personality().usbProductId);
    if (!startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                        QStringLiteral("the PTP/IP transport to start")))
        return nullptr;
    if (kind == QLatin1String("nikon"))
        return new PtpDeviceNikon(transport);
    return new PtpDeviceCanon(transport);
}

bool NetCamera::reportsLiveView() const
{
    return sony ? sony->value(QStringLiteral("liveviewStatus")).toBool() : ptp->reportsLiveView();
}

void NetCamera::endLiveViewQuietly()
{
    if (sony)
        sony->endLiveviewQuietly();
    else
        ptp->endLiveViewQuietly();
}

bool NetCamera::holdEventsFromNow()
{
    SimSony* camera = sony.get();
    if (!camera)
        return true;
    // Counted before the change is notified: if the count is 3 here, the wait ends at 4. Counting
    // afterwards could include the new request and wait for one more.
    const int polls = camera->count(QStringLiteral("getEvent"));
    camera->notifyChange();
    return waitFor([camera, polls] { return camera->count(QStringLiteral("getEvent")) > polls; }, scaled(5000),
                   QStringLiteral("a new event request held"));
}

void NetCamera::lose(bool freeze)
{
    if (freeze) {
        if (sony)
            sony->freeze(FreezeBoundMs);
        else
            ip->freeze(FreezeBoundMs);
    } else if (ip) {
        ip->dropConnections();
    }
}

void NetCamera::thaw()
{
    if (sony)
        sony->thaw();
    if (ip)
        ip->thaw();
}

void NetCamera::stop()
{
    // A front-end that lose() froze is released before it is asked to stop.
    thaw();
    if (sony)
        sony->stop();
    if (ip)
        ip->stop();
    // The server holds a raw pointer to the camera, so it is destroyed first.
    ip.reset();
    ptp.reset();
    sony.reset();
}

} // namespace lqtest
