#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class DownloadFile;

class DslrImageProgress;
class PtpCommand;
class PtpObjectInfo;

// Runs a chunked object download (GetPartialObject and the vendors' partial
// reads) inside one execute call: attached to the download's command, it is
// consulted by the transport after every response, appends the chunk to the
// local file and rewrites the parameters for the next chunk.
//
// The chunks go into a DownloadFile: nothing that already stands at the
// path, or beside it, is written or removed. Only a whole object is put in
// place, under the path's name or a free one beside it (filePath() then
// tells which); an error response, a chunk without data (which would
// otherwise repeat the same request for ever), a local write error or a
// transaction the transport could not carry out leaves nothing behind. A
// failure the camera's OK response would hide turns the stored response into
// Incomplete Transfer (0x2007), so the caller's isResponseOk test sees it.
//
// Lives on the transport thread while the download runs; the driver reads
// the outcome after execute returned.
class PtpPartialProcessor : public QObject
{
    Q_OBJECT
public:
    // Handle and size are taken from `object` here; it is not kept.
    // `filePath` is the path wished for: its folder and its name.
    PtpPartialProcessor(PtpObjectInfo* object, const QString& filePath, quint32 chunkSize, bool sequential,
                        QObject* parent = nullptr);
    ~PtpPartialProcessor() override;

    void setProgress(DslrImageProgress* progress);
    // The whole object is left written but unnamed, for takeFile(): the
    // caller has it named and flushed off the transfer path (SaveFlusher).
    void setNameLater(bool later) { m_nameLater = later; }
    // The finished download's file, once, when it was to be named later.
    std::unique_ptr<DownloadFile> takeFile();

    // One step after a chunk's response: true when the command holds the
    // request for the next chunk and must be sent again.
    bool process(PtpCommand* command);
    // The transaction failed before a response: remove the unfinished file.
    void abort();

    bool isFinished() const { return m_finished; }
    bool hasFailed() const { return m_failed; }
    // A failure of the local file (no usable name, a folder that cannot
    // take it, a write error) rather than of the camera or the transfer.
    bool hasFileError() const { return m_fileError; }
    // A file error where the folder itself refused the picture (no room
    // left, not there, read-only): the next picture would fare the same.
    bool isFolderRefusal() const { return m_folderRefusal; }
    QString errorString() const { return m_error; }
    // The path wished for until the download is finished; then where the
    // file was put (unless it is to be named later).
    QString filePath() const { return m_filePath; }
    quint32 offset() const { return m_offset; }
    quint32 total() const { return m_total; }
    // The piece each further request asks for.
    quint32 chunkSize() const { return m_chunkSize; }

private:
    void fail(const QString& reason);
    void failFile(const QString& reason);

    quint32 m_handle;
    QString m_filePath;
    std::unique_ptr<DownloadFile> m_file;
    quint32 m_offset = 0;
    quint32 m_total;
    quint32 m_chunkSize;
    bool m_sequential;
    QPointer<DslrImageProgress> m_progress;
    bool m_finished = false;
    bool m_failed = false;
    bool m_fileError = false;
    bool m_folderRefusal = false;
    bool m_nameLater = false;
    QString m_error;
};
