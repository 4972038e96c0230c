/*
 * Accepts local TCP connections and hands each socket to a new PtpDeviceServer with its own
 * ThreadWorker. start() installs the device source before it listens, so the first server already
 * finds the camera. m_servers tracks the live servers across threads under m_serverMutex, and
 * stop() relies on it to learn when the last one has gone.
 */
#include "relayshare.h"

#include "lqtest.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpdeviceserver.h"
#include "core/threadworker.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace lqtest {

RelayShare::RelayShare(QObject* parent)
    : QObject(parent)
{
}

RelayShare::~RelayShare()
{
    stop();
}

bool RelayShare::start(Camera camera)
{
    // The source is set through a static call, not per server, so it replaces whatever an earlier
    // start() installed. Both callbacks ask camera() afresh each time.
    PtpDeviceServer::setDeviceSource(
        [camera](quint16 vendorId, quint16 productId) -> DslrDeviceBase* {
            DslrDeviceBase* device = camera();
            if (!device || device->isProxyDevice() || !device->communicator()
                || device->communicator()->usbVendorId() != vendorId
                || device->communicator()->usbProductId() != productId)
                return nullptr;
            return device;
        },
        [camera] {
            QList<DslrDeviceBase*> devices;
            DslrDeviceBase* device = camera();
            if (device && !device->isProxyDevice())
                devices.append(device);
            return devices;
        });
    // A repeated start() keeps the existing listener and its port.
    if (!m_listener) {
        m_listener = new QTcpServer(this);
        connect(m_listener, &QTcpServer::newConnection, this, &RelayShare::onNewConnection);
    }
    return m_listener->isListening() || m_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 RelayShare::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void RelayShare::onNewConnection()
{
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        auto* server = new PtpDeviceServer;
        {
            QMutexLocker locker(&m_serverMutex);
            m_servers.insert(server);
        }
        // The direct connection removes the entry on the thread that destroys the server. A queued
        // one would leave a dead pointer in the set for stop() to use. It is made before the
        // worker gets the server, so no server can end untracked.
        connect(server, &QObject::destroyed, this, [this, server] {
            QMutexLocker locker(&m_serverMutex);
            m_servers.remove(server);
        }, Qt::DirectConnection);
        new ThreadWorker(QStringLiteral("tcp client worker"), server);
        server->setSocket(socket);
    }
}

bool RelayShare::stop()
{
    // The listener goes first, so no new server can join the set during the wait.
    delete m_listener;
    m_listener = nullptr;
    {
        QMutexLocker locker(&m_serverMutex);
        for (PtpDeviceServer* server : qAsConst(m_servers))
            QMetaObject::invokeMethod(server, "stopServer", Qt::QueuedConnection);
    }
    // The lock is released before this wait, because the condition takes the same non-recursive
    // mutex and the servers need it to leave the set.
    const bool gone = waitFor([this] {
        QMutexLocker locker(&m_serverMutex);
        return m_servers.isEmpty();
    }, scaled(10000), QStringLiteral("relay servers gone"));
    PtpDeviceServer::resetDeviceSource();
    return gone;
}

} // namespace lqtest
