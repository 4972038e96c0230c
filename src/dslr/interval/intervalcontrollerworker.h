#pragma once

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

class IntervalController;
class IntervalFrame;

// The frame loop of one run, on its own "interval worker" thread. At the
// start of each frame it tells every channel to capture, at the
// capture-finished point it tells them the capture is over, and when the
// frame's interval has run out it moves on, until the last frame is over or
// the run is stopped.
//
// The controller owns the worker: it deletes it once workerFinished() has
// arrived (or, when the controller itself goes, after joining the loop), so
// stop() and wake() always reach a live object.
class IntervalControllerWorker : public QObject
{
    Q_OBJECT

public:
    // The lead used when the capture-finished time does not fit the first
    // frame's interval.
    static constexpr qint64 FallbackLeadMs = 500;

    IntervalControllerWorker(IntervalController* controller, quint64 runId);

    quint64 runId() const { return m_runId; }

    // Runs the frame loop; from another thread it re-posts itself to the
    // worker's thread and returns.
    Q_INVOKABLE void start();
    // Asks the loop to leave at its next check and wakes it.
    void stop();
    // Wakes a waiting loop so that it looks at the pause flag again.
    void wake();
    bool isStopRequested() const;
    // Blocks until the loop has left (or never ran and never will); false
    // when that did not happen within `timeoutMs`.
    bool waitForLoopExit(int timeoutMs);

    // The capture-finished lead of the run, from the capture-finished time
    // and the first frame's interval.
    static qint64 leadFor(quint64 captureFinishedTime, qint64 firstInterval);
    // The lead of one frame: the run's lead, unless the frame is not longer
    // than it, in which case capture-finished falls in the frame's middle.
    static qint64 frameLead(qint64 runLead, qint64 interval);

Q_SIGNALS:
    void workerFinished(quint64 runId);

private:
    void runLoop();
    // Sleeps until `clockNs` on the controller's clock (clockNs()), or until
    // woken; a stop that came before the sleep ends it at once.
    void sleepUntil(qint64 clockNs);
    // Sleeps while the run is paused, until woken; a stop or a resume that
    // came before the sleep ends it at once.
    void sleepWhilePaused();
    void markExited();

    // Valid for the whole loop: the controller joins the loop before it goes.
    IntervalController* m_controller;
    const quint64 m_runId;

    mutable QMutex m_stopLock;
    bool m_stopRequested = false;

    QMutex m_waitLock;
    QWaitCondition m_waitCondition;

    QMutex m_exitLock;
    QWaitCondition m_exitCondition;
    bool m_loopExited = false;
};
