/*
 * Collects the pictures that got no GPS data into one message while it is open. The first report
 * creates the message and emits it for display; later ones add new files and rewrite its text.
 * Once it closes or is deleted, the next report starts a fresh list.
 */
#include "shell/gpsnotice.h"

#include "shell/messagemodel.h"

#include <QFileInfo>

GpsNotice::GpsNotice(QObject* parent)
    : QObject(parent)
{
}

QString GpsNotice::text() const
{
    if (m_files.size() == 1)
        return QStringLiteral("GPS was not added to %1: the tagged copy did not hold the same picture, so the "
                              "picture was left as it was.")
            .arg(QFileInfo(m_files.first()).fileName());
    return QStringLiteral("GPS was not added to %1 pictures: the tagged copies did not hold the same pictures, so "
                          "the pictures were left as they were.")
        .arg(m_files.size());
}

void GpsNotice::onGpsNotAdded(const QStringList& files)
{
    if (files.isEmpty())
        return;
    if (m_message) {
        // With a and b listed, a report of b and c adds only c, and the text then counts 3
        // pictures.
        for (const QString& file : files) {
            if (!m_files.contains(file))
                m_files << file;
        }
        m_message->setMessage(text());
        return;
    }
    // The list must be filled before createMessage, since text() reads it.
    m_files = files;
    m_files.removeDuplicates();
    // Stays until the user closes it: told once, it must not pass unseen.
    MessageModel* message = MessageModel::createMessage(text(), MSG_OK, true, 0);
    m_message = message;
    // Closed, it takes no more: the next picture is told anew.
    connect(message, &MessageModel::messageClosing, this, [this, message](MessageModel*) {
        // The captured pointer is only compared, so an older message that closes late cannot clear
        // a newer one.
        if (m_message == message)
            m_message.clear();
    });
    emit displayMessage(message);
}
