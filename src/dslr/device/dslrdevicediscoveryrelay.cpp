// Relay-server search, the shared camera list and the connection-sharing
// server of the discovery. Not built yet: every entry point is in place and
// does nothing that could open a socket or a camera.

#include "device/dslrdevicediscovery.h"

#include "device/dslrcommunicatorbase.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

void DslrDeviceDiscovery::initRelay()
{
}

void DslrDeviceDiscovery::closeRelay()
{
}

QString DslrDeviceDiscovery::clientIdText() const
{
    return m_clientId.toString(QUuid::WithBraces).toLower();
}

void DslrDeviceDiscovery::listLQServerDslrs(const QString& ip, quint16 port)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "listLQServerDslrs", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port));
        return;
    }
    emit discoveryStatusMessage(tr("LQServer camera list is not available"));
}

void DslrDeviceDiscovery::searchLQServer()
{
    emit discoveryStatusMessage(tr("LQServer search is not available"));
}

void DslrDeviceDiscovery::sendUdpMessage(const QString& msg)
{
    Q_UNUSED(msg)
}

void DslrDeviceDiscovery::startTcpServer()
{
}

void DslrDeviceDiscovery::onUdpPendingDatagram()
{
}

void DslrDeviceDiscovery::onMulticastTimeout()
{
}

void DslrDeviceDiscovery::onListDevicesCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized)
{
    Q_UNUSED(initialized)
    if (transport)
        dropTransport(transport);
}

void DslrDeviceDiscovery::onConnectionSharingChanged()
{
}

void DslrDeviceDiscovery::onNewTcpClientConnection()
{
}
