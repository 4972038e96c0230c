/*
 * Holds one camera request, either a JSON call or a plain URL, and follows it to its answer.
 * attachReply() takes the network reply, and a finish or error handler later detaches it, reads it
 * within a size bound and reports the outcome. An ordinary call reports by completing the
 * communicator's current command. URL and long-running commands complete that as soon as the reply
 * is attached and deliver their result later by signal, so for them that early completion means
 * only that the request is under way.
 */
#include "sonyrpccommand.h"

#include "device/awaitedwords.h"
#include "device/dslrcommunicatorbase.h"
#include "device/networkreplyguard.h"
#include "sony/sonyrpcreply.h"

SonyRpcCommand::SonyRpcCommand(const QString& method, bool isUrlCommand, QObject* parent)
    : DslrCommandBase(parent)
    , m_method(method)
    , m_isUrlCommand(isUrlCommand)
{
}

SonyRpcCommand::~SonyRpcCommand()
{
    // A pending reply is cut off here, so that its handlers cannot run on a destroyed command.
    detachReply(true);
}

SonyRpcCommand& SonyRpcCommand::appendParam(const QJsonValue& value)
{
    m_params.append(value);
    return *this;
}

void SonyRpcCommand::setMethod(const QString& method)
{
    if (m_method != method)
        m_method = method;
}

void SonyRpcCommand::setVersion(const QString& version)
{
    if (m_version != version)
        m_version = version;
}

void SonyRpcCommand::setService(const QString& service)
{
    if (service == m_service)
        return;
    // Any other name is ignored without notice and the previous service stays.
    if (service == QLatin1String("camera") || service == QLatin1String("avContent"))
        m_service = service;
}

void SonyRpcCommand::setLongRunning(bool value)
{
    m_isLongRunning = value;
}

void SonyRpcCommand::setRequestPriority(int priority)
{
    m_requestPriority = priority;
}

void SonyRpcCommand::setTimeoutMs(int ms)
{
    // A negative value is stored as 0, so -5 becomes 0.
    m_timeoutMs = qMax(0, ms);
}

void SonyRpcCommand::clearAnswer()
{
    m_requestObject = QJsonObject();
    m_replyObject = QJsonObject();
    m_replyDocument = QJsonDocument();
    m_resultArray = QJsonArray();
    m_errorArray = QJsonArray();
    m_urlData.clear();
    // reset() and resetReply() both come through here, so a service other than "camera" has to be
    // set again afterwards, whereas version, priority, timeout and the long-running flag are kept.
    m_service = QStringLiteral("camera");
    detachReply(true);
    // A waiter, if there is one, is let go with "failed".
    wakeWithResult(false);
}

void SonyRpcCommand::reset(const QString& method)
{
    m_method = method;
    m_params = QJsonArray();
    clearAnswer();
}

// Method and parameters stay, so the same request can be sent again.
void SonyRpcCommand::resetReply()
{
    clearAnswer();
}

QJsonObject SonyRpcCommand::requestObject(int id)
{
    m_requestObject = QJsonObject{
        {QStringLiteral("method"), m_method},
        {QStringLiteral("params"), m_params},
        {QStringLiteral("id"), id},
        {QStringLiteral("version"), m_version},
    };
    return m_requestObject;
}

bool SonyRpcCommand::hasError() const
{
    // A network failure does not fill this array, so false here does not mean that the call
    // succeeded.
    return !m_errorArray.isEmpty();
}

QUrl SonyRpcCommand::url() const
{
    return m_isUrlCommand ? QUrl(m_method) : QUrl();
}

void SonyRpcCommand::attachReply(QNetworkReply* reply, DslrCommunicatorBase* communicator)
{
    // A reply still attached from an earlier send goes first, so its late signals cannot be taken
    // for the new answer.
    detachReply(true);
    m_reply = reply;
    m_communicator = communicator;
    if (!reply) {
        if (communicator)
            communicator->completeCurrentCommand(false);
        return;
    }
    NetworkReplyGuard::watchForLife(reply, communicator);
    if (m_isUrlCommand) {
        // Direct connections run the handlers at once on the thread that emits the signal,
        // whichever thread the command itself belongs to.
        connect(reply, &QNetworkReply::finished, this, &SonyRpcCommand::onUrlReplyFinished, Qt::DirectConnection);
        connect(reply, &QNetworkReply::errorOccurred, this, &SonyRpcCommand::onUrlReplyError, Qt::DirectConnection);
        NetworkReplyGuard::limitSize(reply, this, MaximumUrlBytes);
        // The download goes on by itself; the queue moves on.
        communicator->completeCurrentCommand(true);
        return;
    }
    connect(reply, &QNetworkReply::finished, this, &SonyRpcCommand::onReplyFinished, Qt::DirectConnection);
    connect(reply, &QNetworkReply::errorOccurred, this, &SonyRpcCommand::onReplyError, Qt::DirectConnection);
    NetworkReplyGuard::limitSize(reply, this, SonyRpcReply::MaximumBytes);
    if (m_isLongRunning)
        communicator->completeCurrentCommand(true);
}

QNetworkReply* SonyRpcCommand::detachReply(bool drop)
{
    QNetworkReply* reply = m_reply.data();
    m_reply.clear();
    if (!reply)
        return nullptr;
    // Cutting the connections makes each reply report once: Qt normally emits finished after
    // errorOccurred, and that second signal would otherwise report the same command again.
    disconnect(reply, nullptr, this, nullptr);
    if (drop) {
        NetworkReplyGuard::drop(reply);
        return nullptr;
    }
    return reply;
}

void SonyRpcCommand::releaseReply()
{
    detachReply(true);
}

void SonyRpcCommand::onReplyFinished()
{
    QNetworkReply* reply = detachReply(false);
    if (reply)
        NetworkReplyGuard::tellFailure(m_communicator.data(), reply->error());
    bool answered = false;
    if (reply && reply->error() == QNetworkReply::NoError) {
        // At most one byte more than the bound is read: enough to tell an
        // answer that is too large, never the whole of it.
        const SonyRpcReply parsed = SonyRpcReply::parse(reply->read(SonyRpcReply::MaximumBytes + 1));
        if (parsed.answered) {
            m_replyDocument = parsed.document;
            m_replyObject = parsed.object;
            m_resultArray = parsed.result;
            m_errorArray = parsed.error;
            answered = true;
        }
    }
    if (reply)
        reply->deleteLater();
    if (m_isLongRunning) {
        // The flag means failure here, so an answered call passes false; urlExecutionFinished
        // passes success instead.
        emit longRunningCommandFinished(this, !answered);
        return;
    }
    // The waiter may delete this command as soon as it is completed: the
    // transport is taken first and nothing here is touched after.
    DslrCommunicatorBase* communicator = m_communicator.data();
    if (communicator)
        communicator->completeCurrentCommand(answered);
}

void SonyRpcCommand::onReplyError(QNetworkReply::NetworkError error)
{
    // The reply has failed already: it is let go, not aborted again.
    if (QNetworkReply* reply = detachReply(false))
        reply->deleteLater();
    // Told before the completion below, after which the waiter may have deleted this command.
    NetworkReplyGuard::tellFailure(m_communicator.data(), error);
    if (m_isLongRunning) {
        emit longRunningCommandFinished(this, true);
        return;
    }
    DslrCommunicatorBase* communicator = m_communicator.data();
    if (communicator)
        communicator->completeCurrentCommand(false);
}

void SonyRpcCommand::onUrlReplyFinished()
{
    QNetworkReply* reply = detachReply(false);
    if (reply)
        NetworkReplyGuard::tellFailure(m_communicator.data(), reply->error());
    bool ok = false;
    if (reply && reply->error() == QNetworkReply::NoError) {
        m_urlData = reply->read(MaximumUrlBytes + 1);
        // Exactly MaximumUrlBytes is accepted; one byte more makes ok false, and the truncated
        // data is cleared so that it cannot pass for a whole download.
        ok = m_urlData.size() <= MaximumUrlBytes;
        if (!ok)
            m_urlData.clear();
    }
    if (reply)
        reply->deleteLater();
    emit urlExecutionFinished(this, ok);
}

void SonyRpcCommand::onUrlReplyError(QNetworkReply::NetworkError error)
{
    // The reply has failed already: it is let go, not aborted again.
    if (QNetworkReply* reply = detachReply(false))
        reply->deleteLater();
    NetworkReplyGuard::tellFailure(m_communicator.data(), error);
    m_urlData.clear();
    emit urlExecutionFinished(this, false);
}

QString SonyRpcCommand::awaitedWords(quint16) const
{
    // The quint16 argument plays no part: the words depend only on the kind of command and, for a
    // JSON call, its method.
    return m_isUrlCommand ? AwaitedWords::picture() : AwaitedWords::ofRpcMethod(m_method);
}
