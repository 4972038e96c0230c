#include "intervalcontroller.h"

#include "interval/intervalchannel.h"
#include "interval/intervalcontrollerworker.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "core/threadworker.h"

#include <QDateTime>
#include <QMutexLocker>

#include <algorithm>

IntervalController::IntervalController(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_intervalFrame = new IntervalFrame(this);
    m_targetDuration = m_intervalFrame->duration();
    connect(m_intervalFrame, &IntervalFrame::channelsReady, this, &IntervalController::onChannelsReady);
    connect(m_intervalFrame, &IntervalFrame::channelRegistered, this, &IntervalController::onChannelRegistered);
    connect(m_intervalFrame, &IntervalFrame::channelUnregistered, this, &IntervalController::onChannelUnRegistered);
    connect(m_intervalFrame, &IntervalFrame::channelAboutToBeRemoved, this, &IntervalController::onChannelLeaving);
    connect(m_intervalFrame, &IntervalFrame::framesChanged, this, &IntervalController::onProgramChanged);

    m_readinessTimer.setSingleShot(true);
    connect(&m_readinessTimer, &QTimer::timeout, this, &IntervalController::onReadinessTimeout);
}

IntervalController::~IntervalController()
{
    m_readinessTimer.stop();
    {
        QMutexLocker locker(&m_runLock);
        m_currentRun = 0;
    }
    // The loops read this controller and its chain: each must have left
    // before either goes. A stopped loop leaves at its next wake-up.
    for (IntervalControllerWorker* worker : qAsConst(m_workers)) {
        worker->stop();
        if (!worker->waitForLoopExit(LoopJoinTimeoutMs))
            qCWarning(lcInterval) << "interval worker of run" << worker->runId() << "did not leave its loop";
        disconnect(worker, nullptr, this, nullptr);
        worker->deleteLater();
    }
    m_workers.clear();
    m_worker = nullptr;
    // The chain goes with this object; its channel removals must not call
    // back into a controller that is half gone.
    disconnect(m_intervalFrame, nullptr, this, nullptr);
}

bool IntervalController::isStarted() const
{
    QMutexLocker locker(&m_startedLock);
    return m_isStarted;
}

bool IntervalController::isPaused() const
{
    QMutexLocker locker(&m_pausedLock);
    return m_isPaused;
}

QObject* IntervalController::channelManager() const
{
    return IntervalManager::instance();
}

IntervalFrame* IntervalController::currentFrame() const
{
    QMutexLocker locker(&m_currentFrameLock);
    return m_currentFrame;
}

bool IntervalController::beforeCaptureFlag() const
{
    QMutexLocker locker(&m_flagLock);
    return m_beforeCaptureFlag;
}

quint64 IntervalController::frameStartTime() const
{
    QMutexLocker locker(&m_frameStartLock);
    return m_frameStartTime;
}

qint64 IntervalController::frameStartClock() const
{
    QMutexLocker locker(&m_frameStartLock);
    return m_frameStartClock;
}

void IntervalController::setStartingInterval(uint value)
{
    if (m_startingInterval == value)
        return;
    m_startingInterval = value;
    emit startingIntervalChanged(value);
    m_intervalFrame->setChannelValue(0, qint64(value));
}

void IntervalController::setTargetDuration(quint64 value)
{
    if (m_targetDuration == value)
        return;
    m_targetDuration = value;
    emit targetDurationChanged();
    m_intervalFrame->setDuration(value);
}

void IntervalController::setTargetFps(int value)
{
    if (m_targetFps == value)
        return;
    m_targetFps = value;
    emit targetFpsChanged();
}

void IntervalController::setIsStarted(bool started)
{
    {
        QMutexLocker locker(&m_startedLock);
        if (m_isStarted == started)
            return;
        m_isStarted = started;
    }
    emit isStartedChanged();
}

void IntervalController::setIsPaused(bool paused)
{
    {
        QMutexLocker locker(&m_pausedLock);
        if (m_isPaused == paused)
            return;
        m_isPaused = paused;
    }
    emit isPausedChanged();
    // A resume, however it is written, must reach a loop waiting in pause;
    // a pause must reach a loop sleeping until its frame ends, or the next
    // frame would still start.
    if (m_worker)
        m_worker->wake();
}

void IntervalController::setCurrentFrame(IntervalFrame* frame)
{
    {
        QMutexLocker locker(&m_currentFrameLock);
        if (m_currentFrame == frame)
            return;
        m_currentFrame = frame;
    }
    emit currentFrameChanged();
}

void IntervalController::setIsBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    emit isBusyChanged();
}

void IntervalController::setCaptureFinishedEvent(bool event)
{
    if (m_captureFinishedEvent.exchange(event) == event)
        return;
    emit captureFinishedEventChanged();
}

void IntervalController::setCaptureFinishedTime(quint64 ms)
{
    if (m_captureFinishedTime.exchange(ms) == ms)
        return;
    emit captureFinishedTimeChanged();
}

void IntervalController::setBeforeCaptureFlag(bool flag)
{
    {
        QMutexLocker locker(&m_flagLock);
        if (m_beforeCaptureFlag == flag)
            return;
        m_beforeCaptureFlag = flag;
    }
    emit beforeCaptureFlagChanged();
}

void IntervalController::setReadinessTimeout(int ms)
{
    if (m_readinessTimeout == ms)
        return;
    m_readinessTimeout = ms;
    emit readinessTimeoutChanged();
}

quint64 IntervalController::intervalRemain() const
{
    IntervalFrame* frame = currentFrame();
    qint64 elapsed = 0;
    {
        QMutexLocker locker(&m_frameStartLock);
        elapsed = std::max<qint64>(0, clockMs() - m_frameStartClock);
    }
    if (!frame)
        return quint64(elapsed);
    // An overdue frame has no time left, not a wrapped-around lot of it.
    const qint64 remain = frame->intervalValue() - elapsed;
    return remain > 0 ? quint64(remain) : 0;
}

bool IntervalController::isCurrentRun(quint64 runId) const
{
    return runId != 0 && runId == m_currentRun;
}

void IntervalController::runFrameDue(int index)
{
    if (m_frameDueHook)
        m_frameDueHook(index);
}

bool IntervalController::runBeginFrame(quint64 runId, IntervalFrame* frame, quint64 generation, qint64 frameStartMs)
{
    QMutexLocker run(&m_runLock);
    if (!isCurrentRun(runId))
        return false;
    {
        QMutexLocker locker(&m_frameStartLock);
        m_frameStartClock = frameStartMs;
        m_frameStartTime = quint64(QDateTime::currentMSecsSinceEpoch());
    }
    setCurrentFrame(frame);
    // Cleared before the channels hear of the frame, so a completion report
    // for it cannot be wiped out afterwards.
    setBeforeCaptureFlag(false);
    m_intervalFrame->sendCaptureStart(frame, generation);
    return true;
}

bool IntervalController::runFinishCapture(quint64 runId, IntervalFrame* frame, quint64 generation)
{
    QMutexLocker run(&m_runLock);
    if (!isCurrentRun(runId))
        return false;
    setBeforeCaptureFlag(true);
    m_intervalFrame->sendCaptureFinished(frame, generation);
    return true;
}

void IntervalController::runEnded(quint64 runId)
{
    QMutexLocker run(&m_runLock);
    if (isCurrentRun(runId))
        setBeforeCaptureFlag(false);
}

void IntervalController::startTimer()
{
    if (isStarted() || m_worker || m_isBusy)
        return;
    setIsBusy(true);
    if (m_readinessTimeout > 0)
        m_readinessTimer.start(m_readinessTimeout);
    m_intervalFrame->requestChannelsReady();
}

void IntervalController::onReadinessTimeout()
{
    if (!m_isBusy)
        return;
    qCWarning(lcInterval) << "a channel did not get ready within" << m_readinessTimeout << "ms; the run does not start";
    m_intervalFrame->cancelChannelsReady();
    // A check that had already ended leaves the busy state here.
    setIsBusy(false);
}

void IntervalController::onChannelsReady(bool ok)
{
    m_readinessTimer.stop();
    setIsBusy(false);
    // A late "ready" must not start a second run beside the current one.
    if (ok && !isStarted() && !m_worker)
        startRun();
}

void IntervalController::startRun()
{
    quint64 runId = 0;
    {
        QMutexLocker run(&m_runLock);
        runId = ++m_lastRunId;
        m_currentRun = runId;
    }
    auto* worker = new IntervalControllerWorker(this, runId);
    m_worker = worker;
    m_workers.insert(runId, worker);
    connect(worker, &IntervalControllerWorker::workerFinished, this, &IntervalController::onWorkerExited);
    new ThreadWorker(QStringLiteral("interval worker"), worker);
    setIsPaused(false);
    setBeforeCaptureFlag(false);
    setIsStarted(true);
    worker->start();
}

void IntervalController::endRunState()
{
    {
        QMutexLocker run(&m_runLock);
        m_currentRun = 0;
    }
    m_worker = nullptr;
    setIsStarted(false);
    setIsPaused(false);
    setCurrentFrame(nullptr);
}

void IntervalController::stopTimer()
{
    if (!isStarted() || !m_worker)
        return;
    IntervalControllerWorker* worker = m_worker;
    // The run ends first: from here on the worker can no longer act for it,
    // even before it notices the stop.
    endRunState();
    worker->stop();
}

void IntervalController::pauseResume()
{
    if (!isStarted())
        return;
    setIsPaused(!isPaused());
}

void IntervalController::onWorkerExited(quint64 runId)
{
    IntervalControllerWorker* worker = m_workers.take(runId);
    if (!worker)
        return;
    // Only the current run's end clears the state: a stopped run's worker
    // that leaves late must not end a newer run.
    if (worker == m_worker)
        endRunState();
    // Deleting the worker ends its thread, which then deletes itself.
    worker->deleteLater();
}

void IntervalController::onCaptureCompleted()
{
    if (!isStarted() || captureFinishedEvent())
        return;
    setBeforeCaptureFlag(true);
    if (IntervalFrame* frame = currentFrame())
        m_intervalFrame->sendCaptureFinished(frame);
}

void IntervalController::onChannelRegistered(IntervalChannel* channel)
{
    if (channel) {
        connect(channel, &IntervalChannel::dslrCaptureComplete, this, &IntervalController::onCaptureCompleted);
        connect(channel, &IntervalChannel::pauseRequested, this, [this] {
            if (isStarted())
                setIsPaused(true);
        });
    }
}

void IntervalController::onChannelUnRegistered(IntervalChannel* channel)
{
    if (channel)
        disconnect(channel, nullptr, this, nullptr);
}

void IntervalController::onChannelLeaving(IntervalChannel* channel)
{
    // The channel positions are about to move down; a run that carried on
    // would signal the wrong channels with the wrong values.
    if (!isStarted())
        return;
    qCWarning(lcInterval) << "channel" << (channel ? channel->channelName() : QString())
                          << "left the program during a run; the run ends";
    stopTimer();
}

void IntervalController::onProgramChanged()
{
    // The views do not edit a running program; should anything else do so,
    // the frames the run holds may be gone. The frame loop notices too and
    // signals nothing more, but the run ends here for the screen at once.
    if (!isStarted())
        return;
    qCWarning(lcInterval) << "the program changed during a run; the run ends";
    stopTimer();
}
