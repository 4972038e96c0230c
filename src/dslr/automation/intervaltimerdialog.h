#pragma once

#include "shell/uidialogbase.h"

class ScreenManager;

// The interval timer of the active camera, opened from the camera screen's
// timer button. For now it shows its title only.
class IntervalTimerDialog : public UiDialogBase
{
    Q_OBJECT

public:
    explicit IntervalTimerDialog(ScreenManager* screenManager);
};
