/*
 * Carries a dialog's state to its view and closes in two steps: closeDialog() only signals the
 * view, and the model goes once onDialogDestroyed() is called.
 */
#include "shell/uidialogbase.h"

#include "shell/uiscreenbase.h"

UiDialogBase::UiDialogBase(QObject* parent, const QString& uiPath)
    : UiBase(parent, uiPath)
{
}

UiScreenBase* UiDialogBase::screen() const
{
    return m_screen.data();
}

void UiDialogBase::setScreen(UiScreenBase* screen)
{
    if (m_screen == screen)
        return;
    m_screen = screen;
    emit screenChanged();
}

void UiDialogBase::setDialogTitle(const QString& dialogTitle)
{
    if (m_dialogTitle == dialogTitle)
        return;
    m_dialogTitle = dialogTitle;
    emit dialogTitleChanged();
}

void UiDialogBase::setAllowClose(bool allowClose)
{
    if (m_allowClose == allowClose)
        return;
    m_allowClose = allowClose;
    emit allowCloseChanged();
}

void UiDialogBase::closeDialog()
{
    // allowClose is not consulted, so a model can close a dialog that the user may not.
    emit doCloseDialog();
}

void UiDialogBase::dialogIsClosing() {}

void UiDialogBase::onDialogDestroyed()
{
    deleteLater();
}

#include "moc_uidialogbase.cpp"
