#pragma once

#include "shell/uidialogbase.h"

// The wireless flashes and flash groups of a Nikon camera, opened from the
// camera screen's flash button. For now it shows its title only.
class NikonFlashDialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit NikonFlashDialog(QObject* parent);
};
