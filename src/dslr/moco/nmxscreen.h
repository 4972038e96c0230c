#pragma once

#include "nmxmodelguard.h"
#include "shell/uiscreenbase.h"

class DslrButtonModel;
class MocoDeviceNmx;
class NmxCameraModel;
class NmxKeyFrameModel;
class NmxMotorModel;

// The model of the motion-control screen of one NMX controller
// ("NmxScreen.qml"). It mirrors the controller's program state for the view,
// works out the program's duration and frame count from the motors' travel
// values and the camera trigger's interval, forwards the view's commands to
// the controller and owns the GUI-thread models of the controller's trigger,
// motors and key-frame module. When a camera is active as the screen is
// made, the live-view button lays that camera's live view over the screen.
//
// The controller lives on its own thread and goes when its bus closes; the
// screen reads and calls it only through a guard, so once it is gone every
// mirrored value reads 0 and the screen hands over to the camera screen.
// A camera that goes takes the live view and its button with it.
class NmxScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(bool isJoystickModeEnabled READ isJoystickModeEnabled NOTIFY isJoystickModeEnabledChanged)
    Q_PROPERTY(bool updateVoltage READ updateVoltage WRITE setUpdateVoltage NOTIFY updateVoltageChanged)
    Q_PROPERTY(double voltage READ voltage NOTIFY voltageChanged)
    Q_PROPERTY(double current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int programMode READ programMode WRITE setProgramMode NOTIFY programModeChanged)
    Q_PROPERTY(quint64 duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(bool pingPong READ pingPong WRITE setPingPong NOTIFY pingPongChanged)
    Q_PROPERTY(int programStatus READ programStatus WRITE setProgramStatus NOTIFY programStatusChanged)
    Q_PROPERTY(int programProgress READ programProgress NOTIFY programProgressChanged)
    Q_PROPERTY(bool hasDslrDevice READ hasDslrDevice WRITE setHasDslrDevice NOTIFY hasDslrDeviceChanged)
    Q_PROPERTY(bool isDslrActive READ isDslrActive WRITE setIsDslrActive NOTIFY isDslrActiveChanged)
    Q_PROPERTY(uint frameCount READ frameCount WRITE setFrameCount NOTIFY frameCountChanged)
    Q_PROPERTY(bool isKFMode READ isKFMode WRITE setIsKFMode NOTIFY isKFModeChanged)
    Q_PROPERTY(bool separateSlider READ separateSlider WRITE setSeparateSlider NOTIFY separateSliderChanged)

public:
    // The live-view button's type.
    static constexpr int kLiveViewButton = 1;

    // The parent is the window. The controller is not owned: its bus owns it.
    NmxScreen(QObject* parent, MocoDeviceNmx* device);
    ~NmxScreen() override;

    int screenType() const override { return SCREEN_NMX; }

    // The controller while it is still there, else null.
    MocoDeviceNmx* device() const;

    bool isJoystickModeEnabled() const;
    bool updateVoltage() const;
    double voltage() const;
    double current() const;
    bool isBusy() const;
    int programMode() const;
    quint64 duration() const { return m_duration; }
    bool pingPong() const;
    int programStatus() const;
    int programProgress() const;
    bool hasDslrDevice() const { return m_hasDslrDevice; }
    bool isDslrActive() const { return m_isDslrActive; }
    uint frameCount() const { return uint(m_frameCount); }
    bool isKFMode() const;
    bool separateSlider() const { return m_separateSlider; }

    void setUpdateVoltage(bool enabled);
    void setProgramMode(int mode);
    void setDuration(quint64 duration);
    void setPingPong(bool enabled);
    void setProgramStatus(int status);
    void setHasDslrDevice(bool hasDevice);
    void setIsDslrActive(bool active);
    void setFrameCount(uint frames);
    void setIsKFMode(bool enabled);
    void setSeparateSlider(bool separate);

    Q_INVOKABLE void closeNmxScreen();
    Q_INVOKABLE void toggleJoystick(bool enabled);
    Q_INVOKABLE void updateJoystickPosition();
    Q_INVOKABLE void moveMotor(int motor, float percent);
    Q_INVOKABLE void updateVoltageAndCurrent();
    Q_INVOKABLE void setProgramStart();
    Q_INVOKABLE void setProgramEnd();
    Q_INVOKABLE void sendMotorsToStart();
    Q_INVOKABLE QString nmxDeviceName() const;
    Q_INVOKABLE void changeDuration(qulonglong value);
    Q_INVOKABLE void updateProgramProgress();
    Q_INVOKABLE QObject* nmxCameraModel() const;
    Q_INVOKABLE QObject* sliderMotorModel() const;
    Q_INVOKABLE QObject* tiltMotorModel() const;
    Q_INVOKABLE QObject* panMotorModel() const;
    Q_INVOKABLE QObject* keyFrameModel() const;
    Q_INVOKABLE DslrButtonModel* dslrBtn() const;

Q_SIGNALS:
    void isJoystickModeEnabledChanged();
    void updateVoltageChanged();
    void voltageChanged();
    void currentChanged();
    void isBusyChanged();
    void programModeChanged();
    void durationChanged();
    void pingPongChanged();
    void isKFModeChanged();
    void programStatusChanged();
    void programProgressChanged();
    void hasDslrDeviceChanged();
    void isDslrActiveChanged();
    void frameCountChanged();
    void separateSliderChanged();

public Q_SLOTS:
    void updateDuration();
    void onJoystickModeChanged(bool enabled);
    void onNmxUpdateVoltageChanged();
    void onNmxVoltageChanged();
    void onNmxCurrentChanged();
    void onNmxIsBusyChanged();
    void onNmxProgramModeChanged();
    void onNmxPingPongChanged();
    void onNmxProgramStatusChanged();
    void onNmxProgressChanged();
    void onNmxProgramRunTimeChanged();
    void onNmxKeyFrameModeChanged();
    void onButtonPressed(DslrButtonModel* btn) override;

private Q_SLOTS:
    // The controller went (its bus closed).
    void onControllerGone();
    // The camera's button model went with its camera.
    void onCameraGone();

private:
    // Runs `f` on the controller when it is still there.
    template <class F>
    void callDevice(F f) const;
    template <class R, class F>
    R readDevice(R absent, F f) const;

    void connectController(MocoDeviceNmx* device);
    void takeActiveCamera();
    void stopLiveView();
    void openCameraScreen();
    void storeFrameCount(quint64 frames);

    NmxModelGuard m_guard;
    NmxCameraModel* m_cameraModel = nullptr;
    NmxMotorModel* m_sliderModel = nullptr;
    NmxMotorModel* m_panModel = nullptr;
    NmxMotorModel* m_tiltModel = nullptr;
    NmxKeyFrameModel* m_keyFrameModel = nullptr;
    quint64 m_duration = 0;
    quint64 m_frameCount = 0;
    bool m_hasDslrDevice = false;
    bool m_isDslrActive = false;
    bool m_separateSlider = false;
    bool m_controllerGone = false;
};
