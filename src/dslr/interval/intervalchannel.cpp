#include "intervalchannel.h"

#include "interval/intervalframe.h"

#include <QThread>

IntervalChannel::IntervalChannel(QObject* parent)
    : QObject(parent)
{
    connectDelivery();
}

IntervalChannel::IntervalChannel(const QString& name, IntervalChannelType type, QObject* object,
                                 qint64 startingValue, bool canAcceptOperator, QObject* parent)
    : QObject(parent)
    , m_channelType(type)
{
    setChannelName(name);
    if (object) {
        m_channelObject = object;
        m_hadObject = true;
        emit channelObjectChanged();
    }
    connectDelivery();
    setStartingValue(startingValue);
    setCanAcceptOperator(canAcceptOperator);
}

void IntervalChannel::setChannelName(const QString& name)
{
    // The acting object renames its channel from its own thread (a camera
    // gives its product name once initialised); the name is read and its
    // change delivered on the channel's thread only.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, name]() { setChannelName(name); }, Qt::QueuedConnection);
        return;
    }
    if (m_channelName == name)
        return;
    m_channelName = name;
    emit channelNameChanged();
}

void IntervalChannel::setStartingValue(qint64 value)
{
    if (m_startingValue == value)
        return;
    m_startingValue = value;
    emit startingValueChanged();
}

void IntervalChannel::setCanAcceptOperator(bool accept)
{
    if (m_canAcceptOperator == accept)
        return;
    m_canAcceptOperator = accept;
    emit canAcceptOperatorChanged();
}

void IntervalChannel::requestChannelReady(IntervalFrame* frame, quint8 channel)
{
    // A destroyed object can never answer; without this the readiness check
    // of a run would wait for it forever.
    if (m_channelObject.isNull()) {
        emit channelIsReady(this);
        return;
    }
    emit performChannelReady(frame, channel);
}

void IntervalChannel::connectDelivery()
{
    static const int deliveryType = qRegisterMetaType<IntervalFrameDelivery>("IntervalFrameDelivery");
    Q_UNUSED(deliveryType)
    // With the object as context Qt runs the delivery on the object's thread
    // and drops it, safely, once the object is gone. Always queued, so the
    // chain never calls out while it is signalling its channels.
    QObject* context = m_channelObject ? m_channelObject.data() : static_cast<QObject*>(this);
    connect(this, &IntervalChannel::deliveryPosted, context,
            [this](const IntervalFrameDelivery& delivery) { IntervalFrame::deliver(delivery, this); },
            Qt::QueuedConnection);
}

void IntervalChannel::postDelivery(const IntervalFrameDelivery& delivery)
{
    emit deliveryPosted(delivery);
}

void IntervalChannel::emitPerformCaptureStart(IntervalFrame* frame, quint8 channel)
{
    emit performCaptureStart(frame, channel);
}

void IntervalChannel::emitPerformCaptureFinished(IntervalFrame* frame, quint8 channel)
{
    emit performCaptureFinished(frame, channel);
}

void IntervalChannel::emitChannelIsReady()
{
    emit channelIsReady(this);
}

void IntervalChannel::emitDslrCaptureComplete()
{
    emit dslrCaptureComplete();
}

void IntervalChannel::emitPauseRequested()
{
    emit pauseRequested();
}

void IntervalChannel::emitChannelClosed()
{
    emit channelClosed(this);
}
