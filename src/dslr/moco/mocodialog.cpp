/*
 * Connects the manager dialog's buttons to MocoManager and the window. A search opens the
 * discovery dialog, whose itemClicked signal comes back here and becomes a connectBus() call,
 * while a click on a controller replaces this dialog with its NMX screen.
 */
#include "mocodialog.h"

#include "moco/mocodevicebase.h"
#include "moco/mocodevicenmx.h"
#include "moco/mocodiscoverydialog.h"
#include "moco/mocoitem.h"
#include "moco/mocomanager.h"
#include "moco/nmxscreen.h"
#include "shell/screenmanager.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type

MocoDialog::MocoDialog(ScreenManager* parent)
    : UiDialogBase(parent, QStringLiteral("MocoDialog.qml"))
{
    setDialogTitle(QStringLiteral("Moco manager"));
}

void MocoDialog::searchForDevices()
{
    ScreenManager* window = screenManager();
    auto* discovery = new MocoDiscoveryDialog(window);
    connect(discovery, &MocoDiscoveryDialog::itemClicked, this, &MocoDialog::onDiscoveredItemClicked);
    if (window)
        window->openDialogOn(discovery, screen());
}

void MocoDialog::onDiscoveredItemClicked(const QString& name, const QString& description, const QString& address,
                                         int connectionType, quint8 deviceAddress, const QString& uuid)
{
    MocoManager::instance()->connectBus(name, description, address, connectionType, deviceAddress, uuid);
}

QObject* MocoDialog::mocoManager() const
{
    return MocoManager::instance();
}

void MocoDialog::deviceItemClicked(MocoItem* item)
{
    // Entries for buses and generic devices stop here, as their type is not the NMX one.
    if (!item || item->deviceType() != MOCO_DEVICE_NMX)
        return;
    // The entry holds its object weakly, so the cast gives null once the controller is gone.
    auto* controller = qobject_cast<MocoDeviceNmx*>(item->object());
    ScreenManager* window = screenManager();
    // Checked before anything visible changes, so a failed click leaves the manager and this
    // dialog open.
    if (!controller || !window)
        return;
    window->setManagerVisible(false);
    window->openScreen(new NmxScreen(window, controller));
    closeDialog();
}

void MocoDialog::closeBus(MocoItem* item)
{
    if (item)
        MocoManager::instance()->removeBusItem(item);
}
