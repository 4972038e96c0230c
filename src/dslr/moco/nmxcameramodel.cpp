/*
 * Gives interface code a view of a camera trigger that may live on another thread and be deleted
 * at any time. Reads and writes go through m_guard, which is handed a function to run on the
 * camera and, for reads, a fallback of 0 or false. Changes come back the other way: each camera
 * signal is forwarded as the model's own signal, without a value, and listeners call the getter
 * again. When the camera or its controller is destroyed, one last round of change signals makes
 * them read everything anew.
 */
#include "nmxcameramodel.h"

#include "mocodevicenmx.h"
#include "moconmxcamera.h"

namespace {

// The trigger behind a pointer only when the object really is one: the
// interval editors cast a channel's object, which may be something else.
MocoNmxCamera* realCamera(MocoNmxCamera* camera)
{
    // The cast goes through QObject so that the object's own meta-object decides its class.
    // Another QObject class gives null, and so does null. The pointer must still point to a living
    // QObject, because the check reads from it.
    return qobject_cast<MocoNmxCamera*>(static_cast<QObject*>(camera));
}

// The controller is found as the camera's parent; null if there is no camera, no parent or a
// parent of another class.
MocoDeviceNmx* controllerOf(MocoNmxCamera* camera)
{
    return camera ? qobject_cast<MocoDeviceNmx*>(camera->parent()) : nullptr;
}

} // namespace

// The guard is set up before the body runs, so the class check is already needed in the
// initialiser list. For a wrong object the guard gets two null pointers and the model makes no
// connections.
NmxCameraModel::NmxCameraModel(MocoNmxCamera* camera, QObject* parent)
    : QObject(parent)
    , m_guard(realCamera(camera), controllerOf(realCamera(camera)))
{
    // From here on the parameter holds the checked pointer, so the connections below cannot be
    // made on an object of another class.
    camera = realCamera(camera);
    if (!camera)
        return;
    // The default connection type fits both cases: if the camera lives on another thread, Qt
    // queues the signal and the slot runs on the model's thread.
    connect(camera, &MocoNmxCamera::cameraEnabledChanged, this, &NmxCameraModel::onNmxCameraEnabledChanged);
    connect(camera, &MocoNmxCamera::triggerTimeChanged, this, &NmxCameraModel::onNmxCameraTriggerTimeChanged);
    connect(camera, &MocoNmxCamera::focusTimeChanged, this, &NmxCameraModel::onNmxCameraFocusTimeChanged);
    connect(camera, &MocoNmxCamera::maxShootsChanged, this, &NmxCameraModel::onNmxCameraMaxShootsChanged);
    connect(camera, &MocoNmxCamera::exposureDelayChanged, this, &NmxCameraModel::onNmxCameraExposureDelayChanged);
    connect(camera, &MocoNmxCamera::focusWShutterChanged, this, &NmxCameraModel::onNmxCameraFocusWShutterChanged);
    connect(camera, &MocoNmxCamera::mirrorUpChanged, this, &NmxCameraModel::onNmxCameraMirrorUpChanged);
    connect(camera, &MocoNmxCamera::intervalTimeChanged, this, &NmxCameraModel::onNmxCameraIntervalTimeChanged);
    connect(camera, &MocoNmxCamera::currentShootsChanged, this, &NmxCameraModel::onNmxCameraCurrentShootsChanged);
    connect(camera, &MocoNmxCamera::icNotifyCaptureCompleteChanged, this, &NmxCameraModel::onNmxCameraIcNotifyChanged);
    // QObject emits destroyed from its own destructor, when the camera part of the object is
    // already gone. Queuing the slot lets the model react later from its event loop, outside that
    // destructor.
    connect(camera, &QObject::destroyed, this, &NmxCameraModel::onDeviceObjectGone, Qt::QueuedConnection);
    // The controller is watched as well, since deleting it also deletes the camera as its child.
    // Both signals can then arrive, which onDeviceObjectGone allows for.
    if (MocoDeviceNmx* controller = controllerOf(camera))
        connect(controller, &QObject::destroyed, this, &NmxCameraModel::onDeviceObjectGone, Qt::QueuedConnection);
}

NmxCameraModel::~NmxCameraModel() = default;

// Runs a function without result on the camera through the guard. withObject works with a return
// value, so the lambda returns a 0 that is thrown away. The template's body is in this source
// file, so it can be used just here.
template <class F>
void NmxCameraModel::callCamera(F f)
{
    m_guard.withObject<MocoNmxCamera>(0, [&](MocoNmxCamera* camera) {
        f(camera);
        return 0;
    });
}

// Asks the guard at the moment of the call; the answer can be out of date right after. Code that
// needs the camera should go through withObject instead of testing this first.
bool NmxCameraModel::isConnected() const
{
    return m_guard.isAlive();
}

bool NmxCameraModel::cameraEnabled() const
{
    return m_guard.withObject<MocoNmxCamera>(false, [](MocoNmxCamera* c) { return c->cameraEnabled(); });
}

quint32 NmxCameraModel::triggerTime() const
{
    return m_guard.withObject<MocoNmxCamera>(0u, [](MocoNmxCamera* c) { return c->triggerTime(); });
}

// The fallback is written as quint16(0) so that it has the same type as the getter's result; a
// plain 0 would be an int.
quint16 NmxCameraModel::focusTime() const
{
    return m_guard.withObject<MocoNmxCamera>(quint16(0), [](MocoNmxCamera* c) { return c->focusTime(); });
}

quint32 NmxCameraModel::maxShoots() const
{
    return m_guard.withObject<MocoNmxCamera>(0u, [](MocoNmxCamera* c) { return c->maxShoots(); });
}

quint16 NmxCameraModel::exposureDelay() const
{
    return m_guard.withObject<MocoNmxCamera>(quint16(0), [](MocoNmxCamera* c) { return c->exposureDelay(); });
}

bool NmxCameraModel::focusWShutter() const
{
    return m_guard.withObject<MocoNmxCamera>(false, [](MocoNmxCamera* c) { return c->focusWShutter(); });
}

bool NmxCameraModel::mirrorUp() const
{
    return m_guard.withObject<MocoNmxCamera>(false, [](MocoNmxCamera* c) { return c->mirrorUp(); });
}

quint32 NmxCameraModel::intervalTime() const
{
    return m_guard.withObject<MocoNmxCamera>(0u, [](MocoNmxCamera* c) { return c->intervalTime(); });
}

// Read-only in this model: the count comes from the camera and has no setter here.
quint16 NmxCameraModel::currentShoots() const
{
    return m_guard.withObject<MocoNmxCamera>(quint16(0), [](MocoNmxCamera* c) { return c->currentShoots(); });
}

bool NmxCameraModel::icNotifyCaptureComplete() const
{
    return m_guard.withObject<MocoNmxCamera>(false, [](MocoNmxCamera* c) { return c->icNotifyCaptureComplete(); });
}

// Like the other setters, it emits nothing itself. The model's signal follows when the camera
// reports the change, so the interface shows what the camera holds and not what was asked for. The
// argument is captured by value.
void NmxCameraModel::setCameraEnabled(bool enabled)
{
    callCamera([enabled](MocoNmxCamera* c) { c->setCameraEnabled(enabled); });
}

void NmxCameraModel::setTriggerTime(quint32 ms)
{
    callCamera([ms](MocoNmxCamera* c) { c->setTriggerTime(ms); });
}

void NmxCameraModel::setFocusTime(quint16 ms)
{
    callCamera([ms](MocoNmxCamera* c) { c->setFocusTime(ms); });
}

void NmxCameraModel::setMaxShoots(quint32 shots)
{
    callCamera([shots](MocoNmxCamera* c) { c->setMaxShoots(shots); });
}

void NmxCameraModel::setExposureDelay(quint16 ms)
{
    callCamera([ms](MocoNmxCamera* c) { c->setExposureDelay(ms); });
}

void NmxCameraModel::setFocusWShutter(bool enabled)
{
    callCamera([enabled](MocoNmxCamera* c) { c->setFocusWShutter(enabled); });
}

void NmxCameraModel::setMirrorUp(bool enabled)
{
    callCamera([enabled](MocoNmxCamera* c) { c->setMirrorUp(enabled); });
}

void NmxCameraModel::setIntervalTime(quint32 ms)
{
    callCamera([ms](MocoNmxCamera* c) { c->setIntervalTime(ms); });
}

void NmxCameraModel::setIcNotifyCaptureComplete(bool notify)
{
    callCamera([notify](MocoNmxCamera* c) { c->setIcNotifyCaptureComplete(notify); });
}

// Passes the request on without a result; an effect on the shot count shows up through
// currentShootsChanged.
void NmxCameraModel::exposeNow()
{
    callCamera([](MocoNmxCamera* c) { c->exposeNow(); });
}

// These slots keep no copy of the value, so there is no second state in the model that could
// differ from the camera's.
void NmxCameraModel::onNmxCameraEnabledChanged() { emit cameraEnabledChanged(); }
void NmxCameraModel::onNmxCameraTriggerTimeChanged() { emit triggerTimeChanged(); }
void NmxCameraModel::onNmxCameraFocusTimeChanged() { emit focusTimeChanged(); }
void NmxCameraModel::onNmxCameraMaxShootsChanged() { emit maxShootsChanged(); }
void NmxCameraModel::onNmxCameraExposureDelayChanged() { emit exposureDelayChanged(); }
void NmxCameraModel::onNmxCameraFocusWShutterChanged() { emit focusWShutterChanged(); }
void NmxCameraModel::onNmxCameraMirrorUpChanged() { emit mirrorUpChanged(); }
void NmxCameraModel::onNmxCameraIntervalTimeChanged() { emit intervalTimeChanged(); }
void NmxCameraModel::onNmxCameraCurrentShootsChanged() { emit currentShootsChanged(); }
void NmxCameraModel::onNmxCameraIcNotifyChanged() { emit icNotifyCaptureCompleteChanged(); }

// Emits the change signal of each property, so that listeners call the getters again and stop
// showing values of a device that no longer exists.
void NmxCameraModel::onDeviceObjectGone()
{
    // Lets one round through: when the controller is deleted, its own destroyed signal and the
    // camera's both lead here.
    if (m_goneSignalled)
        return;
    // Set before the signals go out, so that a listener that runs an event loop cannot start a
    // second round.
    m_goneSignalled = true;
    emit cameraEnabledChanged();
    emit triggerTimeChanged();
    emit focusTimeChanged();
    emit maxShootsChanged();
    emit exposureDelayChanged();
    emit focusWShutterChanged();
    emit mirrorUpChanged();
    emit intervalTimeChanged();
    emit currentShootsChanged();
    emit icNotifyCaptureCompleteChanged();
}
