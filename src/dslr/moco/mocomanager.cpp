/*
 * Holds the buses in one table keyed by connection address and turns their signals into the two
 * item lists QML reads. connectBus enters a bus before its link is up; onBusInitialized then
 * either drops it or gives it an item and selects it, and a change of selection rebuilds the
 * device list. Failed starts, errors and closings all meet in dropBus, which hands over to
 * removeBusItem once the bus has an item. A signal from a bus no longer in the table is ignored,
 * because addressOf finds no address for it. The Bluetooth scan shares no state with the buses.
 */
#include "mocomanager.h"

#include "core/singleton.h"
#include "mocobus.h"
#include "mocodevicebase.h"
#include "mocoitem.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMoco, "lq.moco")

MocoManager::MocoManager(QObject* parent)
    : QObject(parent)
{
}

MocoManager::~MocoManager()
{
    // The agent is still there at this point, since child objects are deleted only later, in the
    // QObject destructor.
    stopBleScan();
    // The buses and items go with the manager as its children.
    SingletonHolder<MocoManager>::forget(this);
}

MocoManager* MocoManager::instance()
{
    return SingletonHolder<MocoManager>::instance([](MocoManager* manager) {
        // Without an application object there is no thread to move to, and the manager stays on
        // the one that made it.
        if (QCoreApplication* app = QCoreApplication::instance())
            manager->moveToThread(app->thread());
    });
}

bool MocoManager::connectBus(const QString& name, const QString& description, const QString& address,
                             int connectionType, quint8 deviceAddress, const QString& uuid)
{
    // One link per port or device: a second one would fight the first for
    // the port, and the tables hold one bus per address.
    if (m_buses.contains(address)) {
        qCDebug(lcMoco) << "a bus to" << address << "is already opening or open; not connected again";
        return false;
    }
    auto* bus = new MocoBus(this);
    bus->setLinkTimeout(m_linkTimeout);
    // Entered and connected before openBus, so that a result reported from within that call
    // already finds its address; the handlers ignore a bus that is not in the table.
    m_buses.insert(address, bus);
    connect(bus, &MocoBus::busInitialized, this, &MocoManager::onBusInitialized);
    connect(bus, &MocoBus::busError, this, &MocoManager::onBusError);
    bus->openBus(name, description, address, connectionType, deviceAddress, uuid);
    // True means that opening has begun, not that the link is up; that comes with busInitialized.
    return true;
}

void MocoManager::setLinkTimeout(quint64 milliseconds)
{
    m_linkTimeout = milliseconds;
    // The table holds QPointers: an entry whose bus was deleted elsewhere reads as null and is
    // passed over.
    for (const QPointer<MocoBus>& bus : qAsConst(m_buses)) {
        if (bus)
            bus->setLinkTimeout(milliseconds);
    }
}

bool MocoManager::isBusOpen(const QString& address) const
{
    // Also true while the bus is still opening, because connectBus enters it before its link is
    // up.
    return m_buses.contains(address);
}

MocoBus* MocoManager::bus(const QString& address) const
{
    return m_buses.value(address).data();
}

QString MocoManager::addressOf(const MocoBus* bus) const
{
    // Null must not reach the loop, where an entry whose QPointer has been cleared would compare
    // equal to it.
    if (!bus)
        return QString();
    for (auto it = m_buses.cbegin(); it != m_buses.cend(); ++it) {
        if (it.value().data() == bus)
            return it.key();
    }
    return QString();
}

void MocoManager::onBusInitialized(MocoBus* bus, bool initialized)
{
    const QString address = addressOf(bus);
    if (address.isEmpty())
        return;
    // From here on the manager hears from this bus only what is connected
    // again below.
    disconnect(bus, nullptr, this, nullptr);
    if (!initialized) {
        // There is no item yet, so dropBus only takes out the table entry and deletes the bus;
        // neither list changes.
        dropBus(bus);
        return;
    }
    connect(bus, &MocoBus::deviceAdded, this, &MocoManager::onBusDeviceAdded);
    connect(bus, &MocoBus::busClosed, this, &MocoManager::onBusClosed);
    // The item is made with the table's key as its address, which removeBusItem later reads back
    // to find the bus.
    MocoItem* item = MocoItem::create(bus->busName(), bus->busDescription(), address,
                                      bus->isBle() ? MOCO_BLE : MOCO_SERIAL, this);
    item->setObject(bus);
    m_activeBuses.append(item);
    m_busItems.insert(address, item);
    // The list is announced before the selection, so a view already has the entry when activeBus
    // starts to name it. The newest bus takes the selection even if another one held it.
    emit activeBusesChanged();
    setActiveBus(address);
}

void MocoManager::onBusError(MocoBus* bus)
{
    dropBus(bus);
}

void MocoManager::onBusClosed(MocoBus* bus)
{
    dropBus(bus);
}

void MocoManager::onBusDeviceAdded(MocoBus* bus, MocoDeviceBase* device)
{
    Q_UNUSED(device)
    const QString address = addressOf(bus);
    // Only the selected bus has its devices listed; for another bus the list is built when it is
    // selected.
    if (!address.isEmpty() && address == m_activeBus)
        rebuildBusDevices();
}

void MocoManager::dropBus(MocoBus* bus)
{
    const QString address = addressOf(bus);
    if (address.isEmpty())
        return; // not ours, or already gone: deleted once, by whoever took it out
    if (MocoItem* item = m_busItems.value(address)) {
        removeBusItem(item);
        return;
    }
    m_buses.remove(address);
    disconnect(bus, nullptr, this, nullptr);
    // This can run inside a signal the bus itself is emitting, so the deletion has to wait for the
    // event loop.
    bus->deleteLater();
}

void MocoManager::removeBusItem(MocoItem* item)
{
    if (!item || !m_activeBuses.contains(item))
        return; // not one of the active buses' items, or already removed
    // Cleared first, so that the device items, which refer to the bus's devices, leave the list
    // before the bus goes.
    setActiveBus(QString());
    const QString address = item->address();
    // Once taken out of the table the bus is unknown to addressOf, so a later report from it
    // cannot start a second removal.
    QPointer<MocoBus> bus = m_buses.take(address);
    m_busItems.remove(address);
    m_activeBuses.removeAll(item);
    emit activeBusesChanged();
    item->deleteLater();
    if (bus) {
        disconnect(bus, nullptr, this, nullptr);
        // Deleting the bus closes its link and devices.
        bus->deleteLater();
    }
}

void MocoManager::setActiveBus(const QString& address)
{
    // Selecting the same address again emits nothing. An address without a bus is accepted and
    // gives an empty device list.
    if (address == m_activeBus)
        return;
    m_activeBus = address;
    emit activeBusChanged();
    rebuildBusDevices();
}

void MocoManager::rebuildBusDevices()
{
    // The old items leave the list now but are deleted from the event loop, so a view can still
    // hold them until busDevicesChanged makes it read again.
    const QList<MocoItem*> old = m_busDevices;
    m_busDevices.clear();
    for (MocoItem* item : old)
        item->deleteLater();
    MocoBus* bus = m_activeBus.isEmpty() ? nullptr : m_buses.value(m_activeBus).data();
    if (bus) {
        const int connectionType = bus->isBle() ? MOCO_BLE : MOCO_SERIAL;
        const QList<MocoDeviceBase*> devices = bus->devices();
        for (MocoDeviceBase* device : devices) {
            if (!device)
                continue;
            // Version and address become decimal text: a device at address 3 is listed under "3".
            MocoItem* item = MocoItem::create(device->deviceName(), QString::number(device->deviceVersion()),
                                              QString::number(device->deviceAddress()), connectionType, this);
            item->setDeviceType(device->deviceType());
            item->setObject(device);
            m_busDevices.append(item);
        }
    }
    emit busDevicesChanged();
}

QQmlListProperty<MocoItem> MocoManager::activeBusesProperty()
{
    // Refers to the member list itself, not to a copy, so every change to the list needs its
    // signal for QML to notice.
    return QQmlListProperty<MocoItem>(this, &m_activeBuses);
}

QQmlListProperty<MocoItem> MocoManager::busDevicesProperty()
{
    return QQmlListProperty<MocoItem>(this, &m_busDevices);
}

QBluetoothDeviceDiscoveryAgent* MocoManager::discoveryAgent()
{
    if (!m_discoveryAgent) {
        m_discoveryAgent = new QBluetoothDeviceDiscoveryAgent(this);
        // The agent also has a getter named error, which the text form of connect avoids having to
        // tell apart. Signatures in this form are checked only at run time, so a renamed slot
        // still compiles.
        connect(m_discoveryAgent, SIGNAL(error(QBluetoothDeviceDiscoveryAgent::Error)),
                this, SLOT(onDiscoveryError(QBluetoothDeviceDiscoveryAgent::Error)));
        connect(m_discoveryAgent, SIGNAL(deviceDiscovered(QBluetoothDeviceInfo)),
                this, SLOT(onDiscoveryDiscovered(QBluetoothDeviceInfo)));
    }
    return m_discoveryAgent;
}

void MocoManager::startBleScan()
{
    discoveryAgent()->start();
}

void MocoManager::stopBleScan()
{
    if (m_discoveryAgent && m_discoveryAgent->isActive())
        m_discoveryAgent->stop();
}

QBluetoothDeviceInfo* MocoManager::findBleDevice(const QString& name, const QString& address) const
{
    if (!m_discoveryAgent) // no scan has run
        return nullptr;
    return findInList(m_discoveryAgent->discoveredDevices(), name, address);
}

QBluetoothDeviceInfo* MocoManager::findInList(const QList<QBluetoothDeviceInfo>& devices, const QString& name,
                                              const QString& address)
{
    for (const QBluetoothDeviceInfo& info : devices) {
        // Both must match exactly, upper and lower case included. The match is copied because
        // findBleDevice passes a temporary list.
        if (info.name() == name && info.address().toString() == address)
            return new QBluetoothDeviceInfo(info);
    }
    return nullptr;
}

void MocoManager::onDiscoveryCanceled()
{
}

void MocoManager::onDiscoveryFinished()
{
}

void MocoManager::onDiscoveryError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    // A scan without an adapter ends here; the dialog just shows no devices.
    qCDebug(lcMoco) << "Bluetooth LE scan error" << error << m_discoveryAgent->errorString();
}

void MocoManager::onDiscoveryDiscovered(const QBluetoothDeviceInfo& info)
{
    emit bleDeviceDiscovered(info.name(), info.address().toString(), QString());
}
