#pragma once

#include "shell/uiscreenbase.h"


// The model of the exposure-ramping screen ("LrTimelapseScreen.qml"). It is
// not bound to a camera or its ramping engine yet and has no buttons.
class LrTimelapseScreen : public UiScreenBase
{
    Q_OBJECT

public:
    explicit LrTimelapseScreen(QObject* parent);

    int screenType() const override { return SCREEN_LRTIMELAPSE; }
};
