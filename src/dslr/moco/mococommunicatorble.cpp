/*
 * Turns a Bluetooth LE connection into a request and reply link. Opening runs as a chain of
 * signals: connect, discover services, discover the service's details, write the notification
 * switch-on, await its confirmation. Only that confirmation reports the link as initialised, and
 * one single-shot timer bounds the whole chain. Afterwards writeCommand sends requests and
 * notifications feed the base class's receiveBytes. A start-up step that finds something missing
 * ends in giveUp, while controller errors and disconnections end in failLink.
 */
#include "mococommunicatorble.h"

#include "mococommand.h"
#include "mocomanager.h"

#include <QBluetoothDeviceInfo>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyDescriptor>
#include <QTimer>

namespace {

// The client characteristic configuration value that switches on
// notifications.
const QByteArray& notificationsOn()
{
    // Two bytes, 0x01 then 0x00: the 16-bit value 1, low byte first. The write and the check of
    // its confirmation share this one object, so they cannot drift apart.
    static const QByteArray value = QByteArray::fromHex("0100");
    return value;
}

} // namespace

const QBluetoothUuid& MocoCommunicatorBle::serviceUuid()
{
    static const QBluetoothUuid uuid(QStringLiteral("a3a9eb86-c0fd-4a5c-b191-bff60a7f9ea7"));
    return uuid;
}

const QBluetoothUuid& MocoCommunicatorBle::replyUuid()
{
    static const QBluetoothUuid uuid(QStringLiteral("f897177b-aee8-4767-8ecc-cc694fd5fcee"));
    return uuid;
}

const QBluetoothUuid& MocoCommunicatorBle::requestUuid()
{
    static const QBluetoothUuid uuid(QStringLiteral("bf45e40a-de2a-4bc8-bba0-e5d6065f1b4b"));
    return uuid;
}

// The scan result is looked up once, here. A link made before the scan saw the device stays
// without one, and openCommunicator turns down every start; a new link object is needed.
MocoCommunicatorBle::MocoCommunicatorBle(const QString& name, const QString& address, QObject* parent)
    : MocoCommunicatorBase(parent)
    , m_bleName(name)
    , m_bleAddress(address)
    , m_deviceInfo(MocoManager::instance()->findBleDevice(name, address))
{
    setCommunicatorName(name);
    // Replaces the base's default of 300 ms with 1000 ms.
    setLinkTimeout(kBleLinkTimeout);
}

MocoCommunicatorBle::~MocoCommunicatorBle()
{
    // Deleted on the link's thread. Cut off first: the controller's last
    // signals must not reach a link that is half gone.
    if (m_nmxService)
        disconnect(m_nmxService, nullptr, this, nullptr);
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    // Both objects are children of this one; deleting them by hand fixes the order, the service
    // before the controller that created it.
    delete m_nmxService;
    m_nmxService = nullptr;
    delete m_controller;
    m_controller = nullptr;
}

QString MocoCommunicatorBle::threadName(const QString& name)
{
    return QStringLiteral("moco BLE ") + name;
}

bool MocoCommunicatorBle::isBle() const
{
    return true;
}

void MocoCommunicatorBle::readArrived()
{
    // Notifications come as events of this thread's loop; nothing waits
    // outside it to be read.
}

void MocoCommunicatorBle::openCommunicator()
{
    if (!m_deviceInfo) {
        // The scan no longer knows the device (or never did): there is
        // nothing to connect to.
        qCWarning(lcMocoLink) << "Bluetooth LE device" << m_bleName << m_bleAddress << "is not among the scanned devices";
        setInitialized(false);
        return;
    }
    // Created and connected on the first opening only. Connecting again on a reopening would make
    // one expiry call giveUp twice.
    if (!m_readyTimer) {
        m_readyTimer = new QTimer(this);
        m_readyTimer->setSingleShot(true);
        m_readyTimer->setInterval(kReadyTimeoutMs);
        connect(m_readyTimer, &QTimer::timeout, this, [this] {
            giveUp(QStringLiteral("the controller did not confirm reply notifications"));
        });
    }
    // Each opening gets a fresh controller, so no state of an earlier connection carries over.
    delete m_controller;
    m_controller = QLowEnergyController::createCentral(*m_deviceInfo, this);
    connect(m_controller, &QLowEnergyController::connected, this, &MocoCommunicatorBle::onBleDeviceConnected);
    connect(m_controller, &QLowEnergyController::serviceDiscovered, this,
            &MocoCommunicatorBle::onBleServiceDiscovered);
    connect(m_controller, &QLowEnergyController::discoveryFinished, this, &MocoCommunicatorBle::onBleServiceScanDone);
    connect(m_controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
            &MocoCommunicatorBle::onBleControllerError);
    connect(m_controller, &QLowEnergyController::disconnected, this, &MocoCommunicatorBle::onBleDeviceDisconnected);
    // The whole start-up, up to the confirmation, is bounded.
    m_readyTimer->start();
    // Comes last, when every handler is connected and the timer runs, so no early signal is
    // missed.
    m_controller->connectToDevice();
}

void MocoCommunicatorBle::closeCommunicator()
{
    m_awaitingReady = false;
    if (m_readyTimer)
        m_readyTimer->stop();
    if (m_nmxService)
        disconnect(m_nmxService, nullptr, this, nullptr);
    if (m_controller) {
        // Cut off before disconnecting: otherwise the disconnection asked for here would come back
        // through onBleDeviceDisconnected and count as a lost connection.
        disconnect(m_controller, nullptr, this, nullptr);
        m_controller->disconnectFromDevice();
    }
}

void MocoCommunicatorBle::giveUp(const QString& reason)
{
    qCWarning(lcMocoLink) << communicatorName() << "Bluetooth LE link not usable:" << reason;
    // Closing first means that whoever reacts to the state change finds the timer stopped and the
    // handlers cut off.
    closeCommunicator();
    setInitialized(false);
}

void MocoCommunicatorBle::onBleDeviceConnected()
{
    if (m_controller)
        m_controller->discoverServices();
}

void MocoCommunicatorBle::onBleServiceDiscovered(const QBluetoothUuid& uuid)
{
    // Nothing is decided per service; onBleServiceScanDone looks at the complete list.
    Q_UNUSED(uuid)
}

void MocoCommunicatorBle::onBleServiceScanDone()
{
    if (!m_controller)
        return;
    if (!m_controller->services().contains(serviceUuid())) {
        giveUp(QStringLiteral("no motion-control service"));
        return;
    }
    delete m_nmxService;
    m_nmxService = m_controller->createServiceObject(serviceUuid(), this);
    if (!m_nmxService) {
        giveUp(QStringLiteral("the motion-control service cannot be used"));
        return;
    }
    connect(m_nmxService, &QLowEnergyService::stateChanged, this, &MocoCommunicatorBle::onNmxServiceStateChanged);
    connect(m_nmxService, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error), this,
            &MocoCommunicatorBle::onNmxServiceError);
    connect(m_nmxService, &QLowEnergyService::characteristicChanged, this,
            &MocoCommunicatorBle::onNmxServiceCharacteristicChanged);
    connect(m_nmxService, &QLowEnergyService::descriptorWritten, this,
            &MocoCommunicatorBle::onNmxServiceDescriptorWritten);
    // Characteristics and descriptors can be looked up only after this finishes, which
    // onNmxServiceStateChanged learns from the ServiceDiscovered state.
    m_nmxService->discoverDetails();
}

void MocoCommunicatorBle::onBleControllerError(QLowEnergyController::Error error)
{
    // Before the link is up (a refused connection) and after it (a lost
    // one) alike: the link ends and nobody waits for a time-out.
    failLink(QStringLiteral("Bluetooth LE controller error %1: %2")
                 .arg(int(error))
                 .arg(m_controller ? m_controller->errorString() : QString()));
}

// An error and a disconnection may both follow one lost connection. failLink closes the transport,
// which cuts the controller's signals, so the second does not end the link again.
void MocoCommunicatorBle::onBleDeviceDisconnected()
{
    failLink(QStringLiteral("the Bluetooth LE connection was lost"));
}

void MocoCommunicatorBle::onNmxServiceStateChanged(QLowEnergyService::ServiceState state)
{
    if (state != QLowEnergyService::ServiceDiscovered || !m_nmxService)
        return;
    const QLowEnergyCharacteristic reply = m_nmxService->characteristic(replyUuid());
    if (!reply.isValid()) {
        giveUp(QStringLiteral("no reply characteristic"));
        return;
    }
    const QLowEnergyDescriptor configuration =
        reply.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
    if (!configuration.isValid()) {
        giveUp(QStringLiteral("no notification switch on the reply characteristic"));
        return;
    }
    // Set before the write, so that a confirmation or a refusal always finds it set.
    m_awaitingReady = true;
    m_nmxService->writeDescriptor(configuration, notificationsOn());
}

void MocoCommunicatorBle::onNmxServiceDescriptorWritten(const QLowEnergyDescriptor& descriptor,
                                                        const QByteArray& value)
{
    // Clearing the flag below makes a repeated confirmation harmless. A write confirmed with
    // another value is ignored and leaves the timer running.
    if (!m_awaitingReady || descriptor.uuid() != QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration)
        || value != notificationsOn())
        return;
    m_awaitingReady = false;
    if (m_readyTimer)
        m_readyTimer->stop();
    setInitialized(true);
}

void MocoCommunicatorBle::onNmxServiceError(QLowEnergyService::ServiceError error)
{
    // A refused switch-on means no replies will ever come; other service
    // errors (a refused write) leave the command to its time-out.
    if (m_awaitingReady && error == QLowEnergyService::DescriptorWriteError)
        giveUp(QStringLiteral("the controller refused reply notifications"));
}

void MocoCommunicatorBle::onNmxServiceCharacteristicChanged(const QLowEnergyCharacteristic& characteristic,
                                                            const QByteArray& data)
{
    // Data from another characteristic renews the activity time, and so the patience for the
    // command in flight, but must not mix with reply bytes.
    if (characteristic.uuid() != replyUuid()) {
        markActivity();
        return;
    }
    // A piece need not hold a whole frame: a 137-byte reply in pieces of 20 takes seven
    // notifications, six full ones and one of 17 bytes.
    receiveBytes(data);
}

void MocoCommunicatorBle::writeCommand(MocoCommand* command)
{
    if (!m_nmxService)
        return;
    const QLowEnergyCharacteristic request = m_nmxService->characteristic(requestUuid());
    if (!request.isValid())
        return; // the command ends by its time-out
    // No acknowledgement comes back for this kind of write, so a lost request shows only as a
    // missing reply.
    m_nmxService->writeCharacteristic(request, command->request(), QLowEnergyService::WriteWithoutResponse);
}
