#pragma once

#include <QThread>

// A named thread that hosts one worker object. It quits when the worker is
// destroyed and deletes itself once finished, so callers keep no pointer to it.
// The worker must have no parent and live on the caller's thread.
class ThreadWorker : public QThread
{
    Q_OBJECT
public:
    ThreadWorker(const QString& name, QObject* worker, QObject* parent = nullptr);
    ~ThreadWorker() override;

    QString name() const { return m_name; }

private:
    QString m_name;
};
