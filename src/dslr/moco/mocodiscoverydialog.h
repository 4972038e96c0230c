#pragma once

#include "shell/uidialogbase.h"

#include <QList>
#include <QQmlListProperty>

class MocoItem;
class ScreenManager;

// The discovery dialog ("MocoDiscoveryDialog.qml"): the free serial ports
// and the Bluetooth LE devices the manager's scan reports while it is open,
// and the device address to probe. A chosen entry goes out by itemClicked
// and the dialog closes.
//
// Ports whose description names a LUFA or "dynamic" serial adapter (the
// controller's own USB serial chips) come first, the one found last on top;
// every scan report goes on top of everything. The port list is taken once.
// The scan runs from construction until an entry is chosen or the dialog
// goes, whichever comes first.
class MocoDiscoveryDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<MocoItem> detectedConnections READ detectedConnections
                   NOTIFY detectedConnectionsChanged)
    Q_PROPERTY(int connectionAddress READ connectionAddress WRITE setConnectionAddress
                   NOTIFY connectionAddressChanged)

public:
    static constexpr int kMinAddress = 3;
    static constexpr int kMaxAddress = 254;

    explicit MocoDiscoveryDialog(ScreenManager* parent);
    ~MocoDiscoveryDialog() override;

    QQmlListProperty<MocoItem> detectedConnections();
    const QList<MocoItem*>& connectionList() const { return m_connections; }
    int connectionAddress() const { return m_connectionAddress; }
    // Values outside 3 to 254 are refused silently.
    void setConnectionAddress(int address);

    // Whether a serial port's description puts it at the front of the list.
    static bool isPreferredPort(const QString& description);

Q_SIGNALS:
    void detectedConnectionsChanged();
    void itemClicked(const QString& name, const QString& description, const QString& portName,
                     int connectionType, quint8 deviceAddress, const QString& uuid);
    void connectionAddressChanged();

public Q_SLOTS:
    void onBleDeviceDiscovered(const QString& name, const QString& address, const QString& uuid);

public:
    Q_INVOKABLE void connectToDevice(MocoItem* item);

private:
    void listSerialPorts();
    void stopScan();

    QList<MocoItem*> m_connections;
    quint8 m_connectionAddress = kMinAddress;
    bool m_scanning = false;
};
