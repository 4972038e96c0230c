#pragma once

#include "shell/uidialogbase.h"

// The white-balance fine tune of a Nikon camera, opened from the camera
// screen's "WB Tune" button. For now it shows its title only.
class NikonWbTuneDialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit NikonWbTuneDialog(QObject* parent);
};
