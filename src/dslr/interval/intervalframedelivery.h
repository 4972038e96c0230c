#pragma once

#include <QMetaType>
#include <QtGlobal>

#include <memory>

class IntervalFrame;
struct IntervalChannelDispatch;

// One capture or readiness signal on its way from the frame chain to a
// channel's object. It crosses threads by value and is checked when it
// arrives: the frame it names is only touched while the chain still has the
// edit generation the signal was sent under (an edit, a channel leaving or
// the end of the program each start a new one), and the chain cannot change
// while the channel's signal is being emitted on the object's thread.
struct IntervalFrameDelivery
{
    enum Kind : quint8 { ChannelReady, CaptureStart, CaptureFinished };

    std::shared_ptr<IntervalChannelDispatch> dispatch;
    quint64 generation = 0;
    // For ChannelReady: the readiness check the request belongs to.
    quint64 readyCheck = 0;
    IntervalFrame* frame = nullptr;
    quint8 position = 0;
    Kind kind = CaptureStart;
};

Q_DECLARE_METATYPE(IntervalFrameDelivery)
