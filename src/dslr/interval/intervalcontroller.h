#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class IntervalChannel;
class IntervalControllerWorker;
class IntervalFrame;

// Runs an interval program. A start first asks every channel to get ready;
// when all have answered, a worker on its own "interval worker" thread steps
// through the frame chain (IntervalControllerWorker). The controller also
// carries the run's settings and state for the screen.
//
// The controller lives on the GUI thread. The worker reads the pause flag,
// the capture-finished settings and the chain, and writes the current frame,
// the frame start and the capture-finished flag through the run* calls,
// which refuse a worker whose run is no longer the current one.
class IntervalController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(uint startingInterval READ startingInterval WRITE setStartingInterval NOTIFY startingIntervalChanged)
    Q_PROPERTY(quint64 targetDuration READ targetDuration WRITE setTargetDuration NOTIFY targetDurationChanged)
    Q_PROPERTY(int targetFps READ targetFps WRITE setTargetFps NOTIFY targetFpsChanged)
    Q_PROPERTY(IntervalFrame* intervalFrame READ intervalFrame NOTIFY intervalFrameChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QObject* channelManager READ channelManager NOTIFY channelManagerChanged)
    Q_PROPERTY(IntervalFrame* currentFrame READ currentFrame WRITE setCurrentFrame NOTIFY currentFrameChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool captureFinishedEvent READ captureFinishedEvent WRITE setCaptureFinishedEvent NOTIFY captureFinishedEventChanged)
    Q_PROPERTY(quint64 captureFinishedTime READ captureFinishedTime WRITE setCaptureFinishedTime NOTIFY captureFinishedTimeChanged)
    Q_PROPERTY(bool beforeCaptureFlag READ beforeCaptureFlag WRITE setBeforeCaptureFlag NOTIFY beforeCaptureFlagChanged)
    Q_PROPERTY(int readinessTimeout READ readinessTimeout WRITE setReadinessTimeout NOTIFY readinessTimeoutChanged)

public:
    static constexpr uint DefaultStartingInterval = 3000;
    static constexpr quint64 DefaultCaptureFinishedTime = 500;
    static constexpr int DefaultTargetFps = 25;
    // Motors may have to travel to the program's start before they answer;
    // a channel silent for this long ends the readiness check.
    static constexpr int DefaultReadinessTimeoutMs = 120000;
    // How long a going controller waits for a running loop to leave.
    static constexpr int LoopJoinTimeoutMs = 10000;

    explicit IntervalController(QObject* parent = nullptr);
    ~IntervalController() override;

    uint startingInterval() const { return m_startingInterval; }
    quint64 targetDuration() const { return m_targetDuration; }
    int targetFps() const { return m_targetFps; }
    IntervalFrame* intervalFrame() const { return m_intervalFrame; }
    bool isStarted() const;
    bool isPaused() const;
    QObject* channelManager() const;
    IntervalFrame* currentFrame() const;
    bool isBusy() const { return m_isBusy; }
    bool captureFinishedEvent() const { return m_captureFinishedEvent.load(); }
    quint64 captureFinishedTime() const { return m_captureFinishedTime.load(); }
    bool beforeCaptureFlag() const;
    int readinessTimeout() const { return m_readinessTimeout; }
    // Wall-clock start of the current frame, ms since the epoch.
    quint64 frameStartTime() const;
    // When the current frame is due on the controller's clock (clockMs()):
    // the time the run's plan gives it, which a stalled loop may have begun
    // after. Its remaining time counts from here.
    qint64 frameStartClock() const;

    void setStartingInterval(uint value);
    void setTargetDuration(quint64 value);
    void setTargetFps(int value);
    void setIsPaused(bool paused);
    void setCurrentFrame(IntervalFrame* frame);
    void setIsBusy(bool busy);
    void setCaptureFinishedEvent(bool event);
    void setCaptureFinishedTime(quint64 ms);
    void setBeforeCaptureFlag(bool flag);
    void setReadinessTimeout(int ms);

    // Time left in the current frame in ms; 0 once the frame is overdue.
    // Without a current frame: the time since the last frame started.
    Q_INVOKABLE quint64 intervalRemain() const;

    // Called on the worker's thread whenever a frame after the first is due,
    // just before it begins, with the frame's index: benchmarks and tests
    // stand in for a machine that stalls there. Set while no run is in
    // progress.
    void setFrameDueHook(std::function<void(int index)> hook) { m_frameDueHook = std::move(hook); }

    // The running worker, for observers; null when no run is in progress.
    IntervalControllerWorker* worker() const { return m_worker; }
    // Workers whose loop may still be running, the current one included.
    int liveWorkerCount() const { return m_workers.size(); }

    // --- used by the worker, from its thread
    // Monotonic ms, immune to wall-clock changes.
    qint64 clockMs() const { return m_clock.elapsed(); }
    // The same clock in ns.
    qint64 clockNs() const { return m_clock.nsecsElapsed(); }
    // Frame `index` (1 for the second frame, ...) is due and about to begin.
    void runFrameDue(int index);
    // Each returns false, doing nothing, when `runId` is no longer the
    // current run.
    // `generation` is the chain's edit generation the frame was read under
    // (IntervalFrame::runFrameAt); `frameStartMs` is when the frame is due,
    // on clockMs(), which its remaining time counts from.
    bool runBeginFrame(quint64 runId, IntervalFrame* frame, quint64 generation, qint64 frameStartMs);
    bool runFinishCapture(quint64 runId, IntervalFrame* frame, quint64 generation);
    void runEnded(quint64 runId);

public Q_SLOTS:
    void startTimer();
    void stopTimer();
    void pauseResume();
    void onChannelsReady(bool ok);
    void onWorkerExited(quint64 runId);
    void onCaptureCompleted();
    void onChannelRegistered(IntervalChannel* channel);
    void onChannelUnRegistered(IntervalChannel* channel);

Q_SIGNALS:
    void startingIntervalChanged(uint newValue);
    void targetDurationChanged();
    void targetFpsChanged();
    void intervalFrameChanged();
    void isStartedChanged();
    void isPausedChanged();
    void channelManagerChanged();
    void currentFrameChanged();
    void isBusyChanged();
    void captureFinishedEventChanged();
    void captureFinishedTimeChanged();
    void beforeCaptureFlagChanged();
    void readinessTimeoutChanged();
    void stopThreadWorker();

private:
    void setIsStarted(bool started);
    void startRun();
    void endRunState();
    void onChannelLeaving(IntervalChannel* channel);
    void onProgramChanged();
    void onReadinessTimeout();
    bool isCurrentRun(quint64 runId) const;

    uint m_startingInterval = DefaultStartingInterval;
    quint64 m_targetDuration = 0;
    int m_targetFps = DefaultTargetFps;
    IntervalFrame* m_intervalFrame = nullptr;
    bool m_isBusy = false;
    std::atomic<bool> m_captureFinishedEvent{false};
    std::atomic<quint64> m_captureFinishedTime{DefaultCaptureFinishedTime};
    int m_readinessTimeout = DefaultReadinessTimeoutMs;
    QTimer m_readinessTimer;

    mutable QMutex m_startedLock;
    bool m_isStarted = false;
    mutable QMutex m_pausedLock;
    bool m_isPaused = false;
    mutable QMutex m_currentFrameLock;
    IntervalFrame* m_currentFrame = nullptr;
    mutable QMutex m_frameStartLock;
    quint64 m_frameStartTime = 0;
    qint64 m_frameStartClock = 0;
    mutable QMutex m_flagLock;
    bool m_beforeCaptureFlag = false;

    // Held while a worker acts for its run and while a run is ended, so a
    // stopped worker can no longer touch the state or signal the channels
    // once stopTimer() has returned.
    mutable QMutex m_runLock;
    quint64 m_currentRun = 0; // 0: no run
    quint64 m_lastRunId = 0;

    QElapsedTimer m_clock;
    std::function<void(int)> m_frameDueHook;
    IntervalControllerWorker* m_worker = nullptr;
    // Every worker not yet deleted, by run; deleted when its exit arrives.
    QHash<quint64, IntervalControllerWorker*> m_workers;
};
