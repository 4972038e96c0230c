#include "dofcalculatordialog.h"

DofCalculatorDialog::DofCalculatorDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("DofCalculatorDialog.qml"))
{
    setDialogTitle(QStringLiteral("DOF Calculator"));
}
