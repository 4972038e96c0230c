/*
 * Names the dialog's QML view, keeps a guarded pointer to the screen and sets the title.
 */
#include "automation/lrtsettingsdialog.h"

#include "automation/lrtimelapsescreen.h"

LrtSettingsDialog::LrtSettingsDialog(QObject* parent, LrTimelapseScreen* screen)
    : UiDialogBase(parent, QStringLiteral("LrtSettingsDialog.qml"))
    , m_screen(screen)
{
    setDialogTitle(QStringLiteral("LRTimelapse settings"));
}
