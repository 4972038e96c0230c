#pragma once

#include <QMutex>
#include <QString>

// What one camera knows about the folder its pictures are saved in: whether
// a picture could not be saved there lately (and why), the size of the last
// picture that was, and whether a running sequence still owes the user a
// pause for that failure. Written by the download jobs and read by the
// camera's capture path, so every member is behind the lock.
class SaveFolderWatch
{
public:
    // A picture could not be saved: the folder counts as failing until a
    // picture is saved again or a look at the folder finds it writable, and
    // the next sequence step pauses once.
    void noteFailure(const QString& reason);
    // A picture of `bytes` was saved in the save folder. The folder takes
    // pictures again: a pause still owed for an earlier failure is dropped,
    // so a failure the user was told of and has mended holds nothing later.
    void noteSaved(qint64 bytes);
    // The reason of the failure the caller pauses its sequence for now;
    // empty when no pause is owed. Once per noted failure.
    QString takePause();
    // Forgets a pause still owed (the user went on).
    void clearPause();
    // Why `folder` cannot take the next picture, empty when it can: no
    // folder (or one that has gone, missingReason()), a small test write
    // that fails (the failure noted, when there is one), or less free space
    // than twice the last picture. A failure
    // whose folder now takes the test write is forgotten.
    QString problem(const QString& folder);
    // The reason of the last failure, empty when the folder is not failing.
    QString failure() const;
    qint64 lastPictureBytes() const;

    // Writes and removes a small hidden file in `folder`; the error when it
    // could not.
    static QString tryWrite(const QString& folder);

    // The reason given for a folder that is not there: most often one on a
    // card or a disk that was taken away, which the program never makes
    // again on the disk beneath.
    static QString missingReason();
    // Whether `folder` has gone: not there, or a folder that is no longer
    // on the disk it was on when chosen (the bare mount point of a card
    // unmounted).
    static bool isGone(const QString& folder);
    static bool isMissingReason(const QString& reason);

private:
    mutable QMutex m_mutex;
    QString m_failure;
    qint64 m_lastPictureBytes = 0;
    bool m_pauseOwed = false;
    // Kept with the pause: the failure itself is forgotten once the folder
    // is found writable, and the pause must still say why.
    QString m_pauseReason;
};
