#include "mocodialog.h"

#include "shell/screenmanager.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type

MocoDialog::MocoDialog(ScreenManager* parent)
    : UiDialogBase(parent, QStringLiteral("MocoDialog.qml"))
{
    setDialogTitle(QStringLiteral("Moco manager"));
}
