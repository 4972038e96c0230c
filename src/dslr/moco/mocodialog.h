#pragma once

#include "shell/uidialogbase.h"

class MocoItem;
class ScreenManager;

// The motion-control manager dialog ("MocoDialog.qml"): the active buses
// and the devices of the selected one, from MocoManager. It starts a search
// (the discovery dialog, whose choice it hands to the manager as a new bus),
// closes buses and opens the NMX screen for a controller.
class MocoDialog : public UiDialogBase
{
    Q_OBJECT

public:
    explicit MocoDialog(ScreenManager* parent);

public Q_SLOTS:
    void onDiscoveredItemClicked(const QString& name, const QString& description, const QString& address,
                                 int connectionType, quint8 deviceAddress, const QString& uuid);

public:
    Q_INVOKABLE void searchForDevices();
    Q_INVOKABLE QObject* mocoManager() const;
    // Opens the NMX screen for an NMX controller's entry; any other entry
    // does nothing.
    Q_INVOKABLE void deviceItemClicked(MocoItem* item);
    Q_INVOKABLE void closeBus(MocoItem* item);
};
