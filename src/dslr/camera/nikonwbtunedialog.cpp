#include "nikonwbtunedialog.h"

NikonWbTuneDialog::NikonWbTuneDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("NikonWbTuneDialog.qml"))
{
    setDialogTitle(QStringLiteral("Nikon White Balance fine tune"));
}
