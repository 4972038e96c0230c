#include "intervalcontrollerworker.h"

#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervalrunplan.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace {

// A paused loop still looks around now and then; a lost wake-up can then
// only delay a resume, never hang it.
constexpr unsigned long PausedRecheckMs = 1000;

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

void IntervalControllerWorker::sleep(qint64 ms, bool untilResumed)
{
    QMutexLocker locker(&m_waitLock);
    // Looked at again with the wait lock held: stop() and a resume set their
    // flag first and then wake under this lock, so neither is missed.
    if (isStopRequested())
        return;
    if (untilResumed) {
        if (!m_controller->isPaused())
            return;
        m_waitCondition.wait(&m_waitLock, PausedRecheckMs);
        return;
    }
    m_waitCondition.wait(&m_waitLock, static_cast<unsigned long>(std::max<qint64>(1, ms)));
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
    // Signed throughout: a frame shorter than the slack or the lead must
    // give short waits, not wrapped-around ones.
    interval = std::max<qint64>(0, interval);
    // Each frame is timed from the time the program plans for it, not from
    // when the loop started it, so the early starts never add up.
    IntervalRunPlan plan(controller->clockMs(), frameTime, FrameSlackMs);
    qint64 frameStart = plan.dueMs(frameTime);
    const qint64 lead = leadFor(controller->captureFinishedTime(), interval);

    bool running = frame && !isStopRequested() && controller->runBeginFrame(m_runId, frame, generation, frameStart);
    // Once the loop has paused in a frame it stays there until resumed, even
    // when the frame runs out meanwhile or a wait ends without a resume.
    bool pausedInFrame = false;
    while (running) {
        // Below zero while a frame that started early is not yet due; never
        // further than the slack, which also keeps the sums below in range
        // for a frame due at the far end of the clock.
        const qint64 elapsed = std::max<qint64>(-FrameSlackMs, controller->clockMs() - frameStart);
        const bool paused = controller->isPaused();
        if (paused && (pausedInFrame || elapsed <= interval - FrameSlackMs)) {
            pausedInFrame = true;
            sleep(-1, true);
        } else if (elapsed <= interval - FrameSlackMs) {
            const qint64 remaining = interval - elapsed;
            const qint64 thisLead = frameLead(lead, interval);
            if (!controller->captureFinishedEvent() || controller->beforeCaptureFlag())
                sleep(remaining / 2, false);
            else if (elapsed < interval - thisLead)
                sleep((remaining - thisLead) / 2, false);
            else
                running = controller->runFinishCapture(m_runId, frame, generation);
        } else {
            // A frame too short for its capture-finished point (shorter than
            // the slack) still gets it, so every frame in timed mode tells
            // the channels both ends of its capture.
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
            frameStart = plan.beginFrame(frameTime, controller->clockMs());
            interval = std::max<qint64>(0, interval);
            running = controller->runBeginFrame(m_runId, frame, generation, frameStart);
        }
        if (isStopRequested())
            break;
    }

    markExited();
    emit workerFinished(m_runId);
}
