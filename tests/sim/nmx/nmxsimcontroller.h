#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// The simulated NMX three-axis controller behind the pseudo-terminal: it
// answers one request frame with at most one reply frame and keeps a simple
// model of the controller (program, three motors that travel at a fixed step
// speed, a camera trigger and a key-frame module).
//
// It is a peer of the application and shares no code with it: the frame
// layout is written out here on its own. Not thread-safe: NmxSimulator calls
// it under its own lock.
class NmxSimController
{
public:
    // Reply value types on the wire.
    enum ValueType : quint8 {
        TypeUInt8 = 0, TypeInt16 = 1, TypeUInt16 = 2, TypeInt32 = 3,
        TypeUInt32 = 4, TypeFixed100 = 5, TypeText = 6,
    };

    struct Motor {
        double position = 0.0;
        double target = 0.0;
        bool stepMoveActive = false;
        // Steps per second while non-zero and the controller is in joystick
        // mode; outside it the value only sets the speed of step moves.
        float continuousSpeed = 0.0f;
        float continuousRate = 0.0f;
        bool enabled = false;
        bool sleep = false;
        quint16 backlash = 0;
        quint8 microstep = 16;
        quint8 direction = 1;
        quint8 easing = 1;
        qint32 programStart = 0;
        qint32 programEnd = 0;
        quint32 travel = 0;
        quint32 leadin = 0;
        quint32 leadout = 0;
        quint32 accel = 0;
        quint32 decel = 0;
        // Answers "running" to every query 107, whatever the motor does.
        bool stuckRunning = false;
        // A step move in progress: where it began and when (for moveTimeMs).
        double moveFrom = 0.0;
        qint64 moveStartMs = 0;
    };

    struct Camera {
        bool enabled = false;
        quint32 triggerTime = 100;
        quint16 focusTime = 0;
        quint16 maxShots = 0;
        quint16 exposureDelay = 0;
        bool focusWithShutter = false;
        bool mirrorUp = false;
        quint32 intervalTime = 1000;
        quint16 currentShots = 0;
        qint64 busyUntilMs = 0;
    };

    struct KeyFrame {
        double values[3] = {0.0, 0.0, 0.0};
    };
    struct KeyFrameAxis {
        qint32 value = 0;
        QList<KeyFrame> keyFrames;
    };

    explicit NmxSimController(quint8 address = 3);

    // Outcome of one request.
    struct Answer {
        bool answered = false; // false: the controller stays silent
        QByteArray reply;
    };
    // `nowMs` is the simulator's clock; the motion model advances to it.
    Answer handle(quint8 address, quint8 subAddress, quint8 command, const QByteArray& payload, qint64 nowMs);

    // Builds one reply frame.
    static QByteArray frame(quint8 address, quint8 subAddress, quint8 status, const QByteArray& payload);
    static QByteArray typed(ValueType type, qint64 value);
    static QByteArray text(const QByteArray& latin1);

    quint8 address() const { return m_address; }

    // Model state, for tests that set it up or look at it.
    QString name = QStringLiteral("OMAXISVX");
    quint16 version = 68;
    double stepSpeed = 4000.0;      // steps per second of a step move
    // When above 0, every step move takes this long whatever its distance.
    qint64 moveTimeMs = 0;
    qint32 voltageHundredths = 1210;
    qint32 currentHundredths = 85;
    quint8 programStatusRaw = 0;    // on the wire: 0 stopped, 1 paused, 2 running
    quint8 programMode = 0;
    bool joystickMode = false;
    bool pingPong = false;
    bool canStart = true;           // query 129
    quint32 programDurationMs = 10000;
    Motor motors[3];
    Camera camera;
    KeyFrameAxis axes[3];
    quint8 keyFrameStatus = 0;      // 0 stopped, 1 running, 2 paused
    quint16 selectedAxis = 0;

    // Key frames on the three axes: 2, 0 and 5, each value distinct
    // (axis a, key frame i, value v: a * 100 + i * 10 + v + 0.25).
    void loadKeyFrameFixture();

    qint64 programRunTimeMs(qint64 nowMs) const;
    quint32 programProgress(qint64 nowMs) const;
    bool motorsMoving() const;

private:
    void advance(qint64 nowMs);
    Answer controllerRequest(quint8 command, const QByteArray& payload, qint64 nowMs);
    Answer motorRequest(Motor& motor, quint8 subAddress, quint8 command, const QByteArray& payload,
                        qint64 nowMs);
    void beginStepMove(Motor& motor, double target, qint64 nowMs);
    Answer cameraRequest(quint8 command, const QByteArray& payload, qint64 nowMs);
    Answer keyFrameRequest(quint8 command, const QByteArray& payload);

    Answer value(quint8 subAddress, ValueType type, qint64 value) const;
    Answer ack(quint8 subAddress) const;
    Answer refuse(quint8 subAddress) const;

    quint8 m_address;
    qint64 m_lastAdvanceMs = 0;
    qint64 m_runStartedMs = -1;   // while running
    qint64 m_runAccumulatedMs = 0; // over earlier running spans
};
