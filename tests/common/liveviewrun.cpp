/*
 * Runs live view by polling the camera through waitFor, which keeps the event loop turning between
 * checks.
 */
#include "liveviewrun.h"

#include "lqtest.h"

#include "device/dslrdevicebase.h"

#include <QDateTime>
#include <QPointer>

namespace lqtest {

bool startLiveView(DslrDeviceBase* device)
{
    device->changeLiveviewMode(true);
    if (!waitFor([device] { return device->isLiveviewStarted(); }, scaled(10000),
                 QStringLiteral("live view on the camera")))
        return false;
    device->startStopLiveviewFetch(true);
    return true;
}

cv::Mat frameProcessedAfterNow(DslrDeviceBase* device)
{
    // The camera may close during the wait (a test that unplugs it).
    const QPointer<DslrDeviceBase> guard(device);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    cv::Mat frame;
    waitFor(
        [&] {
            // Strictly later: a frame stamped in the very millisecond of the call is refused,
            // since its job may have begun before the last option was set.
            if (!guard || guard->lvFrameTime() <= now)
                return false;
            frame = guard->lvFrame();
            return !frame.empty();
        },
        scaled(20000), QStringLiteral("a frame processed from now on"));
    return frame;
}

} // namespace lqtest
