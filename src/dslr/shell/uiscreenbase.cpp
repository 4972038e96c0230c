/*
 * Passes dialogs and close requests to the screen's view by signal.
 */
#include "shell/uiscreenbase.h"

#include "shell/uidialogbase.h"

UiScreenBase::UiScreenBase(QObject* parent, const QString& uiPath)
    : UiBase(parent, uiPath)
{
}

void UiScreenBase::openDialog(UiDialogBase* dialog)
{
    if (!dialog)
        return;
    // Set before the signal, so the view's handler already finds the screen.
    dialog->setScreen(this);
    emit showDialog(dialog);
}

void UiScreenBase::closeScreen()
{
    emit doCloseScreen();
}

void UiScreenBase::onScreenDestroyed()
{
    deleteLater();
}

#include "moc_uiscreenbase.cpp"
