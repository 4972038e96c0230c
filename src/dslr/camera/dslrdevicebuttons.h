#pragma once

#include "shell/uibuttonbase.h"

#include <QPointer>

class DslrDeviceBase;
class ScreenManager;

// The button and state model of one open camera. The window creates at most
// one at a time (ScreenManager::getDeviceButtons) with itself as parent.
//
// Only the binding to the camera exists so far: the model creates no buttons
// and turns no press into a camera operation yet.
class DslrDeviceButtons : public UiButtonBase
{
    Q_OBJECT

public:
    DslrDeviceButtons(ScreenManager* parent, DslrDeviceBase* device);

    // The camera, or null once it is gone: it lives on its own thread and the
    // device manager deletes it when it closes.
    DslrDeviceBase* device() const;

private:
    QPointer<DslrDeviceBase> m_device;
};
