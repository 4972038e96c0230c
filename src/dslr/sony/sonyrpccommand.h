#pragma once

#include "device/dslrcommandbase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

class DslrCommunicatorBase;

// One call of a Sony camera's JSON-RPC API, or one GET of a URL the camera
// gave (a picture). The driver builds it on its own thread and hands it to
// its SonyRpcCommunicator; the reply is issued and answered on the transport
// thread, whose slots here are connected directly to the reply.
//
// A blocking call completes when its answer is in (or the call failed). A
// long-running call (the long-polling event request) and a URL command
// complete as soon as their request is out; they report their answer later
// by signal, and the receiver deletes them.
class SonyRpcCommand : public DslrCommandBase
{
    Q_OBJECT
public:
    // A picture the camera offers is never larger than this; a download
    // that goes beyond it is given up instead of filling the memory.
    static constexpr qint64 MaximumUrlBytes = 64 * 1024 * 1024;

    SonyRpcCommand(const QString& method, bool isUrlCommand = false, QObject* parent = nullptr);
    ~SonyRpcCommand() override;

    SonyRpcCommand& appendParam(const QJsonValue& value);
    void setMethod(const QString& method);
    void setVersion(const QString& version);
    // Only "camera" and "avContent" are taken; any other name is ignored.
    void setService(const QString& service);
    void setLongRunning(bool value);
    // A QNetworkRequest priority: 1 high, 3 normal (the default), 5 low.
    void setRequestPriority(int priority);
    // How long the call may take before it fails; 0 (the default): the
    // transport's own limit. A picture-taking call adds its exposure.
    void setTimeoutMs(int ms);

    // A new call: method replaced; parameters, request, answer and result
    // emptied; service back to "camera"; a pending reply released. Version
    // and priority stay.
    void reset(const QString& method);
    // The same call again: like reset, keeping method and parameters.
    void resetReply();

    QJsonObject requestObject(int id);
    bool hasError() const;

    QJsonArray resultArray() const { return m_resultArray; }
    QJsonArray errorArray() const { return m_errorArray; }
    QJsonObject replyObject() const { return m_replyObject; }
    QJsonDocument replyDocument() const { return m_replyDocument; }
    QJsonArray params() const { return m_params; }
    QString method() const { return m_method; }
    // A URL command fetches a picture; a call is named by its method.
    QString awaitedWords(quint16 vendorId) const override;
    QString version() const { return m_version; }
    QString service() const { return m_service; }
    bool isUrlCommand() const { return m_isUrlCommand; }
    bool isLongRunning() const { return m_isLongRunning; }
    int requestPriority() const { return m_requestPriority; }
    int timeoutMs() const { return m_timeoutMs; }
    QNetworkReply* reply() const { return m_reply.data(); }
    QUrl url() const;
    // The body of a URL command's download, once it has finished well. The
    // reply itself is let go at once, so nothing of it is read on another
    // thread than the transport's.
    QByteArray urlData() const { return m_urlData; }

    // Transport thread: the request just issued for this command.
    void attachReply(QNetworkReply* reply, DslrCommunicatorBase* communicator);
    // Aborts the pending reply, disconnects it and lets it go (deleted later).
    void releaseReply();

signals:
    void urlExecutionFinished(SonyRpcCommand* cmd, bool success);
    void longRunningCommandFinished(SonyRpcCommand* cmd, bool timeOut);

public slots:
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);
    void onUrlReplyFinished();
    void onUrlReplyError(QNetworkReply::NetworkError code);

private:
    void clearAnswer();
    // Disconnects the reply from this command and forgets it; with `drop`
    // the reply is also aborted and deleted later.
    QNetworkReply* detachReply(bool drop);

    QString m_method;
    QString m_version = QStringLiteral("1.0");
    QString m_service = QStringLiteral("camera");
    const bool m_isUrlCommand;
    bool m_isLongRunning = false;
    QJsonObject m_requestObject;
    QJsonArray m_params;
    QJsonObject m_replyObject;
    QJsonDocument m_replyDocument;
    QJsonArray m_resultArray;
    QJsonArray m_errorArray;
    QPointer<QNetworkReply> m_reply;
    int m_requestPriority = 3;
    int m_timeoutMs = 0;
    QPointer<DslrCommunicatorBase> m_communicator;
    QByteArray m_urlData;
};
