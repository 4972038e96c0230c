#include "intervalframe.h"

IntervalFrame::IntervalFrame(QObject* parent)
    : QObject(parent)
{
}

qint64 IntervalFrame::channelValue(quint8 channel) const
{
    if (channel >= m_channelCount || channel >= MaxChannels)
        return 0;
    return m_values[channel];
}
