// SSDP search for Canon and Sony Wi-Fi cameras and their UPnP descriptions.
// One multicast M-SEARCH, a window in which answers are taken, one HTTP GET
// of each announced description, and a parse that decides the transport.
//
// Anyone on the network can answer a search, so what an answer makes us do
// is bounded: a description is fetched only from the host that answered, as
// plain http without redirects, within a size and a time; a search fetches
// a bounded number of them; a description names no other host for its
// transport, and a camera already open is not connected twice.

#include "device/dslrdevicediscovery.h"

#include "device/ssdpdevice.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace {
const QString kSsdpGroup = QStringLiteral("239.255.255.250");
// An SSDP answer is a handful of header lines; a datagram is read whole
// anyway, but only this much of it is looked at.
constexpr int kMaximumAnswerBytes = 8192;

bool searchInterface(const QNetworkInterface& interface)
{
    const QNetworkInterface::InterfaceFlags wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning
                                                     | QNetworkInterface::CanBroadcast
                                                     | QNetworkInterface::CanMulticast;
    return (interface.flags() & wanted) == wanted;
}
}

void DslrDeviceDiscovery::initSsdp()
{
    if (m_ssdpSocket)
        return;
    m_ssdpSocket = new QUdpSocket(this);
    connect(m_ssdpSocket, &QUdpSocket::readyRead, this, &DslrDeviceDiscovery::onSsdpPendingDatagram);
    connect(m_ssdpSocket, &QAbstractSocket::errorOccurred, this, &DslrDeviceDiscovery::onSsdpSocketError);
    if (!m_ssdpSocket->bind(QHostAddress::AnyIPv4, 0,
                            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        qCInfo(lcDevice) << "SSDP socket not bound:" << m_ssdpSocket->errorString();
    m_ssdpSocket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    if (!m_ssdpSocket->joinMulticastGroup(QHostAddress(kSsdpGroup)))
        qCInfo(lcDevice) << "SSDP group not joined:" << m_ssdpSocket->errorString();
    m_ssdpSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, SsdpMulticastTtl);

    m_ssdpTimer = new QTimer(this);
    m_ssdpTimer->setSingleShot(true);
    connect(m_ssdpTimer, &QTimer::timeout, this, &DslrDeviceDiscovery::onSsdpSearchTimeout);

    m_networkManager = new QNetworkAccessManager(this);
    // Descriptions come from the camera on the local network, never through
    // a proxy.
    m_networkManager->setProxy(QNetworkProxy::NoProxy);
    connect(m_networkManager, &QNetworkAccessManager::finished, this, &DslrDeviceDiscovery::onNetworkRequestFinished);
}

void DslrDeviceDiscovery::closeSsdp()
{
    if (m_ssdpTimer)
        m_ssdpTimer->stop();
    m_ssdpSearchActive = false;
    if (m_networkManager)
        m_networkManager->disconnect(this);
    if (m_ssdpSocket) {
        m_ssdpSocket->disconnect(this);
        m_ssdpSocket->close();
    }
}

quint16 DslrDeviceDiscovery::ssdpLocalPort() const
{
    return m_ssdpSocket ? m_ssdpSocket->localPort() : 0;
}

QString DslrDeviceDiscovery::headerValue(const QString& response, const QString& name)
{
    // The key starts with a line end, so a name on the first line (the
    // status or request line) is never taken for a header.
    QString key = QStringLiteral("\r\n") + name.trimmed();
    if (!key.endsWith(QLatin1Char(':')))
        key += QLatin1Char(':');
    const int at = response.indexOf(key, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const int start = at + key.size();
    const int end = response.indexOf(QLatin1String("\r\n"), start);
    if (end < 0)
        return QString();
    return response.mid(start, end - start).trimmed();
}

QByteArray DslrDeviceDiscovery::ssdpSearchMessage()
{
    const QString message = QStringLiteral("M-SEARCH * HTTP/1.1\r\n")
                            + QStringLiteral("Host:%1:%2\r\n").arg(kSsdpGroup).arg(SsdpPort)
                            + QStringLiteral("ST:%1\r\n").arg(QStringLiteral("upnp:rootdevice"))
                            + QStringLiteral("Man:\"ssdp:discover\"\r\n") + QStringLiteral("MX:%1\r\n").arg(4)
                            + QStringLiteral("\r\n");
    return message.toLatin1();
}

QUrl DslrDeviceDiscovery::descriptionUrl(const QString& location, const QHostAddress& sender)
{
    // The host must be the answering address itself, not a name that
    // something else resolves.
    const QUrl url(location, QUrl::StrictMode);
    return SsdpDevice::isHttpUrlOn(url, sender) ? url : QUrl();
}

void DslrDeviceDiscovery::sendSsdpSearch()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, "sendSsdpSearch", Qt::QueuedConnection);
        return;
    }
    if (m_ssdpSearchActive)
        return;
    if (!m_ssdpSocket)
        initSsdp();
    m_seenUsns.clear();
    m_ssdpFetches = 0;
    m_ssdpFound = 0;
    m_ssdpAnswersCapped = false;
    m_ssdpSearchActive = true;
    const QByteArray message = ssdpSearchMessage();
    m_ssdpTimer->start(m_ssdpWindowMs.load());
    const QHostAddress group(kSsdpGroup);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!searchInterface(interface))
            continue;
        m_ssdpSocket->setMulticastInterface(interface);
        if (m_ssdpSocket->writeDatagram(message, group, SsdpPort) != message.size())
            qCInfo(lcDevice) << "SSDP search not sent on" << interface.name() << ":" << m_ssdpSocket->errorString();
    }
}

void DslrDeviceDiscovery::onSsdpPendingDatagram()
{
    while (m_ssdpSocket && m_ssdpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_ssdpSocket->receiveDatagram();
        if (!datagram.isValid())
            continue;
        // After the window answers are read and dropped.
        if (!m_ssdpSearchActive) {
            qCDebug(lcDevice) << "SSDP datagram from" << datagram.senderAddress().toString()
                              << "dropped: no search is running";
            continue;
        }
        const QString text = QString::fromUtf8(datagram.data().left(kMaximumAnswerBytes));
        handleSsdpResponse(text, datagram.senderAddress());
    }
}

void DslrDeviceDiscovery::handleSsdpResponse(const QString& response, const QHostAddress& sender)
{
    const QString usn = headerValue(response, QStringLiteral("usn"));
    if (usn.isEmpty())
        return;
    // A camera that leaves announces so without a location; that must not
    // hide its answer from this search.
    const QString location = headerValue(response, QStringLiteral("location"));
    if (location.isEmpty())
        return;
    if (m_seenUsns.contains(usn))
        return;
    if (m_seenUsns.size() >= SsdpAnswerLimit || m_ssdpFetches >= SsdpFetchLimit) {
        if (!m_ssdpAnswersCapped)
            qCInfo(lcDevice) << "SSDP answers from" << sender.toString() << "and others dropped: this search has enough";
        m_ssdpAnswersCapped = true;
        return;
    }
    m_seenUsns.append(usn);
    const QUrl url = descriptionUrl(location, sender);
    if (!url.isValid()) {
        qCInfo(lcDevice).noquote() << "SSDP answer from" << sender.toString() << "refused: location" << location.left(200);
        return;
    }
    if (!m_networkManager)
        return;
    ++m_ssdpFetches;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_networkManager->get(request);
    // The whole fetch is bounded in time, however slowly the bytes come.
    QTimer::singleShot(m_ssdpFetchTimeoutMs.load(), reply, [reply] {
        if (reply->isRunning()) {
            qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "took too long";
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (reply->isRunning()
            && (received > SsdpDevice::MaximumDescriptionBytes || total > SsdpDevice::MaximumDescriptionBytes)) {
            qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "too large";
            reply->abort();
        }
    });
}

void DslrDeviceDiscovery::onSsdpSearchTimeout()
{
    emit discoveryStatusMessage(QStringLiteral("Finished searching for Canon/Sony wireless camera"));
    if (m_ssdpSearchActive && m_ssdpFound == 0)
        reportNothingFound();
    m_ssdpSearchActive = false;
}

void DslrDeviceDiscovery::onNetworkRequestFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    // Released later, never inside the reply's own signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "not read:" << reply->errorString();
        return;
    }
    // A redirect or any other answer than the document itself is not
    // followed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "answered" << status;
        return;
    }
    const QByteArray body = reply->read(SsdpDevice::MaximumDescriptionBytes + 1);
    if (body.size() > SsdpDevice::MaximumDescriptionBytes) {
        qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "too large";
        return;
    }
    parseDeviceDescription(QString::fromUtf8(body), QHostAddress(reply->url().host()));
}

QString DslrDeviceDiscovery::ssdpCameraKey(const SsdpDevice& description)
{
    return description.udn().isEmpty() ? description.host() : description.udn();
}

bool DslrDeviceDiscovery::ssdpCameraOpen(const SsdpDevice& description)
{
    for (auto it = m_ssdpCameras.begin(); it != m_ssdpCameras.end();) {
        if (it.value().isNull())
            it = m_ssdpCameras.erase(it);
        else
            ++it;
    }
    return m_ssdpCameras.contains(ssdpCameraKey(description));
}

void DslrDeviceDiscovery::parseDeviceDescription(const QString& description, const QHostAddress& from)
{
    if (description.isEmpty())
        return;
    QString error;
    const QSharedPointer<SsdpDevice> device = SsdpDevice::fromDescription(description, &error);
    if (!device) {
        qCInfo(lcDevice).noquote() << "SSDP description from" << from.toString() << "refused:" << error;
        return;
    }
    if (!device->isSony() && !device->isCanon()) {
        qCInfo(lcDevice).noquote() << "SSDP device" << device->modelName().left(100) << "from" << from.toString()
                                   << "is no camera of ours";
        return;
    }
    if (ssdpCameraOpen(*device)) {
        qCInfo(lcDevice).noquote() << "SSDP camera" << device->udn() << "is already connected";
        return;
    }
    if (device->isSony()) {
        // The camera's API, and with it everything the camera later names
        // (its live view, its pictures), must be on the host that answered.
        const QString elsewhere = device->sonyUrlNotOn(from);
        if (!elsewhere.isEmpty()) {
            qCInfo(lcDevice).noquote() << "SSDP description from" << from.toString()
                                       << "names another host for the Sony API:" << elsewhere.left(200);
            return;
        }
        m_ssdpCameras.insert(ssdpCameraKey(*device), device);
        // Told once the transport is in our care: whoever hears "connecting"
        // finds it among the pending transports.
        connectToSonyRpc(device);
        ++m_ssdpFound;
        emit discoveryStatusMessage(QStringLiteral("Found Sony %1 wireless camera, connecting ....").arg(device->modelName()));
        return;
    }
    // The transport connects to the host the description names: it must be
    // the one that answered and served it. A description without a port in
    // its URL base names no host at all, and its transport fails on its own.
    const QString host = device->host();
    if (!host.isEmpty() && !SsdpDevice::isSameHost(host, from)) {
        qCInfo(lcDevice).noquote() << "SSDP description from" << from.toString() << "names another host:" << host.left(200);
        return;
    }
    m_ssdpCameras.insert(ssdpCameraKey(*device), device);
    startPtpIpCommunicator(host, PtpIpPort, device);
    ++m_ssdpFound;
    emit discoveryStatusMessage(QStringLiteral("Found Canon %1 wireless camera, connecting ....").arg(device->modelName()));
}
