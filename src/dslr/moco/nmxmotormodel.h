#pragma once

#include "nmxmodelguard.h"

#include <QObject>

class MocoDeviceNmx;
class MocoNmxMotor;

// The GUI thread's view of one NMX motor, for the motor panel and the
// interval controller's editors.
//
// It keeps nothing of its own: a read goes to the motor, a write goes to the
// motor's setter, which runs on the device thread and reads the value back,
// so the property changes only when the motor's change signal has come
// back. Once the motor or its controller is gone (the bus closed), and for a
// model made over no motor, every property reads 0 or false and every write
// and call does nothing; the views are told once, by every change signal.
class NmxMotorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool motorEnabled READ motorEnabled NOTIFY motorEnabledChanged)
    Q_PROPERTY(bool motorSleep READ motorSleep WRITE setMotorSleep NOTIFY motorSleepChanged)
    Q_PROPERTY(quint16 backlashSteps READ backlashSteps WRITE setBacklashSteps NOTIFY backlashStepsChanged)
    Q_PROPERTY(int microstepValue READ microstepValue WRITE setMicrostepValue NOTIFY microstepValueChanged)
    Q_PROPERTY(int direction READ direction WRITE setDirection NOTIFY directionChanged)
    Q_PROPERTY(float joystickValue READ joystickValue WRITE setJoystickValue NOTIFY joystickValueChanged)
    Q_PROPERTY(float joystickMotionValue READ joystickMotionValue WRITE setJoystickMotionValue
                   NOTIFY joystickMotionValueChanged)
    Q_PROPERTY(int easingMode READ easingMode WRITE setEasingMode NOTIFY easingModeChanged)
    Q_PROPERTY(quint32 travelValue READ travelValue WRITE setTravelValue NOTIFY travelValueChanged)
    Q_PROPERTY(quint32 leadinValue READ leadinValue WRITE setLeadinValue NOTIFY leadinValueChanged)
    Q_PROPERTY(quint32 leadoutValue READ leadoutValue WRITE setLeadoutValue NOTIFY leadoutValueChanged)
    Q_PROPERTY(quint32 programAccel READ programAccel WRITE setProgramAccel NOTIFY programAccelChanged)
    Q_PROPERTY(quint32 programDecel READ programDecel WRITE setProgramDecel NOTIFY programDecelChanged)
    Q_PROPERTY(bool isAttached READ isAttached NOTIFY isAttachedChanged)
    Q_PROPERTY(int motorPosition READ motorPosition NOTIFY motorPositionChanged)
    Q_PROPERTY(int programStartPosition READ programStartPosition NOTIFY programStartPositionChanged)
    Q_PROPERTY(int programEndPosition READ programEndPosition NOTIFY programEndPositionChanged)
    Q_PROPERTY(bool isMotorRunning READ isMotorRunning NOTIFY isMotorRunningChanged)
    Q_PROPERTY(bool joystickModeEnabled READ joystickModeEnabled NOTIFY joystickModeEnabledChanged)

public:
    // The controller is the motor's Qt parent. An object that is not really
    // a motor counts as none.
    explicit NmxMotorModel(MocoNmxMotor* motor, QObject* parent = nullptr);
    ~NmxMotorModel() override;

    // Whether the motor is still there.
    bool isConnected() const;

    bool motorEnabled() const;
    bool motorSleep() const;
    quint16 backlashSteps() const;
    int microstepValue() const;
    int direction() const;
    float joystickValue() const;
    float joystickMotionValue() const;
    int easingMode() const;
    quint32 travelValue() const;
    quint32 leadinValue() const;
    quint32 leadoutValue() const;
    quint32 programAccel() const;
    quint32 programDecel() const;
    bool isAttached() const;
    int motorPosition() const;
    int programStartPosition() const;
    int programEndPosition() const;
    bool isMotorRunning() const;
    bool joystickModeEnabled() const;

    void setMotorSleep(bool sleep);
    void setBacklashSteps(quint16 steps);
    void setMicrostepValue(int value);
    void setDirection(int direction);
    void setJoystickValue(float value);
    void setJoystickMotionValue(float value);
    void setEasingMode(int mode);
    void setTravelValue(quint32 value);
    void setLeadinValue(quint32 value);
    void setLeadoutValue(quint32 value);
    void setProgramAccel(quint32 value);
    void setProgramDecel(quint32 value);

    Q_INVOKABLE QString motorName() const;
    Q_INVOKABLE int programMode() const;
    Q_INVOKABLE void sendMotorToProgramStart();
    Q_INVOKABLE void sendMotorToProgramEnd();
    Q_INVOKABLE void setProgramStartHere();
    Q_INVOKABLE void setProgramEndHere();
    Q_INVOKABLE void stopMotorNow();
    Q_INVOKABLE void toggleJoystick(bool enabled);
    Q_INVOKABLE void updateJoystickContinuousValue();
    // The same 32 bits as the motor's signed target position.
    Q_INVOKABLE void moveMotor(uint target);

Q_SIGNALS:
    void motorEnabledChanged();
    void motorSleepChanged();
    void backlashStepsChanged();
    void microstepValueChanged();
    void directionChanged();
    void isAttachedChanged();
    void joystickValueChanged();
    void joystickMotionValueChanged();
    void motorPositionChanged();
    void programStartPositionChanged();
    void programEndPositionChanged();
    void easingModeChanged();
    void travelValueChanged();
    void leadinValueChanged();
    void leadoutValueChanged();
    void programAccelChanged();
    void programDecelChanged();
    void isMotorRunningChanged();
    void joystickModeEnabledChanged();

public Q_SLOTS:
    void onNmxMotorEnabledChanged();
    void onNmxMotorSleepChanged();
    void onNmxMotorBacklashStepsChanged();
    void onNmxMotorMicrostepChanged();
    void onNmxMotorDirectionChanged();
    void onNmxMotorJoystickValueChanged();
    void onNmxMotorJoystickMotionValueChanged();
    void onNmxMotorEasingChanged();
    void onNmxMotorTravelChanged();
    void onNmxMotorLeadInChanged();
    void onNmxMotorLeadOutChanged();
    void onNmxMotorProgramAccelChanged();
    void onNmxMotorProgramDecelChanged();
    void onNmxMotorIsAttachedChanged();
    void onNmxMotorPositionChanged();
    void onNmxMotorProgramStartPositionChanged();
    void onNmxMotorProgramEndPositionChanged();
    void onNmxMotorIsRunningChanged();
    void onNmxDeviceJoystickModeChanged(bool enabled);

private Q_SLOTS:
    // The motor or its controller went: every property now reads 0.
    void onDeviceObjectGone();

private:
    // Runs `f` on the motor when it is still there.
    template <class F>
    void callMotor(F f);

    NmxModelGuard m_guard;
    bool m_goneSignalled = false;
};
