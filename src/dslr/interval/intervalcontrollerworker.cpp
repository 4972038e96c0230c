#include "intervalcontrollerworker.h"

#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervalrunplan.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

// A paused loop still looks around now and then; a lost wake-up can then
// only delay a resume, never hang it.
constexpr unsigned long PausedRecheckMs = 1000;
constexpr qint64 NsPerMs = 1000000;
constexpr qint64 NsPerSecond = 1000000000;
// The longest single sleep; the loop then looks again. Keeps the deadline's
// arithmetic in range for a frame due at the far end of the clock.
constexpr qint64 MaxSleepNs = 60 * NsPerSecond;

// A time on the plan (ms) as ns on the controller's clock, with the run's
// phase (where in its millisecond the run started); saturating.
qint64 planNs(qint64 ms, qint64 phaseNs)
{
    constexpr qint64 maxMs = (std::numeric_limits<qint64>::max() - NsPerMs) / NsPerMs;
    constexpr qint64 minMs = (std::numeric_limits<qint64>::min() + NsPerMs) / NsPerMs;
    if (ms >= maxMs)
        return std::numeric_limits<qint64>::max();
    if (ms <= minMs)
        return std::numeric_limits<qint64>::min();
    return ms * NsPerMs + phaseNs;
}

} // namespace

IntervalControllerWorker::IntervalControllerWorker(IntervalController* controller, quint64 runId)
    : m_controller(controller)
    , m_runId(runId)
{
}

void IntervalControllerWorker::start()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "start", Qt::QueuedConnection);
        return;
    }
    runLoop();
}

void IntervalControllerWorker::stop()
{
    {
        QMutexLocker locker(&m_stopLock);
        m_stopRequested = true;
    }
    QMutexLocker locker(&m_waitLock);
    m_waitCondition.wakeAll();
}

void IntervalControllerWorker::wake()
{
    QMutexLocker locker(&m_waitLock);
    m_waitCondition.wakeAll();
}

bool IntervalControllerWorker::isStopRequested() const
{
    QMutexLocker locker(&m_stopLock);
    return m_stopRequested;
}

bool IntervalControllerWorker::waitForLoopExit(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&m_exitLock);
    while (!m_loopExited) {
        if (!m_exitCondition.wait(&m_exitLock, deadline))
            return m_loopExited;
    }
    return true;
}

qint64 IntervalControllerWorker::leadFor(quint64 captureFinishedTime, qint64 firstInterval)
{
    if (firstInterval <= 0 || captureFinishedTime >= quint64(firstInterval))
        return FallbackLeadMs;
    return qint64(captureFinishedTime);
}

qint64 IntervalControllerWorker::frameLead(qint64 runLead, qint64 interval)
{
    return runLead < interval ? runLead : interval / 2;
}

void IntervalControllerWorker::sleepUntil(qint64 clockNs)
{
    QMutexLocker locker(&m_waitLock);
    // Looked at again with the wait lock held: stop() and a resume set their
    // flag first and then wake under this lock, so neither is missed.
    if (isStopRequested())
        return;
    const qint64 remaining = std::min(clockNs - m_controller->clockNs(), MaxSleepNs);
    if (remaining <= 0)
        return;
    // To the nanosecond: a frame starts when it is due, not somewhere in the
    // millisecond before or after.
    QDeadlineTimer deadline(Qt::PreciseTimer);
    deadline.setPreciseRemainingTime(remaining / NsPerSecond, remaining % NsPerSecond, Qt::PreciseTimer);
    m_waitCondition.wait(&m_waitLock, deadline);
}

void IntervalControllerWorker::sleepWhilePaused()
{
    QMutexLocker locker(&m_waitLock);
    if (isStopRequested() || !m_controller->isPaused())
        return;
    m_waitCondition.wait(&m_waitLock, PausedRecheckMs);
}

void IntervalControllerWorker::markExited()
{
    QMutexLocker locker(&m_exitLock);
    m_loopExited = true;
    m_exitCondition.wakeAll();
}

void IntervalControllerWorker::runLoop()
{
    IntervalController* controller = m_controller;
    IntervalFrame* first = controller->intervalFrame();
    // Frames are only ever looked at through the chain's lock, by index: an
    // edit (which the views prevent during a run) could delete them.
    int index = 0;
    qint64 interval = 0;
    quint64 frameTime = 0;
    quint64 generation = 0;
    IntervalFrame* frame = first->runFrameAt(index, &interval, &frameTime, &generation);
    // Signed throughout: a frame shorter than the lead must give short
    // waits, not wrapped-around ones.
    interval = std::max<qint64>(0, interval);
    // Each frame is timed from the time the program plans for it, not from
    // when the loop started it, so a frame off its time shifts no other.
    // The plan counts whole ms from the run's start; the part of a ms the
    // start fell into stays with every frame, so each starts when due.
    const qint64 startNs = controller->clockNs();
    const qint64 phaseNs = startNs % NsPerMs;
    IntervalRunPlan plan(startNs / NsPerMs, frameTime);
    qint64 frameStart = plan.dueMs(frameTime);
    const qint64 lead = leadFor(controller->captureFinishedTime(), interval);

    bool running = frame && !isStopRequested() && controller->runBeginFrame(m_runId, frame, generation, frameStart);
    // Once the loop has paused in a frame it stays there until resumed, even
    // when the frame runs out meanwhile or a wait ends without a resume.
    bool pausedInFrame = false;
    while (running) {
        const qint64 nowNs = controller->clockNs();
        const qint64 endMs = frameStart > std::numeric_limits<qint64>::max() - interval
            ? std::numeric_limits<qint64>::max()
            : frameStart + interval;
        const qint64 endNs = planNs(endMs, phaseNs);
        const bool paused = controller->isPaused();
        if (paused && (pausedInFrame || nowNs < endNs)) {
            pausedInFrame = true;
            sleepWhilePaused();
        } else if (nowNs < endNs) {
            const qint64 thisLead = frameLead(lead, interval);
            if (!controller->captureFinishedEvent() || controller->beforeCaptureFlag()) {
                sleepUntil(endNs);
            } else {
                const qint64 finishNs = planNs(endMs - thisLead, phaseNs);
                if (nowNs < finishNs)
                    sleepUntil(finishNs);
                else
                    running = controller->runFinishCapture(m_runId, frame, generation);
            }
        } else {
            // A frame too short for its capture-finished point still gets
            // it, so every frame in timed mode tells the channels both ends
            // of its capture.
            if (controller->captureFinishedEvent() && !controller->beforeCaptureFlag())
                running = controller->runFinishCapture(m_runId, frame, generation);
            if (!running)
                break;
            quint64 nextGeneration = 0;
            IntervalFrame* next = first->runFrameAt(index + 1, &interval, &frameTime, &nextGeneration);
            if (nextGeneration != generation) {
                // The program changed under the run: its frames are no
                // longer the ones this run planned.
                qCDebug(lcInterval) << "the program changed during run" << m_runId << "; its frame loop ends";
                break;
            }
            if (!next) {
                controller->runEnded(m_runId);
                break;
            }
            ++index;
            frame = next;
            pausedInFrame = false;
            interval = std::max<qint64>(0, interval);
            controller->runFrameDue(index);
            frameStart = plan.beginFrame(frameTime, interval, (controller->clockNs() - phaseNs) / NsPerMs);
            running = controller->runBeginFrame(m_runId, frame, generation, frameStart);
        }
        if (isStopRequested())
            break;
    }

    markExited();
    emit workerFinished(m_runId);
}
