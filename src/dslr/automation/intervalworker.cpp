#include "automation/intervalworker.h"

#include "automation/dslrintervaltimer.h"
#include "device/dslrdevicebase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEasingCurve>
#include <QThread>

#include <cmath>

namespace {
// A capture is due when less than this remains of its interval.
constexpr double kDueMarginMs = 10.0;
// Eased intervals are never shorter than this.
constexpr double kShortestEasedMs = 1000.0;
// How often the end of a run looks again while the camera counts down its
// capture delay, or does not answer the loop's mark (a stop ends the wait
// at once).
constexpr unsigned long kCameraRecheckMs = 100;
} // namespace

double IntervalRamp::advance(double base, double previous, int easingType, bool& ended)
{
    ended = false;
    const double targetMs = double(target);
    if (elapsed >= double(duration) || duration == 0) {
        ended = true;
        active = false;
        return targetMs;
    }
    const double p = QEasingCurve(QEasingCurve::Type(easingType)).valueForProgress(elapsed / double(duration));
    const double eased = base - (base - targetMs) * p;
    const double next = qMax(kShortestEasedMs, eased);
    if ((previous < targetMs && next >= targetMs) || (previous > targetMs && next <= targetMs)) {
        ended = true;
        active = false;
        return targetMs;
    }
    return next;
}

void IntervalWorkerControl::stop()
{
    QMutexLocker locker(&waitMutex);
    stopRequested = true;
    waitCondition.wakeAll();
}

void IntervalWorkerControl::wake()
{
    QMutexLocker locker(&waitMutex);
    waitCondition.wakeAll();
}

bool IntervalWorkerControl::waitDone(unsigned long ms)
{
    QMutexLocker locker(&waitMutex);
    if (!loopDone)
        doneCondition.wait(&waitMutex, ms);
    return loopDone;
}

void IntervalWorkerControl::holdFrame()
{
    QMutexLocker locker(&waitMutex);
    ++heldFrames;
    waitCondition.wakeAll();
}

quint32 IntervalWorkerControl::framesHeld()
{
    QMutexLocker locker(&waitMutex);
    return heldFrames;
}

void IntervalWorkerControl::markCameraReached(quint64 mark, bool inDelay)
{
    QMutexLocker locker(&waitMutex);
    if (mark > markReached) {
        markReached = mark;
        markInDelay = inDelay;
    }
    waitCondition.wakeAll();
}

IntervalWorker::IntervalWorker(DslrIntervalTimer* timer, QObject* parent)
    : QObject(parent)
    , m_timer(timer)
    , m_control(std::make_shared<IntervalWorkerControl>())
{
}

IntervalWorker::~IntervalWorker() = default;

void IntervalWorker::stop()
{
    m_control->stop();
}

bool IntervalWorker::isStopped()
{
    QMutexLocker locker(&m_control->waitMutex);
    return m_control->stopRequested;
}

void IntervalWorker::waitFor(double ms, bool untilWoken)
{
    QMutexLocker locker(&m_control->waitMutex);
    // The pause and the stop are looked at under the wait mutex, which a
    // resume and a stop take before they wake: neither can slip in between
    // the look and the wait.
    if (m_control->stopRequested)
        return;
    if (untilWoken) {
        if (m_timer->isPaused())
            m_control->waitCondition.wait(&m_control->waitMutex);
        return;
    }
    const unsigned long waitMs = ms > 0.0 ? (unsigned long)(ms) : 0;
    if (waitMs > 0)
        m_control->waitCondition.wait(&m_control->waitMutex, waitMs);
}

void IntervalWorker::requestFrame()
{
    if (DslrDeviceBase* device = m_timer->device())
        device->performCapture(m_timer->bulbStartTime(), true);
}

bool IntervalWorker::waitForCamera()
{
    DslrDeviceBase* device = m_timer->device();
    if (!device)
        return true;
    for (;;) {
        // The camera's thread takes the requests in the order they were
        // posted: once it comes to this mark, it has released or held every
        // frame asked for before, unless a capture delay still runs.
        const quint64 mark = ++m_mark;
        std::shared_ptr<IntervalWorkerControl> control = m_control;
        QMetaObject::invokeMethod(
            device, [control, device, mark] { control->markCameraReached(mark, device->inCaptureDelay()); },
            Qt::QueuedConnection);
        QMutexLocker locker(&m_control->waitMutex);
        while (!m_control->stopRequested && m_control->markReached < mark)
            m_control->waitCondition.wait(&m_control->waitMutex, kCameraRecheckMs);
        if (m_control->stopRequested)
            return false;
        if (!m_control->markInDelay)
            return true;
        m_control->waitCondition.wait(&m_control->waitMutex, kCameraRecheckMs);
        if (m_control->stopRequested)
            return false;
    }
}

void IntervalWorker::start()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "start", Qt::QueuedConnection);
        return;
    }
    run();
    {
        QMutexLocker locker(&m_control->waitMutex);
        m_control->loopDone = true;
        m_control->doneCondition.wakeAll();
    }
    // From here on the timer may be gone: only the worker's own signal.
    emit workerFinished();
    deleteLater();
}

void IntervalWorker::run()
{
    DslrIntervalTimer* timer = m_timer;
    DslrDeviceBase* device = timer->device();
    auto now = [timer] { return timer->now(); };

    requestFrame();
    qint64 frameStart = now();
    double base = double(timer->interval());
    double current = base;
    const quint32 frameCount = timer->frameCount();
    quint32 frame = 1;
    quint64 total = 0;
    IntervalRamp ramp;
    timer->publishCurrentInterval(quint64(current));
    timer->publishCurrentFrame(frame);
    timer->publishTotalElapsed(total);

    for (;;) {
        if (isStopped())
            return;
        QCoreApplication::processEvents();
        if (m_control->framesHeld() > 0) {
            // A frame the camera held back for the save folder is the run's
            // own: once the run goes on it is taken at once, counted as the
            // frame it was, and the next one follows a whole interval later.
            if (timer->isPaused()) {
                waitFor(0.0, true);
                continue;
            }
            {
                QMutexLocker locker(&m_control->waitMutex);
                --m_control->heldFrames;
            }
            frameStart = now();
            requestFrame();
            continue;
        }
        if (frameCount > 0 && frame >= frameCount) {
            // Every frame has been asked for; the run is over once the
            // camera has taken them all, none held back.
            if (!waitForCamera())
                return;
            if (m_control->framesHeld() == 0)
                return;
            continue;
        }

        double effective = current;
        if (timer->isShutterIntervalEnabled() && device) {
            const double shutter = device->shutterSpeedSeconds();
            // A bulb setting reports no finite time: it adds nothing.
            if (std::isfinite(shutter) && shutter > 0.0 && shutter < 1.0e9)
                effective += 1000.0 * shutter;
        }
        const qint64 elapsed = now() - frameStart;
        if (double(elapsed) > effective - kDueMarginMs) {
            frameStart = now();
            timer->publishLastIntervalTime(quint64(qMax<qint64>(0, elapsed)));
            requestFrame();
            total += quint64(current);
            timer->publishTotalElapsed(total);
            ++frame;
            timer->publishCurrentFrame(frame);
            if (frameCount > 0 && frame >= frameCount)
                continue;

            const double previous = current;
            if (timer->isIntervalRampingEnabled()) {
                if (!ramp.active) {
                    ramp.active = true;
                    ramp.duration = timer->intervalRampingDuration();
                    // A target below the shortest eased interval would be
                    // reached by no eased value: hold it there.
                    ramp.target = qMax<quint64>(quint64(kShortestEasedMs), timer->intervalRampingInterval());
                    ramp.elapsed = 0.0;
                } else {
                    ramp.elapsed += previous;
                }
                timer->publishIntervalRampingElapsed(quint64(ramp.elapsed));
                bool ended = false;
                current = ramp.advance(base, previous, timer->easingType(), ended);
                if (ended) {
                    base = current;
                    timer->setInterval(quint64(current));
                    timer->setIsIntervalRampingEnabled(false);
                }
            } else if (ramp.active) {
                base = double(timer->currentInterval());
                ramp.active = false;
            } else {
                current = base;
            }
            timer->publishCurrentInterval(quint64(current));
        } else {
            const bool paused = timer->isPaused();
            waitFor((effective - double(elapsed)) * 0.5, paused);
        }
    }
}
