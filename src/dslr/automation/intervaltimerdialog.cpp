#include "intervaltimerdialog.h"

#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

IntervalTimerDialog::IntervalTimerDialog(ScreenManager* screenManager)
    : UiDialogBase(screenManager, QStringLiteral("IntervalTimerDialog.qml"))
{
    setDialogTitle(QStringLiteral("Interval timer"));
}
