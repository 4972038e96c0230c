#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QtGlobal>

#include <atomic>
#include <memory>

#include "interval/intervalframedelivery.h"

class IntervalChannel;
class IntervalOperator;
struct IntervalChannelDispatch;

// One frame of an interval program: its start time, its position in the
// chain and one signed 64-bit value per channel position.
//
// The first frame owns the program: the channel list, every channel's
// operators, the duration, the value extremes drawn by the timeline graph and
// the readiness check that precedes a run. Every edit ends in a full
// recalculation that rebuilds the chain and its values from the first frame's
// values and the operators.
//
// Edits and the recalculation run on the GUI thread. During a run the frame
// loop walks the chain from its own thread and pool tasks (and the channels'
// objects) read values; the views disable editing while a program runs.
class IntervalFrame : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> operators READ operators NOTIFY operatorsChanged)
    Q_PROPERTY(QQmlListProperty<IntervalChannel> channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(QList<QObject*> frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(quint64 duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(IntervalFrame* last READ last NOTIFY lastChanged)

public:
    static constexpr int MaxChannels = 10;
    static constexpr quint64 DefaultDuration = 600000;
    static constexpr qint64 DefaultInterval = 1000;
    // Eased interval values never go below this; a ramp's end value is kept
    // as entered.
    static constexpr double MinEasedInterval = 1000.0;

    // A first frame: a new program with the interval channel at position 0.
    explicit IntervalFrame(QObject* parent = nullptr);
    // A chain frame, appended by the recalculation.
    IntervalFrame(IntervalFrame* first, QObject* parent);
    ~IntervalFrame() override;

    // --- values and navigation (act on this frame)
    // This frame's value of a channel position; 0 when the position is not
    // below the channel count.
    Q_INVOKABLE qint64 channelValue(quint8 channel) const;
    Q_INVOKABLE quint64 frameTime() const { return m_frameTime; }
    Q_INVOKABLE quint64 frameNumber() const { return m_frameNumber; }
    // The frame's interval in ms (the value of channel position 0).
    qint64 intervalValue() const { return m_values[0].load(std::memory_order_relaxed); }

    Q_INVOKABLE IntervalFrame* first() const { return m_first; }
    Q_INVOKABLE IntervalFrame* last() const;
    Q_INVOKABLE IntervalFrame* previous() const { return m_previous; }
    Q_INVOKABLE IntervalFrame* next() const { return m_next; }
    // The operator governing a channel position in this frame, or null.
    IntervalOperator* operatorSlot(int channel) const;

    // --- the program (act on the first frame, whatever frame they are called on)
    Q_INVOKABLE IntervalFrame* frameAt(uint index) const;
    Q_INVOKABLE int frameCount() const;
    Q_INVOKABLE int channelCount() const;
    IntervalChannel* channelAt(int position) const;
    QList<IntervalChannel*> channelList() const;
    int channelPosition(IntervalChannel* channel) const;

    QList<QObject*> operators() const;
    QList<IntervalOperator*> operatorsOf(int channel) const;
    QQmlListProperty<IntervalChannel> channels();
    QList<QObject*> frames() const;
    quint64 duration() const;
    void setDuration(quint64 duration);

    qint64 minValue(int channel) const;
    qint64 maxValue(int channel) const;
    qint64 valueRange(int channel) const;

    Q_INVOKABLE bool addChannel(IntervalChannel* channel);
    Q_INVOKABLE void removeChannel(IntervalChannel* channel);
    Q_INVOKABLE void removeOperator(IntervalOperator* chOperator, bool resync);
    Q_INVOKABLE void removeOperator(IntervalOperator* chOperator);
    Q_INVOKABLE void recalculateValues();

    Q_INVOKABLE bool frameHasOperator(int index, quint8 channel) const;
    Q_INVOKABLE bool isOperatorEnd(quint8 channel) const;
    Q_INVOKABLE bool canAcceptOperator(int index, IntervalOperator* op) const;
    Q_INVOKABLE void moveOperator(int index, IntervalOperator* op);
    Q_INVOKABLE quint64 maxDurationForOperator(quint8 channel, IntervalOperator* op) const;
    Q_INVOKABLE double calculateGraphValue(int frameIndex, int channel, double graphHeight) const;
    Q_INVOKABLE double calculateOpGraphValue(int frameIndex, int channel, double graphHeight) const;

    // Sets a starting value on this (the first) frame and recalculates.
    void setChannelValue(quint8 channel, qint64 value);
    // The operator editor's OK: false, and no change, for an edit that
    // cannot apply.
    bool applyOperatorEdit(IntervalOperator* op, quint64 duration, int easing, qint64 targetValue);
    // Places a new operator so that it starts at this frame.
    void addOperator(IntervalOperator* op);

    // --- running the program (first frame)
    // Asks every channel to reach the first frame's state; the answer comes
    // as channelsReady().
    void requestChannelsReady();
    // Ends an outstanding readiness check with channelsReady(false); later
    // answers to it are ignored. Nothing happens when no check is running.
    void cancelChannelsReady();
    bool isCheckingReadiness() const;
    // Signal every channel in position order; nothing waits for the
    // channels' objects.
    void sendCaptureStart(IntervalFrame* frame);
    void sendCaptureFinished(IntervalFrame* frame);
    // The same for the frame loop: `frame` was read from the chain under
    // `generation` (runFrameAt); nothing is sent when the chain has changed
    // since, as the frame may be gone.
    void sendCaptureStart(IntervalFrame* frame, quint64 generation);
    void sendCaptureFinished(IntervalFrame* frame, quint64 generation);

    // For the frame loop on its own thread: the frame at `index` of the chain,
    // its interval and its time in the program, read together with the
    // chain's edit generation while no edit can run; null past the end.
    IntervalFrame* runFrameAt(int index, qint64* interval, quint64* frameTime, quint64* generation) const;
    // Changes with every edit of the program and when it goes.
    quint64 editGeneration() const;

    // Runs on the receiving object's thread (IntervalChannel::postDelivery):
    // emits the channel's perform signal when the chain has not changed since
    // the delivery was sent, keeping the chain unchanged until the object's
    // slots have returned.
    static void deliver(const IntervalFrameDelivery& delivery, IntervalChannel* channel);

public Q_SLOTS:
    void onChannelIsReady(IntervalChannel* channel);
    void onChannelClosed(IntervalChannel* channel);

Q_SIGNALS:
    void operatorsChanged();
    void channelsChanged();
    void valuesChanged();
    void framesChanged();
    void durationChanged();
    void lastChanged();
    void channelsReady(bool ok);
    void channelRegistered(IntervalChannel* channel);
    void channelUnregistered(IntervalChannel* channel);
    // Emitted on the first frame before a channel's position is given up and
    // the positions after it move down, so that a running program can end
    // before any frame's values shift under it.
    void channelAboutToBeRemoved(IntervalChannel* channel);

private:

    IntervalFrame* firstFrame() const { return m_first ? m_first : const_cast<IntervalFrame*>(this); }
    void initialiseFirstFrame();
    void calculateChannelValue(int channel);
    void removeChannelAt(int position, IntervalChannel* channel, bool destroyed);
    void signalChannels(IntervalFrame* frame, IntervalFrameDelivery::Kind kind, quint64 generation);
    // Starts a new edit generation: deliveries sent before it are dropped.
    quint64 beginEdit();
    // A readiness request reached the channel's object (any thread).
    void markAsked(quint8 position, quint64 readyCheck);
    void emitEditSignals();

    // Values are read by other threads (the frame loop, pool tasks and the
    // channels' objects) while a run is in progress; atomics keep those reads
    // well defined even when a channel leaves the program.
    std::atomic<qint64> m_values[MaxChannels];
    QPointer<IntervalOperator> m_operatorSlots[MaxChannels];
    IntervalFrame* m_first = nullptr;
    IntervalFrame* m_previous = nullptr;
    IntervalFrame* m_next = nullptr;
    quint64 m_frameTime = 0;
    quint64 m_frameNumber = 0;

    // First frame only.
    QList<QObject*> m_frames;
    QList<IntervalChannel*> m_channels;
    QList<IntervalOperator*> m_operatorsByChannel[MaxChannels];
    qint64 m_minValues[MaxChannels] = {};
    qint64 m_maxValues[MaxChannels] = {};
    qint64 m_valueRanges[MaxChannels] = {};
    quint64 m_duration = DefaultDuration;

    mutable QMutex m_readyLock;
    quint16 m_readyMask = 0;
    // Channels whose object has been handed this check's request: an answer
    // from any other channel is a late one from an earlier check.
    quint16 m_readyAsked = 0;
    quint8 m_readyAnswers = 0;
    bool m_readyCheckActive = false;
    quint64 m_readyCheck = 0;

    // What pool tasks may reach: shared with the queued tasks, so a task that
    // runs after the program is gone finds an empty list instead of a freed
    // frame.
    std::shared_ptr<IntervalChannelDispatch> m_dispatch;
};
