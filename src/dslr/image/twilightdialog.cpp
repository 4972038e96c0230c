#include "twilightdialog.h"

TwilightDialog::TwilightDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("TwilightDialog.qml"))
{
    setDialogTitle(QStringLiteral("Sun position calculations"));
}
