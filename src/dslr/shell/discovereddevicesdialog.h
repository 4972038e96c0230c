#pragma once

#include "shell/uidialogbase.h"

// Lists the cameras one search found, so that the user picks the one to
// connect. The list itself is the device manager's; the view reads it.
class DiscoveredDevicesDialog : public UiDialogBase
{
    Q_OBJECT
public:
    explicit DiscoveredDevicesDialog(QObject* parent = nullptr);
};
