#pragma once
// A file the program downloads from a camera or a peer into a folder of the
// user's. What already stands in that folder was not made by the program (a
// picture of the same name from another camera or from before a card was
// formatted, a link to a file elsewhere): it is never truncated, written
// through or deleted. The bytes go into a file made new, exclusively and
// never through a link, under a hidden temporary name in the same folder;
// only a whole file is renamed into place, without replacing anything, under
// the name asked for or, when that is taken, the first free one with a
// suffix ("_1", "_2", ... before the extension). A download that does not
// finish removes its own temporary file and nothing else. The folder is
// held open from the start, and the file reached through it: a folder
// moved away or removed while the picture came gets nothing named in it
// (the download fails as for a folder not there), and the temporary file
// goes from it wherever it went.
//
// A picture renamed into place has its bytes on the disk first (the file's
// data is flushed before the rename, the folder's entry after it), so a
// power cut never leaves a picture's name over no data: the picture from
// the camera's buffer memory has no other copy. While a download runs its
// temporary file is locked (flock), which tells its leftovers from a
// download under way, in this program or another one sharing the folder.
//
// Every download of a camera's picture goes through here; the name is made
// safe with CameraFileName::safeName, so it also lands inside the folder.
//
// One thread at a time.

#include <QByteArray>
#include <QString>

#include <vector>

class DownloadFile
{
public:
    // Prepares a download of the camera's `name` into `folder`; nothing is
    // made on the disk before open().
    DownloadFile(const QString& folder, const QString& name);
    // `path` split into its folder and its name.
    explicit DownloadFile(const QString& path);
    // An unfinished download removes its temporary file.
    ~DownloadFile();

    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Makes the temporary file. False, with errorString(), when the name is
    // refused or too long for the folder's file system, or the folder is
    // missing or not writable.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // Appends to the temporary file; false, with errorString(), when not
    // everything was written (the download is then discarded).
    bool write(const char* data, qint64 size);
    // Flushes the whole file to the disk, renames it into place and flushes
    // the folder's entry; the final path, or empty with errorString() when
    // that failed (nothing is left then). commitTogether() for one file.
    QString commit();
    // Brings several downloads whose bytes are all written to the disk
    // together and names them, in the order that never leaves a name over
    // missing data: the data of every file, then each file renamed into
    // place, then each folder's entries once for all its new names. Files
    // that share a disk whose one flush covers them all (see the .cpp) pay
    // that one flush rather than one each, and each file's own failed
    // writes are looked up after it, whatever order the files were opened
    // in; a disk that reports a failure there gets each file flushed on its
    // own, so each file's own error is told. Each file ends with its
    // path(), or with its errorString() and nothing left of it.
    // With DiskFlush::EachFile every file's data is flushed by itself and no
    // flush of the whole disk is made: the wait is for these files only,
    // not for whatever else is being written to the disk.
    enum class DiskFlush { Batched, EachFile };
    static void commitTogether(const std::vector<DownloadFile*>& files, DiskFlush how = DiskFlush::Batched);
    // Gives the download up: the temporary file goes, nothing else.
    void discard();

    // The safe name asked for; empty when the camera's name was refused.
    QString name() const { return m_name; }
    QString folder() const { return m_folder; }
    // The final path, once committed.
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // Whether the folder itself refused the download (no room left, not
    // there, read-only or closed to the program): every download into it
    // would fail the same way until the user does something.
    bool folderRefused() const;

    // A whole download in one go; the final path, or empty with the reason
    // in `error`.
    static QString save(const QString& folder, const QString& name, const QByteArray& bytes,
                        QString* error = nullptr);
    // A copy of the file at `source`, the same way.
    static QString copy(const QString& source, const QString& folder, const QString& name,
                        QString* error = nullptr);

    // The temporary files' names: hidden, so no listing of the folder shows
    // them as pictures.
    static bool isTemporaryName(const QString& fileName);

    // Removes the temporary files that downloads killed midway (a crash, a
    // power cut) left in `folder`: only names of our pattern, only regular
    // files, only those no running download holds locked, and only those
    // untouched for a few seconds (a download that has just made its file
    // locks it an instant later). The number removed.
    static int removeLeftovers(const QString& folder);

    // Whether commit() flushes to the disk; on by default. Only for
    // measuring what the flush costs.
    static void setFlushToDisk(bool flush);
    static bool flushToDisk();

private:
    // The steps of commitTogether(): the file's data to the disk (false,
    // with errorString(), when it could not be written: the download is
    // then discarded), ...
    bool syncData();
    // ... or, after a flush of the whole disk, whether a write of this file
    // failed since it was opened (false, with errorString(): discarded),
    // ...
    bool checkWritten();
    // ... the rename into place (the final path, or empty with
    // errorString(); nothing is left then), ...
    QString place();
    // ... and a folder's entries to the disk.
    static void syncFolder(const QString& folder);
    // `systemError`: the errno behind the failure, 0 when none.
    bool fail(const QString& reason, int systemError = 0);
    void closeAndRemoveTemporary();
    void closeFolder();
    bool isStillOurs() const;
    // Whether the folder opened is still the one at its path, on its disk.
    bool isFolderStillThere() const;

    QString m_folder;
    QString m_name;
    // The temporary file's name in the folder opened.
    QByteArray m_tempName;
    QString m_path;
    QString m_error;
    int m_systemError = 0;
    int m_fd = -1;
    // The folder as opened, which every step goes through.
    int m_folderFd = -1;
    // The temporary file as made, so only that very file is ever renamed or
    // removed under its name.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_made = false;
    qint64 m_written = 0;
    qint64 m_writebackFrom = 0;
};
