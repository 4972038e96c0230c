#include "nikonflashdialog.h"

NikonFlashDialog::NikonFlashDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("NikonFlashDialog.qml"))
{
    setDialogTitle(QStringLiteral("Nikon flash settings"));
}
