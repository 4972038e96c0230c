// Relay-server search, the shared camera list and the connection-sharing
// server of the discovery: an instance finds others that share cameras by a
// UDP multicast search, asks them for their list over the relay, and, while
// the user has sharing on, accepts relay clients itself.

#include "device/dslrdevicediscovery.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpdeviceserver.h"
#include "ptp/ptprelayframe.h"
#include "core/dslrsettings.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace {
const QHostAddress kMulticastGroup(QStringLiteral("224.1.2.3"));
const QString kSearchPrefix = QStringLiteral("LumenquartersClient");
const QString kAnswerPrefix = QStringLiteral("qLumenquartersServer");
const QString kLegacyAnswerPrefix = QStringLiteral("LumenquartersServer");
constexpr int kInitialTtl = 6;
constexpr int kSearchTtl = 4;
// A search or an answer is a prefix and a 38-character id; anything much
// longer is not one of ours and is not read whole.
constexpr int kMaximumDatagram = 512;

bool sharingOn()
{
    DslrSettings* settings = DslrSettings::instance();
    return settings && settings->connectionSharing();
}

// A client id as a search carries it: a braced UUID.
bool isClientIdText(const QString& text)
{
    return text.size() == 38 && !QUuid::fromString(text).isNull();
}
}

void DslrDeviceDiscovery::initRelay()
{
    if (m_udpSocket)
        return;
    m_udpSocket = new QUdpSocket(this);
    connect(m_udpSocket, &QAbstractSocket::errorOccurred, this, &DslrDeviceDiscovery::onUdpSocketError);
    if (!m_udpSocket->bind(QHostAddress::AnyIPv4, RelayPort,
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        qCInfo(lcDevice) << "relay search socket not bound:" << m_udpSocket->errorString();
    // Our own search must not come back to us as if another instance sent it.
    m_udpSocket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    if (!m_udpSocket->joinMulticastGroup(kMulticastGroup))
        qCInfo(lcDevice) << "relay search group not joined:" << m_udpSocket->errorString();
    m_udpSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, kInitialTtl);
    connect(m_udpSocket, &QUdpSocket::readyRead, this, &DslrDeviceDiscovery::onUdpPendingDatagram);
}

void DslrDeviceDiscovery::closeRelay()
{
    if (m_multicastTimer)
        m_multicastTimer->stop();
    if (m_sharingServer) {
        m_sharingServer->disconnect(this);
        m_sharingServer->close();
        delete m_sharingServer;
        m_sharingServer = nullptr;
    }
    if (m_udpSocket) {
        m_udpSocket->disconnect(this);
        m_udpSocket->close();
    }
}

QString DslrDeviceDiscovery::clientIdText() const
{
    return m_clientId.toString(QUuid::WithBraces).toLower();
}

void DslrDeviceDiscovery::searchLQServer()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "searchLQServer", Qt::QueuedConnection);
        return;
    }
    if (!m_udpSocket)
        initRelay();
    m_udpSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, kSearchTtl);
    sendUdpMessage(kSearchPrefix + clientIdText());
}

void DslrDeviceDiscovery::sendUdpMessage(const QString& msg)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "sendUdpMessage", Qt::QueuedConnection, Q_ARG(QString, msg));
        return;
    }
    if (!m_udpSocket)
        return;
    // Only our own search waits for answers. An answer to another
    // instance's search leaves our wait alone: restarting it would make this
    // instance ask its fallback address although it never searched.
    if (msg.startsWith(kSearchPrefix)) {
        emit stopMulticastTimer();
        emit startMulticastTimer(MulticastTimeoutMs);
    }
    const QByteArray bytes = msg.toUtf8();
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast
                        | QNetworkInterface::CanMulticast;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if ((interface.flags() & wanted) != wanted)
            continue;
        m_udpSocket->setMulticastInterface(interface);
        m_udpSocket->writeDatagram(bytes, kMulticastGroup, RelayPort);
    }
}

void DslrDeviceDiscovery::onUdpPendingDatagram()
{
    if (!m_udpSocket)
        return;
    const QString ownId = clientIdText();
    while (m_udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udpSocket->receiveDatagram(kMaximumDatagram);
        if (!datagram.isValid())
            break;
        const QString text = QString::fromUtf8(datagram.data());
        if (text == kAnswerPrefix + ownId || text == kLegacyAnswerPrefix + ownId) {
            const QString address = datagram.senderAddress().toString();
            emit discoveryStatusMessage(QStringLiteral("LQServer found at %1").arg(address));
            emit stopMulticastTimer();
            listLQServerDslrs(address, RelayPort);
        } else if (text.startsWith(kSearchPrefix) && isClientIdText(text.mid(kSearchPrefix.size()))
                   && sharingOn()) {
            // Answered after this batch of datagrams has been handled.
            QMetaObject::invokeMethod(this, "sendUdpMessage", Qt::QueuedConnection,
                                      Q_ARG(QString, kAnswerPrefix + text.mid(kSearchPrefix.size())));
        }
    }
}

void DslrDeviceDiscovery::onMulticastTimeout()
{
    const QString address = DslrSettings::instance()->lastOpenWrtIp();
    emit discoveryStatusMessage(QStringLiteral("LQServer not found, connecting to IP: %1").arg(address));
    listLQServerDslrs(address, RelayPort);
}

void DslrDeviceDiscovery::listLQServerDslrs(const QString& ip, quint16 port)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "listLQServerDslrs", Qt::QueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port));
        return;
    }
    emit discoveryStatusMessage(QStringLiteral("List connected DSLR at IP: %1").arg(ip));
    auto* transport = new PtpCommunicatorNetwork(ip, port);
    if (m_relayTimeoutMs.load() > 0)
        transport->setTransactionTimeoutMs(m_relayTimeoutMs.load());
    // An error before the list (no server there, greeting refused) drops the
    // transport without a text.
    adoptTransport(transport, HandOver::RelayList);
    startTransport(transport, QStringLiteral("lqserver dslr list"));
}

void DslrDeviceDiscovery::onListDevicesCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized)
{
    if (!transport)
        return;
    auto* relay = qobject_cast<PtpCommunicatorNetwork*>(transport);
    if (!initialized || !relay) {
        if (initialized)
            emit discoveryStatusMessage(QStringLiteral("Error getting DSLR list from LQServer"));
        dropTransport(transport);
        reportNothingFound();
        return;
    }
    // Off this thread: a server that greets and stays silent holds only
    // the request, up to the transport's time-out.
    auto list = std::make_shared<PtpCommand>(PtpRelayFrame::RequestList);
    requestOffThread(transport, list, [this, relay, list](bool ok) { readRelayList(relay, *list, ok); });
}

void DslrDeviceDiscovery::readRelayList(PtpCommunicatorNetwork* relay, PtpCommand& list, bool executed)
{
    DslrCommunicatorBase* transport = relay;
    const QString host = relay->host();
    const QString failure = QStringLiteral("Error getting DSLR list from IP: %1").arg(host);
    if (!executed || !list.isResponseOk() || !list.dataIn() || list.dataIn()->size() < 14) {
        reportRelaySilence(transport);
        emit discoveryStatusMessage(failure);
        dropTransport(transport);
        reportNothingFound();
        return;
    }
    const QByteArray data = list.dataIn()->byteArray();
    const quint16 count = PtpRelayFrame::u16At(data, 12);
    const int taken = qMin(int(count), int(MaximumRelayListCameras));
    QJsonArray devices;
    int offset = 14;
    for (int i = 0; i < taken; ++i) {
        // A count larger than the entries present is a broken list, not a
        // list of cameras without ids or names; a name longer than either
        // side writes would leave every entry behind it out of step.
        PtpRelayFrame::ListEntry entry;
        if (!PtpRelayFrame::takeListEntry(data, &offset, &entry)) {
            qCWarning(lcDevice) << "relay list from" << host << "announces" << count
                                << "cameras; entry" << i << "is cut short or has a name over"
                                << PtpRelayFrame::MaximumNameLength << "bytes";
            emit discoveryStatusMessage(failure);
            dropTransport(transport);
            reportNothingFound();
            return;
        }
        QJsonObject camera;
        camera.insert(QStringLiteral("vId"), int(entry.vendorId));
        camera.insert(QStringLiteral("pId"), int(entry.productId));
        camera.insert(QStringLiteral("vName"), entry.manufacturer);
        camera.insert(QStringLiteral("pName"), entry.model);
        devices.append(camera);
    }
    emit discoveryStatusMessage(QStringLiteral("Found %1 DSLR at IP: %2").arg(count).arg(host));
    if (taken < count) {
        qCWarning(lcDevice) << "relay list from" << host << "announces" << count << "cameras; taken:" << taken;
        emit discoveryStatusMessage(QStringLiteral("Only the first %1 of %2 DSLR at IP: %3 are listed")
                                        .arg(taken)
                                        .arg(count)
                                        .arg(host));
    }
    QJsonObject document;
    document.insert(QStringLiteral("type"), int(relay->communicatorType()));
    document.insert(QStringLiteral("ip"), host);
    document.insert(QStringLiteral("port"), int(relay->port()));
    document.insert(QStringLiteral("devices"), devices);
    dropTransport(transport);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    emit deviceList(QJsonDocument(document).toBinaryData());
    QT_WARNING_POP
}

void DslrDeviceDiscovery::reportRelaySilence(DslrCommunicatorBase* transport)
{
    auto* relay = qobject_cast<PtpCommunicatorNetwork*>(transport);
    if (relay && relay->answerTimedOut())
        emit discoveryStatusMessage(QStringLiteral("LQServer: no answer from IP: %1").arg(relay->host()));
}

void DslrDeviceDiscovery::reportNothingFound()
{
    emit discoveryStatusMessage(QStringLiteral("No camera found"));
}

void DslrDeviceDiscovery::startTcpServer()
{
    if (m_sharingServer)
        return;
    m_sharingServer = new QTcpServer(this);
    connect(m_sharingServer, &QTcpServer::newConnection, this, &DslrDeviceDiscovery::onNewTcpClientConnection);
    if (!m_sharingServer->listen(QHostAddress::Any, RelayPort))
        qCWarning(lcDevice) << "camera sharing cannot listen on port" << RelayPort << ":"
                            << m_sharingServer->errorString();
    else
        qCInfo(lcDevice) << "camera sharing listens on port" << RelayPort;
}

void DslrDeviceDiscovery::onConnectionSharingChanged()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "onConnectionSharingChanged", Qt::QueuedConnection);
        return;
    }
    if (sharingOn()) {
        startTcpServer();
        return;
    }
    if (m_sharingServer) {
        // Clients already served keep their own server until they leave.
        m_sharingServer->close();
        m_sharingServer->disconnect(this);
        m_sharingServer->deleteLater();
        m_sharingServer = nullptr;
    }
}

void DslrDeviceDiscovery::onNewTcpClientConnection()
{
    auto* listener = qobject_cast<QTcpServer*>(sender());
    if (!listener)
        listener = m_sharingServer;
    if (!listener)
        return;
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        if (!sharingOn() || listener != m_sharingServer) {
            socket->abort();
            socket->close();
            socket->deleteLater();
            continue;
        }
        // Refused when as many clients as allowed are served already.
        PtpDeviceServer::acceptClient(socket);
    }
}
