#include "cameradialoglink.h"

#include "core/singleton.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"

CameraDialogLink::CameraDialogLink(QObject* dialog, DslrDeviceBase* device)
    : QObject(dialog)
    , m_device(device)
    , m_followed(device)
{
    if (!device)
        return;
    // The camera reports from its own thread; the report is queued here.
    connect(device, &DslrDeviceBase::deviceClosed, this, &CameraDialogLink::onDeviceClosed);
    if (DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek())
        connect(manager, &DslrDeviceManager::dslrDeviceRemoved, this, &CameraDialogLink::onDeviceClosed);
}

DslrDeviceBase* CameraDialogLink::activeCamera()
{
    DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek();
    return manager ? manager->activeDevice() : nullptr;
}

void CameraDialogLink::onDeviceClosed(DslrDeviceBase* device)
{
    // The manager reports every camera it removes; only ours matters. A
    // camera already gone is reported once.
    if (!m_followed || device != m_followed)
        return;
    m_followed = nullptr;
    if (DslrDeviceBase* current = m_device.data())
        disconnect(current, nullptr, this, nullptr);
    m_device.clear();
    emit cameraGone(device);
}
