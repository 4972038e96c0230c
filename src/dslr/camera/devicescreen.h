#pragma once

#include "shell/uiscreenbase.h"

class ScreenManager;

// The model of the camera screen ("DeviceScreen.qml"). It does not follow the
// active camera yet and has no buttons of its own.
class DeviceScreen : public UiScreenBase
{
    Q_OBJECT

public:
    explicit DeviceScreen(ScreenManager* parent);

    int screenType() const override { return SCREEN_DEVICE; }
};
