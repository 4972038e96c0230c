#include "mocomanager.h"

#include "core/singleton.h"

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
    stopBleScan();
    SingletonHolder<MocoManager>::forget(this);
}

MocoManager* MocoManager::instance()
{
    return SingletonHolder<MocoManager>::instance([](MocoManager* manager) {
        if (QCoreApplication* app = QCoreApplication::instance())
            manager->moveToThread(app->thread());
    });
}

QBluetoothDeviceDiscoveryAgent* MocoManager::discoveryAgent()
{
    if (!m_discoveryAgent) {
        m_discoveryAgent = new QBluetoothDeviceDiscoveryAgent(this);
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
    const QList<QBluetoothDeviceInfo> devices = m_discoveryAgent->discoveredDevices();
    for (const QBluetoothDeviceInfo& info : devices) {
        if (info.name() == name && info.address().toString() == address)
            return new QBluetoothDeviceInfo(info);
    }
    return nullptr;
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
