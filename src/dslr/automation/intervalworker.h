#pragma once

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <functional>
#include <memory>

class DslrIntervalTimer;

// The eased interval ramp of an interval run, kept apart from the loop so
// that its arithmetic does not depend on the clock.
struct IntervalRamp
{
    bool active = false;
    quint64 duration = 0;
    quint64 target = 0;
    double elapsed = 0.0;

    // One capture has been taken with `previous` in force. Returns the next
    // interval; `ended` is set when the ramp is over (the interval is then
    // exactly the target).
    double advance(double base, double previous, int easingType, bool& ended);
};

// The stop flag and the wait of one run, shared by the worker and its timer
// so that the timer can stop and wait for a worker without touching it.
struct IntervalWorkerControl
{
    QMutex waitMutex;
    QWaitCondition waitCondition;
    bool stopRequested = false; // guarded by waitMutex
    bool loopDone = false;      // guarded by waitMutex
    QWaitCondition doneCondition;
    // Frames the camera was asked for but held back (the save folder could
    // not take them); the run owes them and takes them first when it goes
    // on. Guarded by waitMutex.
    quint32 heldFrames = 0;
    // The last of the loop's marks the camera's thread has come to, and
    // whether it found a capture delay still counting down then. Guarded by
    // waitMutex.
    quint64 markReached = 0;
    bool markInDelay = false;

    void stop();
    void wake();
    // True when the loop has ended within ms.
    bool waitDone(unsigned long ms);
    // One more frame held back; wakes the loop.
    void holdFrame();
    quint32 framesHeld();
    void markCameraReached(quint64 mark, bool inDelay);
};

// One interval run on its "interval worker" thread.
class IntervalWorker : public QObject
{
    Q_OBJECT
public:
    IntervalWorker(DslrIntervalTimer* timer, QObject* parent = nullptr);
    ~IntervalWorker() override;

    DslrIntervalTimer* timer() const { return m_timer; }
    std::shared_ptr<IntervalWorkerControl> control() const { return m_control; }

    // Any thread: ends the loop at its next look; does not wait.
    void stop();

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void workerFinished();

private:
    bool isStopped();
    void waitFor(double ms, bool untilWoken);
    // Asks the camera for one frame of the run.
    void requestFrame();
    // Waits until the camera has dealt with every frame asked for so far:
    // released it or held it back, a capture delay counted down included.
    // False when the run was stopped meanwhile.
    bool waitForCamera();
    void run();

    DslrIntervalTimer* const m_timer;
    std::shared_ptr<IntervalWorkerControl> m_control;
    quint64 m_mark = 0;
};
