#pragma once

#include "shell/uibuttonbase.h"

// One remote flash of a Nikon camera's wireless flash system, for the
// wireless-flash dialog. It has no flash to show yet and creates no buttons.
class NikonFlashModel : public UiButtonBase
{
    Q_OBJECT

public:
    // The parent is the window (the screen manager of the creating model).
    explicit NikonFlashModel(QObject* parent);
};
