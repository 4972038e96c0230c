// PtpDeviceCanon: one exposure with the camera's release stages, bulb,
// continuous shooting, mirror lock-up and movie recording. The end of a
// capture comes from the camera's capture-state records; what is here only
// presses and lets go.

#include "ptp/canon/ptpdevicecanon.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicesettings.h"
#include "ptp/ptpcommand.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <limits>

namespace {
// Release stages: half press, full press, exposure with the mirror up.
constexpr quint32 kHalf = 1;
constexpr quint32 kFull = 2;
constexpr quint32 kMirror = 3;

constexpr quint16 kMovieRecording = 0xD1B8;
constexpr quint32 kMovieOn = 4;
constexpr quint32 kMovieOff = 0;

// A mirror-up delay of 0 under a running sequence still gives the mirror
// this long to settle.
constexpr qint64 kSequenceMirrorDelayMs = 1000;
// How often the mirror-up wait looks whether the camera is going.
constexpr int kWaitCheckMs = 20;

int timerMs(quint64 ms)
{
    return int(qMin<quint64>(ms, quint64(std::numeric_limits<int>::max())));
}
}

quint16 PtpDeviceCanon::productId() const
{
    DslrCommunicatorBase* transport = communicator();
    return transport ? transport->usbProductId() : 0;
}

bool PtpDeviceCanon::performCaptureImpl(quint64 bulbTime, bool af, bool)
{
    if (m_inMirrorUpWait) {
        // The release waiting out the mirror goes on and its capture ends
        // as usual; this request neither starts a second one nor finishes
        // the running one.
        qCDebug(lcPtp) << "capture request during the mirror-up wait ignored";
        return true;
    }
    return release(bulbTime, af, false);
}

bool PtpDeviceCanon::release(quint64 bulbTime, bool af, bool rerun)
{
    const bool bulb = isBulbModeEnabled();
    const bool continuous = isContinousCaptureEnabled();
    clearBusyStatusBits(BUSY_MIRROR_UP);

    if (!isOperationSupported(OpReleasePress)) {
        if (bulb) {
            if (!isOperationSupported(OpBulbStart) || sendOperation(OpBulbStart) != ResponseOk)
                return false;
            setIsPerformingCapture(true);
            setIsPerformingBulbCapture(true);
            if (bulbTime > 0)
                startBulbTimer(timerMs(bulbTime));
            return true;
        }
        if (!isOperationSupported(OpSingleRelease) || sendOperation(OpSingleRelease) != ResponseOk)
            return false;
        setIsPerformingCapture(true);
        return true;
    }

    if (productId() == StageThreeProduct)
        return releaseStageThree(bulbTime, bulb);

    // A mirror the camera reports up takes the stage-3 exposure even when
    // the camera no longer reports the lock-up itself as enabled.
    if ((isMirrorUpEnabled() || isMirrorUp()) && !isLiveviewStarted()) {
        if (isMirrorUp() || rerun)
            return releaseStageThree(bulbTime, bulb);
        return liftMirrorAndWait(bulbTime, af);
    }

    const quint16 half = sendOperation(OpReleasePress, {kHalf, af ? 0u : 1u});
    if (half == 0)
        return false;
    if (half != ResponseOk) {
        sendOperation(OpReleaseLetGo, {kHalf});
        return false;
    }
    const quint16 full = sendOperation(OpReleasePress, {kFull, af ? 1u : 0u, 0u});
    // A camera that is gone is sent nothing more.
    if (full == 0)
        return false;
    const bool pressed = full == ResponseOk;
    if (pressed) {
        setIsPerformingCapture(true);
        if (bulb) {
            startBulbTimer(timerMs(bulbTime));
            setIsPerformingBulbCapture(true);
        }
    }
    if (continuous && !bulb && pressed) {
        // The release stays pressed until stopContinousCaptureImpl.
        setBusyStatusBits(BUSY_CONTINUOUS_CAPTURE);
        return true;
    }
    sendOperation(OpReleaseLetGo, {kFull});
    if (bulb && pressed)
        return true;
    sendOperation(OpReleaseLetGo, {kHalf});
    return pressed;
}

bool PtpDeviceCanon::releaseStageThree(quint64 bulbTime, bool bulb)
{
    if (sendOperation(OpReleasePress, {kMirror, 0u}) != ResponseOk)
        return false;
    setIsPerformingCapture(true);
    if (bulb) {
        m_bulbStageThree = true;
        startBulbTimer(timerMs(bulbTime));
        setIsPerformingBulbCapture(true);
        return true;
    }
    sendOperation(OpReleaseLetGo, {kMirror});
    return true;
}

bool PtpDeviceCanon::liftMirrorAndWait(quint64 bulbTime, bool af)
{
    if (sendOperation(OpReleasePress, {kHalf, af ? 0u : 1u}) != ResponseOk)
        return false;
    if (sendOperation(OpReleasePress, {kFull, af ? 1u : 0u, 0u}) != ResponseOk)
        return false;
    if (sendOperation(OpReleaseLetGo, {kMirror}) != ResponseOk)
        return false;

    DslrDeviceSettings* settings = deviceSettings();
    if (settings)
        settings->setLastBulbTime(qint64(qMin<quint64>(bulbTime, quint64(std::numeric_limits<qint64>::max()))));
    setIsPerformingCapture(true);
    qint64 delay = settings ? qint64(settings->mirrorUpDelay()) * 1000 : 0;

    const bool sequence = (customBracketing() && customBracketing()->isEnabled())
        || (focusStacking() && focusStacking()->isEnabled()) || (skyStacking() && skyStacking()->isEnabled())
        || (settings && settings->audioCaptureEnabled()) || (lrTimelapse() && lrTimelapse()->isLrtMode());
    if (sequence && delay == 0)
        delay = kSequenceMirrorDelayMs;
    if (delay <= 0) {
        // The mirror stays up until the user's next request or cancel.
        setBusyStatusBits(BUSY_MIRROR_UP);
        return true;
    }

    m_inMirrorUpWait = true;
    const bool waited = waitProcessingEvents(delay);
    m_inMirrorUpWait = false;
    if (m_deleteAfterWait) {
        // Deleted from the thread's own loop once this call has returned.
        m_deleteAfterWait = false;
        deleteLater();
        return false;
    }
    if (!waited) {
        // The camera is going: nothing more is sent, and nothing was
        // exposed.
        return false;
    }
    // Only once: a camera that never reports the mirror up gets the
    // exposure with the mirror as it is rather than another lift.
    return release(bulbTime, af, true);
}

bool PtpDeviceCanon::event(QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete && m_inMirrorUpWait) {
        m_deleteAfterWait = true;
        return true;
    }
    return PtpDeviceBase::event(event);
}

bool PtpDeviceCanon::waitProcessingEvents(qint64 ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    bool ended = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (isClosing() || !isTransportReady()) {
            ended = true;
            loop.quit();
        } else if (elapsed.elapsed() >= ms) {
            loop.quit();
        }
    });
    tick.start(kWaitCheckMs);
    loop.exec();
    return !ended;
}

void PtpDeviceCanon::stopBulbCaptureImpl()
{
    if (!isPerformingBulbCapture())
        return;
    if (isOperationSupported(OpReleaseLetGo)) {
        // The stage the exposure was pressed with; the camera may have
        // reported its mirror down since.
        const bool stageThree = m_bulbStageThree || isMirrorUpEnabled() || productId() == StageThreeProduct;
        sendOperation(OpReleaseLetGo, {stageThree ? kMirror : kHalf});
    } else {
        sendOperation(OpBulbEnd);
    }
    m_bulbStageThree = false;
    setIsPerformingBulbCapture(false);
}

void PtpDeviceCanon::stopContinousCaptureImpl()
{
    clearBusyStatusBits(BUSY_CONTINUOUS_CAPTURE);
    if (!isOperationSupported(OpReleaseLetGo))
        return;
    sendOperation(OpReleaseLetGo, {kFull});
    sendOperation(OpReleaseLetGo, {kHalf});
}

void PtpDeviceCanon::startMovieRecordingImpl()
{
    clearDestinationBit();
    if (writePropertyValue(kMovieRecording, kMovieOn, true) == ResponseOk)
        setIsMovieRecordingStarted(true);
}

void PtpDeviceCanon::stopMovieRecordingImpl()
{
    if (writePropertyValue(kMovieRecording, kMovieOff, true) == ResponseOk)
        setIsMovieRecordingStarted(false);
    setDestinationBit();
}
