/*
 * Hands the dialog base its QML file name and a fixed title.
 */
#include "shell/discovereddevicesdialog.h"

DiscoveredDevicesDialog::DiscoveredDevicesDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("DiscoveredDevicesDialog.qml"))
{
    setDialogTitle(QStringLiteral("Discovered DSLR"));
}
