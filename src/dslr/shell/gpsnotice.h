#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class MessageModel;

// Tells the user, on whatever screen is shown, that GPS was not added to
// pictures whose tagged copy held another picture: one message while it is
// open, its count growing with later fixes; once closed, the next such
// picture is told anew.
class GpsNotice : public QObject
{
    Q_OBJECT

public:
    explicit GpsNotice(QObject* parent = nullptr);

    // The message shown, while it is open.
    MessageModel* openMessage() const { return m_message.data(); }

public Q_SLOTS:
    // DslrGpsHelper::gpsNotAdded.
    void onGpsNotAdded(const QStringList& files);

Q_SIGNALS:
    // A new message to show; the window deletes it when it closes.
    void displayMessage(MessageModel* message);

private:
    QString text() const;

    QPointer<MessageModel> m_message;
    QStringList m_files;
};
