// The controller's part in the objects of its other sub-addresses: creating
// them at start-up, routing program requests to the key-frame module while
// key-frame mode is on, switching the trigger with the program mode, and
// making the motors re-read their positions after the controller's own
// commands.

#include "mocodevicenmx.h"

#include "moconmxcamera.h"
#include "moconmxkeyframe.h"
#include "moconmxmotor.h"

#include <QThread>

// Called by initializeDevice() once the controller has answered the first queries. The key-frame
// signals are connected after construction, so anything that module emits from its constructor is
// not passed on.
void MocoDeviceNmx::createModules()
{
    m_slider = new MocoNmxMotor(this, 1);
    m_pan = new MocoNmxMotor(this, 2);
    m_tilt = new MocoNmxMotor(this, 3);
    m_camera = new MocoNmxCamera(this, kCameraSubAddress);
    m_keyFrame = new MocoNmxKeyFrame(this, 5);
    connect(m_keyFrame, &MocoNmxKeyFrame::programStatusChanged, this, &MocoDeviceNmx::onKeyFrameStatusChanged);
    connect(m_keyFrame, &MocoNmxKeyFrame::programProgressChanged, this,
            &MocoDeviceNmx::onKeyFrameProgressChanged);
}

void MocoDeviceNmx::deleteModules()
{
    // The motors' and the trigger's destructors unregister their channels.
    delete m_keyFrame;
    delete m_camera;
    delete m_tilt;
    delete m_pan;
    delete m_slider;
    // Null pointers make the later calls skip the modules, and make programStatus() and
    // programProgress() fall back to the controller's own values.
    m_keyFrame = nullptr;
    m_camera = nullptr;
    m_tilt = nullptr;
    m_pan = nullptr;
    m_slider = nullptr;
}

MocoNmxMotor* MocoDeviceNmx::motor(int index) const
{
    switch (index) {
    case 2:
        return m_pan;
    case 3:
        return m_tilt;
    default:
        return m_slider;
    }
}

void MocoDeviceNmx::motorsReadPositions()
{
    // The pointers are null before createModules() and after deleteModules(), hence the check on
    // each motor here and in the loops below.
    for (MocoNmxMotor* m : {m_slider, m_pan, m_tilt}) {
        if (m)
            m->updateMotorProperty(MocoNmxMotor::QueryPosition);
    }
}

void MocoDeviceNmx::motorsReadProgramStart()
{
    for (MocoNmxMotor* m : {m_slider, m_pan, m_tilt}) {
        if (m)
            m->updateMotorProperty(MocoNmxMotor::QueryProgramStart);
    }
}

void MocoDeviceNmx::motorsReadProgramEnd()
{
    for (MocoNmxMotor* m : {m_slider, m_pan, m_tilt}) {
        if (m)
            m->updateMotorProperty(MocoNmxMotor::QueryProgramEnd);
    }
}

void MocoDeviceNmx::cameraFollowsMode(int mode)
{
    // The trigger is on for both time-lapse modes (0 and 1) and off for video (2).
    if (m_camera)
        m_camera->setCameraEnabled(mode != NMX_MODE_VIDEO);
}

bool MocoDeviceNmx::routeToKeyFrame(int status)
{
    // False tells setProgramStatus() to go on with the controller's own commands.
    if (!m_keyFrameMode || !m_keyFrame)
        return false;
    switch (status) {
    case NMX_STATUS_STOPPED:
        m_keyFrame->stopKFProgram();
        break;
    case NMX_STATUS_RUNNING:
        m_keyFrame->startKFProgram();
        break;
    // This is the pause case: setProgramStatus() has already limited the status to 0 to 2.
    default:
        m_keyFrame->pauseKFProgram();
        break;
    }
    return true;
}

void MocoDeviceNmx::setKeyFrameMode(bool enabled)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, enabled] { setKeyFrameMode(enabled); }, Qt::QueuedConnection);
        return;
    }
    // programStatus() still speaks for the program that was active before the switch. Leaving
    // key-frame mode while its program is paused (2) is therefore refused, with no signal, just as
    // entering it is while the controller's own program runs.
    if (enabled == m_keyFrameMode.load() || programStatus() != NMX_STATUS_STOPPED)
        return;
    m_keyFrameMode = enabled;
    emit keyFrameModeChanged();
}

void MocoDeviceNmx::updateJoystickPosition()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { updateJoystickPosition(); }, Qt::QueuedConnection);
        return;
    }
    // setJoystickModeEnabled() calls this right after switching joystick mode on.
    for (MocoNmxMotor* m : {m_slider, m_pan, m_tilt}) {
        if (m)
            m->updateJoystickContinousValue();
    }
}

void MocoDeviceNmx::moveMotor(int motorIndex, float percent)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, motorIndex, percent] { moveMotor(motorIndex, percent); },
                                  Qt::QueuedConnection);
        return;
    }
    // motor() gives the slider for any index but 2 and 3, so 0 or 7 moves the slider too. The
    // pointer is null when the modules do not exist.
    if (MocoNmxMotor* m = motor(motorIndex))
        m->setJoystickValue(percent);
}

void MocoDeviceNmx::onKeyFrameStatusChanged()
{
    // The module's changes go out under the same signal that queryStatus() uses for the
    // controller's own program, so they are held back while key-frame mode is off. The progress
    // handler below does likewise.
    if (m_keyFrameMode)
        emit programStatusChanged();
}

void MocoDeviceNmx::onKeyFrameProgressChanged()
{
    if (m_keyFrameMode)
        emit programProgressChanged();
}
