#include "rule600dialog.h"

Rule600Dialog::Rule600Dialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("Rule600Dialog.qml"))
{
    setDialogTitle(QStringLiteral("Star Trail Calculator"));
}
