#include "sonyrpccommunicator.h"

#include "device/awaitedwords.h"
#include "device/dslrbuffer.h"
#include "device/linkfailurewords.h"
#include "device/networkreplyguard.h"
#include "device/ssdpdevice.h"
#include "sony/sonyrpccommand.h"
#include "sony/sonyrpcreply.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

namespace {
Q_LOGGING_CATEGORY(lcSony, "lq.sony")

const QByteArray kUserAgent = QByteArrayLiteral("qLQ v3.5");
const QByteArray kStreamUserAgent = QByteArrayLiteral("qLQ v0.2");

QNetworkRequest::Priority priorityOf(int value)
{
    switch (value) {
    case QNetworkRequest::HighPriority:
        return QNetworkRequest::HighPriority;
    case QNetworkRequest::LowPriority:
        return QNetworkRequest::LowPriority;
    default:
        return QNetworkRequest::NormalPriority;
    }
}
} // namespace

SonyRpcCommunicator::SonyRpcCommunicator(QSharedPointer<SsdpDevice> description, QObject* parent)
    : DslrCommunicatorBase(parent)
    , m_ssdpDevice(std::move(description))
{
}

SonyRpcCommunicator::~SonyRpcCommunicator()
{
    // The replies go with the access manager; the commands that still point
    // at one let go of it first.
    for (SonyRpcCommand* command : ownedCommands())
        command->releaseReply();
    releaseLvReply();
    QMutexLocker lock(&m_lvFrameMutex);
    delete m_lvFrame;
    m_lvFrame = nullptr;
}

QUrl SonyRpcCommunicator::cameraUrl() const
{
    QMutexLocker lock(&m_infoMutex);
    return m_cameraUrl;
}

bool SonyRpcCommunicator::isCameraUrl(const QString& url) const
{
    const QUrl camera = cameraUrl();
    return camera.isValid() && SsdpDevice::isHttpUrlOn(QUrl(url, QUrl::StrictMode), QHostAddress(camera.host()));
}

QString SonyRpcCommunicator::manufacturer() const
{
    QMutexLocker lock(&m_infoMutex);
    return m_manufacturer;
}

QString SonyRpcCommunicator::modelName() const
{
    QMutexLocker lock(&m_infoMutex);
    return m_modelName;
}

void SonyRpcCommunicator::startConnection()
{
    if (!m_ssdpDevice || !m_ssdpDevice->isSony()
        || m_ssdpDevice->sonyServiceUrl(QStringLiteral("camera")).isEmpty()) {
        qCInfo(lcSony) << "description offers no Sony camera API";
        emit communicatorError(this);
        return;
    }
    // No network session is opened: the platforms this runs on carry traffic
    // without one.
    {
        QMutexLocker lock(&m_infoMutex);
        m_cameraUrl = QUrl(m_ssdpDevice->sonyServiceUrl(QStringLiteral("camera")));
        m_manufacturer = m_ssdpDevice->manufacturer();
        m_modelName = m_ssdpDevice->modelName();
    }
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        // The camera is on the local link; a proxy from the environment
        // would only stand in the way.
        m_manager->setProxy(QNetworkProxy::NoProxy);
    }
    setUsbIds(0x054C, 0);
    setIsInitialized(true);
    watchForSilence();
}

bool SonyRpcCommunicator::awaitsCamera() const
{
    // The stream, the held event poll and the downloads are all waits for
    // the camera, though none of them stands in the queue.
    if (m_lvFetchActive || DslrCommunicatorBase::awaitsCamera())
        return true;
    for (const SonyRpcCommand* command : ownedCommands()) {
        if (command->reply())
            return true;
    }
    return false;
}

QString SonyRpcCommunicator::awaitedWords() const
{
    // A call in the queue is what the driver waits on; else the stream, and
    // last the held event poll or a download.
    if (DslrCommunicatorBase::awaitsCamera())
        return DslrCommunicatorBase::awaitedWords();
    if (m_lvFetchActive)
        return AwaitedWords::liveViewFrame();
    for (const SonyRpcCommand* command : ownedCommands()) {
        if (command->reply())
            return command->awaitedWords(usbVendorId());
    }
    return AwaitedWords::answer();
}

void SonyRpcCommunicator::askForSignOfLife()
{
    // A held event poll may rightly stay unanswered for a minute and a
    // stream may pause: a short call the camera answers at once tells
    // whether it is there. Its answer, whatever it says, is a sign of life;
    // the call stays out of the queue, behind which it could wait.
    const QString url = m_ssdpDevice ? m_ssdpDevice->sonyServiceUrl(QStringLiteral("camera")) : QString();
    if (url.isEmpty() || !m_manager)
        return;
    const QJsonObject call{
        {QStringLiteral("method"), QStringLiteral("getVersions")},
        {QStringLiteral("params"), QJsonArray()},
        {QStringLiteral("id"), int(nextTransactionId())},
        {QStringLiteral("version"), QStringLiteral("1.0")},
    };
    const QByteArray body = QJsonDocument(call).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_manager->post(callRequest(QUrl(url), QNetworkRequest::HighPriority, body.size()), body);
    NetworkReplyGuard::watchForLife(reply, this);
    NetworkReplyGuard::limitSize(reply, this, SonyRpcReply::MaximumBytes);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    armDeadline(reply, SilenceAskMs);
}

QNetworkRequest SonyRpcCommunicator::callRequest(const QUrl& url, int priority, int bodyBytes)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("X-Custom-User-Agent", kUserAgent);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Content-Length", QByteArray::number(bodyBytes));
    request.setRawHeader("Connection", "Keep-Alive");
    request.setPriority(priorityOf(priority));
    return request;
}

void SonyRpcCommunicator::stopConnection()
{
    stopLvFetch();
    // The call in progress is failed by the base right after this; its reply
    // must not reach the command once the waiter is free to delete it.
    if (auto* current = qobject_cast<SonyRpcCommand*>(currentCommand()))
        current->releaseReply();
    // Long-running calls report that they ended; their owners drop them.
    for (SonyRpcCommand* command : ownedCommands()) {
        if (command->reply()) {
            command->releaseReply();
            if (command->isLongRunning())
                emit command->longRunningCommandFinished(command, true);
            else
                emit command->urlExecutionFinished(command, false);
        }
    }
}

QList<SonyRpcCommand*> SonyRpcCommunicator::ownedCommands() const
{
    return findChildren<SonyRpcCommand*>(QString(), Qt::FindDirectChildrenOnly);
}

void SonyRpcCommunicator::armDeadline(QNetworkReply* reply, int ms)
{
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(ms);
}

void SonyRpcCommunicator::sendCommand(DslrCommandBase* base)
{
    auto* command = qobject_cast<SonyRpcCommand*>(base);
    if (!command || !m_manager) {
        completeCurrentCommand(false);
        return;
    }
    QNetworkReply* reply = nullptr;
    const int ownTimeout = command->timeoutMs();
    if (command->isUrlCommand()) {
        if (!isCameraUrl(command->method())) {
            qCInfo(lcSony).noquote() << "URL refused, not the camera's:" << command->method().left(200);
            completeCurrentCommand(false);
            return;
        }
        QNetworkRequest request(command->url());
        request.setRawHeader("User-Agent", kUserAgent);
        request.setRawHeader("Accept", "*/*");
        request.setRawHeader("Connection", "Keep-Alive");
        request.setPriority(priorityOf(command->requestPriority()));
        // A picture may be large: the limit is on silence, not on the whole.
        request.setTransferTimeout(ownTimeout > 0 ? ownTimeout : DownloadStallTimeoutMs);
        reply = m_manager->get(request);
    } else {
        const QString url = m_ssdpDevice ? m_ssdpDevice->sonyServiceUrl(command->service()) : QString();
        if (url.isEmpty()) {
            qCInfo(lcSony) << "camera offers no service" << command->service();
            completeCurrentCommand(false);
            return;
        }
        const QByteArray body =
            QJsonDocument(command->requestObject(int(nextTransactionId()))).toJson(QJsonDocument::Indented);
        QNetworkRequest request = callRequest(QUrl(url), command->requestPriority(), body.size());
        reply = m_manager->post(request, body);
        const int limit = ownTimeout > 0 ? ownTimeout
                                         : (command->isLongRunning() ? m_longPollTimeoutMs.load()
                                                                     : m_callTimeoutMs.load());
        armDeadline(reply, limit);
    }
    // A command handed over to this thread (the long-polling request, a
    // download) belongs to the transport while it is on the wire, so a
    // transport that goes first takes it along.
    if (command->thread() == thread() && !command->parent())
        command->setParent(this);
    command->attachReply(reply, this);
}

void SonyRpcCommunicator::abortLongRunningCommands()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "abortLongRunningCommands", Qt::QueuedConnection);
        return;
    }
    for (SonyRpcCommand* command : ownedCommands()) {
        if (command->isLongRunning()) {
            command->disconnect();
            command->releaseReply();
            delete command;
        }
    }
}

// ---------------------------------------------------------------------------
// Live view

void SonyRpcCommunicator::startLvFetch(const QString& lvUrl)
{
    if (QThread::currentThread() != thread()) {
        // Whoever asks sees no refusal of an earlier stream from now on.
        m_lvStreamRefused = false;
        QMetaObject::invokeMethod(this, "startLvFetch", Qt::QueuedConnection, Q_ARG(QString, lvUrl));
        return;
    }
    if (m_lvFetchActive || !m_manager)
        return;
    m_lvStreamRefused = false;
    if (!isCameraUrl(lvUrl)) {
        qCInfo(lcSony).noquote() << "live-view URL refused, not the camera's:" << lvUrl.left(200);
        m_lvStreamRefused = true;
        return;
    }
    m_lvFetchActive = true;
    {
        QMutexLocker lock(&m_lvBufferMutex);
        m_lvCutter.clear();
    }
    QNetworkRequest request{QUrl(lvUrl)};
    request.setRawHeader("User-Agent", kStreamUserAgent);
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Connection", "Keep-Alive");
    request.setPriority(QNetworkRequest::HighPriority);
    // A stream that stops delivering is given up; the driver may ask again.
    request.setTransferTimeout(DefaultCallTimeoutMs);
    m_lvReply = m_manager->get(request);
    m_lvReply->setReadBufferSize(LvReadBufferBytes);
    connect(m_lvReply.data(), &QIODevice::readyRead, this, &SonyRpcCommunicator::onLvFetchReadyRead);
    connect(m_lvReply.data(), &QNetworkReply::finished, this, &SonyRpcCommunicator::onLvFetchFinished);
}

void SonyRpcCommunicator::stopLvFetch()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "stopLvFetch", Qt::QueuedConnection);
        return;
    }
    if (!m_lvFetchActive)
        return;
    releaseLvReply();
    {
        QMutexLocker lock(&m_lvFrameMutex);
        delete m_lvFrame;
        m_lvFrame = nullptr;
    }
    m_lvFetchActive = false;
}

void SonyRpcCommunicator::releaseLvReply()
{
    if (QNetworkReply* reply = m_lvReply.data()) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_lvReply.clear();
    QMutexLocker lock(&m_lvBufferMutex);
    m_lvCutter.clear();
}

void SonyRpcCommunicator::onLvFetchFinished()
{
    // The stream ended (the camera closed it, or it went silent): the bytes
    // of an unfinished packet are of no use, and a new start may follow.
    // A stream is endless while the camera is there, so its end counts
    // towards giving the camera up; the calls that follow tell whether it
    // only ended its live view.
    const QNetworkReply::NetworkError error = m_lvReply ? m_lvReply->error() : QNetworkReply::NoError;
    const int status = m_lvReply ? m_lvReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    qCInfo(lcSony) << "live-view stream ended" << (m_lvReply ? m_lvReply->errorString() : QString());
    // An answer with an error status is the camera saying it has no live
    // view to send; the camera itself answered.
    if (status >= 400)
        m_lvStreamRefused = true;
    releaseLvReply();
    m_lvFetchActive = false;
    // Its end is no answer: should the camera stay silent from here, this
    // is why it went.
    if (LinkFailureWords::isLinkFailure(error))
        noteCallFailed(LinkFailureWords::afterSilence(error));
}

void SonyRpcCommunicator::onLvFetchReadyRead()
{
    if (QNetworkReply* reply = m_lvReply.data()) {
        noteCameraHeard();
        feedLvBytes(reply->readAll());
    }
}

void SonyRpcCommunicator::feedLvBytes(const QByteArray& bytes)
{
    QByteArray packet;
    int cut;
    {
        QMutexLocker lock(&m_lvBufferMutex);
        cut = m_lvCutter.feed(bytes, &packet);
    }
    if (cut == 0)
        return;
    m_lvPacketsCut += quint64(cut);
    auto* frame = new DslrBuffer(packet);
    QMutexLocker lock(&m_lvFrameMutex);
    // A frame nobody took is older than this one: it goes.
    delete m_lvFrame;
    m_lvFrame = frame;
}

int SonyRpcCommunicator::lvBufferedBytes() const
{
    QMutexLocker lock(&m_lvBufferMutex);
    return m_lvCutter.bufferedBytes();
}

DslrBuffer* SonyRpcCommunicator::takeLvFrame()
{
    QMutexLocker lock(&m_lvFrameMutex);
    DslrBuffer* frame = m_lvFrame;
    m_lvFrame = nullptr;
    return frame;
}
