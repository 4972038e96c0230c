#pragma once

#include "shell/uibuttonbase.h"

// One row of the sky-stacking panel. It has no sky-stacking row to show yet
// and creates no buttons.
class SkyStackItemModel : public UiButtonBase
{
    Q_OBJECT

public:
    // The parent is the window (the screen manager of the creating model).
    explicit SkyStackItemModel(QObject* parent);
};
