/*
 * Keeps one job's state behind a mutex and tells bound views when it changes. startProgress opens
 * a job, the two setters advance it, and finishProgress or completeProgress clears it through
 * resetProgress before sending its own signal. Each getter takes the lock separately, so values
 * read one after another can come from different moments.
 */
#include "image/dslrimageprogress.h"

#include <QMutexLocker>

DslrImageProgress::DslrImageProgress(QObject* parent)
    : QObject(parent)
{
}

bool DslrImageProgress::inProgress() const
{
    QMutexLocker locker(&m_mutex);
    return m_inProgress;
}

QString DslrImageProgress::progressTitle() const
{
    QMutexLocker locker(&m_mutex);
    return m_progressTitle;
}

quint64 DslrImageProgress::progressSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_progressSize;
}

quint64 DslrImageProgress::progressCurrent() const
{
    QMutexLocker locker(&m_mutex);
    return m_progressCurrent;
}

double DslrImageProgress::progress() const
{
    QMutexLocker locker(&m_mutex);
    if (m_progressSize == 0)
        return 0.0;
    // Converted to double before multiplying, so a large count can't overflow quint64; 50 of 200
    // gives 25.0.
    return double(m_progressCurrent) * 100.0 / double(m_progressSize);
}

void DslrImageProgress::startProgress(const QString& title, quint64 size)
{
    {
        // The inner scope ends the lock before the signals go out: QMutex isn't recursive, so a
        // directly connected slot calling a getter would deadlock.
        QMutexLocker locker(&m_mutex);
        m_progressTitle = title;
        // A restart without a size (a new title for the same transfer) keeps
        // how far the job has come.
        if (size != 0) {
            m_progressSize = size;
            m_progressCurrent = 0;
        }
        m_inProgress = true;
    }
    emitAllChanged();
}

void DslrImageProgress::setProgressCurrent(quint64 current)
{
    {
        QMutexLocker locker(&m_mutex);
        m_progressCurrent = current;
    }
    emit progressCurrentChanged();
    // The percentage is derived from the current value, so its bindings need their own signal.
    emit progressChanged();
}

void DslrImageProgress::setProgressTitle(const QString& title)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_progressTitle == title)
            return;
        m_progressTitle = title;
    }
    emit progressTitleChanged();
}

void DslrImageProgress::resetProgress()
{
    {
        QMutexLocker locker(&m_mutex);
        m_progressTitle.clear();
        m_progressSize = 0;
        m_progressCurrent = 0;
        m_inProgress = false;
    }
    emitAllChanged();
}

void DslrImageProgress::finishProgress()
{
    // Cleared first, so a directly connected slot already reads a size of 0; a later startProgress
    // without a size has none to keep.
    resetProgress();
    emit progressFinished();
}

void DslrImageProgress::completeProgress()
{
    resetProgress();
    emit progressCompleted();
}

void DslrImageProgress::emitAllChanged()
{
    emit inProgressChanged();
    emit progressTitleChanged();
    emit progressSizeChanged();
    emit progressCurrentChanged();
    emit progressChanged();
}
