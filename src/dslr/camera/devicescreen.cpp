#include "devicescreen.h"

#include "shell/screenmanager.h"

DeviceScreen::DeviceScreen(ScreenManager* parent)
    : UiScreenBase(parent, QStringLiteral("DeviceScreen.qml"))
{
}
