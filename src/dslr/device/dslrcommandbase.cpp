#include "dslrcommandbase.h"

#include "device/awaitedwords.h"

#include <QMutexLocker>

DslrCommandBase::DslrCommandBase(QObject* parent)
    : QObject(parent)
{
}

DslrCommandBase::~DslrCommandBase() = default;

void DslrCommandBase::setPriority(bool priority)
{
    QMutexLocker lock(&m_mutex);
    m_priority = priority;
}

bool DslrCommandBase::isPriority() const
{
    QMutexLocker lock(&m_mutex);
    return m_priority;
}

bool DslrCommandBase::beginExecution()
{
    QMutexLocker lock(&m_mutex);
    if (m_pending)
        return false;
    m_pending = true;
    m_completed = false;
    m_result = false;
    return true;
}

bool DslrCommandBase::wakeWithResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    if (m_completed)
        return false;
    m_result = result;
    m_completed = true;
    m_pending = false;
    // The waiter may delete this command as soon as it returns; it can only
    // return after we release the mutex, and nothing below touches members.
    m_completedCondition.wakeAll();
    return true;
}

bool DslrCommandBase::waitForCompletion()
{
    QMutexLocker lock(&m_mutex);
    // The flag, not the wake-up, decides: a completion that happened before
    // we got here is seen at once, and spurious wake-ups go back to sleep.
    while (!m_completed)
        m_completedCondition.wait(&m_mutex);
    return m_result;
}

bool DslrCommandBase::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

bool DslrCommandBase::isCompleted() const
{
    QMutexLocker lock(&m_mutex);
    return m_completed;
}

QString DslrCommandBase::awaitedWords(quint16) const
{
    return AwaitedWords::answer();
}
