/*
 * Keeps the counter, pause and stop state of a focus stack and works out its settings.
 * startFocusStacking() arms a run, startDelay() opens a pause that ends in continueCapture(), and
 * onCaptureFinished() counts the frame and tells whether another follows. A stop only raises a
 * flag, which the next finished frame turns into the end of the run. Apart from the run,
 * recalculate() derives direction and step or frame count from two lens positions when an end
 * point, a position or the frame count changes.
 */
#include "automation/dslrfocusstacking.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrfocuspoint.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <limits>

Q_LOGGING_CATEGORY(lcFocusStacking, "lq.automation.focusstacking")

namespace {
constexpr quint16 kVendorCanon = 0x04A9;
constexpr quint16 kVendorNikon = 0x04B0;
constexpr int kMaxFreeStep = 32767;
constexpr int kMaxSizeClass = 3;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
}

DslrFocusStacking::DslrFocusStacking(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
    , m_delayTimer(new QTimer(this))
{
    m_delayTimer->setSingleShot(true);
    // A coarse timer may end a pause up to 5 % early.
    m_delayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_delayTimer, &QTimer::timeout, this, &DslrFocusStacking::onDelayTimeout);
    // The timer is driven through the engine's own signals. Emitted on another thread, they arrive
    // as queued calls on the timer's thread, the only one where a QTimer may be started or
    // stopped.
    connect(this, &DslrFocusStacking::startDelayTimer, m_delayTimer, QOverload<int>::of(&QTimer::start));
    connect(this, &DslrFocusStacking::stopDelayTimer, m_delayTimer, &QTimer::stop);
    if (device) {
        connect(device, &DslrDeviceBase::focusPointCheckedChanged, this,
                &DslrFocusStacking::onFocusPointCheckedChanged);
        connect(device, &DslrDeviceBase::focusPointValueChanged, this, &DslrFocusStacking::onFocusPointValueChanged);
        connect(device, &DslrDeviceBase::focusPointAmountChanged, this,
                &DslrFocusStacking::onDeviceFocusAmountChanged);
    }
}

DslrFocusStacking::~DslrFocusStacking() = default;

// ---------------------------------------------------------------------------
// Getters

bool DslrFocusStacking::isEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_isEnabled;
}

bool DslrFocusStacking::isStarted() const
{
    QMutexLocker locker(&m_mutex);
    return m_isStarted;
}

bool DslrFocusStacking::isDelayed() const
{
    QMutexLocker locker(&m_mutex);
    return m_isDelayed;
}

int DslrFocusStacking::focusDirection() const
{
    QMutexLocker locker(&m_mutex);
    return m_focusDirection;
}

int DslrFocusStacking::focusStep() const
{
    QMutexLocker locker(&m_mutex);
    return m_focusStep;
}

int DslrFocusStacking::frameCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_frameCount;
}

int DslrFocusStacking::currentFrame() const
{
    QMutexLocker locker(&m_mutex);
    return m_currentFrame;
}

uint DslrFocusStacking::focusPointStart() const
{
    QMutexLocker locker(&m_mutex);
    return m_focusPointStart;
}

uint DslrFocusStacking::focusPointEnd() const
{
    QMutexLocker locker(&m_mutex);
    return m_focusPointEnd;
}

qint64 DslrFocusStacking::delay() const
{
    QMutexLocker locker(&m_mutex);
    return m_delay;
}

qulonglong DslrFocusStacking::delayRemainTime() const
{
    QMutexLocker locker(&m_mutex);
    // Outside a pause the deadline is 0, so the difference is negative and must be caught before
    // the unsigned conversion, which would turn it into a huge number. Deadline 10000 at time 9400
    // gives 600.
    const qint64 left = m_delayDeadline - nowMs();
    return left > 0 ? qulonglong(left) : 0;
}

// ---------------------------------------------------------------------------
// Setters

void DslrFocusStacking::setEnabled(bool enabled)
{
    enabled = enabled && m_device;
    {
        QMutexLocker locker(&m_mutex);
        if (m_isEnabled == enabled)
            return;
        m_isEnabled = enabled;
    }
    emit isEnabledChanged(enabled);
}

void DslrFocusStacking::setStarted(bool started)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_isStarted == started)
            return;
        m_isStarted = started;
    }
    // Sent only when the state flips, so several paths may end the same run and listeners still
    // hear of it once.
    emit isStartedChanged(started);
}

void DslrFocusStacking::setDelayed(bool delayed)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_isDelayed == delayed)
            return;
        m_isDelayed = delayed;
    }
    emit isDelayedChanged();
}

void DslrFocusStacking::setDirectionValue(int direction)
{
    direction = qBound(1, direction, 2);
    {
        QMutexLocker locker(&m_mutex);
        if (m_focusDirection == direction)
            return;
        m_focusDirection = direction;
    }
    emit focusDirectionChanged(direction);
}

void DslrFocusStacking::setFrameCountValue(int count)
{
    count = qMax(1, count);
    {
        QMutexLocker locker(&m_mutex);
        if (m_frameCount == count)
            return;
        m_frameCount = count;
    }
    emit frameCountChanged(count);
}

void DslrFocusStacking::setFocusDirection(int direction)
{
    // A direction set by hand stands until the next recalculate() that reaches a result.
    setDirectionValue(direction);
}

void DslrFocusStacking::setFocusStep(int step)
{
    const bool freeStep = m_device && m_device->hasFocusStep();
    // Clamping comes before the comparison: on a camera limited to size classes a 5 is stored as
    // 3, and a second 5 then emits nothing.
    step = qBound(1, step, freeStep ? kMaxFreeStep : kMaxSizeClass);
    {
        QMutexLocker locker(&m_mutex);
        if (m_focusStep == step)
            return;
        m_focusStep = step;
    }
    emit focusStepChanged(step);
}

void DslrFocusStacking::incDecFocusStep(int amount)
{
    // Summed in 64 bits, because a large amount added to the step could overflow an int. The
    // result is cut back to int here, and setFocusStep() then applies the camera's range.
    const qint64 wanted = qint64(focusStep()) + amount;
    setFocusStep(int(qBound<qint64>(std::numeric_limits<int>::min(), wanted, std::numeric_limits<int>::max())));
}

void DslrFocusStacking::incDecFrameCount(int amount)
{
    const qint64 wanted = qint64(frameCount()) + amount;
    setFrameCountValue(int(qBound<qint64>(1, wanted, std::numeric_limits<int>::max())));
    // With usable end points, Nikon spreads the distance over the new count, while Canon derives
    // the count from the distance and so replaces the one just set.
    recalculate();
}

void DslrFocusStacking::setDelay(qint64 ms)
{
    ms = qMax<qint64>(0, ms);
    {
        QMutexLocker locker(&m_mutex);
        if (m_delay == ms)
            return;
        m_delay = ms;
    }
    emit delayChanged();
}

// Runs with m_mutex held by the caller. It must not lock or call this class's getters, as the
// mutex is not recursive; the other end is therefore passed in.
bool DslrFocusStacking::isPointUsable(uint point, uint otherEnd) const
{
    if (point == 0)
        return true;
    if (point > 2 || point == otherEnd)
        return false;
    // Point numbers count from 1 and the camera's indices from 0, so point 2 is index 1.
    DslrFocusPoint* remembered = m_device ? m_device->focusPoint(int(point) - 1) : nullptr;
    return remembered && remembered->isSet();
}

void DslrFocusStacking::setFocusPointStart(uint point)
{
    bool changed = false;
    uint result = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (isPointUsable(point, m_focusPointEnd)) {
            changed = m_focusPointStart != point;
            m_focusPointStart = point;
        }
        result = m_focusPointStart;
    }
    // After a refused point this sends the old value again, so a view already showing the refused
    // choice can fall back to the stored one.
    emit focusPointStartChanged(result);
    if (changed)
        recalculate();
}

void DslrFocusStacking::setFocusPointEnd(uint point)
{
    bool changed = false;
    uint result = 0;
    {
        QMutexLocker locker(&m_mutex);
        // Checking and storing under one lock keeps both ends from taking the same remembered
        // point, even when they are set from two threads.
        if (isPointUsable(point, m_focusPointStart)) {
            changed = m_focusPointEnd != point;
            m_focusPointEnd = point;
        }
        result = m_focusPointEnd;
    }
    emit focusPointEndChanged(result);
    if (changed)
        recalculate();
}

// ---------------------------------------------------------------------------
// Working the step out from the remembered positions

int DslrFocusStacking::positionOf(uint point) const
{
    if (!m_device)
        return 0;
    if (point == 0)
        return m_device->focusPointAmount();
    DslrFocusPoint* remembered = m_device->focusPoint(int(point) - 1);
    return remembered ? remembered->focusPoint() : 0;
}

// Derives the stack's settings from its two ends. Nothing changes without an end point, during a
// run, when both ends lie at the same position, or for a transport or vendor not handled here. The
// fields are copied under the lock and the setters called after it, since each setter takes the
// lock itself.
void DslrFocusStacking::recalculate()
{
    if (!m_device)
        return;
    uint start = 0;
    uint end = 0;
    int frames = 1;
    {
        QMutexLocker locker(&m_mutex);
        if (m_focusPointEnd == 0 || m_isStarted)
            return;
        start = m_focusPointStart;
        end = m_focusPointEnd;
        frames = m_frameCount;
    }
    DslrCommunicatorBase* transport = m_device->communicator();
    if (!transport)
        return;
    const quint8 type = transport->communicatorType();
    if (type == DslrCommunicatorBase::COMMUNICATOR_SONY_RPC || type == DslrCommunicatorBase::COMMUNICATOR_LUMIX)
        return;
    const quint16 vendor = transport->usbVendorId();
    if (vendor != kVendorCanon && vendor != kVendorNikon)
        return;
    // Held in 64 bits because the distance between two int positions can exceed an int.
    const qint64 p = positionOf(start);
    const qint64 q = positionOf(end);
    if (p == q)
        return;
    const qint64 distance = qAbs(p - q);
    if (vendor == kVendorCanon) {
        // For Canon the step comes from the camera and the distance itself becomes the frame
        // count: start 12 and end 4 give direction 2 and 8 frames. A step of 0 leaves all settings
        // as they were.
        const int step = m_device->focusPointStep();
        if (step == 0)
            return;
        setFocusStep(step);
        setDirectionValue(p > q ? 2 : 1);
        setFrameCountValue(int(qMin<qint64>(distance, std::numeric_limits<int>::max())));
        return;
    }
    // The direction runs opposite to Canon's for the same pair of positions. Start 1000, end 200
    // and 5 frames give direction 1 and a step of 800 / 4 = 200. The division rounds down: a
    // distance of 3 over 4 gaps yields 0, which setFocusStep() raises to 1.
    setDirectionValue(p > q ? 1 : 2);
    // One frame has no step between frames: the one set is kept.
    if (frames > 1)
        setFocusStep(int(qMin<qint64>(distance / (frames - 1), std::numeric_limits<int>::max())));
}

// Any change of a point's check state, set or cleared, releases the end that uses it. A released
// start falls back to the current lens position, so the settings are worked out afresh; a released
// end leaves nothing to work out and recalculate() returns early.
void DslrFocusStacking::onFocusPointCheckedChanged(DslrFocusPoint* point, bool)
{
    if (!point)
        return;
    const uint number = uint(point->focusIndex() + 1);
    bool startCleared = false;
    bool endCleared = false;
    {
        QMutexLocker locker(&m_mutex);
        if (m_focusPointStart == number) {
            m_focusPointStart = 0;
            startCleared = true;
        }
        if (m_focusPointEnd == number) {
            m_focusPointEnd = 0;
            endCleared = true;
        }
    }
    if (startCleared) {
        emit focusPointStartChanged(0);
        recalculate();
    }
    if (endCleared) {
        emit focusPointEndChanged(0);
        recalculate();
    }
}

void DslrFocusStacking::onFocusPointValueChanged(DslrFocusPoint*, int)
{
    recalculate();
}

void DslrFocusStacking::onDeviceFocusAmountChanged()
{
    // The current position counts as the start while the start point is 0. During a run
    // recalculate() returns at once, so the stack's own lens drives do not alter its settings.
    recalculate();
}

// ---------------------------------------------------------------------------
// The stack

void DslrFocusStacking::startFocusStacking()
{
    uint start = 0;
    bool changedFrame = false;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_isEnabled || m_isStarted)
            return;
        start = m_focusPointStart;
        changedFrame = m_currentFrame != 0;
        m_currentFrame = 0;
        m_stopRequested = false;
        m_delayPending = false;
    }
    // Done without the lock, because positionOf() and the move call into the camera, whose signals
    // may lead back into slots here that lock. A start of 0 needs no move.
    if (start != 0 && m_device && m_device->focusPointAmount() != positionOf(start))
        m_device->focusPointMoveTo(int(start) - 1);
    if (changedFrame)
        emit currentFrameChanged(0);
    setDelayed(false);
    // Comes last, so that listeners to isStartedChanged find the frame counter at 0 and no pause.
    setStarted(true);
}

bool DslrFocusStacking::startDelay()
{
    qint64 ms = 0;
    {
        QMutexLocker locker(&m_mutex);
        // With 5 frames a pause can open while the counter is 0 to 3, not at 4. m_isDelayed
        // outlasts the pause itself and is cleared by onCaptureFinished(), so asking again for the
        // same frame gives false and the frame is not held twice.
        if (m_isDelayed || !m_isEnabled || !m_isStarted || m_delay == 0 || m_currentFrame >= m_frameCount - 1
            || m_stopRequested)
            return false;
        m_isDelayed = true;
        m_delayPending = true;
        ms = m_delay;
        m_delayDeadline = nowMs() + ms;
    }
    emit isDelayedChanged();
    // QTimer takes an int, so longer pauses are cut to 2147483647 ms.
    emit startDelayTimer(int(qMin<qint64>(ms, std::numeric_limits<int>::max())));
    return true;
}

void DslrFocusStacking::endDelay()
{
    {
        QMutexLocker locker(&m_mutex);
        // Timeout and stop can both get here for one pause. The first clears the flag; without
        // this check the second would send continueCapture() again.
        if (!m_delayPending)
            return;
        m_delayPending = false;
        m_delayDeadline = 0;
    }
    emit stopDelayTimer();
    emit continueCapture();
}

void DslrFocusStacking::onDelayTimeout()
{
    endDelay();
}

// Counts the finished frame and decides what follows. With 5 frames it returns true for frames 1
// to 4; at 5 it returns false and ends the run. After a stop request the frame is not counted and
// the run ends at once.
bool DslrFocusStacking::onCaptureFinished()
{
    bool stop = false;
    bool wasDelayed = false;
    int frame = 0;
    bool more = false;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_isEnabled || !m_isStarted)
            return false;
        stop = m_stopRequested;
        if (!stop) {
            wasDelayed = m_isDelayed;
            m_isDelayed = false;
            // Copied under the lock, so the signal below carries this frame's number even if the
            // counter changes meanwhile.
            frame = ++m_currentFrame;
            more = m_currentFrame < m_frameCount;
        }
    }
    if (stop) {
        setStarted(false);
        return false;
    }
    if (wasDelayed)
        emit isDelayedChanged();
    emit currentFrameChanged(frame);
    if (!more)
        setStarted(false);
    return more;
}

void DslrFocusStacking::endWithCamera()
{
    {
        QMutexLocker locker(&m_mutex);
        // Cleared here without continueCapture(), unlike in endDelay(), so no further frame is
        // prompted. A timeout already on its way then finds no pending pause and does nothing.
        m_delayPending = false;
        m_delayDeadline = 0;
        m_stopRequested = false;
    }
    emit stopDelayTimer();
    setDelayed(false);
    setStarted(false);
}

void DslrFocusStacking::stopFocusStacking()
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_isStarted)
            return;
        // Seen at once by a frame that finishes meanwhile.
        m_stopRequested = true;
    }
    // A frame held for the save folder never ends by itself.
    if (m_device)
        m_device->stopHeldSequence();
    // The pause is ended on the engine's thread by a queued call. Until that runs, the flag set
    // above already keeps startDelay() from opening another pause.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &DslrFocusStacking::endDelay, Qt::QueuedConnection);
        return;
    }
    endDelay();
}
