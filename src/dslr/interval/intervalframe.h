#pragma once

#include <QObject>
#include <QtGlobal>

// One frame of an interval program: its start time, its position in the
// chain and one signed 64-bit value per channel position.
//
// Only the per-frame values exist so far; the chain itself (channel list,
// operators, recalculation) is not built yet, so a frame has no channels and
// every channel value reads 0.
class IntervalFrame : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxChannels = 10;

    explicit IntervalFrame(QObject* parent = nullptr);

    // This frame's value of a channel position; 0 when the position is not
    // below the channel count.
    Q_INVOKABLE qint64 channelValue(quint8 channel) const;
    Q_INVOKABLE quint64 frameTime() const { return m_frameTime; }
    Q_INVOKABLE quint64 frameNumber() const { return m_frameNumber; }
    Q_INVOKABLE int channelCount() const { return m_channelCount; }
    // The frame's interval in ms (the value of channel position 0).
    qint64 intervalValue() const { return channelValue(0); }

private:
    qint64 m_values[MaxChannels] = {};
    quint64 m_frameTime = 0;
    quint64 m_frameNumber = 0;
    int m_channelCount = 0;
};
