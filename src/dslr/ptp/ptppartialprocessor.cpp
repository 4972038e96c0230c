/*
 * Drives a download piece by piece: each call of process() checks one response, appends its bytes
 * to the file and either rewrites the command for the next piece or ends the run. The offset and
 * the total decide which of the two happens. Failures meet in fail(), which keeps the first reason
 * and discards the unfinished file. A finished file is either committed here or kept for
 * takeFile(), so setNameLater() must be called before the last chunk arrives.
 */
#include "ptp/ptppartialprocessor.h"

#include "device/downloadfile.h"
#include "device/dslrbuffer.h"
#include "image/dslrimageprogress.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"

PtpPartialProcessor::PtpPartialProcessor(PtpObjectInfo* object, const QString& filePath, quint32 chunkSize,
                                         bool sequential, QObject* parent)
    : QObject(parent)
    , m_handle(object ? object->handle() : 0)
    , m_filePath(filePath)
    , m_file(new DownloadFile(filePath))
    , m_total(object ? object->compressedSize() : 0)
    , m_chunkSize(chunkSize)
    , m_sequential(sequential)
{
    // The first two branches set the flags directly because no file has been opened; a zero chunk
    // size is found with the file open and must go through fail() to discard it.
    if (!object) {
        m_failed = true;
        m_error = QStringLiteral("no object to download");
    } else if (!m_file->open()) {
        m_failed = true;
        m_fileError = true;
        m_folderRefusal = m_file->folderRefused();
        m_error = QStringLiteral("%1: %2").arg(filePath, m_file->errorString());
    } else if (m_chunkSize == 0) {
        // Every follow-up would ask for nothing and get nothing, for ever.
        fail(QStringLiteral("chunk size 0"));
    }
}

PtpPartialProcessor::~PtpPartialProcessor()
{
    // A download that never ended leaves no half file behind.
    if (!m_finished && !m_failed)
        fail(QStringLiteral("download abandoned"));
}

void PtpPartialProcessor::setProgress(DslrImageProgress* progress)
{
    m_progress = progress;
}

std::unique_ptr<DownloadFile> PtpPartialProcessor::takeFile()
{
    // The move empties m_file, so a second call returns null. Only a finished download gets here,
    // and from then on neither process() nor fail() touches the file.
    if (!m_finished || !m_nameLater)
        return nullptr;
    return std::move(m_file);
}

void PtpPartialProcessor::fail(const QString& reason)
{
    // The first reason stays, since later failures are mostly its consequences.
    if (m_error.isEmpty())
        m_error = reason;
    m_failed = true;
    // Only the download's own unfinished file goes.
    if (!m_finished)
        m_file->discard();
}

void PtpPartialProcessor::failFile(const QString& reason)
{
    m_fileError = true;
    m_folderRefusal = m_file && m_file->folderRefused();
    fail(reason);
}

void PtpPartialProcessor::abort()
{
    if (!m_finished && !m_failed)
        fail(QStringLiteral("transaction failed"));
}

bool PtpPartialProcessor::process(PtpCommand* command)
{
    if (!command)
        return false;
    if (m_finished)
        return false;
    if (m_failed) {
        // Opening failed before the first chunk came: it cannot be stored.
        if (command->isResponseOk())
            command->overrideResponseCode(PtpCommand::ResponseIncompleteTransfer);
        fail(m_error);
        return false;
    }
    if (!command->isResponseOk() || !command->hasData()) {
        if (command->isResponseOk())
            command->overrideResponseCode(PtpCommand::ResponseIncompleteTransfer);
        fail(command->isResponseOk() ? QStringLiteral("chunk without data")
                                     : QStringLiteral("camera answered 0x%1").arg(command->responseCode(), 4, 16, QLatin1Char('0')));
        return false;
    }
    DslrBuffer* data = command->dataIn();
    quint32 n = quint32(data->size() - 12);
    // Bytes past the object's size are not part of it.
    n = qMin(n, m_total - m_offset);
    // Without this test the same offset would be asked for again. An object of size 0 passes and
    // is complete at once.
    if (n == 0 && m_offset < m_total) {
        command->overrideResponseCode(PtpCommand::ResponseIncompleteTransfer);
        fail(QStringLiteral("empty chunk at offset %1 of %2").arg(m_offset).arg(m_total));
        return false;
    }
    if (!m_file->write(data->constData() + 12, qint64(n))) {
        command->overrideResponseCode(PtpCommand::ResponseIncompleteTransfer);
        failFile(QStringLiteral("%1: %2").arg(m_filePath, m_file->errorString()));
        return false;
    }
    // The new position is reported before m_offset moves, hence the sum.
    if (m_progress)
        m_progress->setProgressCurrent(quint64(m_offset) + n);
    m_offset += n;
    if (m_offset >= m_total) {
        if (m_nameLater) {
            m_finished = true;
            return false;
        }
        // m_finished must still be false here: if commit fails, fail() discards the file only
        // while the download is unfinished.
        const QString saved = m_file->commit();
        if (saved.isEmpty()) {
            command->overrideResponseCode(PtpCommand::ResponseIncompleteTransfer);
            failFile(QStringLiteral("%1: %2").arg(m_filePath, m_file->errorString()));
            return false;
        }
        m_filePath = saved;
        m_finished = true;
        return false;
    }
    // The cap on n keeps m_offset at or below m_total, so this cannot wrap. With a total of 2500,
    // a chunk size of 1000 and 2000 bytes stored, the last request asks for 500.
    const quint32 length = qMin(m_chunkSize, m_total - m_offset);
    command->clearReplies();
    command->clearParams();
    command->addParam(m_handle);
    // A sequential request names a length but no offset, so pieces must be asked for strictly in
    // turn.
    if (m_sequential)
        command->addParam(length).addParam(0);
    else
        command->addParam(m_offset).addParam(length);
    return true;
}
