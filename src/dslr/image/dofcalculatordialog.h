#pragma once

#include "shell/uidialogbase.h"

// The depth-of-field calculator. The calculation is not built yet; the dialog
// shows its title only.
class DofCalculatorDialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit DofCalculatorDialog(QObject* parent);
};
