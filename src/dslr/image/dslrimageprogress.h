#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// The progress of one running image job (a camera download, a store listing,
// a bulk gallery job). Jobs advance it from their own thread; views bind to
// it on the GUI thread. Every value is read and written under the mutex and
// every signal is emitted after the lock has been released, on the thread
// that made the change.
class DslrImageProgress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool inProgress READ inProgress NOTIFY inProgressChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressTitleChanged)
    Q_PROPERTY(quint64 progressSize READ progressSize NOTIFY progressSizeChanged)
    Q_PROPERTY(quint64 progressCurrent READ progressCurrent NOTIFY progressCurrentChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit DslrImageProgress(QObject* parent = nullptr);

    bool inProgress() const;
    QString progressTitle() const;
    quint64 progressSize() const;
    quint64 progressCurrent() const;
    // Percent done with its fraction; not clamped, 0 while the size is 0.
    double progress() const;

    // A size of 0 keeps the size and current value of the job before.
    void startProgress(const QString& title, quint64 size);
    void setProgressCurrent(quint64 current);
    void setProgressTitle(const QString& title);
    // End of the transfer step.
    void finishProgress();
    // End of the whole operation.
    void completeProgress();
    void resetProgress();

Q_SIGNALS:
    void inProgressChanged();
    void progressTitleChanged();
    void progressSizeChanged();
    void progressCurrentChanged();
    void progressChanged();
    void progressFinished();
    void progressCompleted();

private:
    void emitAllChanged();

    mutable QMutex m_mutex;
    bool m_inProgress = false;
    QString m_progressTitle;
    quint64 m_progressSize = 0;
    quint64 m_progressCurrent = 0;
};
