#include "lrtimelapsescreen.h"


LrTimelapseScreen::LrTimelapseScreen(QObject* parent)
    : UiScreenBase(parent, QStringLiteral("LrTimelapseScreen.qml"))
{
}
