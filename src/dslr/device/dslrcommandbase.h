#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

class DslrCommunicatorBase;

// One request that a driver sends through a transport. The driver owns the
// object; the transport only borrows it while it is queued or in progress and
// completes it from its own thread with wakeWithResult().
//
// Completion is recorded under the command's own mutex, so a completion that
// arrives before the caller starts waiting (a transport that fails a command
// inside sendCommand, or a very fast reply) is never lost. A command completes
// once per execution: later completions are ignored.
class DslrCommandBase : public QObject
{
    Q_OBJECT
public:
    explicit DslrCommandBase(QObject* parent = nullptr);
    ~DslrCommandBase() override;

    // Queue this command at the head instead of the tail. Set it before execute.
    void setPriority(bool priority = true);
    bool isPriority() const;

    // Stores the result and wakes the waiting thread. Returns false (and
    // changes nothing) when the command was already completed.
    bool wakeWithResult(bool result);
    // Blocks until the command has completed and returns its result.
    bool waitForCompletion();

    bool result() const;
    bool isCompleted() const;

    // What the caller waits for, in the user's words (AwaitedWords), for a
    // camera of that USB vendor: the words a silence is told with.
    virtual QString awaitedWords(quint16 vendorId) const;

private:
    friend class DslrCommunicatorBase;
    // Called by the transport before queuing: forgets a previous run so a
    // driver may execute the same command object again. Returns false when the
    // command is still queued or in progress on some transport.
    bool beginExecution();

    mutable QMutex m_mutex;
    QWaitCondition m_completedCondition;
    bool m_result = false;
    bool m_priority = false;
    bool m_completed = false;
    bool m_pending = false;
};
