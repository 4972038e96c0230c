#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

class IntervalFrame;

// An eased ramp of one channel: from the frame it starts at, the channel's
// value moves to `targetValue` over `duration` ms along an easing curve. The
// frame chain places operators on frames and computes the values.
class IntervalOperator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int targetChannel READ targetChannel WRITE setTargetChannel NOTIFY targetChannelChanged)
    Q_PROPERTY(IntervalFrame* targetFrame READ targetFrame WRITE setTargetFrame NOTIFY targetFrameChanged)
    Q_PROPERTY(quint64 targetTime READ targetTime WRITE setTargetTime NOTIFY targetTimeChanged)
    Q_PROPERTY(quint64 duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(float targetValue READ targetValue WRITE setTargetValue NOTIFY targetValueChanged)
    Q_PROPERTY(QEasingCurve::Type easingFunction READ easingFunction WRITE setEasingFunction NOTIFY easingFunctionChanged)
    Q_PROPERTY(QObject* startFrame READ startFrame NOTIFY startFrameChanged)

public:
    explicit IntervalOperator(QObject* parent = nullptr);

    int targetChannel() const { return m_targetChannel; }
    IntervalFrame* targetFrame() const { return m_targetFrame.data(); }
    quint64 targetTime() const { return m_targetTime; }
    quint64 duration() const { return m_duration; }
    float targetValue() const { return m_targetValue; }
    QEasingCurve::Type easingFunction() const { return m_easingFunction; }
    QObject* startFrame() const;

    void setTargetChannel(int channel);
    // Also moves `targetTime` to the new frame's time, so the operator stays
    // anchored to its frame when frame times change later.
    void setTargetFrame(IntervalFrame* frame);
    void setTargetTime(quint64 time);
    void setDuration(quint64 duration);
    void setTargetValue(float value);
    void setEasingFunction(QEasingCurve::Type type);

Q_SIGNALS:
    void targetChannelChanged();
    void targetFrameChanged();
    void targetTimeChanged();
    void durationChanged();
    void targetValueChanged();
    void easingFunctionChanged();
    void startFrameChanged();
    void operatorTypeChanged();

private:
    int m_targetChannel = 0;
    // Frames are deleted later by the chain when it shrinks; a stale frame
    // reads as null rather than as a dangling pointer.
    QPointer<IntervalFrame> m_targetFrame;
    quint64 m_targetTime = 0;
    quint64 m_duration = 0;
    float m_targetValue = 0.0f;
    QEasingCurve::Type m_easingFunction = QEasingCurve::Linear;
};
