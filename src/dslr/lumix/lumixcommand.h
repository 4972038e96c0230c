#pragma once

#include "device/dslrcommandbase.h"

#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

class DslrCommunicatorBase;

// The request modes of a Panasonic camera's "cam.cgi" interface.
enum LumixCommandKind {
    LUMIX_GETSTATE = 1,
    LUMIX_GETINFO = 2,
    LUMIX_STARTSTREAM = 3,
    LUMIX_STOPSTREAM = 4,
    LUMIX_CAMCMD = 5,
    LUMIX_CAMCTRL = 6,
    LUMIX_GETSETTING = 7,
    LUMIX_SETSETTING = 8,
    LUMIX_ACCCTRL = 9,
};

// One request to a Panasonic camera on Wi-Fi: a GET of its CGI path with the
// query items mode, type, value and value2 (in that order, the empty ones
// left out); the answer is the body as text. The transport issues the reply
// on its thread and connects it to the two slots here.
class LumixCommand : public DslrCommandBase
{
    Q_OBJECT
public:
    // An answer larger than this is no camera's; it fails the request.
    static constexpr qint64 MaximumReplyBytes = 1024 * 1024;

    explicit LumixCommand(const QString& path, QObject* parent = nullptr);
    ~LumixCommand() override;

    // The mode of `kind` with the other texts; a kind outside 1 to 9 sets
    // nothing and leaves the kind 0.
    void setCommand(int kind, const QString& type = QString(), const QString& value = QString(),
                    const QString& value2 = QString());
    void setQuery(const QString& mode, const QString& type = QString(), const QString& value = QString(),
                  const QString& value2 = QString());
    static QString modeText(int kind);

    QString path() const { return m_path; }
    QString replyText() const { return m_replyText; }
    QString mode() const { return m_mode; }
    QString type() const { return m_type; }
    QString value() const { return m_value; }
    QString value2() const { return m_value2; }
    QUrlQuery query() const { return m_query; }
    int commandKind() const { return m_commandKind; }
    QString awaitedWords(quint16 vendorId) const override;

    // Transport thread: the request just issued for this command.
    void attachReply(QNetworkReply* reply, DslrCommunicatorBase* communicator);
    // Lets a pending reply go (aborted, deleted later).
    void releaseReply();

public slots:
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);

private:
    QNetworkReply* detachReply();

    const QString m_path;
    QString m_replyText;
    QString m_mode;
    QString m_type;
    QString m_value;
    QString m_value2;
    QPointer<QNetworkReply> m_reply;
    QUrlQuery m_query;
    int m_commandKind = 0;
    QPointer<DslrCommunicatorBase> m_communicator;
};
