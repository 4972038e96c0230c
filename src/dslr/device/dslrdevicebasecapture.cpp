// DslrDeviceBase: the capture flow on top of the driver's single exposure
// (its delay, the sequence engines' steps, mirror-up, bulb and continuous
// capture) and the camera operations that pass through to the driver.

#include "device/dslrdevicebase.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/dslrdevicesettings.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcDeviceBase)

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// ---------------------------------------------------------------------------
// Capture with its delay

void DslrDeviceBase::performCapture(quint64 bulbTime, bool isIntervalCapture)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "performCapture", Qt::QueuedConnection, Q_ARG(quint64, bulbTime),
                                  Q_ARG(bool, isIntervalCapture));
        return;
    }
    // The shutter button goes on with a sequence paused for its pictures.
    if (!isIntervalCapture && resumeHeldRelease())
        return;
    if ((m_isPerformingCapture || m_inCaptureDelay) && !isIntervalCapture)
        return;
    // Without the options there is no camera to shoot with (not initialised,
    // or already closed). Once a close is asked no request still queued
    // ahead of it releases the shutter: a trigger that fired many times
    // (each audio block over its limit asks again) would otherwise hold the
    // close behind one capture per request.
    if (!m_deviceSettings || m_isClosed || isClosing())
        return;
    const qint64 delay = m_deviceSettings->captureDelayTime();
    if (delay <= 0 || (m_lrTimelapse && m_lrTimelapse->isLrtMode())) {
        performCaptureNow(bulbTime, isIntervalCapture);
        return;
    }
    m_delayedBulbTime = bulbTime;
    m_captureDelayEnd = nowMs() + delay;
    startCaptureDelay(true);
}

// ---------------------------------------------------------------------------
// The capture sequence

void DslrDeviceBase::performCaptureNow(quint64 bulbTime, bool isIntervalCapture)
{
    if (m_isBlvEnabled)
        restoreBlvValues();

    m_isSequenceCapture = isIntervalCapture || (m_focusStacking && m_focusStacking->isEnabled())
        || (m_customBracketing && m_customBracketing->isEnabled())
        || (m_skyStacking && m_skyStacking->isEnabled() && !m_skyStacking->items().isEmpty());

    if (m_focusStacking && m_focusStacking->isEnabled()) {
        m_focusStacking->startFocusStacking();
        assignBusyStatus(BUSY_FOCUS_STACKING);
    }

    if (m_customBracketing && m_customBracketing->isEnabled()) {
        if (m_customBracketing->isStarted())
            return;
        // Inside a focus stack its bit stays for the whole stack.
        if (m_focusStacking && m_focusStacking->isStarted())
            setBusyStatusBits(BUSY_CUSTOM_BRACKETING);
        else
            assignBusyStatus(BUSY_CUSTOM_BRACKETING);
        m_customBracketing->startBracketing();
        // A sequence whose first step could not be shot must not leave its
        // busy bit (and a started focus stack) waiting for an end that never
        // comes.
        if (!bracketingCapture(m_customBracketing->focusFirstImage())) {
            abandonSequences();
            captureFinished();
        }
        return;
    }

    if (m_skyStacking && m_skyStacking->isEnabled() && !m_skyStacking->items().isEmpty()) {
        if (m_skyStacking->isStarted())
            return;
        assignBusyStatus(BUSY_SKY_STACKING);
        m_skyStacking->startSkyStacking();
        if (!skyStackingCapture()) {
            abandonSequences();
            captureFinished();
        }
        return;
    }

    if (m_deviceSettings)
        m_deviceSettings->setLastBulbTime(qint64(bulbTime));
    releaseShutter(bulbTime, m_deviceSettings && m_deviceSettings->afBeforeCapture(), isIntervalCapture);
}

bool DslrDeviceBase::releaseShutter(quint64 bulbTime, bool af, bool isIntervalCapture)
{
    if (holdReleaseForSave(bulbTime, af, isIntervalCapture))
        return true;
    if (performCaptureImpl(bulbTime, af, isIntervalCapture))
        return true;
    // Nothing was released, so the driver will never report the end. Stop
    // the running sequences (they end at their next step) and finish this
    // capture from the event loop: finishing it here could shoot the next
    // step at once and, with a camera that keeps failing, recurse once per
    // step.
    abandonSequences();
    finishCaptureLater();
    return false;
}

void DslrDeviceBase::finishCaptureLater()
{
    QMetaObject::invokeMethod(
        this,
        [this]() {
            captureFinished();
            notifyCaptureComplete();
        },
        Qt::QueuedConnection);
}

void DslrDeviceBase::abandonSequences()
{
    if (m_customBracketing)
        m_customBracketing->stopBracketing();
    if (m_skyStacking)
        m_skyStacking->stopSkyStacking();
    if (m_focusStacking)
        m_focusStacking->stopFocusStacking();
}

bool DslrDeviceBase::bracketingCapture(bool af)
{
    if (!m_customBracketing || !m_customBracketing->isStarted())
        return false;
    m_customBracketing->applyCurrentValue();
    quint64 bulbTime = 0;
    DslrCustomBracketingValue* step = m_customBracketing->currentValue();
    if (step && step->isBulb()) {
        const double ms = std::round(step->value() * 1000.0);
        bulbTime = ms > 0.0 ? quint64(ms) : 0;
    }
    const bool firstStep = m_customBracketing->currentBracketingIndex() == 0;
    releaseShutter(bulbTime, af && firstStep, false);
    return true;
}

bool DslrDeviceBase::skyStackingCapture()
{
    if (!m_skyStacking || !m_skyStacking->isStarted())
        return false;
    const qint64 bulbTime = m_skyStacking->prepareNextCapture();
    if (m_skyStacking->isPaused() && m_skyStacking->isStarted()) {
        // The engine goes on by itself after its pause row.
        setIsPerformingCapture(true);
        return true;
    }
    if (!m_skyStacking->isStarted())
        return false;
    releaseShutter(quint64(qMax<qint64>(0, bulbTime)), false, false);
    return true;
}

bool DslrDeviceBase::focusStackingNextFrame()
{
    if (!m_focusStacking || !m_focusStacking->onCaptureFinished())
        return true;
    if (!m_isLiveviewStarted)
        changeLiveviewModeImpl(true);
    moveFocusImpl(quint8(m_focusStacking->focusDirection()), quint16(qMax(1, m_focusStacking->focusStep())));
    if (m_customBracketing && m_customBracketing->isEnabled()) {
        m_customBracketing->restartBracketing();
        // A bracketing run that cannot start ends this stack instead of
        // leaving it waiting.
        if (!bracketingCapture(false))
            return true;
    } else {
        releaseShutter(quint64(qMax<qint64>(0, m_deviceSettings ? m_deviceSettings->lastBulbTime() : 0)), false,
                       false);
    }
    return false;
}

void DslrDeviceBase::onContinueCapture()
{
    captureFinished();
}

void DslrDeviceBase::captureFinished()
{
    if (m_isPerformingBulbCapture)
        setIsPerformingBulbCapture(false);
    continueCaptureImpl();

    const bool bracketingEnabled = m_customBracketing && m_customBracketing->isEnabled();
    const bool focusStarted = m_focusStacking && m_focusStacking->isStarted();
    const bool skyStarted = m_skyStacking && m_skyStacking->isStarted();
    if (bracketingEnabled || focusStarted || skyStarted) {
        bool bracketingShot = false;
        // A series the panel stopped puts its reference back now that its
        // last exposure is over.
        if (m_customBracketing && (m_customBracketing->isStarted() || m_customBracketing->restorePending())) {
            // After the wait between two steps the step before it is
            // already counted; a stopped series still puts its reference
            // back.
            // An end reported while the series waits between steps ends
            // nothing: the wait goes on.
            if (m_customBracketing->isStepDelayed())
                return;
            const bool waited = m_customBracketing->takeStepDelayDone();
            if (!waited || m_customBracketing->restorePending()) {
                m_customBracketing->onCaptureFinished();
                // The series waits before its next step; the camera stays
                // busy with it.
                if (m_customBracketing->startStepDelay())
                    return;
            }
            bracketingShot = bracketingCapture(false);
        }
        // Also when the bracketing never started: its bit must not stay.
        if (!bracketingShot)
            clearBusyStatusBits(BUSY_CUSTOM_BRACKETING);
        if (skyStarted) {
            m_skyStacking->onCaptureFinished();
            if (m_skyStacking->isPaused())
                return;
            if (skyStackingCapture())
                return;
        }
        clearBusyStatusBits(BUSY_SKY_STACKING);
        if (bracketingShot)
            return;
        if (m_focusStacking && m_focusStacking->isStarted()) {
            if (m_focusStacking->startDelay())
                return;
            if (!focusStackingNextFrame())
                return;
        }
        clearBusyStatusBits(BUSY_FOCUS_STACKING);
    }

    setIsPerformingCapture(false);
    if (m_isBlvEnabled)
        restoreBlvValues();
    if (m_intervalTimer)
        m_intervalTimer->sequenceOver();
}

// ---------------------------------------------------------------------------
// Mirror-up, bulb, continuous capture

void DslrDeviceBase::performMirrorUpCapture(quint64 bulbTime)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "performMirrorUpCapture", Qt::QueuedConnection, Q_ARG(quint64, bulbTime));
        return;
    }
    // As for a plain capture: nothing is released once the close is asked.
    if (isClosing())
        return;
    m_isSequenceCapture = false;
    releaseShutter(bulbTime, false, false);
}

void DslrDeviceBase::cancelMirrorUp()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "cancelMirrorUp", Qt::QueuedConnection);
        return;
    }
    cancelMirrorUpImpl();
}

void DslrDeviceBase::stopBulbCapture()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "stopBulbCapture", Qt::QueuedConnection);
        return;
    }
    deleteBulbTimer();
    stopBulbCaptureImpl();
}

void DslrDeviceBase::stopContinousCapture()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "stopContinousCapture", Qt::QueuedConnection);
        return;
    }
    stopContinousCaptureImpl();
}

// ---------------------------------------------------------------------------
// Focus, live view and movie: re-post and hand to the driver

void DslrDeviceBase::performAf(bool on)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "performAf", Qt::QueuedConnection, Q_ARG(bool, on));
        return;
    }
    // The lens is about to move: remembered positions no longer hold.
    if (on)
        clearFocusPoints();
    performAfImpl(on);
}

void DslrDeviceBase::moveFocus(quint8 direction, quint16 steps)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "moveFocus", Qt::QueuedConnection, Q_ARG(quint8, direction),
                                  Q_ARG(quint16, steps));
        return;
    }
    moveFocusImpl(direction, steps);
}

void DslrDeviceBase::focusPointRemember(int index)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "focusPointRemember", Qt::QueuedConnection, Q_ARG(int, index));
        return;
    }
    focusPointRememberImpl(index);
}

void DslrDeviceBase::focusPointMoveTo(int index)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "focusPointMoveTo", Qt::QueuedConnection, Q_ARG(int, index));
        return;
    }
    focusPointMoveToImpl(index);
}

void DslrDeviceBase::changeHostMode(bool on)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "changeHostMode", Qt::QueuedConnection, Q_ARG(bool, on));
        return;
    }
    changeHostModeImpl(on);
}

void DslrDeviceBase::changeLiveviewMode(bool on)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "changeLiveviewMode", Qt::QueuedConnection, Q_ARG(bool, on));
        return;
    }
    changeLiveviewModeImpl(on);
}

void DslrDeviceBase::changeMovieRecordingMode(bool on)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "changeMovieRecordingMode", Qt::QueuedConnection, Q_ARG(bool, on));
        return;
    }
    changeMovieRecordingModeImpl(on);
}

void DslrDeviceBase::startStopMovieRecording(bool start)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "startStopMovieRecording", Qt::QueuedConnection, Q_ARG(bool, start));
        return;
    }
    if (start && !m_isMovieRecordingStarted)
        startMovieRecordingImpl();
    else if (!start && m_isMovieRecordingStarted)
        stopMovieRecordingImpl();
}

void DslrDeviceBase::changeLvFocus(int fx, int fy)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "changeLvFocus", Qt::QueuedConnection, Q_ARG(int, fx), Q_ARG(int, fy));
        return;
    }
    changeLvFocusImpl(fx, fy);
}

void DslrDeviceBase::changeLvZoomRatio(int currentIndex, int amount)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "changeLvZoomRatio", Qt::QueuedConnection, Q_ARG(int, currentIndex),
                                  Q_ARG(int, amount));
        return;
    }
    changeLvZoomRatioImpl(currentIndex, amount);
}

void DslrDeviceBase::toggleQuickZoom()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "toggleQuickZoom", Qt::QueuedConnection);
        return;
    }
    toggleQuickZoomImpl();
}

void DslrDeviceBase::changeQuickZoom()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "changeQuickZoom", Qt::QueuedConnection);
        return;
    }
    changeQuickZoomImpl();
}
