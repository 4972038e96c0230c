#pragma once

#include "mocodevicebase.h"

#include <atomic>

class MocoNmxCamera;
class MocoNmxKeyFrame;
class MocoNmxMotor;

// The controller's program mode.
enum NmxProgramMode {
    NMX_MODE_SMS = 0,        // time-lapse, shoot-move-shoot
    NMX_MODE_CONTINUOUS = 1, // time-lapse, continuous motion
    NMX_MODE_VIDEO = 2,      // video
};

// The status of a program (the controller's own or the key-frame module's).
enum NmxProgramStatus {
    NMX_STATUS_STOPPED = 0,
    NMX_STATUS_RUNNING = 1,
    NMX_STATUS_PAUSED = 2,
};

// An NMX three-axis motion controller: sub-address 0 (program, modes,
// joystick mode, status, supply), and the objects of its other
// sub-addresses, created at start-up as children: the slider, pan and tilt
// motors (1-3), the camera trigger (4) and the key-frame module (5).
//
// Everything runs on the device's "moco device" thread; the invokable
// methods re-post themselves there. Fields that views read from the GUI
// thread are atomic. Nothing changes locally when asked: a request is
// followed by its query and the value comes from the reply.
class MocoDeviceNmx : public MocoDeviceBase
{
    Q_OBJECT
public:
    // Commands and queries of sub-address 0.
    enum Request : quint8 {
        CmdStart = 2,
        CmdPause = 3,
        CmdStop = 4,
        CmdJoystickWatchdog = 14,
        CmdProgramMode = 22,
        CmdJoystickMode = 23,
        CmdPingPong = 24,
        CmdMotorsToStart = 25,
        CmdProgramStart = 26,
        CmdProgramEnd = 27,
        QueryProgramStatus = 101,
        QueryVoltage = 107,
        QueryCurrent = 108,
        QueryProgramMode = 118,
        QueryJoystickMode = 120,
        QueryPingPong = 121,
        QueryProgramProgress = 123,
        QueryStartup124 = 124,
        QueryRunTime = 125,
        QueryMotorsMoving = 128,
        QueryCanStart = 129,
        QueryStartup140 = 140,
    };
    static constexpr quint64 kStartTimeoutMs = 2000;
    static constexpr quint64 kQuery124TimeoutMs = 400;
    static constexpr unsigned long kMotorsToStartPollMs = 200;
    static constexpr quint8 kCameraSubAddress = 4;
    static constexpr quint8 kCameraExposeNow = 3;

    MocoDeviceNmx(MocoCommunicatorBase* communicator, quint8 deviceAddress, QObject* parent = nullptr);
    ~MocoDeviceNmx() override;

    int deviceType() const override;

    bool isBusy() const { return m_isBusy.load(); }
    bool joystickModeEnabled() const { return m_joystickModeEnabled.load(); }
    bool motorsMoving() const { return m_motorsMoving.load(); }
    bool pingPong() const { return m_pingPong.load(); }
    bool updateVoltage() const { return m_updateVoltage.load(); }
    int programMode() const { return m_programMode.load(); }
    // The active program's: the key-frame module's while key-frame mode is on.
    int programStatus() const;
    quint32 programProgress() const;
    double voltage() const { return m_voltage.load(); }
    double current() const { return m_current.load(); }
    quint32 programRunTime() const { return m_programRunTime.load(); }
    bool keyFrameMode() const { return m_keyFrameMode.load(); }

    MocoNmxMotor* slider() const { return m_slider; }
    MocoNmxMotor* pan() const { return m_pan; }
    MocoNmxMotor* tilt() const { return m_tilt; }
    MocoNmxCamera* camera() const { return m_camera; }
    MocoNmxKeyFrame* keyFrame() const { return m_keyFrame; }
    // pan for 2, tilt for 3, the slider for any other index.
    MocoNmxMotor* motor(int index) const;

    // Device thread: one query of sub-address 0; true when its reply was
    // usable and stored.
    bool queryStatus(quint8 query, quint64 timeoutMs = 0);
    void updateProgramRunTime();

    Q_INVOKABLE void setJoystickModeEnabled(bool enabled);
    Q_INVOKABLE void setProgramStatus(int status);
    Q_INVOKABLE void setProgramMode(int mode);
    Q_INVOKABLE void setPingPong(bool enabled);
    Q_INVOKABLE void updateProgramProgress();
    Q_INVOKABLE void setKeyFrameMode(bool enabled);
    Q_INVOKABLE void setUpdateVoltage(bool enabled);
    Q_INVOKABLE void updateJoystickPosition();
    Q_INVOKABLE void moveMotor(int motor, float percent);
    Q_INVOKABLE void updateVoltageAndCurrent();
    Q_INVOKABLE void setProgramStart();
    Q_INVOKABLE void setProgramEnd();
    Q_INVOKABLE void sendMotorsToStart();
    Q_INVOKABLE void exposeNow();

Q_SIGNALS:
    // Emitted first thing in the destructor, on the destroying thread, while
    // the whole object is still intact (QObject::destroyed comes only after
    // this class's part is gone). Models on other threads stop reading here.
    void aboutToBeDeleted();
    void isBusyChanged();
    void joystickModeEnabledChanged(bool enabled);
    void programStatusChanged();
    void programModeChanged();
    void pingPongChanged();
    void programProgressChanged();
    void voltageChanged();
    void currentChanged();
    void updateVoltageChanged();
    void programRunTimeChanged();
    void keyFrameModeChanged();

public Q_SLOTS:
    void onKeyFrameStatusChanged();
    void onKeyFrameProgressChanged();

protected:
    bool initializeDevice() override;

private:
    bool onDeviceThread() const;
    void setIsBusy(bool busy);
    // Sends a command of sub-address 0 (with an optional one-byte payload).
    bool sendControllerCommand(quint8 command, int payloadByte = -1, quint64 timeoutMs = 0,
                               bool* valid = nullptr);

    // The module steps (mocodevicenmxmodules.cpp).
    void createModules();
    void deleteModules();
    void motorsReadPositions();
    void motorsReadProgramStart();
    void motorsReadProgramEnd();
    void cameraFollowsMode(int mode);
    bool routeToKeyFrame(int status);

    std::atomic<bool> m_isBusy{false};
    std::atomic<bool> m_joystickModeEnabled{false};
    std::atomic<bool> m_motorsMoving{false};
    std::atomic<bool> m_pingPong{false};
    std::atomic<bool> m_updateVoltage{false};
    std::atomic<int> m_programStatus{NMX_STATUS_STOPPED};
    std::atomic<int> m_programMode{NMX_MODE_SMS};
    std::atomic<quint32> m_programProgress{0};
    std::atomic<double> m_voltage{0.0};
    std::atomic<double> m_current{0.0};
    std::atomic<quint32> m_programRunTime{0};
    std::atomic<bool> m_keyFrameMode{false};

    MocoNmxMotor* m_slider = nullptr;
    MocoNmxMotor* m_pan = nullptr;
    MocoNmxMotor* m_tilt = nullptr;
    MocoNmxCamera* m_camera = nullptr;
    MocoNmxKeyFrame* m_keyFrame = nullptr;
};
