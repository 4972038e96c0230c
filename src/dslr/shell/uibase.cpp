#include "shell/uibase.h"

#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"

UiBase::UiBase(QObject* parent, const QString& uiPath)
    : UiButtonBase(parent)
    , m_uiPath(uiPath)
{
}

DslrDeviceButtons* UiBase::deviceButtons() const
{
    return m_deviceButtons.data();
}

void UiBase::setDeviceButtons(DslrDeviceButtons* deviceButtons)
{
    if (m_deviceButtons == deviceButtons)
        return;
    // Whatever a subclass connected from the old camera's buttons must stop
    // before the view switches to the new ones.
    if (m_deviceButtons)
        disconnect(m_deviceButtons, nullptr, this, nullptr);
    m_deviceButtons = deviceButtons;
    emit deviceButtonsChanged();
}

void UiBase::uiLoaded() {}

#include "moc_uibase.cpp"
