/*
 * Builds the query of one camera request and turns the network reply into a completion of the
 * communicator's current command. setCommand or setQuery fills the query; attachReply then takes
 * the issued reply and connects it to the two slots. Whichever slot runs first detaches the reply,
 * which disconnects the other, so one reply does not complete the command twice.
 */
#include "lumixcommand.h"

#include "device/awaitedwords.h"
#include "device/dslrcommunicatorbase.h"
#include "device/networkreplyguard.h"

LumixCommand::LumixCommand(const QString& path, QObject* parent)
    : DslrCommandBase(parent)
    , m_path(path)
{
}

LumixCommand::~LumixCommand()
{
    releaseReply();
}

QString LumixCommand::modeText(int kind)
{
    switch (kind) {
    case LUMIX_GETSTATE:
        return QStringLiteral("getstate");
    case LUMIX_GETINFO:
        return QStringLiteral("getinfo");
    case LUMIX_STARTSTREAM:
        return QStringLiteral("startstream");
    case LUMIX_STOPSTREAM:
        return QStringLiteral("stopstream");
    case LUMIX_CAMCMD:
        return QStringLiteral("camcmd");
    case LUMIX_CAMCTRL:
        return QStringLiteral("camctrl");
    case LUMIX_GETSETTING:
        return QStringLiteral("getsetting");
    case LUMIX_SETSETTING:
        return QStringLiteral("setsetting");
    case LUMIX_ACCCTRL:
        return QStringLiteral("accctrl");
    default:
        return QString();
    }
}

void LumixCommand::setCommand(int kind, const QString& type, const QString& value, const QString& value2)
{
    m_commandKind = 0;
    const QString mode = modeText(kind);
    // An unknown kind, say 12, returns before setQuery: the kind reads 0 while the former query
    // and reply text stay.
    if (mode.isEmpty())
        return;
    m_commandKind = kind;
    setQuery(mode, type, value, value2);
}

void LumixCommand::setQuery(const QString& mode, const QString& type, const QString& value, const QString& value2)
{
    m_query.clear();
    m_mode = mode;
    m_type = type;
    m_value = value;
    m_value2 = value2;
    m_replyText.clear();
    m_query.addQueryItem(QStringLiteral("mode"), mode);
    // Empty texts add no item: mode "camcmd" with no type and value "capture" gives
    // mode=camcmd&value=capture.
    if (!type.isEmpty())
        m_query.addQueryItem(QStringLiteral("type"), type);
    if (!value.isEmpty())
        m_query.addQueryItem(QStringLiteral("value"), value);
    if (!value2.isEmpty())
        m_query.addQueryItem(QStringLiteral("value2"), value2);
}

void LumixCommand::attachReply(QNetworkReply* reply, DslrCommunicatorBase* communicator)
{
    // An earlier reply goes first, so that its late signals cannot complete the new request.
    releaseReply();
    m_reply = reply;
    m_communicator = communicator;
    // No signal can come from a null reply, so the command is completed as failed right here.
    if (!reply) {
        if (communicator)
            communicator->completeCurrentCommand(false);
        return;
    }
    NetworkReplyGuard::watchForLife(reply, communicator);
    // Direct connections run the slots in the thread that emits the signal, even when this command
    // belongs to another.
    connect(reply, &QNetworkReply::finished, this, &LumixCommand::onReplyFinished, Qt::DirectConnection);
    connect(reply, &QNetworkReply::errorOccurred, this, &LumixCommand::onReplyError, Qt::DirectConnection);
    NetworkReplyGuard::limitSize(reply, this, MaximumReplyBytes);
}

// Hands the reply to the caller, who must dispose of it; null when none is attached or it is
// already deleted.
QNetworkReply* LumixCommand::detachReply()
{
    QNetworkReply* reply = m_reply.data();
    m_reply.clear();
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    return reply;
}

void LumixCommand::releaseReply()
{
    NetworkReplyGuard::drop(detachReply());
}

void LumixCommand::onReplyFinished()
{
    QNetworkReply* reply = detachReply();
    if (reply)
        NetworkReplyGuard::tellFailure(m_communicator.data(), reply->error());
    bool answered = false;
    if (reply && reply->error() == QNetworkReply::NoError) {
        // One byte past the limit is asked for, to tell a full body from an oversized one: 1048576
        // bytes pass, 1048577 fail.
        const QByteArray body = reply->read(MaximumReplyBytes + 1);
        if (body.size() <= MaximumReplyBytes) {
            m_replyText = QString::fromUtf8(body);
            answered = true;
        }
    }
    // Deleted later because this slot runs inside the reply's own signal.
    if (reply)
        reply->deleteLater();
    // The waiter may delete this command once it is completed: nothing here
    // is touched after.
    if (DslrCommunicatorBase* communicator = m_communicator.data())
        communicator->completeCurrentCommand(answered);
}

void LumixCommand::onReplyError(QNetworkReply::NetworkError error)
{
    // Qt emits finished after errorOccurred; detaching here keeps onReplyFinished from running for
    // the same reply.
    if (QNetworkReply* reply = detachReply())
        reply->deleteLater();
    NetworkReplyGuard::tellFailure(m_communicator.data(), error);
    if (DslrCommunicatorBase* communicator = m_communicator.data())
        communicator->completeCurrentCommand(false);
}

QString LumixCommand::awaitedWords(quint16) const
{
    // The shutter is one of the camera commands; the modes name the rest.
    if (m_mode == QLatin1String("camcmd") && m_value == QLatin1String("capture"))
        return AwaitedWords::ofRpcMethod(QStringLiteral("actTakePicture"));
    return AwaitedWords::ofRpcMethod(m_mode);
}
