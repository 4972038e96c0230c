#pragma once

#include "shell/uidialogbase.h"

class ScreenManager;

// The motion-control manager dialog ("MocoDialog.qml"). The bus and device
// lists are not built yet; the dialog shows its title only.
class MocoDialog : public UiDialogBase
{
    Q_OBJECT

public:
    explicit MocoDialog(ScreenManager* parent);
};
