#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "interval/intervalframedelivery.h"

class IntervalFrame;

// One quantity that an interval program drives frame by frame (the frame
// interval, a camera's bulb time, a motor position, ...). The program runner
// never calls the acting object directly: it emits this channel's signals and
// the object answers through the channel.
//
// The channel lives on the GUI thread; its perform signals are emitted from
// pool threads and reach the acting object's slots queued on its own thread.
class IntervalChannel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString channelName READ channelName WRITE setChannelName NOTIFY channelNameChanged)
    Q_PROPERTY(qint64 startingValue READ startingValue WRITE setStartingValue NOTIFY startingValueChanged)
    Q_PROPERTY(bool canAcceptOperator READ canAcceptOperator WRITE setCanAcceptOperator NOTIFY canAcceptOperatorChanged)
    Q_PROPERTY(IntervalChannelType channelType READ channelType NOTIFY channelTypeChanged)

public:
    enum IntervalChannelType {
        IC_INTERVAL = 0,
        IC_NMX_MOTOR = 1,
        IC_NMX_CAMERA = 2,
        IC_DSLR_CAMERA = 3
    };
    Q_ENUM(IntervalChannelType)

    explicit IntervalChannel(QObject* parent = nullptr);
    IntervalChannel(const QString& name, IntervalChannelType type, QObject* object,
                    qint64 startingValue, bool canAcceptOperator, QObject* parent);

    QString channelName() const { return m_channelName; }
    qint64 startingValue() const { return m_startingValue; }
    bool canAcceptOperator() const { return m_canAcceptOperator; }
    IntervalChannelType channelType() const { return m_channelType; }
    // The acting object, or null for the interval channel and once the
    // object has been destroyed.
    QObject* channelObject() const { return m_channelObject.data(); }

    // From another thread the rename is queued to the channel's thread.
    void setChannelName(const QString& name);
    void setStartingValue(qint64 value);
    void setCanAcceptOperator(bool accept);

    // Asks the acting object to reach the state of `frame`; a channel with no
    // (or no longer any) object answers by itself at once.
    void requestChannelReady(IntervalFrame* frame, quint8 channel);

    // Used by the frame chain: hands a capture or readiness signal to the
    // acting object's thread (the channel's own thread when it has no
    // object), where it is checked and then emitted as one of the perform
    // signals, so that the object's slots read a frame that is still there.
    void postDelivery(const IntervalFrameDelivery& delivery);
    // Whether the channel was made for an object that has since gone.
    bool hasLostObject() const { return m_hadObject && m_channelObject.isNull(); }

    void emitPerformCaptureStart(IntervalFrame* frame, quint8 channel);
    void emitPerformCaptureFinished(IntervalFrame* frame, quint8 channel);
    void emitChannelIsReady();
    void emitDslrCaptureComplete();
    void emitChannelClosed();
    // The channel's camera cannot go on (its pictures cannot be saved): the
    // controller pauses the run.
    void emitPauseRequested();

Q_SIGNALS:
    void channelNameChanged();
    void startingValueChanged();
    void canAcceptOperatorChanged();
    void channelTypeChanged();
    void channelObjectChanged();

    void performChannelReady(IntervalFrame* frame, quint8 channel);
    void performCaptureStart(IntervalFrame* frame, quint8 channel);
    void performCaptureFinished(IntervalFrame* frame, quint8 channel);
    void channelIsReady(IntervalChannel* channel);
    void dslrCaptureComplete();
    void pauseRequested();
    void channelClosed(IntervalChannel* channel);
    // Carries postDelivery() to the object's thread; not for other use.
    void deliveryPosted(const IntervalFrameDelivery& delivery);

private:
    void connectDelivery();

    QString m_channelName;
    qint64 m_startingValue = 0;
    bool m_canAcceptOperator = false;
    IntervalChannelType m_channelType = IC_INTERVAL;
    // Guarded: the object lives on its own thread and may be destroyed
    // before its queued unregistration reaches the manager, while a pool
    // thread is asking this channel for readiness.
    QPointer<QObject> m_channelObject;
    bool m_hadObject = false;
};
