/*
 * Stands between the QML view on the GUI thread and a motion controller living on its own thread.
 * Commands go out through callDevice, and the getters ask the controller through readDevice each
 * time instead of keeping a copy, so the slots for its change signals mostly just emit the
 * matching property signal and the view reads again. Duration and frame count are kept here:
 * updateDuration works them out from travel, interval and run time, and changeDuration goes the
 * other way, from a wished duration to the motors' travel. The camera's live view is a separate
 * strand, tracked by two flags and ended when either device goes.
 */
#include "nmxscreen.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "moco/mococommunicatorbase.h"
#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxcameramodel.h"
#include "moco/nmxkeyframemodel.h"
#include "moco/nmxmotormodel.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNmxScreen, "lq.moco.nmxscreen")

NmxScreen::NmxScreen(QObject* parent, MocoDeviceNmx* device)
    : UiScreenBase(parent, QStringLiteral("NmxScreen.qml"))
    , m_guard(device)
{
    // The models are made even without a controller, over null, so the methods below use them with
    // no null check. They are children of the screen and go with it. Motor 1 is the slider, 2 the
    // pan, 3 the tilt.
    m_cameraModel = new NmxCameraModel(device ? device->camera() : nullptr, this);
    m_sliderModel = new NmxMotorModel(device ? device->motor(1) : nullptr, this);
    m_panModel = new NmxMotorModel(device ? device->motor(2) : nullptr, this);
    m_tiltModel = new NmxMotorModel(device ? device->motor(3) : nullptr, this);
    m_keyFrameModel = new NmxKeyFrameModel(device ? device->keyFrame() : nullptr, this);
    // With no controller the screen starts in the state onControllerGone would leave:
    // updateDuration and changeDuration then stop early.
    if (device)
        connectController(device);
    else
        m_controllerGone = true;

    // The button has to exist before dslrBtn looks it up below, and takeActiveCamera has to run
    // before its visibility is set, since that call decides m_hasDslrDevice.
    addIconButton(kLiveViewButton, QStringLiteral("lv.png"), -1);
    takeActiveCamera();
    if (DslrButtonModel* button = dslrBtn())
        button->setIsVisible(m_hasDslrDevice);
    // Signals only tell of later changes, so the first duration and frame count are worked out
    // here.
    updateDuration();
}

NmxScreen::~NmxScreen() = default;

// No connection type is given for most of these: Qt compares the emitting thread with the screen's
// at each emit and queues the call when they differ.
void NmxScreen::connectController(MocoDeviceNmx* device)
{
    // Everything here comes from the controller's thread, so queued.
    connect(device, &MocoDeviceNmx::joystickModeEnabledChanged, this, &NmxScreen::onJoystickModeChanged);
    connect(device, &MocoDeviceNmx::updateVoltageChanged, this, &NmxScreen::onNmxUpdateVoltageChanged);
    connect(device, &MocoDeviceNmx::voltageChanged, this, &NmxScreen::onNmxVoltageChanged);
    connect(device, &MocoDeviceNmx::currentChanged, this, &NmxScreen::onNmxCurrentChanged);
    connect(device, &MocoDeviceNmx::isBusyChanged, this, &NmxScreen::onNmxIsBusyChanged);
    connect(device, &MocoDeviceNmx::programModeChanged, this, &NmxScreen::onNmxProgramModeChanged);
    connect(device, &MocoDeviceNmx::pingPongChanged, this, &NmxScreen::onNmxPingPongChanged);
    connect(device, &MocoDeviceNmx::programStatusChanged, this, &NmxScreen::onNmxProgramStatusChanged);
    connect(device, &MocoDeviceNmx::programProgressChanged, this, &NmxScreen::onNmxProgressChanged);
    connect(device, &MocoDeviceNmx::programRunTimeChanged, this, &NmxScreen::onNmxProgramRunTimeChanged);
    connect(device, &MocoDeviceNmx::keyFrameModeChanged, this, &NmxScreen::onNmxKeyFrameModeChanged);
    // The longest travel of the three decides the duration, so a change in any of them
    // recalculates it. The order of the indexes has no effect.
    for (int index : {2, 3, 1}) {
        if (MocoNmxMotor* motor = device->motor(index))
            connect(motor, &MocoNmxMotor::travelValueChanged, this, &NmxScreen::updateDuration);
    }
    if (MocoNmxCamera* camera = device->camera())
        connect(camera, &MocoNmxCamera::intervalTimeChanged, this, &NmxScreen::updateDuration);
    // Queued: the controller is destroyed on its own thread, and only the
    // fact that it went is needed here.
    connect(device, &QObject::destroyed, this, &NmxScreen::onControllerGone, Qt::QueuedConnection);
}

// Runs once, from the constructor, so a camera that becomes active later is not taken up. Each
// early return leaves m_hasDslrDevice false, which keeps the live-view button hidden.
void NmxScreen::takeActiveCamera()
{
    // Without a window there is no camera screen to borrow the buttons of.
    ScreenManager* window = screenManager();
    if (!window)
        return;
    DslrDeviceBase* camera = DslrDeviceManager::instance()->activeDevice();
    if (!camera)
        return;
    DslrDeviceButtons* buttons = window->getDeviceButtons(camera->deviceId());
    if (!buttons)
        return;
    setDeviceButtons(buttons);
    connect(buttons, &QObject::destroyed, this, &NmxScreen::onCameraGone);
    setHasDslrDevice(true);
}

template <class F>
void NmxScreen::callDevice(F f) const
{
    // The guard's call must yield a value, so a 0 is returned and dropped. A command for a
    // controller that has gone is dropped too, and the caller is not told.
    m_guard.withObject<MocoDeviceNmx>(0, [&](MocoDeviceNmx* device) {
        f(device);
        return 0;
    });
}

// R is deduced from `absent`, which is why callers write int(NMX_MODE_SMS) or quint32(0): the type
// of that argument fixes the type of the result.
template <class R, class F>
R NmxScreen::readDevice(R absent, F f) const
{
    return m_guard.withObject<MocoDeviceNmx>(absent, f);
}

// The result is a plain pointer and does not keep the controller alive.
MocoDeviceNmx* NmxScreen::device() const
{
    return readDevice<MocoDeviceNmx*>(nullptr, [](MocoDeviceNmx* d) { return d; });
}

bool NmxScreen::isJoystickModeEnabled() const
{
    return readDevice(false, [](MocoDeviceNmx* d) { return d->joystickModeEnabled(); });
}

bool NmxScreen::updateVoltage() const
{
    return readDevice(false, [](MocoDeviceNmx* d) { return d->updateVoltage(); });
}

double NmxScreen::voltage() const
{
    return readDevice(0.0, [](MocoDeviceNmx* d) { return d->voltage(); });
}

double NmxScreen::current() const
{
    return readDevice(0.0, [](MocoDeviceNmx* d) { return d->current(); });
}

bool NmxScreen::isBusy() const
{
    return readDevice(false, [](MocoDeviceNmx* d) { return d->isBusy(); });
}

int NmxScreen::programMode() const
{
    return readDevice(int(NMX_MODE_SMS), [](MocoDeviceNmx* d) { return d->programMode(); });
}

bool NmxScreen::pingPong() const
{
    return readDevice(false, [](MocoDeviceNmx* d) { return d->pingPong(); });
}

int NmxScreen::programStatus() const
{
    return readDevice(int(NMX_STATUS_STOPPED), [](MocoDeviceNmx* d) { return d->programStatus(); });
}

int NmxScreen::programProgress() const
{
    return readDevice(0, [](MocoDeviceNmx* d) { return int(d->programProgress()); });
}

bool NmxScreen::isKFMode() const
{
    return readDevice(false, [](MocoDeviceNmx* d) { return d->keyFrameMode(); });
}

void NmxScreen::setUpdateVoltage(bool enabled)
{
    callDevice([enabled](MocoDeviceNmx* d) { d->setUpdateVoltage(enabled); });
}

// Travel counts frames in SMS mode and milliseconds in the continuous and video modes, so a number
// kept across the switch would change its meaning. Duration and all three travels are therefore
// cleared.
void NmxScreen::setProgramMode(int mode)
{
    callDevice([mode](MocoDeviceNmx* d) { d->setProgramMode(mode); });
    setDuration(0);
    for (NmxMotorModel* motor : {m_sliderModel, m_panModel, m_tiltModel})
        motor->setTravelValue(0);
    // Asked on the controller's thread after the mode and travel requests
    // (posted in this order): the GUI never waits for the link, and only
    // that thread writes the run time. The duration follows its signal;
    // recomputing here would only bring back the old mode's duration.
    callDevice([](MocoDeviceNmx* d) {
        // The controller is the context object as well as the captured pointer, so Qt discards the
        // posted call if the controller is destroyed before it runs.
        QMetaObject::invokeMethod(d, [d] { d->updateProgramRunTime(); }, Qt::QueuedConnection);
    });
}

// Stores and announces the number only; the motors are left alone. changeDuration is the call that
// also gives them a new travel.
void NmxScreen::setDuration(quint64 duration)
{
    if (m_duration == duration)
        return;
    m_duration = duration;
    emit durationChanged();
}

void NmxScreen::setPingPong(bool enabled)
{
    callDevice([enabled](MocoDeviceNmx* d) { d->setPingPong(enabled); });
}

void NmxScreen::setProgramStatus(int status)
{
    callDevice([status](MocoDeviceNmx* d) { d->setProgramStatus(status); });
}

void NmxScreen::setHasDslrDevice(bool hasDevice)
{
    if (m_hasDslrDevice == hasDevice)
        return;
    m_hasDslrDevice = hasDevice;
    emit hasDslrDeviceChanged();
}

// Sets the flag only. Starting and stopping the camera's live view is up to the callers, such as
// onButtonPressed and closeNmxScreen.
void NmxScreen::setIsDslrActive(bool active)
{
    if (m_isDslrActive == active)
        return;
    m_isDslrActive = active;
    emit isDslrActiveChanged();
}

void NmxScreen::storeFrameCount(quint64 frames)
{
    if (m_frameCount == frames)
        return;
    m_frameCount = frames;
    emit frameCountChanged();
}

// The number lasts until the next updateDuration, which replaces it with the one worked out from
// the travel.
void NmxScreen::setFrameCount(uint frames)
{
    storeFrameCount(frames);
}

void NmxScreen::setIsKFMode(bool enabled)
{
    callDevice([enabled](MocoDeviceNmx* d) { d->setKeyFrameMode(enabled); });
}

void NmxScreen::setSeparateSlider(bool separate)
{
    if (m_separateSlider == separate)
        return;
    m_separateSlider = separate;
    emit separateSliderChanged();
}

void NmxScreen::updateDuration()
{
    // The flag is set only once the queued destroyed signal is handled, so the guard is asked as
    // well. Returning here keeps the last duration and frame count instead of clearing them.
    if (m_controllerGone || !m_guard.isAlive())
        return;
    const quint32 travel =
        qMax(m_sliderModel->travelValue(), qMax(m_panModel->travelValue(), m_tiltModel->travelValue()));
    const int mode = programMode();
    quint64 frames = 0;
    quint64 duration = travel;
    // In SMS mode travel is a number of frames: 300 at an interval of 2000 ms give 600,000 ms, or
    // ten minutes. With 50,000 frames at 100,000 ms the product is 5,000,000,000, which 32 bits
    // would wrap to 705,032,704.
    if (mode == NMX_MODE_SMS) {
        frames = travel;
        // In 64 bits: a long program at a long interval passes 2^32 ms.
        duration = quint64(travel) * quint64(m_cameraModel->intervalTime());
    } else if (mode == NMX_MODE_CONTINUOUS || mode == NMX_MODE_VIDEO) {
        // Here travel is already in milliseconds and the longer time wins: a travel of 20,000 and
        // a run time of 25,000 give 25,000. The frame count stays 0.
        const quint32 runTime = readDevice(quint32(0), [](MocoDeviceNmx* d) { return d->programRunTime(); });
        duration = qMax(travel, runTime);
    }
    storeFrameCount(frames);
    setDuration(duration);
}

void NmxScreen::changeDuration(qulonglong value)
{
    // Stored before the checks, so the view shows the wished duration even when no motor can be
    // given a travel.
    setDuration(value);
    if (m_controllerGone || !m_guard.isAlive())
        return;
    quint64 travel = 0;
    switch (programMode()) {
    case NMX_MODE_SMS: {
        const quint32 interval = m_cameraModel->intervalTime();
        // Without an interval there is no number of frames to give the
        // motors; they keep theirs.
        if (interval == 0)
            return;
        // Whole frames only: 10,000 ms at an interval of 3000 ms give 3 frames, and an
        // updateDuration with that travel then gives 9000 ms.
        travel = value / interval;
        break;
    }
    case NMX_MODE_CONTINUOUS:
    case NMX_MODE_VIDEO:
        travel = value;
        break;
    default:
        return;
    }
    // All three motors get the same travel, so the maximum taken in updateDuration is this value.
    for (NmxMotorModel* motor : {m_sliderModel, m_panModel, m_tiltModel})
        motor->setTravelValue(quint32(travel));
}

void NmxScreen::closeNmxScreen()
{
    // Closing has two stages: with the live view on show the first call only takes that away, and
    // the next one leaves the screen.
    if (m_isDslrActive) {
        setIsDslrActive(false);
        stopLiveView();
        return;
    }
    openCameraScreen();
}

void NmxScreen::stopLiveView()
{
    DslrDeviceButtons* buttons = deviceButtons();
    // startStopLiveView is a toggle, so the state is checked first; without that, a stop would
    // start a live view that was not running.
    if (buttons && buttons->isLiveviewStarted())
        buttons->startStopLiveView();
}

// Both callers do this as their last step and use nothing of the screen afterwards; keep it so.
void NmxScreen::openCameraScreen()
{
    ScreenManager* window = screenManager();
    if (!window)
        return;
    window->openScreen(new DeviceScreen(window));
}

void NmxScreen::toggleJoystick(bool enabled)
{
    callDevice([enabled](MocoDeviceNmx* d) { d->setJoystickModeEnabled(enabled); });
}

void NmxScreen::updateJoystickPosition()
{
    callDevice([](MocoDeviceNmx* d) { d->updateJoystickPosition(); });
}

void NmxScreen::moveMotor(int motor, float percent)
{
    callDevice([motor, percent](MocoDeviceNmx* d) { d->moveMotor(motor, percent); });
}

void NmxScreen::updateVoltageAndCurrent()
{
    callDevice([](MocoDeviceNmx* d) { d->updateVoltageAndCurrent(); });
}

void NmxScreen::setProgramStart()
{
    callDevice([](MocoDeviceNmx* d) { d->setProgramStart(); });
}

void NmxScreen::setProgramEnd()
{
    callDevice([](MocoDeviceNmx* d) { d->setProgramEnd(); });
}

void NmxScreen::sendMotorsToStart()
{
    callDevice([](MocoDeviceNmx* d) { d->sendMotorsToStart(); });
}

void NmxScreen::updateProgramProgress()
{
    callDevice([](MocoDeviceNmx* d) { d->updateProgramProgress(); });
}

QString NmxScreen::nmxDeviceName() const
{
    // The text is put together inside the guarded call, as it reads the controller several times.
    // The three-argument arg fills all places in one pass, so a percent sign in the port name is
    // not taken for a place marker.
    return readDevice(QString(), [](MocoDeviceNmx* d) {
        MocoCommunicatorBase* link = d->communicator();
        return QStringLiteral("NMX Controller version: %1 address: %2 port: %3")
            .arg(QString::number(d->deviceVersion()), QString::number(d->deviceAddress()),
                 link ? link->communicatorName() : QString());
    });
}

// The view gets the model as a plain QObject. Because the model has a parent, the QML engine does
// not take ownership of it; the same holds for the four getters that follow.
QObject* NmxScreen::nmxCameraModel() const
{
    return m_cameraModel;
}

QObject* NmxScreen::sliderMotorModel() const
{
    return m_sliderModel;
}

QObject* NmxScreen::tiltMotorModel() const
{
    return m_tiltModel;
}

QObject* NmxScreen::panMotorModel() const
{
    return m_panModel;
}

QObject* NmxScreen::keyFrameModel() const
{
    return m_keyFrameModel;
}

DslrButtonModel* NmxScreen::dslrBtn() const
{
    return getDslrButton(kLiveViewButton);
}

void NmxScreen::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn || btn->buttonType() != kLiveViewButton || !m_hasDslrDevice)
        return;
    // The flag is set even when the camera is already in live view; the check below then keeps the
    // toggle from switching it off.
    setIsDslrActive(true);
    DslrDeviceButtons* buttons = deviceButtons();
    if (buttons && !buttons->isLiveviewStarted())
        buttons->startStopLiveView();
}

// The new state in the argument is not used: the view reads it through the getter.
void NmxScreen::onJoystickModeChanged(bool)
{
    emit isJoystickModeEnabledChanged();
}

void NmxScreen::onNmxUpdateVoltageChanged()
{
    emit updateVoltageChanged();
}

void NmxScreen::onNmxVoltageChanged()
{
    emit voltageChanged();
}

void NmxScreen::onNmxCurrentChanged()
{
    emit currentChanged();
}

void NmxScreen::onNmxIsBusyChanged()
{
    emit isBusyChanged();
}

void NmxScreen::onNmxProgramModeChanged()
{
    emit programModeChanged();
}

void NmxScreen::onNmxPingPongChanged()
{
    emit pingPongChanged();
}

void NmxScreen::onNmxProgramStatusChanged()
{
    emit programStatusChanged();
}

void NmxScreen::onNmxProgressChanged()
{
    emit programProgressChanged();
}

// The run time is no property of the screen; it shows only through the duration, so it is
// recalculated here.
void NmxScreen::onNmxProgramRunTimeChanged()
{
    updateDuration();
}

void NmxScreen::onNmxKeyFrameModeChanged()
{
    emit isKFModeChanged();
}

void NmxScreen::onControllerGone()
{
    if (m_controllerGone)
        return;
    // Set before the signals go out, so anything they trigger already finds the controller marked
    // as gone. The check above makes the whole handover happen once.
    m_controllerGone = true;
    qCInfo(lcNmxScreen) << "the controller went; the screen closes";
    // Every mirrored value now reads as absent.
    emit isJoystickModeEnabledChanged();
    emit updateVoltageChanged();
    emit voltageChanged();
    emit currentChanged();
    emit isBusyChanged();
    emit programModeChanged();
    emit pingPongChanged();
    emit isKFModeChanged();
    emit programStatusChanged();
    emit programProgressChanged();
    // The live view is ended before the handover, so that the camera is not left streaming for a
    // screen that is closing.
    if (m_isDslrActive) {
        setIsDslrActive(false);
        stopLiveView();
    }
    // Only the screen on show hands over; one already being replaced has
    // nothing to close.
    ScreenManager* window = screenManager();
    if (window && window->currentScreen() == this)
        openCameraScreen();
}

void NmxScreen::onCameraGone()
{
    // Unlike onControllerGone, this does not call stopLiveView: the buttons object it would go
    // through is the one being destroyed.
    setIsDslrActive(false);
    setHasDslrDevice(false);
    if (DslrButtonModel* button = dslrBtn())
        button->setIsVisible(false);
}
