#include "dslrdevicebuttons.h"

#include "device/dslrdevicebase.h"
#include "shell/screenmanager.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type

DslrDeviceButtons::DslrDeviceButtons(ScreenManager* parent, DslrDeviceBase* device)
    : UiButtonBase(parent)
    , m_device(device)
{
}

DslrDeviceBase* DslrDeviceButtons::device() const
{
    return m_device.data();
}
