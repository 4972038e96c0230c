/*
 * Drives one motor over the controller's request link and mirrors what the controller reports into
 * cached fields. A setter sends its command and then queries the same setting, so the cache and
 * its change signal follow the controller's answer, not the caller's argument. updateMotorProperty
 * is the one place where replies are decoded and stored; getters read that cache from other
 * threads through atomics or the two mutexes. Moves are a relative step command plus a polling
 * wait, during which queued events run, and the pending fields collect requests that arrive in
 * that time. Interval channel signals enter through the two onPerform slots and end in moveMotor.
 */
#include "moconmxmotor.h"

#include "core/singleton.h"
#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "mococommand.h"
#include "mocodevicenmx.h"

#include <QMutexLocker>
#include <QThread>

#include <cmath>

// Must run on the device's thread, as Qt requires for a child of that device. The setters then act
// at once instead of being queued, and the position is already read when the channel is registered
// with it.
MocoNmxMotor::MocoNmxMotor(MocoDeviceNmx* device, quint8 subAddress)
    : QObject(device)
    , m_device(device)
    , m_subAddress(subAddress)
{
    setMotorEnabled(true);
    // The cached rate starts at 0, so this value counts as a change and is sent to the controller.
    setJoystickMotionValue(kInitialMotionRate);
    // A query without a usable reply leaves the field at its default from the header, such as 1
    // for the microstep value, and the loop goes on with the next one.
    for (quint8 query : {QueryEnabled, QuerySleep, QueryBacklash, QueryMicrostep, QueryDirection, QueryPosition,
                         QueryProgramStart, QueryProgramEnd, QueryEasing, QueryTravel, QueryLeadin,
                         QueryLeadout, QueryAccel, QueryDecel})
        updateMotorProperty(query);

    const QString name = QStringLiteral("NMX %1 (%2)").arg(motorName()).arg(device->deviceAddress());
    m_channel = IntervalManager::instance()->registerChannel(name, IntervalChannel::IC_NMX_MOTOR, this,
                                                             qint64(motorPosition()), true);
    if (IntervalChannel* channel = m_channel.data()) {
        connect(channel, &IntervalChannel::performCaptureFinished, this, &MocoNmxMotor::onPerformCaptureFinished);
        connect(channel, &IntervalChannel::performChannelReady, this, &MocoNmxMotor::onPerformChannelReady);
    }
    // Connected after the registration, which already hands over the first position; from here on
    // each position read is passed to the channel.
    connect(this, &MocoNmxMotor::motorPositionChanged, this, &MocoNmxMotor::onMotorPositionChanged);
}

MocoNmxMotor::~MocoNmxMotor()
{
    emit aboutToBeDeleted();
    if (IntervalChannel* channel = m_channel.data()) {
        // Cut before the channel is unregistered, so that a signal it emits meanwhile cannot start
        // a move on a motor being destroyed.
        disconnect(channel, nullptr, this, nullptr);
        // Asks the existing registry only: none is made while the process
        // is going down.
        if (IntervalManager* manager = SingletonHolder<IntervalManager>::peek())
            manager->unregisterChannel(channel);
    }
}

QString MocoNmxMotor::motorName() const
{
    switch (m_subAddress) {
    case 2:
        return QStringLiteral("Pan");
    case 3:
        return QStringLiteral("Tilt");
    // Covers sub-address 1 and also every value other than 2 and 3.
    default:
        return QStringLiteral("Slider");
    }
}

// Tells whether a setter may talk to the link directly. The thread is the one this QObject lives
// in, so the answer stays right if the object is moved.
bool MocoNmxMotor::onDeviceThread() const
{
    return QThread::currentThread() == thread();
}

bool MocoNmxMotor::isMotorRunning() const
{
    QMutexLocker lock(&m_runningLock);
    return m_isMotorRunning;
}

float MocoNmxMotor::joystickValue() const
{
    QMutexLocker lock(&m_valueLock);
    return m_joystickValue;
}

float MocoNmxMotor::joystickMotionValue() const
{
    QMutexLocker lock(&m_valueLock);
    return m_joystickMotionValue;
}

bool MocoNmxMotor::send(MocoCommand* command, bool expectsReply)
{
    return m_device->sendRequest(command, expectsReply);
}

// Builds a request with a 0, 1, 2 or 4 byte payload; another size adds no payload. The value is
// cut to its low bytes, so it must fit the size given. Signed positions come in as quint32 and
// keep their bit pattern: -1 travels as 0xFFFFFFFF. The result says whether the link took the
// request, not whether the controller applied it.
bool MocoNmxMotor::sendValue(quint8 command, quint32 value, int bytes)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, command);
    if (bytes == 1)
        request.appendUInt8(quint8(value));
    else if (bytes == 2)
        request.appendUInt16(quint16(value));
    else if (bytes == 4)
        request.appendUInt32(value);
    return send(&request);
}

// Sends a request without payload and files the reply under the field that belongs to the query.
// On failure nothing is stored or signalled, so readers keep the last good value. Apart from the
// running state, a usable reply emits its signal even when the value is the same as before.
bool MocoNmxMotor::updateMotorProperty(quint8 query, bool* sent)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, query);
    const bool wasSent = send(&request);
    // Set on both paths, because the polling loops treat a refused request differently from one
    // that was sent but brought no usable reply.
    if (sent)
        *sent = wasSent;
    if (!wasSent || !request.isComplete())
        return false;
    // The reply is decoded both ways and each case picks one: positions are signed, since they can
    // lie on either side of zero, and the other values are unsigned.
    const quint32 u = MocoDeviceBase::replyUnsigned(request);
    const qint32 s = MocoDeviceBase::replySigned(request);
    switch (query) {
    case QueryEnabled:
        m_motorEnabled = u == 1;
        emit motorEnabledChanged();
        break;
    case QueryBacklash:
        m_backlashSteps = quint16(u);
        emit backlashStepsChanged();
        break;
    case QueryMicrostep:
        m_microstepValue = quint8(u);
        emit microstepValueChanged();
        break;
    case QueryDirection:
        m_direction = quint8(u);
        emit directionChanged();
        break;
    case QueryPosition:
        m_motorPosition = s;
        emit motorPositionChanged();
        break;
    case QueryRunning: {
        const bool running = u == 1;
        bool previous = false;
        {
            // The lock ends before the signal below. A directly connected slot that calls
            // isMotorRunning would otherwise block on this non-recursive mutex.
            QMutexLocker lock(&m_runningLock);
            previous = m_isMotorRunning;
            m_isMotorRunning = running;
        }
        // Silent only when the motor was stopped and still is. While it runs, each poll emits the
        // signal again, and the poll that sees it stop emits it once more.
        if (previous || running)
            emit isMotorRunningChanged();
        break;
    }
    case QueryEasing: {
        quint8 mode = quint8(u);
        // The controller reports 4 to 6 for the same three curves.
        if (mode > 3)
            mode = quint8(mode - 3);
        m_easingMode = mode;
        emit easingModeChanged();
        break;
    }
    case QueryProgramStart:
        m_programStartPosition = s;
        emit programStartPositionChanged();
        break;
    case QueryProgramEnd:
        m_programEndPosition = s;
        emit programEndPositionChanged();
        break;
    case QueryTravel:
        m_travelValue = u;
        emit travelValueChanged();
        break;
    case QueryLeadin:
        m_leadinValue = u;
        emit leadinValueChanged();
        break;
    case QueryAccel:
        m_programAccel = u;
        emit programAccelChanged();
        break;
    case QueryDecel:
        m_programDecel = u;
        emit programDecelChanged();
        break;
    case QuerySleep:
        m_motorSleep = u == 1;
        emit motorSleepChanged();
        break;
    case QueryLeadout:
        m_leadoutValue = u;
        emit leadoutValueChanged();
        break;
    // A request without a case, such as the reset command, still counts as successful when its
    // reply is complete; there is just nothing to store.
    default:
        break;
    }
    return true;
}

// Re-posts the call to the motor's thread when made elsewhere.
#define MOCO_MOTOR_ON_THREAD(call)                                                                   \
    if (!onDeviceThread()) {                                                                         \
        QMetaObject::invokeMethod(this, [=] { call; }, Qt::QueuedConnection);                        \
        return;                                                                                      \
    }

// Pattern for the setters below: command first, then the query that refreshes the cache. The order
// matters, as a query sent first would store the old setting.
void MocoNmxMotor::setMotorEnabled(bool enabled)
{
    // From another thread this posts a copy of the arguments and returns at once, so the caller
    // sees the new value only after the change signal. Posted calls run in order on the device
    // thread, where the check passes and the body goes on. Qt drops a posted call if the motor is
    // destroyed first.
    MOCO_MOTOR_ON_THREAD(setMotorEnabled(enabled))
    sendValue(CmdEnable, enabled ? 1 : 0, 1);
    updateMotorProperty(QueryEnabled);
}

void MocoNmxMotor::setMotorSleep(bool sleep)
{
    MOCO_MOTOR_ON_THREAD(setMotorSleep(sleep))
    sendValue(CmdSleep, sleep ? 1 : 0, 1);
    updateMotorProperty(QuerySleep);
}

// Sends nothing, so it needs no change of thread. The exchange tests and stores in one step: if
// two threads set the same new value, one of them emits the signal.
void MocoNmxMotor::setIsAttached(bool attached)
{
    if (m_isAttached.exchange(attached) != attached)
        emit isAttachedChanged();
}

void MocoNmxMotor::setBacklashSteps(quint16 steps)
{
    MOCO_MOTOR_ON_THREAD(setBacklashSteps(steps))
    sendValue(CmdBacklash, steps, 2);
    updateMotorProperty(QueryBacklash);
}

void MocoNmxMotor::setMicrostepValue(quint8 value)
{
    MOCO_MOTOR_ON_THREAD(setMicrostepValue(value))
    sendValue(CmdMicrostep, value, 1);
    // Positions are counted in microsteps: they change with the setting.
    for (quint8 query : {QueryMicrostep, QueryPosition, QueryProgramStart, QueryProgramEnd})
        updateMotorProperty(query);
}

void MocoNmxMotor::setDirection(quint8 direction)
{
    MOCO_MOTOR_ON_THREAD(setDirection(direction))
    sendValue(CmdDirection, direction, 1);
    updateMotorProperty(QueryDirection);
}

void MocoNmxMotor::setProgramStartPosition(int position)
{
    MOCO_MOTOR_ON_THREAD(setProgramStartPosition(position))
    sendValue(CmdProgramStartPosition, quint32(position), 4);
    updateMotorProperty(QueryProgramStart);
}

void MocoNmxMotor::setProgramEndPosition(int position)
{
    MOCO_MOTOR_ON_THREAD(setProgramEndPosition(position))
    sendValue(CmdProgramEndPosition, quint32(position), 4);
    updateMotorProperty(QueryProgramEnd);
}

// Accepts modes 1 to 3; anything else is dropped without a command or a signal, and the cached
// mode stays.
void MocoNmxMotor::setEasingMode(quint8 mode)
{
    MOCO_MOTOR_ON_THREAD(setEasingMode(mode))
    if (mode < 1 || mode > 3)
        return;
    sendValue(CmdEasing, mode, 1);
    updateMotorProperty(QueryEasing);
}

// Changes the travel and rescales lead-in, acceleration, lead-out and deceleration with it. With
// an old travel of 1000, a lead-in of 250 and a new travel of 333, the ratio is 0.25 and the new
// lead-in is 83, as 83.25 is truncated.
void MocoNmxMotor::setTravelValue(quint32 travel)
{
    MOCO_MOTOR_ON_THREAD(setTravelValue(travel))
    const quint32 old = m_travelValue.load();
    double leadin = 0.0;
    double accel = 0.0;
    double leadout = 0.0;
    double decel = 0.0;
    // The ratios are taken before the new travel is sent, because the query below overwrites the
    // old one. If the old or new travel is 0 there is no share to keep: the ratios stay 0 and the
    // four segments are set to 0.
    if (old != 0 && travel != 0) {
        leadin = double(m_leadinValue.load()) / old;
        accel = double(m_programAccel.load()) / old;
        leadout = double(m_leadoutValue.load()) / old;
        decel = double(m_programDecel.load()) / old;
    }
    sendValue(CmdTravel, travel, 4);
    updateMotorProperty(QueryTravel);
    // The four segments keep their share of the travel.
    auto scaled = [travel](double ratio) { return quint32(std::trunc(double(travel) * ratio)); };
    // Already on the device thread, so each of these calls sends its command and reads the value
    // back before the next begins.
    setLeadinValue(scaled(leadin));
    setProgramAccel(scaled(accel));
    setLeadoutValue(scaled(leadout));
    setProgramDecel(scaled(decel));
}

void MocoNmxMotor::setLeadinValue(quint32 value)
{
    MOCO_MOTOR_ON_THREAD(setLeadinValue(value))
    sendValue(CmdLeadin, value, 4);
    updateMotorProperty(QueryLeadin);
}

void MocoNmxMotor::setLeadoutValue(quint32 value)
{
    MOCO_MOTOR_ON_THREAD(setLeadoutValue(value))
    sendValue(CmdLeadout, value, 4);
    updateMotorProperty(QueryLeadout);
}

void MocoNmxMotor::setProgramAccel(quint32 value)
{
    MOCO_MOTOR_ON_THREAD(setProgramAccel(value))
    sendValue(CmdAccel, value, 4);
    updateMotorProperty(QueryAccel);
}

void MocoNmxMotor::setProgramDecel(quint32 value)
{
    MOCO_MOTOR_ON_THREAD(setProgramDecel(value))
    sendValue(CmdDecel, value, 4);
    updateMotorProperty(QueryDecel);
}

void MocoNmxMotor::setContinousMove(float speed)
{
    MOCO_MOTOR_ON_THREAD(setContinousMove(speed))
    MocoCommand request(m_device->deviceAddress(), m_subAddress, CmdContinuousMove);
    request.appendFloat(speed);
    // Never answered: the link finishes it by itself.
    send(&request, false);
}

// No query reads the rate back; joystickMotionValue holds what was asked for.
void MocoNmxMotor::setContinousMoveRate(float rate)
{
    MOCO_MOTOR_ON_THREAD(setContinousMoveRate(rate))
    MocoCommand request(m_device->deviceAddress(), m_subAddress, CmdContinuousRate);
    request.appendFloat(rate);
    send(&request);
}

void MocoNmxMotor::setJoystickValue(float value)
{
    MOCO_MOTOR_ON_THREAD(setJoystickValue(value))
    bool stored = false;
    {
        QMutexLocker lock(&m_valueLock);
        if (value != m_joystickValue) {
            m_joystickValue = m_direction.load() == 1 ? value : -value;
            stored = true;
        }
    }
    if (!stored)
        return;
    // Emitted after the lock is released, so that a directly connected slot can call joystickValue
    // without blocking on the same mutex.
    emit joystickValueChanged();
    // Less than 1 in either direction counts as a centred stick and sends speed 0 at once. Larger
    // values are just stored here and turn into motion when updateJoystickContinousValue is
    // called.
    if (std::fabs(value) < 1.0f)
        setContinousMove(0.0f);
}

void MocoNmxMotor::setJoystickMotionValue(float value)
{
    MOCO_MOTOR_ON_THREAD(setJoystickMotionValue(value))
    {
        QMutexLocker lock(&m_valueLock);
        // An unchanged rate is neither signalled nor sent again. The early return also releases
        // the lock.
        if (value == m_joystickMotionValue)
            return;
        m_joystickMotionValue = value;
    }
    emit joystickMotionValueChanged();
    setContinousMoveRate(value);
}

// Sends the stored stick value as a speed. It does nothing near the centre, since setJoystickValue
// has already sent the stop.
void MocoNmxMotor::updateJoystickContinousValue()
{
    MOCO_MOTOR_ON_THREAD(updateJoystickContinousValue())
    const float value = joystickValue();
    if (std::fabs(value) < 1.0f)
        return;
    // The speed grows with the microstep setting: with microstep 4 and a stick value of 50 it is 4
    // * 1250 * 50 / 100 = 2500. The sign of the stick value gives the direction.
    setContinousMove(float(double(m_microstepValue.load()) * 1250.0 * double(value) / 100.0));
}

// Uses the query path because the command has no payload. No field belongs to this request, so the
// cached values stay as they were until they are queried again.
void MocoNmxMotor::resetMotor()
{
    MOCO_MOTOR_ON_THREAD(resetMotor())
    updateMotorProperty(CmdReset);
}

// When posted from another thread during a move, it runs as soon as the move's wait processes
// pending events, so the wait does not hold it back until the end.
void MocoNmxMotor::stopMotorNow()
{
    MOCO_MOTOR_ON_THREAD(stopMotorNow())
    sendValue(CmdStop, 0, 0);
}

void MocoNmxMotor::setProgramStartHere()
{
    MOCO_MOTOR_ON_THREAD(setProgramStartHere())
    updateMotorProperty(QueryPosition);
    setProgramStartPosition(motorPosition());
}

void MocoNmxMotor::setProgramEndHere()
{
    MOCO_MOTOR_ON_THREAD(setProgramEndHere())
    updateMotorProperty(QueryPosition);
    setProgramEndPosition(motorPosition());
}

// Payload order is fixed: one direction byte, then the step count without sign in four bytes.
void MocoNmxMotor::sendMoveSteps(quint8 direction, quint32 steps)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, CmdMoveSteps);
    request.appendUInt8(direction);
    request.appendUInt32(steps);
    send(&request);
}

// Polls until the motor reports a stop or the budget gives up. Without readPosition it sleeps
// before the first query, which leaves a fresh move time to start; with it, each round also
// refreshes the position, so listeners can follow the travel. Both ways process pending events
// each round, so other queued calls can run nested in here.
void MocoNmxMotor::waitWhileRunning(unsigned long pollMs, bool readPosition)
{
    MocoDeviceBase::PollBudget budget;
    do {
        if (!readPosition) {
            QThread::msleep(pollMs);
            m_device->processPendingEvents();
        }
        bool sent = false;
        const bool usable = updateMotorProperty(QueryRunning, &sent);
        // Must be asked before the loop condition: after a failed query the cached running state
        // is old, and a stale "running" would keep the loop going for as long as the link is dead.
        if (!budget.next(sent, usable))
            return;
        if (readPosition) {
            updateMotorProperty(QueryPosition);
            m_device->processPendingEvents();
            QThread::msleep(pollMs);
        }
    } while (isMotorRunning());
}

void MocoNmxMotor::moveOnce(int target)
{
    // Joystick mode is switched off before the step move is sent.
    m_device->setJoystickModeEnabled(false);
    updateMotorProperty(QueryPosition);
    if (motorPosition() == target)
        return;
    setContinousMove(kStepMoveSpeed);
    // The controller takes relative steps, so the distance is worked out here. From 100 to 250 it
    // is -150, sent as direction 1 with 150 steps; from 250 to 100 it is direction 0 with 150. The
    // 64-bit type keeps the subtraction from overflowing for positions far apart on both sides of
    // zero.
    const qint64 distance = qint64(motorPosition()) - qint64(target);
    sendMoveSteps(distance < 0 ? 1 : 0, quint32(distance < 0 ? -distance : distance));
    waitWhileRunning(kMovePollMs, false);
    // Stores the real end position, which also passes it on to the interval channel.
    updateMotorProperty(QueryPosition);
}

// Moves to an absolute position and, on the device thread, returns when the motor has stopped or
// the wait gave up. Calls that come in during the wait just leave their target: if 200 and then
// 300 arrive while it moves to 100, it goes on to 300 and skips 200.
void MocoNmxMotor::moveMotor(int target)
{
    MOCO_MOTOR_ON_THREAD(moveMotor(target))
    if (m_inMoveWait) {
        // Called from inside this motor's own wait: the running move goes
        // on to this target when it ends, the newest target winning.
        m_pendingTarget = target;
        m_hasPendingTarget = true;
        return;
    }
    m_inMoveWait = true;
    int next = target;
    for (;;) {
        moveOnce(next);
        // A lost controller or a requested stop drops the waiting target, so that a queue of moves
        // cannot delay the shutdown.
        if (!m_hasPendingTarget || m_device->isControllerLost() || m_device->stopRequested())
            break;
        next = m_pendingTarget;
        // Cleared before the next move starts, so that a target arriving during that move is kept
        // for another round.
        m_hasPendingTarget = false;
    }
    m_hasPendingTarget = false;
    m_inMoveWait = false;
    // Answers a readiness request that came in during the wait. It is sent even if the loop ended
    // early, so the program is not left waiting. The move flags are already reset, so a slot that
    // starts a new move from this signal gets a real move.
    if (m_pendingReady) {
        m_pendingReady = false;
        if (IntervalChannel* channel = m_channel.data())
            channel->emitChannelIsReady();
    }
}

void MocoNmxMotor::travelTo(quint8 command)
{
    sendValue(command, 0, 0);
    // Refreshes the running state right after the command, before the wait starts polling.
    updateMotorProperty(QueryRunning);
    waitWhileRunning(kTravelPollMs, true);
    updateMotorProperty(QueryPosition);
}

void MocoNmxMotor::sendMotorToProgramStart()
{
    MOCO_MOTOR_ON_THREAD(sendMotorToProgramStart())
    travelTo(CmdToProgramStart);
}

void MocoNmxMotor::sendMotorToProgramEnd()
{
    MOCO_MOTOR_ON_THREAD(sendMotorToProgramEnd())
    travelTo(CmdToProgramEnd);
}

// Blocks the device thread until the motor stops or the budget runs out. Unlike waitWhileRunning
// it processes no pending events, so queued calls wait until it returns.
void MocoNmxMotor::waitMotorMoving()
{
    MOCO_MOTOR_ON_THREAD(waitMotorMoving())
    MocoDeviceBase::PollBudget budget;
    bool sent = false;
    bool usable = updateMotorProperty(QueryRunning, &sent);
    while (budget.next(sent, usable) && isMotorRunning()) {
        // Slept in slices, so that a closing bus is not kept waiting.
        for (unsigned long slept = 0; slept < kWaitMovingPollMs && !m_device->stopRequested();
             slept += kTravelPollMs)
            QThread::msleep(kTravelPollMs);
        usable = updateMotorProperty(QueryRunning, &sent);
    }
}

#undef MOCO_MOTOR_ON_THREAD

// Takes the low 32 bits of the frame value as a signed position, so negative positions survive:
// low bits of 0xFFFFFFFB give -5.
qint32 MocoNmxMotor::frameTarget(IntervalFrame* frame, quint8 channel)
{
    return qint32(quint32(quint64(frame->channelValue(channel)) & 0xFFFFFFFFu));
}

// Brings the motor to the frame's position and then reports the channel ready. Without a frame
// there is nowhere to go and the answer is given at once.
void MocoNmxMotor::onPerformChannelReady(IntervalFrame* frame, quint8 channel)
{
    if (frame) {
        const qint32 target = frameTarget(frame, channel);
        setMotorEnabled(true);
        // Calling moveMotor here would return at once and the channel would be reported ready too
        // early. The target and the owed answer are left for the outer moveMotor, which gives it
        // after its last move.
        if (m_inMoveWait) {
            // The readiness answer waits for the running move to reach it.
            m_pendingTarget = target;
            m_hasPendingTarget = true;
            m_pendingReady = true;
            return;
        }
        moveMotor(target);
    }
    if (IntervalChannel* ch = m_channel.data())
        ch->emitChannelIsReady();
}

// Starts the move to the next frame's position as soon as the capture is over. No readiness is
// reported from here; that is left to onPerformChannelReady.
void MocoNmxMotor::onPerformCaptureFinished(IntervalFrame* frame, quint8 channel)
{
    if (frame)
        moveMotor(frameTarget(frame, channel));
}

void MocoNmxMotor::onMotorPositionChanged()
{
    IntervalChannel* channel = m_channel.data();
    if (!channel)
        return;
    // The channel belongs to the GUI thread, whose readers must never see a
    // half-written value: the new value goes there as a queued call.
    const qint64 position = motorPosition();
    // The position is copied into the call, so a later change on this thread cannot alter it. With
    // the channel as context, Qt drops the call if the channel is deleted before it runs.
    QMetaObject::invokeMethod(channel, [channel, position] { channel->setStartingValue(position); },
                              Qt::QueuedConnection);
}

// Null once the channel has been deleted, so callers must check it.
IntervalChannel* MocoNmxMotor::channel() const
{
    return m_channel.data();
}
