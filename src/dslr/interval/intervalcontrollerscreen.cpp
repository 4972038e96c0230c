#include "intervalcontrollerscreen.h"

#include "interval/intervalcontroller.h"
#include "interval/intervalmanager.h"

IntervalControllerScreen::IntervalControllerScreen(QObject* parent)
    : UiScreenBase(parent, QStringLiteral("IntervalControllerScreen.qml"))
{
    setIntervalController(IntervalManager::instance()->intervalController());
}

void IntervalControllerScreen::setIntervalController(IntervalController* controller)
{
    if (m_intervalController == controller)
        return;
    m_intervalController = controller;
    emit intervalControllerChanged();
}
