#pragma once

#include "shell/uiscreenbase.h"

class MocoDeviceNmx;

// The model of the motion-control screen of one NMX controller
// ("NmxScreen.qml"). Controllers are not built yet, so the screen has no
// controller to drive and no buttons.
class NmxScreen : public UiScreenBase
{
    Q_OBJECT

public:
    NmxScreen(QObject* parent, MocoDeviceNmx* device);

    int screenType() const override { return SCREEN_NMX; }

    MocoDeviceNmx* device() const { return m_device; }

private:
    // Not owned; the controller belongs to its bus.
    MocoDeviceNmx* m_device = nullptr;
};
