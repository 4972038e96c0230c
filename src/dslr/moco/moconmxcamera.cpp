/*
 * Keeps a local copy of the controller's camera settings and fires the camera for interval
 * programs. A setter goes through setAndQuery, which sends the command and then lets
 * updateCameraProperty read the value back, so the stored value is what the controller answered
 * and not what was asked for. Calls from other threads are posted to the object's own thread,
 * while atomics let the getters be read from elsewhere. The constructor reads the settings and
 * then registers an interval channel, whose signals drive onPerformChannelReady and
 * onPerformCapture; both answer through that channel.
 */
#include "moconmxcamera.h"

#include "core/singleton.h"
#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "mococommand.h"
#include "mocodevicenmx.h"

#include <QMutexLocker>
#include <QThread>

MocoNmxCamera::MocoNmxCamera(MocoDeviceNmx* device, quint8 subAddress)
    : QObject(device)
    , m_device(device)
    , m_subAddress(subAddress)
{
    // Read before the channel is registered, because the trigger time is passed along as its
    // value. A query without a usable reply leaves the member at zero or false.
    for (quint8 query : {QueryEnabled, QueryTriggerTime, QueryFocusTime, QueryMaxShoots, QueryExposureDelay,
                         QueryFocusWShutter, QueryMirrorUp, QueryIntervalTime, QueryCurrentShoots})
        updateCameraProperty(query);

    const QString name = QStringLiteral("NMX Camera (%1)").arg(device->deviceAddress());
    m_channel = IntervalManager::instance()->registerChannel(name, IntervalChannel::IC_NMX_CAMERA, this,
                                                             qint64(triggerTime()), true);
    if (IntervalChannel* channel = m_channel.data()) {
        connect(channel, &IntervalChannel::performCaptureStart, this, &MocoNmxCamera::onPerformCapture);
        connect(channel, &IntervalChannel::performChannelReady, this, &MocoNmxCamera::onPerformChannelReady);
    }
}

MocoNmxCamera::~MocoNmxCamera()
{
    emit aboutToBeDeleted();
    if (IntervalChannel* channel = m_channel.data()) {
        // Cut off first, so that no capture request reaches an object that is being taken apart.
        disconnect(channel, nullptr, this, nullptr);
        if (IntervalManager* manager = SingletonHolder<IntervalManager>::peek())
            manager->unregisterChannel(channel);
    }
}

bool MocoNmxCamera::onDeviceThread() const
{
    return QThread::currentThread() == thread();
}

bool MocoNmxCamera::icNotifyCaptureComplete() const
{
    QMutexLocker lock(&m_notifyLock);
    return m_icNotifyCaptureComplete;
}

void MocoNmxCamera::setIcNotifyCaptureComplete(bool notify)
{
    {
        // The inner scope releases the lock before the signal goes out: a directly connected slot
        // that reads the flag would otherwise block on this non-recursive mutex.
        QMutexLocker lock(&m_notifyLock);
        if (m_icNotifyCaptureComplete == notify)
            return;
        m_icNotifyCaptureComplete = notify;
    }
    emit icNotifyCaptureCompleteChanged();
}

// Reports two things: `sent` says whether the link took the request, the return value whether a
// usable reply came back. Without one the stored value stays as it was and no signal is emitted.
bool MocoNmxCamera::updateCameraProperty(quint8 query, bool* sent)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, query);
    const bool wasSent = m_device->sendRequest(&request);
    if (sent)
        *sent = wasSent;
    if (!wasSent || !request.isComplete())
        return false;
    const quint32 value = MocoDeviceBase::replyUnsigned(request);
    switch (query) {
    case QueryEnabled:
        // Exactly 1 counts as on; any other reply reads as false, here and for the other flags.
        m_cameraEnabled = value == 1;
        emit cameraEnabledChanged();
        break;
    case QueryBusy:
        // No signal for this one: the flag is there for the poll in onPerformCapture.
        m_cameraBusy = value == 1;
        break;
    case QueryTriggerTime:
        m_triggerTime = value;
        emit triggerTimeChanged();
        break;
    case QueryFocusTime:
        m_focusTime = quint16(value);
        emit focusTimeChanged();
        break;
    case QueryMaxShoots:
        m_maxShoots = value;
        emit maxShootsChanged();
        break;
    case QueryExposureDelay:
        m_exposureDelay = quint16(value);
        emit exposureDelayChanged();
        break;
    case QueryFocusWShutter:
        m_focusWShutter = value == 1;
        emit focusWShutterChanged();
        break;
    case QueryMirrorUp:
        m_mirrorUp = value == 1;
        emit mirrorUpChanged();
        break;
    case QueryIntervalTime:
        m_intervalTime = value;
        emit intervalTimeChanged();
        break;
    case QueryCurrentShoots:
        m_currentShoots = quint16(value);
        emit currentShootsChanged();
        break;
    default:
        break;
    }
    return true;
}

void MocoNmxCamera::setAndQuery(quint8 command, quint32 value, int bytes, quint8 query)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, command);
    // Widths of 1 and 2 bytes are named and anything else goes out as 4. If the link refuses the
    // command, the query is skipped and the old value stays.
    if (bytes == 1)
        request.appendUInt8(quint8(value));
    else if (bytes == 2)
        request.appendUInt16(quint16(value));
    else
        request.appendUInt32(value);
    if (m_device->sendRequest(&request))
        updateCameraProperty(query);
}

// Re-posts the call to the trigger's thread when made elsewhere.
#define MOCO_CAMERA_ON_THREAD(call)                                                                  \
    if (!onDeviceThread()) {                                                                         \
        QMetaObject::invokeMethod(this, [=] { call; }, Qt::QueuedConnection);                        \
        return;                                                                                      \
    }

void MocoNmxCamera::setCameraEnabled(bool enabled)
{
    // On another thread the macro posts a copy of the call and returns from the setter, so a
    // getter read straight afterwards can still give the old value. The posted call passes the
    // thread check and goes on to the line below.
    MOCO_CAMERA_ON_THREAD(setCameraEnabled(enabled))
    setAndQuery(CmdEnable, enabled ? 1 : 0, 1, QueryEnabled);
}

void MocoNmxCamera::setTriggerTime(quint32 ms)
{
    MOCO_CAMERA_ON_THREAD(setTriggerTime(ms))
    setAndQuery(CmdTriggerTime, ms, 4, QueryTriggerTime);
}

void MocoNmxCamera::setFocusTime(quint16 ms)
{
    MOCO_CAMERA_ON_THREAD(setFocusTime(ms))
    setAndQuery(CmdFocusTime, ms, 2, QueryFocusTime);
}

// Only the low 16 bits go out: 70000 is sent as 4464, and 65536 as 0.
void MocoNmxCamera::setMaxShoots(quint32 shots)
{
    MOCO_CAMERA_ON_THREAD(setMaxShoots(shots))
    // The controller counts shots in 16 bits.
    setAndQuery(CmdMaxShoots, shots & 0xFFFFu, 2, QueryMaxShoots);
}

void MocoNmxCamera::setExposureDelay(quint16 ms)
{
    MOCO_CAMERA_ON_THREAD(setExposureDelay(ms))
    setAndQuery(CmdExposureDelay, ms, 2, QueryExposureDelay);
}

void MocoNmxCamera::setFocusWShutter(bool enabled)
{
    MOCO_CAMERA_ON_THREAD(setFocusWShutter(enabled))
    setAndQuery(CmdFocusWShutter, enabled ? 1 : 0, 1, QueryFocusWShutter);
}

void MocoNmxCamera::setMirrorUp(bool enabled)
{
    MOCO_CAMERA_ON_THREAD(setMirrorUp(enabled))
    setAndQuery(CmdMirrorUp, enabled ? 1 : 0, 1, QueryMirrorUp);
}

void MocoNmxCamera::setIntervalTime(quint32 ms)
{
    MOCO_CAMERA_ON_THREAD(setIntervalTime(ms))
    setAndQuery(CmdIntervalTime, ms, 4, QueryIntervalTime);
}

void MocoNmxCamera::updateCurrentShoots()
{
    MOCO_CAMERA_ON_THREAD(updateCurrentShoots())
    updateCameraProperty(QueryCurrentShoots);
}

void MocoNmxCamera::exposeNow()
{
    MOCO_CAMERA_ON_THREAD(exposeNow())
    m_device->exposeNow();
}

#undef MOCO_CAMERA_ON_THREAD

void MocoNmxCamera::onPerformChannelReady(IntervalFrame* frame, quint8 channel)
{
    Q_UNUSED(frame)
    Q_UNUSED(channel)
    setAndQuery(CmdEnable, 1, 1, QueryEnabled);
    // The enable exchange has been tried by now, since setAndQuery returns only after its
    // requests.
    if (IntervalChannel* ch = m_channel.data())
        ch->emitChannelIsReady();
}

void MocoNmxCamera::onPerformCapture(IntervalFrame* frame, quint8 channel)
{
    if (!frame)
        return;
    const qint64 value = frame->channelValue(channel);
    // Saves the command and its query when the exposure does not change: with 500 stored, frames
    // of 500, 500 and 800 cause one change, before the third.
    if (value != qint64(m_triggerTime.load()))
        setAndQuery(CmdTriggerTime, quint32(quint64(value) & 0xFFFFFFFFu), 4, QueryTriggerTime);
    // Already on the device thread, so this runs at once and is not posted; the poll below
    // therefore starts after the shot.
    exposeNow();
    if (!icNotifyCaptureComplete())
        return;
    // Until the controller reports the cycle over; the poll blocks this
    // thread on purpose, and ends when the controller is gone.
    MocoDeviceBase::PollBudget budget;
    // The first reply only feeds the budget and its busy flag is not looked at, so a controller
    // that has not yet raised the flag is not taken for finished. Replies of 0, 1, 1, 0 give three
    // waits, 60 ms of sleep in all.
    bool sent = false;
    bool usable = updateCameraProperty(QueryBusy, &sent);
    if (budget.next(sent, usable)) {
        do {
            QThread::msleep(kBusyPollMs);
            usable = updateCameraProperty(QueryBusy, &sent);
        } while (budget.next(sent, usable) && m_cameraBusy.load());
    }
    // Also sent when the budget ended the poll. The pointer is read again because the channel may
    // have gone during the wait.
    if (IntervalChannel* ch = m_channel.data())
        ch->emitDslrCaptureComplete();
}

IntervalChannel* MocoNmxCamera::channel() const
{
    return m_channel.data();
}
