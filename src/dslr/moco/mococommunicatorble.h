#pragma once

#include "mococommunicatorbase.h"

#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>

#include <memory>

class QBluetoothDeviceInfo;
class QTimer;

// The motion-control link over Bluetooth LE: a GATT client of the
// controller's motion-control service. Requests are written to the request
// characteristic without response; the controller notifies replies on the
// reply characteristic, in pieces, and frames are cut from them by the
// cutter every link shares.
//
// The device is one the Bluetooth LE scan has seen (looked up by name and
// address when the link is made); a device the scan does not know is not
// connected to at all and the link reports that it is not initialised.
// The link is ready once the controller has confirmed the switch-on of
// reply notifications, within kReadyTimeoutMs. A connection that drops or
// a controller error ends the link at once, releasing every waiting
// command, instead of letting each command run into its time-out.
//
// Lives on its own thread ("moco BLE " + device name); see threadName().
class MocoCommunicatorBle : public MocoCommunicatorBase
{
    Q_OBJECT
public:
    static constexpr quint64 kBleLinkTimeout = 1000;
    static constexpr int kReadyTimeoutMs = 10000;

    static const QBluetoothUuid& serviceUuid();
    static const QBluetoothUuid& replyUuid();
    static const QBluetoothUuid& requestUuid();

    MocoCommunicatorBle(const QString& name, const QString& address, QObject* parent = nullptr);
    ~MocoCommunicatorBle() override;

    // The name of the thread that hosts a link to this device.
    static QString threadName(const QString& name);

    QString bleName() const { return m_bleName; }
    QString bleAddress() const { return m_bleAddress; }
    // Whether the scan knew the device when the link was made.
    bool hasDevice() const { return m_deviceInfo != nullptr; }

    bool isBle() const override;

public Q_SLOTS:
    void onBleDeviceConnected();
    void onBleServiceDiscovered(const QBluetoothUuid& uuid);
    void onBleServiceScanDone();
    void onBleControllerError(QLowEnergyController::Error error);
    void onBleDeviceDisconnected();
    void onNmxServiceStateChanged(QLowEnergyService::ServiceState state);
    void onNmxServiceError(QLowEnergyService::ServiceError error);
    void onNmxServiceCharacteristicChanged(const QLowEnergyCharacteristic& characteristic, const QByteArray& data);
    void onNmxServiceDescriptorWritten(const QLowEnergyDescriptor& descriptor, const QByteArray& value);

protected:
    void openCommunicator() override;
    void closeCommunicator() override;
    void writeCommand(MocoCommand* command) override;
    void readArrived() override;

private:
    // Before the link is ready: close and report not initialised.
    void giveUp(const QString& reason);

    const QString m_bleName;
    const QString m_bleAddress;
    std::unique_ptr<QBluetoothDeviceInfo> m_deviceInfo;
    QLowEnergyController* m_controller = nullptr;
    QLowEnergyService* m_nmxService = nullptr;
    QTimer* m_readyTimer = nullptr;
    // The notification switch-on was written and its confirmation awaited.
    bool m_awaitingReady = false;
};
