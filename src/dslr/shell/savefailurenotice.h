#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class MessageModel;

// Tells the user, on whatever screen is shown, that pictures could not be
// saved: one message per cause (the folder and what went wrong there), not
// one per picture. A further picture lost to a cause whose message is still
// shown adds to that message's count; once the user has closed it, the next
// failure of that cause is told anew.
class SaveFailureNotice : public QObject
{
    Q_OBJECT

public:
    explicit SaveFailureNotice(QObject* parent = nullptr);

    // The message shown for `folder` and `reason`, while it is open.
    MessageModel* openMessage(const QString& folder, const QString& reason) const;

    // What went wrong, in a few plain words, out of a save's reason ("write
    // failed: No space left on device" -> "no space left on device").
    static QString cause(const QString& reason);

    // What a download of several pictures left behind when it stopped,
    // after `opening` ("The download stopped there"): how many pictures it
    // saved and how many remain on the camera, still selected in the
    // gallery. Every stopped download is told in these words.
    static QString downloadLeft(const QString& opening, int saved, int remaining);

public Q_SLOTS:
    // A picture could not be saved in `folder` because of `reason`;
    // `onCard`: it stays on the camera's card (DslrDeviceBase::saveFailed).
    void onSaveFailed(const QString& folder, const QString& reason, bool folderRefused = false, bool onCard = false);
    // A download of several pictures stopped at the picture `folder`
    // refused for `reason` (told through onSaveFailed just before), having
    // saved `saved` pictures, with `remaining` pictures, that one included,
    // left on the camera.
    void onDownloadStopped(const QString& folder, const QString& reason, int saved, int remaining);

Q_SIGNALS:
    // A new message to show; the window deletes it when it closes.
    void displayMessage(MessageModel* message);

private:
    struct Notice
    {
        QPointer<MessageModel> message;
        int pictures = 0;
        // Of those, the ones that stay on the camera's card.
        int onCard = 0;
        // Left on the camera by a download that stopped; 0: none.
        int remaining = 0;
        // Saved by that download before it stopped.
        int saved = 0;
    };

    static QString key(const QString& folder, const QString& reason);
    static QString text(const QString& folder, const QString& reason, const Notice& notice);
    void show(const QString& folder, const QString& reason);

    QHash<QString, Notice> m_open;
};
