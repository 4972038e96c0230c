#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>

class IntervalChannel;
class IntervalFrame;
class MocoCommand;
class MocoDeviceNmx;

// One motor axis of an NMX controller: the slider (sub-address 1), pan (2)
// or tilt (3). It keeps the last values it read, turns each change into one
// command followed by the queries that read the result back, moves to
// absolute positions by relative step moves with polling, drives joystick
// motion, and takes part in interval programs as an IC_NMX_MOTOR channel
// whose frame value is an absolute position in steps.
//
// It lives on the controller's "moco device" thread; the invokable methods
// re-post themselves there. The waits for a stop process the thread's
// pending events, so queued calls for the controller's other objects run
// nested inside them; a move asked for while this motor is already inside
// its own move wait replaces the pending target instead of nesting, so the
// depth stays bounded however long a program runs. Every wait ends when the
// link refuses or after a bounded run of unusable replies.
class MocoNmxMotor : public QObject
{
    Q_OBJECT
public:
    enum Request : quint8 {
        CmdSleep = 2,
        CmdEnable = 3,
        CmdStop = 4,
        CmdBacklash = 5,
        CmdMicrostep = 6,
        CmdDirection = 8,
        CmdContinuousMove = 13,
        CmdContinuousRate = 14,
        CmdMoveSteps = 15,
        CmdProgramStartPosition = 16,
        CmdProgramEndPosition = 17,
        CmdEasing = 18,
        CmdLeadin = 19,
        CmdTravel = 20,
        CmdAccel = 21,
        CmdDecel = 22,
        CmdToProgramStart = 23,
        CmdToProgramEnd = 24,
        CmdLeadout = 25,
        CmdReset = 27,
        QueryEnabled = 100,
        QueryBacklash = 101,
        QueryMicrostep = 102,
        QueryDirection = 103,
        QueryPosition = 106,
        QueryRunning = 107,
        QueryEasing = 110,
        QueryProgramStart = 111,
        QueryProgramEnd = 112,
        QueryTravel = 113,
        QueryLeadin = 114,
        QueryAccel = 115,
        QueryDecel = 116,
        QuerySleep = 117,
        QueryLeadout = 119,
    };
    static constexpr float kInitialMotionRate = 25000.0f;
    static constexpr float kStepMoveSpeed = 10000.0f;
    static constexpr unsigned long kMovePollMs = 10;
    static constexpr unsigned long kTravelPollMs = 50;
    static constexpr unsigned long kWaitMovingPollMs = 5000;

    MocoNmxMotor(MocoDeviceNmx* device, quint8 subAddress);
    ~MocoNmxMotor() override;

    quint8 subAddress() const { return m_subAddress; }
    // "Pan", "Tilt", or "Slider".
    QString motorName() const;
    IntervalChannel* channel() const;

    bool motorEnabled() const { return m_motorEnabled.load(); }
    bool motorSleep() const { return m_motorSleep.load(); }
    bool isAttached() const { return m_isAttached.load(); }
    bool isMotorRunning() const;
    quint16 backlashSteps() const { return m_backlashSteps.load(); }
    quint8 microstepValue() const { return m_microstepValue.load(); }
    quint8 direction() const { return m_direction.load(); }
    quint8 easingMode() const { return m_easingMode.load(); }
    float joystickValue() const;
    float joystickMotionValue() const;
    qint32 motorPosition() const { return m_motorPosition.load(); }
    qint32 programStartPosition() const { return m_programStartPosition.load(); }
    qint32 programEndPosition() const { return m_programEndPosition.load(); }
    quint32 travelValue() const { return m_travelValue.load(); }
    quint32 leadinValue() const { return m_leadinValue.load(); }
    quint32 leadoutValue() const { return m_leadoutValue.load(); }
    quint32 programAccel() const { return m_programAccel.load(); }
    quint32 programDecel() const { return m_programDecel.load(); }

    // Device thread: sends `query` and stores a usable reply. True when the
    // reply was usable; `sent` says whether the link took the request.
    bool updateMotorProperty(quint8 query, bool* sent = nullptr);

    Q_INVOKABLE void setMotorEnabled(bool enabled);
    Q_INVOKABLE void setMotorSleep(bool sleep);
    Q_INVOKABLE void setIsAttached(bool attached);
    Q_INVOKABLE void setBacklashSteps(quint16 steps);
    Q_INVOKABLE void setMicrostepValue(quint8 value);
    Q_INVOKABLE void setDirection(quint8 direction);
    Q_INVOKABLE void setProgramStartPosition(int position);
    Q_INVOKABLE void setProgramEndPosition(int position);
    Q_INVOKABLE void setJoystickMotionValue(float value);
    Q_INVOKABLE void setJoystickValue(float value);
    Q_INVOKABLE void setEasingMode(quint8 mode);
    Q_INVOKABLE void setTravelValue(quint32 travel);
    Q_INVOKABLE void setLeadinValue(quint32 value);
    Q_INVOKABLE void setLeadoutValue(quint32 value);
    Q_INVOKABLE void setProgramAccel(quint32 value);
    Q_INVOKABLE void setProgramDecel(quint32 value);
    Q_INVOKABLE void setContinousMove(float speed);
    Q_INVOKABLE void setContinousMoveRate(float rate);
    Q_INVOKABLE void updateJoystickContinousValue();
    Q_INVOKABLE void waitMotorMoving();
    Q_INVOKABLE void resetMotor();
    Q_INVOKABLE void stopMotorNow();
    Q_INVOKABLE void moveMotor(int target);
    Q_INVOKABLE void sendMotorToProgramStart();
    Q_INVOKABLE void sendMotorToProgramEnd();
    Q_INVOKABLE void setProgramStartHere();
    Q_INVOKABLE void setProgramEndHere();

Q_SIGNALS:
    // Emitted first thing in the destructor, on the destroying thread, while
    // the whole object is still intact (QObject::destroyed comes only after
    // this class's part is gone). Models on other threads stop reading here.
    void aboutToBeDeleted();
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

public Q_SLOTS:
    void onPerformCaptureFinished(IntervalFrame* frame, quint8 channel);
    void onPerformChannelReady(IntervalFrame* frame, quint8 channel);
    void onMotorPositionChanged();

private:
    bool onDeviceThread() const;
    bool send(MocoCommand* command, bool expectsReply = true);
    // Sends a command with a big-endian payload of `bytes` bytes (0 for none).
    bool sendValue(quint8 command, quint32 value, int bytes);
    void sendMoveSteps(quint8 direction, quint32 steps);
    // One move to `target` and the wait for its end.
    void moveOnce(int target);
    // Polls query 107 (and, for the travels, 106) until the motor stops.
    void waitWhileRunning(unsigned long pollMs, bool readPosition);
    void travelTo(quint8 command);
    static qint32 frameTarget(IntervalFrame* frame, quint8 channel);

    MocoDeviceNmx* const m_device;
    const quint8 m_subAddress;
    std::atomic<bool> m_motorEnabled{false};
    std::atomic<bool> m_motorSleep{false};
    std::atomic<bool> m_isAttached{false};
    bool m_isMotorRunning = false; // under m_runningLock
    std::atomic<quint16> m_backlashSteps{0};
    std::atomic<quint8> m_microstepValue{1};
    std::atomic<quint8> m_direction{0};
    std::atomic<quint8> m_easingMode{1};
    float m_joystickValue = 0.0f;       // under m_valueLock
    float m_joystickMotionValue = 0.0f; // under m_valueLock
    mutable QMutex m_valueLock;
    mutable QMutex m_runningLock;
    std::atomic<qint32> m_motorPosition{0};
    std::atomic<qint32> m_programStartPosition{0};
    std::atomic<qint32> m_programEndPosition{0};
    std::atomic<quint32> m_travelValue{0};
    std::atomic<quint32> m_leadinValue{0};
    std::atomic<quint32> m_leadoutValue{0};
    std::atomic<quint32> m_programAccel{0};
    std::atomic<quint32> m_programDecel{0};
    QPointer<IntervalChannel> m_channel;

    // Device thread only: the move in progress and what it should do next.
    bool m_inMoveWait = false;
    bool m_hasPendingTarget = false;
    int m_pendingTarget = 0;
    bool m_pendingReady = false;
};
