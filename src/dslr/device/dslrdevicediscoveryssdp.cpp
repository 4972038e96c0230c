// SSDP search for Canon and Sony Wi-Fi cameras and their UPnP descriptions.
// A multicast M-SEARCH (sent again twice, a second apart), a window in which
// answers are taken, one HTTP GET of each announced description, and a
// parse that decides the transport.
//
// Anyone on the network can answer a search, so what an answer makes us do
// is bounded: a description is fetched only from the host that answered, as
// plain http without redirects, within a size and a time; the hosts that
// answered take turns for their descriptions, many fetched at once, so a
// flood of answers from forged hosts delays a camera answering among them
// by the short wait for each forged host's first answer (many such waits
// run side by side, and they go on after the window), never drops it; a
// description names no other host for its transport, and a camera already
// open is not connected twice. The socket is read on a thread of its own
// (SsdpAnswerReader), so that a flood that comes faster than the search
// looks at answers does not fill what the kernel holds for the socket and
// have a camera's answer dropped below us; should a flood still outrun the
// reading, the camera's answer to a later request gets through (its answers
// after the first cost nothing: same USN, same host).

#include "device/dslrdevicediscovery.h"

#include "device/ssdpanswerreader.h"
#include "device/ssdpdevice.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace {
const QString kSsdpGroup = QStringLiteral("239.255.255.250");
// Lines about single answers and descriptions logged in one search: a
// flood of them is told once more (as this kind of drop, beside the
// queue's) and then not at all.
constexpr int kHostLinesLogged = 32;
constexpr int kHostLinesDrop = 1000;

// The host an answer came from: an IPv4 address as itself, also when the
// socket reports it mapped into IPv6.
QString hostKey(const QHostAddress& sender)
{
    bool isIpv4 = false;
    const quint32 ipv4 = sender.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : sender.toString();
}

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
    if (m_ssdpReader)
        return;
    m_ssdpReader = new SsdpAnswerReader(this);
    connect(m_ssdpReader, &SsdpAnswerReader::datagramsReady, this, &DslrDeviceDiscovery::onSsdpPendingDatagram);
    connect(m_ssdpReader, &SsdpAnswerReader::hostDropped, this,
            [this](quint64 search, int admission, const QString& host) {
                if (search == m_ssdpSearchNumber)
                    tellSsdpDrop(admission, host);
            });
    if (!m_ssdpReader->open(QHostAddress(kSsdpGroup), SsdpMulticastTtl))
        qCInfo(lcDevice) << "SSDP socket not bound:" << m_ssdpReader->errorString();

    m_ssdpTimer = new QTimer(this);
    m_ssdpTimer->setSingleShot(true);
    connect(m_ssdpTimer, &QTimer::timeout, this, &DslrDeviceDiscovery::onSsdpSearchTimeout);

    m_ssdpClock.start();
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
    // Its reading thread ends with it.
    delete m_ssdpReader;
    m_ssdpReader = nullptr;
}

quint16 DslrDeviceDiscovery::ssdpLocalPort() const
{
    return m_ssdpReader ? m_ssdpReader->localPort() : 0;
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
    if (!m_ssdpReader)
        initSsdp();
    m_ssdpQueue.clear();
    m_ssdpOwnDelay.clear();
    m_ssdpToldDrops.clear();
    m_ssdpHostLinesLogged = 0;
    ++m_ssdpSearchNumber;
    m_ssdpFound = 0;
    m_ssdpSearchActive = true;
    m_ssdpReader->setSearch(m_ssdpSearchNumber);
    m_ssdpTimer->start(m_ssdpWindowMs.load());
    sendSsdpRequest();
    const quint64 search = m_ssdpSearchNumber;
    for (int i = 1; i <= SsdpSearchRepeats; ++i) {
        QTimer::singleShot(i * SsdpSearchRepeatMs, this, [this, search] {
            if (m_ssdpSearchActive && search == m_ssdpSearchNumber)
                sendSsdpRequest();
        });
    }
}

void DslrDeviceDiscovery::sendSsdpRequest()
{
    const QByteArray message = ssdpSearchMessage();
    const QHostAddress group(kSsdpGroup);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!searchInterface(interface))
            continue;
        if (!m_ssdpReader->sendMulticast(message, interface, group, SsdpPort))
            qCInfo(lcDevice) << "SSDP search not sent on" << interface.name() << ":" << m_ssdpReader->errorString();
    }
}

void DslrDeviceDiscovery::onSsdpPendingDatagram()
{
    if (!m_ssdpReader)
        return;
    // Read in the window (after it the reader drops them); looked at even
    // when the window ended while they waited here.
    const QVector<SsdpAnswerReader::Datagram> datagrams = m_ssdpReader->takeDatagrams();
    for (const SsdpAnswerReader::Datagram& datagram : datagrams) {
        if (datagram.search != m_ssdpSearchNumber)
            continue;
        // A host that has answered all it may costs no parsing.
        if (!ssdpHostAdmitted(hostKey(datagram.sender)))
            continue;
        handleSsdpResponse(QString::fromUtf8(datagram.bytes), datagram.sender);
    }
}

void DslrDeviceDiscovery::handleSsdpResponse(const QString& response, const QHostAddress& sender)
{
    const QString host = hostKey(sender);
    if (!ssdpHostAdmitted(host))
        return;
    const QString usn = headerValue(response, QStringLiteral("usn"));
    if (usn.isEmpty())
        return;
    // A camera that leaves announces so without a location; that must not
    // hide its answer from this search.
    const QString location = headerValue(response, QStringLiteral("location"));
    if (location.isEmpty())
        return;
    const QUrl url = descriptionUrl(location, sender);
    const SsdpFetchQueue::Admission admission = m_ssdpQueue.offer(host, usn, url);
    if (admission == SsdpFetchQueue::Queued)
        startSsdpFetches();
    else if (admission == SsdpFetchQueue::Refused && mayLogSsdpHost())
        qCInfo(lcDevice).noquote() << "SSDP answer from" << host << "refused: location" << location.left(200);
    else
        tellSsdpDrop(admission, host);
}

bool DslrDeviceDiscovery::ssdpHostAdmitted(const QString& host)
{
    const SsdpFetchQueue::Admission admission = m_ssdpQueue.admission(host);
    if (admission == SsdpFetchQueue::Queued)
        return true;
    tellSsdpDrop(admission, host);
    return false;
}

void DslrDeviceDiscovery::tellSsdpDrop(int admission, const QString& host)
{
    QString text;
    switch (admission) {
    case SsdpFetchQueue::TooManyHosts:
        text = QStringLiteral("SSDP answers from %1 and other new hosts dropped: this search has heard as many hosts as "
                              "it keeps")
                   .arg(host);
        break;
    case SsdpFetchQueue::HostHasEnough:
        text = QStringLiteral("SSDP answers from %1 dropped: it has given %2 in this search")
                   .arg(host)
                   .arg(SsdpFetchQueue::AnswersPerHost);
        break;
    case SsdpFetchQueue::TooLong:
        text = QStringLiteral("SSDP answer from %1 dropped: its USN or location is longer than %2")
                   .arg(host)
                   .arg(SsdpFetchQueue::MaximumTextLength);
        break;
    case kHostLinesDrop:
        text = QStringLiteral("SSDP: further answers and descriptions of this search are not logged");
        break;
    default:
        // Duplicates, and hosts already done with: nothing new to tell.
        return;
    }
    if (m_ssdpToldDrops.contains(admission))
        return;
    m_ssdpToldDrops.insert(admission);
    qCInfo(lcDevice).noquote() << text;
}

bool DslrDeviceDiscovery::mayLogSsdpHost()
{
    if (m_ssdpHostLinesLogged < kHostLinesLogged) {
        ++m_ssdpHostLinesLogged;
        return true;
    }
    tellSsdpDrop(kHostLinesDrop, QString());
    return false;
}

void DslrDeviceDiscovery::startSsdpFetches()
{
    if (!m_networkManager)
        return;
    QString host;
    QUrl url;
    while (m_ssdpQueue.takeTurn(&host, &url))
        fetchDescription(host, url);
}

void DslrDeviceDiscovery::fetchDescription(const QString& host, const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // One description per host and search: a connection kept open after it
    // would only hold a socket for each of thousands of hosts.
    request.setRawHeader("Connection", "close");
    const qint64 askedMs = m_ssdpClock.elapsed();
    QNetworkReply* reply = m_networkManager->get(request);
    reply->setProperty("lqSsdpHost", host);
    reply->setProperty("lqSsdpSearch", m_ssdpSearchNumber);
    reply->setProperty("lqSsdpAsked", askedMs);
    connect(reply, &QNetworkReply::metaDataChanged, reply,
            [this, reply] { noteSsdpHeard(reply, SsdpOwnDelay::Headers); });
    // The whole fetch is bounded in time, however slowly the bytes come.
    auto* wholeFetch = new QTimer(reply);
    wholeFetch->setSingleShot(true);
    connect(wholeFetch, &QTimer::timeout, reply, [this, reply, wholeFetch] {
        if (!reply->isRunning())
            return;
        const qint64 left = ssdpTimeLeft(reply, m_ssdpFetchTimeoutMs.load());
        if (left > 0) {
            wholeFetch->start(int(left));
            return;
        }
        if (mayLogSsdpHost())
            qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "took too long";
        reply->abort();
    });
    wholeFetch->start(m_ssdpFetchTimeoutMs.load());
    // A host that has not begun to answer gives its turn up to the hosts
    // waiting for one; with none waiting it may use its whole time.
    auto* firstAnswer = new QTimer(reply);
    firstAnswer->setSingleShot(true);
    connect(reply, &QNetworkReply::metaDataChanged, firstAnswer, &QTimer::stop);
    connect(firstAnswer, &QTimer::timeout, reply, [this, reply, firstAnswer] {
        if (!reply->isRunning())
            return;
        const int firstAnswerMs = m_ssdpFirstAnswerMs.load();
        if (m_ssdpQueue.waitingHosts() == 0) {
            firstAnswer->start(firstAnswerMs);
            return;
        }
        // Its time counts from our request, and so holds our own delay in
        // hearing any host: that much more is the host's due.
        const qint64 left = ssdpTimeLeft(reply, firstAnswerMs);
        if (left > 0) {
            firstAnswer->start(int(left));
            return;
        }
        // The time counts the host's delay, not ours: an answer that came
        // while this thread was busy (a flood of datagrams read in one go)
        // is already queued here, and is looked at before the host is let go.
        QMetaObject::invokeMethod(
            reply,
            [this, reply] {
                if (!reply->isRunning() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                    return;
                if (mayLogSsdpHost())
                    qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString()
                                               << "not answered in time while other hosts wait";
                reply->abort();
            },
            Qt::QueuedConnection);
    });
    firstAnswer->start(m_ssdpFirstAnswerMs.load());
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (reply->isRunning()
            && (received > SsdpDevice::MaximumDescriptionBytes || total > SsdpDevice::MaximumDescriptionBytes)) {
            if (mayLogSsdpHost())
                qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "too large";
            reply->abort();
        }
    });
}

void DslrDeviceDiscovery::noteSsdpHeard(QNetworkReply* reply, SsdpOwnDelay::Heard how)
{
    // A fetch of an earlier search says nothing about this one's hosts.
    if (reply->property("lqSsdpHeard").toBool()
        || reply->property("lqSsdpSearch").toULongLong() != m_ssdpSearchNumber)
        return;
    reply->setProperty("lqSsdpHeard", true);
    m_ssdpOwnDelay.heard(ssdpSinceAsked(reply), how);
}

qint64 DslrDeviceDiscovery::ssdpSinceAsked(const QNetworkReply* reply) const
{
    return m_ssdpClock.elapsed() - reply->property("lqSsdpAsked").toLongLong();
}

qint64 DslrDeviceDiscovery::ssdpTimeLeft(const QNetworkReply* reply, int boundMs) const
{
    return boundMs + m_ssdpOwnDelay.delayMs() - ssdpSinceAsked(reply);
}

void DslrDeviceDiscovery::onSsdpSearchTimeout()
{
    emit discoveryStatusMessage(QStringLiteral("Finished searching for Canon/Sony wireless camera"));
    if (m_ssdpSearchActive && m_ssdpFound == 0)
        reportNothingFound();
    m_ssdpSearchActive = false;
    if (m_ssdpReader)
        m_ssdpReader->setSearch(0);
    // Answers taken in the window still get their turns, for a while after
    // it; whatever still waits then is dropped.
    const quint64 search = m_ssdpSearchNumber;
    QTimer::singleShot(m_ssdpTurnsAfterWindowMs.load(), this, [this, search] {
        if (search != m_ssdpSearchNumber || m_ssdpQueue.waitingHosts() == 0)
            return;
        qCInfo(lcDevice) << "SSDP search over:" << m_ssdpQueue.waitingHosts() << "hosts that answered were not asked";
        m_ssdpQueue.dropWaiting();
    });
}

void DslrDeviceDiscovery::onNetworkRequestFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    // Released later, never inside the reply's own signal.
    reply->deleteLater();
    // The host's turn is over: it served something (any HTTP answer), or
    // nothing at all and is asked no more in this search. A fetch of an
    // earlier search counts in none.
    if (reply->property("lqSsdpSearch").toULongLong() == m_ssdpSearchNumber) {
        const bool served = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!served) {
            // A refusal is heard at once from a host that is there, and so
            // shows our own delay as well as headers do; our own abort shows
            // nothing.
            const QNetworkReply::NetworkError error = reply->error();
            const bool ours = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
            noteSsdpHeard(reply, ours ? SsdpOwnDelay::OurAbort : SsdpOwnDelay::NetworkError);
        }
        m_ssdpQueue.finished(reply->property("lqSsdpHost").toString(), served);
        startSsdpFetches();
    }
    if (reply->error() != QNetworkReply::NoError) {
        if (mayLogSsdpHost())
            qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "not read:" << reply->errorString();
        return;
    }
    // A redirect or any other answer than the document itself is not
    // followed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        if (mayLogSsdpHost())
            qCInfo(lcDevice).noquote() << "SSDP description" << reply->url().toString() << "answered" << status;
        return;
    }
    const QByteArray body = reply->read(SsdpDevice::MaximumDescriptionBytes + 1);
    if (body.size() > SsdpDevice::MaximumDescriptionBytes) {
        if (mayLogSsdpHost())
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
        if (mayLogSsdpHost())
            qCInfo(lcDevice).noquote() << "SSDP description from" << from.toString() << "refused:" << error;
        return;
    }
    if (!device->isSony() && !device->isCanon()) {
        if (mayLogSsdpHost())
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
