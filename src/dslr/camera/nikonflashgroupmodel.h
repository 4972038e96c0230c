#pragma once

#include "shell/uibuttonbase.h"

// One group of a Nikon camera's wireless flash system, for the wireless-flash
// dialog. It has no flash group to show yet and creates no buttons.
class NikonFlashGroupModel : public UiButtonBase
{
    Q_OBJECT

public:
    // The parent is the window (the screen manager of the creating model).
    explicit NikonFlashGroupModel(QObject* parent);
};
