/*
 * Gathers connection candidates from two sources into one list for QML: the serial ports, read
 * once in the constructor, and Bluetooth LE reports that arrive by signal while the scan runs.
 * Choosing an entry stops the scan, emits the entry's values with the probe address and closes the
 * dialog. The scanning flag pairs the one start with one stop.
 */
#include "mocodiscoverydialog.h"

#include "moco/mocobus.h"
#include "moco/mocoitem.h"
#include "moco/mocomanager.h"
#include "shell/screenmanager.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type

#include <QSerialPortInfo>

namespace {

int connectionCount(QQmlListProperty<MocoItem>* list)
{
    // data is the pointer to m_connections that detectedConnections() passes in, so the cast must
    // match that member's type.
    return static_cast<QList<MocoItem*>*>(list->data)->size();
}

MocoItem* connectionAt(QQmlListProperty<MocoItem>* list, int index)
{
    // value() returns null for an index outside the list instead of asserting.
    return static_cast<QList<MocoItem*>*>(list->data)->value(index, nullptr);
}

} // namespace

MocoDiscoveryDialog::MocoDiscoveryDialog(ScreenManager* parent)
    : UiDialogBase(parent, QStringLiteral("MocoDiscoveryDialog.qml"))
{
    setDialogTitle(QStringLiteral("Discovered ports"));
    MocoManager* manager = MocoManager::instance();
    // Connected before the scan starts, so that no early report is missed.
    connect(manager, &MocoManager::bleDeviceDiscovered, this, &MocoDiscoveryDialog::onBleDeviceDiscovered);
    m_scanning = true;
    manager->startBleScan();
    listSerialPorts();
    emit detectedConnectionsChanged();
}

MocoDiscoveryDialog::~MocoDiscoveryDialog()
{
    MocoManager* manager = MocoManager::instance();
    // Reports are cut off before the scan is stopped, so none can reach a dialog that is being
    // destroyed.
    disconnect(manager, nullptr, this, nullptr);
    stopScan();
}

void MocoDiscoveryDialog::stopScan()
{
    // After connectToDevice() has stopped the scan, the destructor's call ends here and does not
    // stop the manager's scan again.
    if (!m_scanning)
        return;
    m_scanning = false;
    MocoManager::instance()->stopBleScan();
}

bool MocoDiscoveryDialog::isPreferredPort(const QString& description)
{
    // Lower-casing makes the match ignore case, so "LUFA CDC" is preferred as well.
    const QString lower = description.toLower();
    return lower.contains(QLatin1String("lufa")) || lower.contains(QLatin1String("dynamic"));
}

void MocoDiscoveryDialog::listSerialPorts()
{
    const MocoManager* manager = MocoManager::instance();
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        // A bus is held under the port's name (what the serial link opens).
        if (manager->isBusOpen(port.portName()))
            continue;
        MocoItem* item = MocoItem::create(port.portName(), port.description(), port.portName(), MOCO_SERIAL, this);
        // Prepending reverses the order of the preferred ports: ports found as A, L1, B, L2, with
        // the L ones preferred, are listed as L2, L1, A, B.
        if (isPreferredPort(port.description()))
            m_connections.prepend(item);
        else
            m_connections.append(item);
    }
}

QQmlListProperty<MocoItem> MocoDiscoveryDialog::detectedConnections()
{
    // With just the count and at functions given, QML can read the list but not change it. It
    // reads m_connections directly, so a change must be followed by detectedConnectionsChanged.
    return QQmlListProperty<MocoItem>(this, &m_connections, &connectionCount, &connectionAt);
}

void MocoDiscoveryDialog::setConnectionAddress(int address)
{
    // The range is checked on the int, before narrowing to quint8, where 259 would turn into 3 and
    // pass.
    if (address == m_connectionAddress || address < kMinAddress || address > kMaxAddress)
        return;
    m_connectionAddress = quint8(address);
    emit connectionAddressChanged();
}

void MocoDiscoveryDialog::onBleDeviceDiscovered(const QString& name, const QString& address, const QString& uuid)
{
    MocoItem* item = MocoItem::create(name, name, address, MOCO_BLE, this);
    item->setUuid(uuid);
    m_connections.prepend(item);
    emit detectedConnectionsChanged();
}

void MocoDiscoveryDialog::connectToDevice(MocoItem* item)
{
    if (!item)
        return;
    // The scan ends before itemClicked is emitted, so it is no longer running when the receiver
    // opens the connection.
    stopScan();
    emit itemClicked(item->itemName(), item->itemDescription(), item->address(), item->connectionType(),
                     m_connectionAddress, item->uuid());
    // Closing comes last because the item is a child of this dialog and its values are still
    // needed for the signal.
    closeDialog();
}
