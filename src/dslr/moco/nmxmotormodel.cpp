/*
 * Forwards each property read, write and call of the views to a motor or its controller through
 * m_guard, which checks under its lock that the target still exists. The constructor checks the
 * pointer, hands the result to the guard and then connects the change signals. Data takes two
 * paths: a change signal only says that something changed, and the view then fetches the value
 * through the matching getter. When the motor or controller is destroyed, the guard goes blank
 * first and onDeviceObjectGone later makes the views read everything again.
 */
#include "nmxmotormodel.h"

#include "mocodevicenmx.h"
#include "moconmxmotor.h"

namespace {

// The motor behind a pointer only when the object really is one: the
// interval editors cast a channel's object, which may be something else.
MocoNmxMotor* realMotor(MocoNmxMotor* motor)
{
    // The static type proves nothing here, so the cast goes up to QObject and asks the
    // meta-object. Null stays null.
    return qobject_cast<MocoNmxMotor*>(static_cast<QObject*>(motor));
}

// A motor whose parent is not a MocoDeviceNmx gives null. The motor's own properties then still
// work, while joystickModeEnabled and programMode read false and 0 and toggleJoystick does
// nothing.
MocoDeviceNmx* controllerOf(MocoNmxMotor* motor)
{
    return motor ? qobject_cast<MocoDeviceNmx*>(motor->parent()) : nullptr;
}

} // namespace

// The guard is built before the body runs, so it already watches both objects when the first
// change signal is connected. It gets the checked pointer, as it later casts the stored QObject
// back with a static_cast.
NmxMotorModel::NmxMotorModel(MocoNmxMotor* motor, QObject* parent)
    : QObject(parent)
    , m_guard(realMotor(motor), controllerOf(realMotor(motor)))
{
    // The parameter is still the unchecked pointer; from here on only the checked one may be used.
    motor = realMotor(motor);
    if (!motor)
        return;
    // These connections are of the automatic kind: a signal emitted on another thread is queued to
    // the model's thread. The slot may therefore run well after the change, and the view reads the
    // value of that later moment.
    connect(motor, &MocoNmxMotor::motorEnabledChanged, this, &NmxMotorModel::onNmxMotorEnabledChanged);
    connect(motor, &MocoNmxMotor::motorSleepChanged, this, &NmxMotorModel::onNmxMotorSleepChanged);
    connect(motor, &MocoNmxMotor::backlashStepsChanged, this, &NmxMotorModel::onNmxMotorBacklashStepsChanged);
    connect(motor, &MocoNmxMotor::microstepValueChanged, this, &NmxMotorModel::onNmxMotorMicrostepChanged);
    connect(motor, &MocoNmxMotor::directionChanged, this, &NmxMotorModel::onNmxMotorDirectionChanged);
    connect(motor, &MocoNmxMotor::joystickValueChanged, this, &NmxMotorModel::onNmxMotorJoystickValueChanged);
    connect(motor, &MocoNmxMotor::joystickMotionValueChanged, this,
            &NmxMotorModel::onNmxMotorJoystickMotionValueChanged);
    connect(motor, &MocoNmxMotor::easingModeChanged, this, &NmxMotorModel::onNmxMotorEasingChanged);
    connect(motor, &MocoNmxMotor::travelValueChanged, this, &NmxMotorModel::onNmxMotorTravelChanged);
    connect(motor, &MocoNmxMotor::leadinValueChanged, this, &NmxMotorModel::onNmxMotorLeadInChanged);
    connect(motor, &MocoNmxMotor::leadoutValueChanged, this, &NmxMotorModel::onNmxMotorLeadOutChanged);
    connect(motor, &MocoNmxMotor::programAccelChanged, this, &NmxMotorModel::onNmxMotorProgramAccelChanged);
    connect(motor, &MocoNmxMotor::programDecelChanged, this, &NmxMotorModel::onNmxMotorProgramDecelChanged);
    connect(motor, &MocoNmxMotor::isAttachedChanged, this, &NmxMotorModel::onNmxMotorIsAttachedChanged);
    connect(motor, &MocoNmxMotor::motorPositionChanged, this, &NmxMotorModel::onNmxMotorPositionChanged);
    connect(motor, &MocoNmxMotor::programStartPositionChanged, this,
            &NmxMotorModel::onNmxMotorProgramStartPositionChanged);
    connect(motor, &MocoNmxMotor::programEndPositionChanged, this,
            &NmxMotorModel::onNmxMotorProgramEndPositionChanged);
    connect(motor, &MocoNmxMotor::isMotorRunningChanged, this, &NmxMotorModel::onNmxMotorIsRunningChanged);
    // The guard is cleared by aboutToBeDeleted, before destroyed is emitted, so the slot finds
    // every read already absent. Queuing brings the call to the model's thread, outside the
    // running destructor.
    connect(motor, &QObject::destroyed, this, &NmxMotorModel::onDeviceObjectGone, Qt::QueuedConnection);
    if (MocoDeviceNmx* controller = controllerOf(motor)) {
        connect(controller, &MocoDeviceNmx::joystickModeEnabledChanged, this,
                &NmxMotorModel::onNmxDeviceJoystickModeChanged);
        connect(controller, &QObject::destroyed, this, &NmxMotorModel::onDeviceObjectGone, Qt::QueuedConnection);
    }
}

// The guard's watches are not tied to this object as receiver, so it is the guard's destructor
// that disconnects them. The slots connected above are dropped by the QObject base.
NmxMotorModel::~NmxMotorModel() = default;

template <class F>
void NmxMotorModel::callMotor(F f)
{
    // withObject needs a result type, so the lambda returns a 0 that nobody uses. The lock is held
    // until f returns, so a slow setter would also hold up the motor's destruction.
    m_guard.withObject<MocoNmxMotor>(0, [&](MocoNmxMotor* motor) {
        f(motor);
        return 0;
    });
}

bool NmxMotorModel::isConnected() const
{
    // The answer may be out of date as soon as the lock is released. No accessor relies on it;
    // each checks again under its own lock.
    return m_guard.isAlive();
}

bool NmxMotorModel::motorEnabled() const
{
    return m_guard.withObject<MocoNmxMotor>(false, [](MocoNmxMotor* m) { return m->motorEnabled(); });
}

bool NmxMotorModel::motorSleep() const
{
    return m_guard.withObject<MocoNmxMotor>(false, [](MocoNmxMotor* m) { return m->motorSleep(); });
}

quint16 NmxMotorModel::backlashSteps() const
{
    // The first argument is both the value for a missing motor and what fixes the result type:
    // quint16(0) gives quint16, 0u below gives quint32.
    return m_guard.withObject<MocoNmxMotor>(quint16(0), [](MocoNmxMotor* m) { return m->backlashSteps(); });
}

int NmxMotorModel::microstepValue() const
{
    return m_guard.withObject<MocoNmxMotor>(0, [](MocoNmxMotor* m) { return int(m->microstepValue()); });
}

int NmxMotorModel::direction() const
{
    return m_guard.withObject<MocoNmxMotor>(0, [](MocoNmxMotor* m) { return int(m->direction()); });
}

float NmxMotorModel::joystickValue() const
{
    return m_guard.withObject<MocoNmxMotor>(0.0f, [](MocoNmxMotor* m) { return m->joystickValue(); });
}

float NmxMotorModel::joystickMotionValue() const
{
    return m_guard.withObject<MocoNmxMotor>(0.0f, [](MocoNmxMotor* m) { return m->joystickMotionValue(); });
}

int NmxMotorModel::easingMode() const
{
    return m_guard.withObject<MocoNmxMotor>(0, [](MocoNmxMotor* m) { return int(m->easingMode()); });
}

quint32 NmxMotorModel::travelValue() const
{
    // NmxMotorGraph divides the lead and ramp values by this one. It tests for 0 first, which is
    // also what a missing motor gives.
    return m_guard.withObject<MocoNmxMotor>(0u, [](MocoNmxMotor* m) { return m->travelValue(); });
}

quint32 NmxMotorModel::leadinValue() const
{
    return m_guard.withObject<MocoNmxMotor>(0u, [](MocoNmxMotor* m) { return m->leadinValue(); });
}

quint32 NmxMotorModel::leadoutValue() const
{
    return m_guard.withObject<MocoNmxMotor>(0u, [](MocoNmxMotor* m) { return m->leadoutValue(); });
}

quint32 NmxMotorModel::programAccel() const
{
    return m_guard.withObject<MocoNmxMotor>(0u, [](MocoNmxMotor* m) { return m->programAccel(); });
}

quint32 NmxMotorModel::programDecel() const
{
    return m_guard.withObject<MocoNmxMotor>(0u, [](MocoNmxMotor* m) { return m->programDecel(); });
}

bool NmxMotorModel::isAttached() const
{
    return m_guard.withObject<MocoNmxMotor>(false, [](MocoNmxMotor* m) { return m->isAttached(); });
}

int NmxMotorModel::motorPosition() const
{
    return m_guard.withObject<MocoNmxMotor>(0, [](MocoNmxMotor* m) { return int(m->motorPosition()); });
}

int NmxMotorModel::programStartPosition() const
{
    return m_guard.withObject<MocoNmxMotor>(0, [](MocoNmxMotor* m) { return int(m->programStartPosition()); });
}

int NmxMotorModel::programEndPosition() const
{
    return m_guard.withObject<MocoNmxMotor>(0, [](MocoNmxMotor* m) { return int(m->programEndPosition()); });
}

bool NmxMotorModel::isMotorRunning() const
{
    return m_guard.withObject<MocoNmxMotor>(false, [](MocoNmxMotor* m) { return m->isMotorRunning(); });
}

bool NmxMotorModel::joystickModeEnabled() const
{
    // Asked of the controller, so models whose motors share a parent read the same value.
    return m_guard.withController<MocoDeviceNmx>(false, [](MocoDeviceNmx* c) { return c->joystickModeEnabled(); });
}

void NmxMotorModel::setMotorSleep(bool sleep)
{
    callMotor([sleep](MocoNmxMotor* m) { m->setMotorSleep(sleep); });
}

void NmxMotorModel::setBacklashSteps(quint16 steps)
{
    callMotor([steps](MocoNmxMotor* m) { m->setBacklashSteps(steps); });
}

void NmxMotorModel::setMicrostepValue(int value)
{
    // Only the low byte is passed on, with no range check: 16 stays 16, 256 becomes 0 and -1
    // becomes 255.
    callMotor([value](MocoNmxMotor* m) { m->setMicrostepValue(quint8(value & 0xFF)); });
}

void NmxMotorModel::setDirection(int direction)
{
    callMotor([direction](MocoNmxMotor* m) { m->setDirection(quint8(direction & 0xFF)); });
}

void NmxMotorModel::setJoystickValue(float value)
{
    callMotor([value](MocoNmxMotor* m) { m->setJoystickValue(value); });
}

void NmxMotorModel::setJoystickMotionValue(float value)
{
    callMotor([value](MocoNmxMotor* m) { m->setJoystickMotionValue(value); });
}

void NmxMotorModel::setEasingMode(int mode)
{
    // Cut to the low byte too: 258 is passed on as 2.
    callMotor([mode](MocoNmxMotor* m) { m->setEasingMode(quint8(mode & 0xFF)); });
}

void NmxMotorModel::setTravelValue(quint32 value)
{
    // Lead and ramp values are not rescaled here. With programAccel at 250, going from a travel of
    // 1000 to 2000 moves the graph's fraction from 0.25 to 0.125.
    callMotor([value](MocoNmxMotor* m) { m->setTravelValue(value); });
}

void NmxMotorModel::setLeadinValue(quint32 value)
{
    callMotor([value](MocoNmxMotor* m) { m->setLeadinValue(value); });
}

void NmxMotorModel::setLeadoutValue(quint32 value)
{
    callMotor([value](MocoNmxMotor* m) { m->setLeadoutValue(value); });
}

void NmxMotorModel::setProgramAccel(quint32 value)
{
    callMotor([value](MocoNmxMotor* m) { m->setProgramAccel(value); });
}

void NmxMotorModel::setProgramDecel(quint32 value)
{
    // Counted back from the end of the travel: a graph handle released at 0.75 with a travel of
    // 1000 arrives here as 250.
    callMotor([value](MocoNmxMotor* m) { m->setProgramDecel(value); });
}

QString NmxMotorModel::motorName() const
{
    return m_guard.withObject<MocoNmxMotor>(QString(), [](MocoNmxMotor* m) { return m->motorName(); });
}

int NmxMotorModel::programMode() const
{
    // Neither this nor motorName is a property with a change signal, so a caller has to ask again
    // to see a new value.
    return m_guard.withController<MocoDeviceNmx>(0, [](MocoDeviceNmx* c) { return c->programMode(); });
}

void NmxMotorModel::sendMotorToProgramStart()
{
    callMotor([](MocoNmxMotor* m) { m->sendMotorToProgramStart(); });
}

void NmxMotorModel::sendMotorToProgramEnd()
{
    callMotor([](MocoNmxMotor* m) { m->sendMotorToProgramEnd(); });
}

void NmxMotorModel::setProgramStartHere()
{
    callMotor([](MocoNmxMotor* m) { m->setProgramStartHere(); });
}

void NmxMotorModel::setProgramEndHere()
{
    callMotor([](MocoNmxMotor* m) { m->setProgramEndHere(); });
}

void NmxMotorModel::stopMotorNow()
{
    callMotor([](MocoNmxMotor* m) { m->stopMotorNow(); });
}

void NmxMotorModel::toggleJoystick(bool enabled)
{
    // Passes on the state it is given and does not invert the current one.
    m_guard.withController<MocoDeviceNmx>(0, [enabled](MocoDeviceNmx* c) {
        c->setJoystickModeEnabled(enabled);
        return 0;
    });
}

void NmxMotorModel::updateJoystickContinuousValue()
{
    callMotor([](MocoNmxMotor* m) { m->updateJoystickContinousValue(); });
}

void NmxMotorModel::moveMotor(uint target)
{
    // Keeps the bits and changes only the reading: 4294967196 becomes -100, so negative targets
    // survive the unsigned parameter.
    callMotor([target](MocoNmxMotor* m) { m->moveMotor(int(qint32(quint32(target)))); });
}

// The slots carry no value. One that was queued before the motor went may run afterwards, and the
// view then reads the absent value.
void NmxMotorModel::onNmxMotorEnabledChanged() { emit motorEnabledChanged(); }
void NmxMotorModel::onNmxMotorSleepChanged() { emit motorSleepChanged(); }
void NmxMotorModel::onNmxMotorBacklashStepsChanged() { emit backlashStepsChanged(); }
void NmxMotorModel::onNmxMotorMicrostepChanged() { emit microstepValueChanged(); }
void NmxMotorModel::onNmxMotorDirectionChanged() { emit directionChanged(); }
void NmxMotorModel::onNmxMotorJoystickValueChanged() { emit joystickValueChanged(); }
void NmxMotorModel::onNmxMotorJoystickMotionValueChanged() { emit joystickMotionValueChanged(); }
void NmxMotorModel::onNmxMotorEasingChanged() { emit easingModeChanged(); }
void NmxMotorModel::onNmxMotorTravelChanged() { emit travelValueChanged(); }
void NmxMotorModel::onNmxMotorLeadInChanged() { emit leadinValueChanged(); }
void NmxMotorModel::onNmxMotorLeadOutChanged() { emit leadoutValueChanged(); }
void NmxMotorModel::onNmxMotorProgramAccelChanged() { emit programAccelChanged(); }
void NmxMotorModel::onNmxMotorProgramDecelChanged() { emit programDecelChanged(); }
void NmxMotorModel::onNmxMotorIsAttachedChanged() { emit isAttachedChanged(); }
void NmxMotorModel::onNmxMotorPositionChanged() { emit motorPositionChanged(); }
void NmxMotorModel::onNmxMotorProgramStartPositionChanged() { emit programStartPositionChanged(); }
void NmxMotorModel::onNmxMotorProgramEndPositionChanged() { emit programEndPositionChanged(); }
void NmxMotorModel::onNmxMotorIsRunningChanged() { emit isMotorRunningChanged(); }

void NmxMotorModel::onNmxDeviceJoystickModeChanged(bool enabled)
{
    // The view reads the mode from the controller instead, which may be newer than this queued
    // argument.
    Q_UNUSED(enabled)
    emit joystickModeEnabledChanged();
}

void NmxMotorModel::onDeviceObjectGone()
{
    // The controller and its motor go together: one round of signals.
    if (m_goneSignalled)
        return;
    // Set before the signals, so that a second destroyed delivered while a view handles one starts
    // no new round. It is never reset, as a model never gets another motor.
    m_goneSignalled = true;
    // Every NOTIFY signal of the class belongs in this list; a property left out would keep its
    // last value on screen.
    emit motorEnabledChanged();
    emit motorSleepChanged();
    emit backlashStepsChanged();
    emit microstepValueChanged();
    emit directionChanged();
    emit isAttachedChanged();
    emit joystickValueChanged();
    emit joystickMotionValueChanged();
    emit motorPositionChanged();
    emit programStartPositionChanged();
    emit programEndPositionChanged();
    emit easingModeChanged();
    // The travel already reads 0, so a connected NmxMotorGraph sets lead-in and acceleration to 0
    // and deceleration and lead-out to 1.
    emit travelValueChanged();
    emit leadinValueChanged();
    emit leadoutValueChanged();
    emit programAccelChanged();
    emit programDecelChanged();
    emit isMotorRunningChanged();
    // Needed even if only the motor went, since the guard drops the controller along with it.
    emit joystickModeEnabledChanged();
}
