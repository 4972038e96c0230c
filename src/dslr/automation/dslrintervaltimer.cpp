/*
 * Controls an interval run whose loop works in an IntervalWorker handed to a ThreadWorker.
 * startTimer() resets the counters, creates the worker and keeps its shared control object,
 * through which resume, hold and stop reach the loop. Each run has a number, so that a late end
 * notice cannot clear a newer run. Start, stop, pause and ramping calls are posted to the timer's
 * thread when they come from another one. Shared fields are guarded by m_mutex, and change signals
 * go out after it is released.
 */
#include "automation/dslrintervaltimer.h"

#include "automation/intervalworker.h"
#include "device/dslrdevicebase.h"
#include "core/threadworker.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcIntervalTimer, "lq.automation.intervaltimer")

DslrIntervalTimer::DslrIntervalTimer(DslrDeviceBase* device)
    : QObject(device)
    , m_device(device)
{
    if (m_device) {
        // The mode is read once here because the signal below reports only later changes.
        m_isBulbMode = m_device->isBulbModeEnabled();
        connect(m_device, &DslrDeviceBase::isBulbModeEnabledChanged, this,
                &DslrIntervalTimer::onIsBulbEnabledChanged);
        connect(m_device, &DslrDeviceBase::isClosingChanged, this, &DslrIntervalTimer::onDeviceClosing);
    }
}

DslrIntervalTimer::~DslrIntervalTimer()
{
    joinWorkers();
}

void DslrIntervalTimer::onDeviceClosing(bool closing)
{
    // The loop calls the camera: it must be over before the camera starts
    // to come apart.
    if (closing)
        joinWorkers();
}

void DslrIntervalTimer::joinWorkers()
{
    QList<std::shared_ptr<IntervalWorkerControl>> controls;
    {
        // The controls are gathered under the lock, but the waiting happens without it: the loops
        // need the same lock to read the timer and could not finish while it was held. Clearing
        // m_worker also makes onRunFinished() ignore notices still queued.
        QMutexLocker locker(&m_mutex);
        controls = m_stoppedControls;
        if (m_control)
            controls.append(m_control);
        m_control.reset();
        m_stoppedControls.clear();
        m_worker = nullptr;
    }
    if (!controls.isEmpty())
        setIsStarted(false);
    // Every loop reads this timer on its pass, also one stopped a moment
    // ago: all must be over before the timer's memory goes.
    for (const auto& control : qAsConst(controls)) {
        control->stop();
        // The limit applies to each loop in turn, so several slow loops add up their waiting
        // times.
        if (!control->waitDone(WorkerJoinMs))
            qCWarning(lcIntervalTimer) << "interval worker did not end in time";
    }
}

bool DslrIntervalTimer::onTimerThread() const
{
    return QThread::currentThread() == thread();
}

// Compares and stores in one locked step and returns true only on a change. Callers emit after it
// returns, so a directly connected slot runs with the lock free and can call the getters.
template <typename T>
bool DslrIntervalTimer::store(T& field, T value)
{
    QMutexLocker locker(&m_mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

// Generates getters that copy one field under the lock. Two getters called in turn may straddle a
// change, so code that needs matching values takes the lock once and reads the fields directly, as
// isValid() does.
#define LQ_GETTER(type, name, field)                                                                                   \
    type DslrIntervalTimer::name() const                                                                               \
    {                                                                                                                  \
        QMutexLocker locker(&m_mutex);                                                                                 \
        return field;                                                                                                  \
    }
LQ_GETTER(bool, isStarted, m_isStarted)
LQ_GETTER(bool, isPaused, m_isPaused)
LQ_GETTER(bool, isBulbMode, m_isBulbMode)
LQ_GETTER(bool, isIntervalRampingEnabled, m_isIntervalRampingEnabled)
LQ_GETTER(bool, isShutterIntervalEnabled, m_isShutterIntervalEnabled)
LQ_GETTER(quint64, interval, m_interval)
LQ_GETTER(quint64, currentInterval, m_currentInterval)
LQ_GETTER(quint64, totalElapsed, m_totalElapsed)
LQ_GETTER(quint64, bulbStartTime, m_bulbStartTime)
LQ_GETTER(quint64, intervalRampingDuration, m_intervalRampingDuration)
LQ_GETTER(quint64, intervalRampingInterval, m_intervalRampingInterval)
LQ_GETTER(quint64, intervalRampingElapsed, m_intervalRampingElapsed)
LQ_GETTER(quint64, lastIntervalTime, m_lastIntervalTime)
LQ_GETTER(quint32, frameCount, m_frameCount)
LQ_GETTER(quint32, currentFrame, m_currentFrame)
LQ_GETTER(int, easingType, m_easingType)
#undef LQ_GETTER

bool DslrIntervalTimer::isValid() const
{
    QMutexLocker locker(&m_mutex);
    if (m_interval < 1000)
        return false;
    if (!m_isBulbMode)
        return true;
    // In bulb mode the exposure must fit inside the interval: with interval 5000, a bulb time of
    // 4999 passes and 5000 does not.
    return m_bulbStartTime >= 100 && m_interval > m_bulbStartTime;
}

void DslrIntervalTimer::setInterval(quint64 value)
{
    if (!store(m_interval, value))
        return;
    emit intervalChanged();
    // Validity depends on the interval, the bulb time and the bulb mode, so a change to any of the
    // three announces it too, even if the result stays the same.
    emit isValidChanged();
}

void DslrIntervalTimer::setBulbStartTime(quint64 value)
{
    if (!store(m_bulbStartTime, value))
        return;
    emit bulbStartChanged();
    emit isValidChanged();
}

void DslrIntervalTimer::setFrameCount(quint32 value)
{
    if (store(m_frameCount, value))
        emit frameCountChanged();
}

void DslrIntervalTimer::setEasingType(int value)
{
    if (store(m_easingType, value))
        emit easingTypeChanged();
}

void DslrIntervalTimer::setIntervalRampingDuration(quint64 value)
{
    if (store(m_intervalRampingDuration, value))
        emit intervalRampingDurationChanged();
}

void DslrIntervalTimer::setIntervalRampingInterval(quint64 value)
{
    if (store(m_intervalRampingInterval, value))
        emit intervalRampingIntervalChanged();
}

void DslrIntervalTimer::setIsShutterIntervalEnabled(bool value)
{
    if (store(m_isShutterIntervalEnabled, value))
        emit isShutterIntervalEnabledChanged();
}

void DslrIntervalTimer::setIntervalRampingElapsed(quint64 value)
{
    if (store(m_intervalRampingElapsed, value))
        emit intervalRampingElapsedChanged();
}

void DslrIntervalTimer::setIsIntervalRampingEnabled(bool value)
{
    if (store(m_isIntervalRampingEnabled, value))
        emit isIntervalRampingEnabledChanged();
}

void DslrIntervalTimer::setIsStarted(bool value)
{
    if (store(m_isStarted, value))
        emit isStartedChanged();
}

void DslrIntervalTimer::publishCurrentInterval(quint64 value)
{
    if (store(m_currentInterval, value))
        emit currentIntervalChanged();
}

void DslrIntervalTimer::publishCurrentFrame(quint32 value)
{
    if (store(m_currentFrame, value))
        emit currentFrameChanged();
}

void DslrIntervalTimer::publishTotalElapsed(quint64 value)
{
    if (store(m_totalElapsed, value))
        emit totalElapsedChanged();
}

void DslrIntervalTimer::publishLastIntervalTime(quint64 value)
{
    if (store(m_lastIntervalTime, value))
        emit lastIntervalTimeChanged();
}

void DslrIntervalTimer::publishIntervalRampingElapsed(quint64 value)
{
    setIntervalRampingElapsed(value);
}

qint64 DslrIntervalTimer::now() const
{
    std::function<qint64()> clock;
    {
        QMutexLocker locker(&m_mutex);
        // Copied so that the clock runs outside the lock and may itself call the timer.
        clock = m_clock;
    }
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void DslrIntervalTimer::setClock(const std::function<qint64()>& clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = clock;
}

void DslrIntervalTimer::onIsBulbEnabledChanged(bool enabled)
{
    if (!store(m_isBulbMode, enabled))
        return;
    emit isBulbModeChanged();
    emit isValidChanged();
}

void DslrIntervalTimer::startTimer()
{
    // A call from another thread is queued and returns before the run has begun. Starts, stops and
    // pauses thus take effect one after another on the timer's thread.
    if (!onTimerThread()) {
        QMetaObject::invokeMethod(this, "startTimer", Qt::QueuedConnection);
        return;
    }
    if (isStarted())
        return;
    {
        QMutexLocker locker(&m_mutex);
        m_lastIntervalTime = 0;
        // Marks left from an earlier run would otherwise let sequenceOver() lift a pause that
        // belongs to this one.
        m_pausedForHeldStep = false;
        m_resumeAfterSequence = false;
    }
    publishCurrentFrame(0);
    publishTotalElapsed(0);
    setIntervalRampingElapsed(0);
    publishCurrentInterval(interval());

    auto* worker = new IntervalWorker(this);
    quint64 run = 0;
    {
        QMutexLocker locker(&m_mutex);
        run = ++m_run;
    }
    // The lambda keeps this run's number. Being queued, the notice of run 1 may arrive after a
    // stop and a new start; m_run is then 2 and the notice is dropped.
    connect(worker, &IntervalWorker::workerFinished, this, [this, run] { onRunFinished(run); },
            Qt::QueuedConnection);
    {
        QMutexLocker locker(&m_mutex);
        m_worker = worker;
        // The shared control stays valid for stopping and waiting even after the worker object is
        // gone.
        m_control = worker->control();
    }
    new ThreadWorker(QStringLiteral("interval worker"), worker);
    // Set before the loop starts, so its first pass already finds the run started.
    setIsStarted(true);
    worker->start();
}

void DslrIntervalTimer::pauseResumeTimer(bool paused)
{
    if (!onTimerThread()) {
        QMetaObject::invokeMethod(this, "pauseResumeTimer", Qt::QueuedConnection, Q_ARG(bool, paused));
        return;
    }
    if (store(m_isPaused, paused))
        emit isPausedChanged();
    // Pausing only sets the flag; resuming must also wake a loop that may be waiting.
    if (paused)
        return;
    std::shared_ptr<IntervalWorkerControl> control;
    {
        QMutexLocker locker(&m_mutex);
        // The local copy keeps the control alive if the run ends before wake() returns.
        control = m_control;
    }
    if (control)
        control->wake();
}

// Takes effect at once on the calling thread, where pauseResumeTimer() would queue the call to the
// timer's thread.
void DslrIntervalTimer::holdFrame()
{
    std::shared_ptr<IntervalWorkerControl> control;
    {
        QMutexLocker locker(&m_mutex);
        control = m_control;
    }
    // Paused first: the loop the hold wakes must find itself paused.
    if (store(m_isPaused, true))
        emit isPausedChanged();
    if (control)
        control->holdFrame();
}

// Pauses the run and notes whose pause it is. The mark set here becomes a pending resume in
// goOnAfterHeldStep(), which sequenceOver() carries out. If the user had already paused and
// neither flag was set, the mark stays false and the user's pause survives the sequence.
void DslrIntervalTimer::pauseForHeldStep()
{
    {
        QMutexLocker locker(&m_mutex);
        // A step held again after the user went on keeps the pause the
        // run's own.
        m_pausedForHeldStep = !m_isPaused || m_pausedForHeldStep || m_resumeAfterSequence;
        m_resumeAfterSequence = false;
    }
    pauseResumeTimer(true);
}

void DslrIntervalTimer::goOnAfterHeldStep()
{
    QMutexLocker locker(&m_mutex);
    // Moves the mark instead of copying it, so one hold leads to at most one automatic resume.
    m_resumeAfterSequence = std::exchange(m_pausedForHeldStep, false);
}

void DslrIntervalTimer::sequenceOver()
{
    bool resume = false;
    {
        QMutexLocker locker(&m_mutex);
        // The exchange comes first in the condition, so the pending resume is used up even if the
        // run has stopped and cannot act on a later one.
        resume = std::exchange(m_resumeAfterSequence, false) && m_isStarted;
    }
    if (resume)
        pauseResumeTimer(false);
}

// Ends the run without waiting for its loop. The control moves to m_stoppedControls, where
// joinWorkers() later waits for it, and isStarted turns false at once so a new run can begin.
void DslrIntervalTimer::stopTimer()
{
    if (!onTimerThread()) {
        QMetaObject::invokeMethod(this, "stopTimer", Qt::QueuedConnection);
        return;
    }
    std::shared_ptr<IntervalWorkerControl> control;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_isStarted || !m_control)
            return;
        control = m_control;
        m_control.reset();
        m_worker = nullptr;
        // Kept until the destructor: the ending loop still reads the timer.
        m_stoppedControls.erase(std::remove_if(m_stoppedControls.begin(), m_stoppedControls.end(),
                                               [](const std::shared_ptr<IntervalWorkerControl>& c) {
                                                   // loopDone is read under the control's own mutex,
                                                   // taken here inside m_mutex. Code that took the two
                                                   // in the opposite order could deadlock.
                                                   QMutexLocker doneLocker(&c->waitMutex);
                                                   return c->loopDone;
                                               }),
                                m_stoppedControls.end());
        m_stoppedControls.append(control);
    }
    control->stop();
    setIsStarted(false);
    // A frame's step held for the save folder ends with the run.
    if (m_device)
        m_device->stopHeldSequence();
}

// Has no run number of its own and takes the current one, so the check in onRunFinished() rests on
// m_worker, which is null once the run was stopped.
void DslrIntervalTimer::onWorkerExited()
{
    quint64 run = 0;
    {
        QMutexLocker locker(&m_mutex);
        run = m_run;
    }
    onRunFinished(run);
}

void DslrIntervalTimer::onRunFinished(quint64 run)
{
    // Only the current run's notice counts: a run that stopTimer already
    // replaced must not clear the new one.
    {
        QMutexLocker locker(&m_mutex);
        if (run != m_run || !m_worker)
            return;
        m_worker = nullptr;
        m_control.reset();
    }
    // Called after the lock is released, since store() takes it again.
    setIsStarted(false);
}

void DslrIntervalTimer::startIntervalRamping()
{
    if (!onTimerThread()) {
        QMetaObject::invokeMethod(this, "startIntervalRamping", Qt::QueuedConnection);
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        // A ramp needs a run under way, a duration longer than one interval and a target that
        // differs from the interval. With interval 5000, duration 60000 and target 10000 start a
        // ramp; duration 5000 or target 5000 does not.
        if (!m_isStarted || m_isIntervalRampingEnabled || m_intervalRampingDuration <= m_interval
            || m_intervalRampingInterval == m_interval)
            return;
    }
    // Cleared before the ramp is enabled, so the loop cannot see an active ramp with the elapsed
    // time of an earlier one.
    setIntervalRampingElapsed(0);
    setIsIntervalRampingEnabled(true);
}

void DslrIntervalTimer::stopIntervalRamping()
{
    if (!onTimerThread()) {
        QMetaObject::invokeMethod(this, "stopIntervalRamping", Qt::QueuedConnection);
        return;
    }
    // Without this check, a call outside a ramp would overwrite the set interval with the current
    // one.
    if (!isIntervalRampingEnabled())
        return;
    setIsIntervalRampingEnabled(false);
    // The value reached becomes the set interval: a ramp from 5000 stopped at 7500 goes on at 7500
    // instead of jumping back.
    setInterval(currentInterval());
}
