#pragma once

#include "shell/uidialogbase.h"

// The star-trail calculator (600 and NPF rules). The calculation is not built
// yet; the dialog shows its title only.
class Rule600Dialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit Rule600Dialog(QObject* parent);
};
