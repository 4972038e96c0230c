#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>

class MocoBus;
class MocoDeviceBase;
class MocoItem;
class QBluetoothDeviceInfo;

// The process-wide owner of the motion-control buses and of the Bluetooth LE
// device scan. The window adopts it, so it lives as long as the window.
//
// A connection chosen in the discovery dialog becomes a bus (connectBus);
// the bus is listed in activeBuses once its link reports that it came up,
// and becomes the selected one, whose devices busDevices lists. A bus that
// fails before it came up is dropped without a word; one that came up goes
// when its probe finds no device or the user closes it. One connection
// address holds at most one bus: a second connection to an address that is
// opening or open is refused.
//
// The scan runs only on request (the discovery dialog asks), and its agent
// is made then too: making one already probes the Bluetooth stack, which on
// a machine without it prints warnings at every start of the application.
//
// Everything runs on the GUI thread.
class MocoManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString activeBus READ activeBus WRITE setActiveBus NOTIFY activeBusChanged)
    Q_PROPERTY(QQmlListProperty<MocoItem> activeBuses READ activeBusesProperty NOTIFY activeBusesChanged)
    Q_PROPERTY(QQmlListProperty<MocoItem> busDevices READ busDevicesProperty NOTIFY busDevicesChanged)

public:
    explicit MocoManager(QObject* parent = nullptr);
    ~MocoManager() override;

    // Created on first use and moved to the application's thread.
    static MocoManager* instance();

    // Opens a bus for a chosen connection. False, and nothing opened, when a
    // bus under this address is already opening or open.
    Q_INVOKABLE bool connectBus(const QString& name, const QString& description, const QString& address,
                                int connectionType, quint8 deviceAddress, const QString& uuid);
    Q_INVOKABLE bool isBusOpen(const QString& address) const;
    // Closes an active bus; clears the selection whichever bus was selected.
    Q_INVOKABLE void removeBusItem(MocoItem* item);
    void rebuildBusDevices();

    QString activeBus() const { return m_activeBus; }
    void setActiveBus(const QString& address);
    QList<MocoItem*> activeBuses() const { return m_activeBuses; }
    QList<MocoItem*> busDevices() const { return m_busDevices; }
    // The bus under a connection address, or null.
    MocoBus* bus(const QString& address) const;

    // The reply time of every bus's link (MocoBus::setLinkTimeout), for the
    // buses open and those connected later; 0 (the default) leaves each
    // link's time alone.
    void setLinkTimeout(quint64 milliseconds);
    quint64 linkTimeout() const { return m_linkTimeout; }

    Q_INVOKABLE void startBleScan();
    Q_INVOKABLE void stopBleScan();

    // A copy of the first scanned device with exactly this name and address,
    // owned by the caller; null when the scan has not seen it.
    QBluetoothDeviceInfo* findBleDevice(const QString& name, const QString& address) const;
    // The same search over any list of devices, in its order.
    static QBluetoothDeviceInfo* findInList(const QList<QBluetoothDeviceInfo>& devices, const QString& name,
                                            const QString& address);

Q_SIGNALS:
    void activeBusChanged();
    void activeBusesChanged();
    void busDevicesChanged();
    void bleDeviceDiscovered(const QString& name, const QString& address, const QString& uuid);

public Q_SLOTS:
    void onBusInitialized(MocoBus* bus, bool initialized);
    void onBusError(MocoBus* bus);
    void onBusDeviceAdded(MocoBus* bus, MocoDeviceBase* device);
    void onBusClosed(MocoBus* bus);
    void onDiscoveryCanceled();
    void onDiscoveryFinished();
    void onDiscoveryError(QBluetoothDeviceDiscoveryAgent::Error error);
    void onDiscoveryDiscovered(const QBluetoothDeviceInfo& info);

private:
    QBluetoothDeviceDiscoveryAgent* discoveryAgent();
    QQmlListProperty<MocoItem> activeBusesProperty();
    QQmlListProperty<MocoItem> busDevicesProperty();
    // The address a bus of ours is held under, found by the pointer alone
    // (a report may name a bus that is already on its way out); empty when
    // the bus is not ours.
    QString addressOf(const MocoBus* bus) const;
    // The bus goes, with its item when it has one.
    void dropBus(MocoBus* bus);

    QHash<QString, QPointer<MocoBus>> m_buses;
    QHash<QString, MocoItem*> m_busItems;
    QList<MocoItem*> m_activeBuses;
    QList<MocoItem*> m_busDevices;
    QString m_activeBus;
    quint64 m_linkTimeout = 0;

    // Made on the first scan; a child, so that it follows the manager to the
    // application's thread.
    QBluetoothDeviceDiscoveryAgent* m_discoveryAgent = nullptr;
};
