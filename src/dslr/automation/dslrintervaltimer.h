#pragma once

#include <QList>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>

class DslrDeviceBase;
class IntervalWorker;
struct IntervalWorkerControl;

// The intervalometer of one camera: one capture at once, then one per
// interval until the frame count or a stop, with pause, the shutter time
// added on request and an eased interval ramp. The run itself is an
// IntervalWorker on its own "interval worker" thread. One mutex guards every
// value; signals are emitted after unlocking.
class DslrIntervalTimer : public QObject
{
    Q_OBJECT

public:
    // How long the destructor waits for a running worker's loop to end.
    static constexpr int WorkerJoinMs = 5000;

    explicit DslrIntervalTimer(DslrDeviceBase* device);
    // Stops a running worker and waits for its loop to end, so that no pass
    // touches a destroyed timer.
    ~DslrIntervalTimer() override;

    DslrDeviceBase* device() const { return m_device; }

    bool isStarted() const;
    bool isPaused() const;
    bool isBulbMode() const;
    bool isIntervalRampingEnabled() const;
    bool isShutterIntervalEnabled() const;
    bool isValid() const;
    quint64 interval() const;
    quint64 currentInterval() const;
    quint64 totalElapsed() const;
    quint64 bulbStartTime() const;
    quint64 intervalRampingDuration() const;
    quint64 intervalRampingInterval() const;
    quint64 intervalRampingElapsed() const;
    quint64 lastIntervalTime() const;
    quint32 frameCount() const;
    quint32 currentFrame() const;
    int easingType() const;

    void setInterval(quint64 value);
    void setBulbStartTime(quint64 value);
    void setFrameCount(quint32 value);
    void setEasingType(int value);
    void setIntervalRampingDuration(quint64 value);
    void setIntervalRampingInterval(quint64 value);
    void setIsShutterIntervalEnabled(bool value);
    void setIntervalRampingElapsed(quint64 value);
    void setIsIntervalRampingEnabled(bool value);
    void setIsStarted(bool value);

    // The worker's results.
    void publishCurrentInterval(quint64 value);
    void publishCurrentFrame(quint32 value);
    void publishTotalElapsed(quint64 value);
    void publishLastIntervalTime(quint64 value);
    void publishIntervalRampingElapsed(quint64 value);

    // ms since the epoch; a test may put its own clock in before a run.
    qint64 now() const;
    void setClock(const std::function<qint64()>& clock);

    // The camera held back the frame it was just asked for, since the save
    // folder could not take it: the run pauses, and when it goes on it takes
    // that frame first, so it still delivers every frame it was set for.
    // On the timer's thread (the camera's).
    void holdFrame();
    // A step of the sequence one of the run's frames started was held for
    // the save folder: the run pauses (unless the user paused it already),
    // and once the user goes on with the step it resumes when that sequence
    // is over: a frame asked for while the sequence still runs would be
    // lost. On the timer's thread.
    void pauseForHeldStep();
    void goOnAfterHeldStep();
    // The camera's capture and every sequence of it are over.
    void sequenceOver();

    Q_INVOKABLE void startTimer();
    Q_INVOKABLE void pauseResumeTimer(bool paused);
    Q_INVOKABLE void stopTimer();
    Q_INVOKABLE void startIntervalRamping();
    Q_INVOKABLE void stopIntervalRamping();

public Q_SLOTS:
    void onIsBulbEnabledChanged(bool enabled);
    void onWorkerExited();

Q_SIGNALS:
    void isStartedChanged();
    void isPausedChanged();
    void isBulbModeChanged();
    void isIntervalRampingEnabledChanged();
    void isValidChanged();
    void intervalChanged();
    void currentIntervalChanged();
    void totalElapsedChanged();
    void bulbStartChanged();
    void intervalRampingDurationChanged();
    void intervalRampingIntervalChanged();
    void intervalRampingElapsedChanged();
    void frameCountChanged();
    void currentFrameChanged();
    void easingTypeChanged();
    void isShutterIntervalEnabledChanged();
    void lastIntervalTimeChanged();

private:
    bool onTimerThread() const;
    void onRunFinished(quint64 run);
    void onDeviceClosing(bool closing);
    // Stops every loop of this timer and waits (bounded) for each to end.
    void joinWorkers();
    template <typename T>
    bool store(T& field, T value);

    DslrDeviceBase* const m_device;
    mutable QMutex m_mutex;
    bool m_isStarted = false;
    bool m_isPaused = false;
    bool m_isBulbMode = false;
    bool m_isIntervalRampingEnabled = false;
    bool m_isShutterIntervalEnabled = false;
    quint64 m_interval = 2000;
    quint64 m_currentInterval = 0;
    quint64 m_totalElapsed = 0;
    quint64 m_bulbStartTime = 0;
    quint64 m_intervalRampingDuration = 0;
    quint64 m_intervalRampingInterval = 0;
    quint64 m_intervalRampingElapsed = 0;
    quint64 m_lastIntervalTime = 0;
    quint32 m_frameCount = 0;
    quint32 m_currentFrame = 0;
    int m_easingType = 0;
    // The run paused for a held step, and is to resume once its sequence
    // is over.
    bool m_pausedForHeldStep = false;
    bool m_resumeAfterSequence = false;
    std::function<qint64()> m_clock;
    // The running worker (not owned; it deletes itself) and the control
    // block through which it is stopped and joined without touching it.
    IntervalWorker* m_worker = nullptr;
    quint64 m_run = 0;
    std::shared_ptr<IntervalWorkerControl> m_control;
    QList<std::shared_ptr<IntervalWorkerControl>> m_stoppedControls;
};
