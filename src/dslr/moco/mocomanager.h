#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QObject>

class QBluetoothDeviceInfo;

// The process-wide owner of the motion-control buses and of the Bluetooth LE
// device scan. The window adopts it, so it lives as long as the window.
//
// Only the scan exists so far; buses are not built yet. The scan runs only on
// request (the discovery dialog asks), and its agent is made then too: making
// one already probes the Bluetooth stack, which on a machine without it
// prints warnings at every start of the application.
class MocoManager : public QObject
{
    Q_OBJECT

public:
    explicit MocoManager(QObject* parent = nullptr);
    ~MocoManager() override;

    // Created on first use and moved to the application's thread.
    static MocoManager* instance();

    Q_INVOKABLE void startBleScan();
    Q_INVOKABLE void stopBleScan();

    // A copy of the first scanned device with exactly this name and address,
    // owned by the caller; null when the scan has not seen it.
    QBluetoothDeviceInfo* findBleDevice(const QString& name, const QString& address) const;

Q_SIGNALS:
    void bleDeviceDiscovered(const QString& name, const QString& address, const QString& uuid);

private Q_SLOTS:
    void onDiscoveryError(QBluetoothDeviceDiscoveryAgent::Error error);
    void onDiscoveryDiscovered(const QBluetoothDeviceInfo& info);

private:
    QBluetoothDeviceDiscoveryAgent* discoveryAgent();

    // Made on the first scan; a child, so that it follows the manager to the
    // application's thread.
    QBluetoothDeviceDiscoveryAgent* m_discoveryAgent = nullptr;
};
