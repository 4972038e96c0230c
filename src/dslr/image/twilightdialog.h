#pragma once

#include "shell/uidialogbase.h"

// The sun and twilight times for the current position. The sun calculation is
// not built yet; the dialog shows its title only.
class TwilightDialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit TwilightDialog(QObject* parent);
};
