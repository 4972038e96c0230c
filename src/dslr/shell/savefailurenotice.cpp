#include "shell/savefailurenotice.h"

#include "shell/messagemodel.h"

#include "device/savefolderwatch.h"

#include <QDir>

SaveFailureNotice::SaveFailureNotice(QObject* parent)
    : QObject(parent)
{
}

QString SaveFailureNotice::cause(const QString& reason)
{
    // A system error ends the reason after the last ": "; the part before it
    // names the step or the picture, which differ from picture to picture.
    const int colon = reason.lastIndexOf(QLatin1String(": "));
    QString words = (colon >= 0 ? reason.mid(colon + 2) : reason).trimmed();
    if (words.isEmpty())
        words = QStringLiteral("unknown error");
    // "No space left on device" reads as part of the sentence.
    if (words.size() > 1 && words.at(0).isUpper() && words.at(1).isLower())
        words[0] = words.at(0).toLower();
    return words;
}

QString SaveFailureNotice::key(const QString& folder, const QString& reason)
{
    return QDir::cleanPath(folder) + QLatin1Char('\n') + cause(reason);
}

QString SaveFailureNotice::text(const QString& folder, const QString& reason, const Notice& notice)
{
    const int pictures = notice.pictures;
    const int remaining = notice.remaining;
    const QString shownFolder = QDir::toNativeSeparators(QDir::cleanPath(folder));
    // What a download of several pictures left behind when it stopped.
    const QString stopped = remaining > 0
        ? downloadLeft(QStringLiteral("The download stopped there"), notice.saved, remaining) + QLatin1Char('\n')
        : QString();
    // Not copied is not lost: a picture the camera keeps on its card is
    // still there to be fetched.
    QString kept;
    if (notice.onCard > 0 && pictures == 1)
        kept = QStringLiteral(" It is still on the camera's card.");
    else if (notice.onCard > 0 && notice.onCard >= pictures)
        kept = QStringLiteral(" They are still on the camera's card.");
    else if (notice.onCard > 0)
        kept = QStringLiteral(" %1 of them are still on the camera's card.").arg(notice.onCard);
    if (SaveFolderWatch::isMissingReason(reason)) {
        const QString lost = pictures == 1
            ? QStringLiteral("A picture could not be saved; it was not copied to this computer.")
            : QStringLiteral("%1 pictures could not be saved; they were not copied to this computer.").arg(pictures);
        return QStringLiteral("The save folder\n%1\nis not there (card removed?).\n%2%3\n%4Nothing was saved anywhere "
                              "else. Put the card back or choose another save folder in the settings.")
            .arg(shownFolder, lost, kept, stopped);
    }
    const QString what = pictures == 1 ? QStringLiteral("A picture could not be saved in the folder")
                                       : QStringLiteral("%1 pictures could not be saved in the folder").arg(pictures);
    const QString done = pictures == 1 ? QStringLiteral("It was not copied to this computer.")
                                       : QStringLiteral("They were not copied to this computer.");
    return QStringLiteral("%1\n%2\nbecause of: %3.\n%4%5\n%6Make room there or choose another save folder in the "
                          "settings.")
        .arg(what, shownFolder, cause(reason), done, kept, stopped);
}

QString SaveFailureNotice::downloadLeft(const QString& opening, int saved, int remaining)
{
    const QString savedWords = saved == 0 ? QStringLiteral("no picture was saved")
        : saved == 1                      ? QStringLiteral("1 picture was saved")
                                          : QStringLiteral("%1 pictures were saved").arg(saved);
    const QString left = remaining == 1 ? QStringLiteral("1 picture remains")
                                        : QStringLiteral("%1 pictures remain").arg(remaining);
    return QStringLiteral("%1: %2, %3 on the camera, still selected in the gallery.").arg(opening, savedWords, left);
}

MessageModel* SaveFailureNotice::openMessage(const QString& folder, const QString& reason) const
{
    return m_open.value(key(folder, reason)).message.data();
}

void SaveFailureNotice::onSaveFailed(const QString& folder, const QString& reason, bool, bool onCard)
{
    Notice& notice = m_open[key(folder, reason)];
    if (notice.message) {
        ++notice.pictures;
        notice.onCard += onCard ? 1 : 0;
        notice.message->setMessage(text(folder, reason, notice));
        return;
    }
    notice.pictures = 1;
    notice.onCard = onCard ? 1 : 0;
    notice.remaining = 0;
    notice.saved = 0;
    show(folder, reason);
}

void SaveFailureNotice::onDownloadStopped(const QString& folder, const QString& reason, int saved, int remaining)
{
    // The picture it stopped at was told a moment ago; its message says
    // what is left. Closed already, it is told again with the rest.
    Notice& notice = m_open[key(folder, reason)];
    notice.remaining = remaining;
    notice.saved = saved;
    if (notice.message) {
        notice.message->setMessage(text(folder, reason, notice));
        return;
    }
    notice.pictures = 1;
    show(folder, reason);
}

void SaveFailureNotice::show(const QString& folder, const QString& reason)
{
    const QString at = key(folder, reason);
    Notice& notice = m_open[at];
    // Waits for the user's Ok: a picture that was not kept is not a notice
    // to miss while looking through the viewfinder.
    MessageModel* message =
        MessageModel::createMessage(text(folder, reason, notice), MSG_OK, true, 0);
    notice.message = message;
    connect(message, &MessageModel::messageClosing, this, [this, at, message](MessageModel*) {
        const auto it = m_open.find(at);
        if (it != m_open.end() && it->message == message)
            m_open.erase(it);
    });
    emit displayMessage(message);
}
