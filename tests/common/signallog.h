#pragma once
// A signal's emissions, recorded from whatever thread emits them.
//
// QSignalSpy (Qt 5) appends to its list from the emitting thread without a
// lock. When a camera's own thread emits, the test's reads race with that
// append: a count can be seen before the new record is built, and a spy that
// goes out of scope then frees a record that was never made. SignalLog keeps
// its records behind a lock and hands out copies. The records are shared
// with the connection, so a call still running on the emitting thread when
// the log goes writes into records that are still there.

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QVariant>

#include <memory>

namespace lqtest {

class SignalLog : public QObject
{
public:
    template <class Sender, class Signal>
    SignalLog(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [records = m_records](const auto&... args) {
            QMutexLocker locker(&records->lock);
            records->calls.append(QVariantList{QVariant::fromValue(args)...});
        }, Qt::DirectConnection);
    }

    int count() const
    {
        QMutexLocker locker(&m_records->lock);
        return m_records->calls.size();
    }
    bool isEmpty() const { return count() == 0; }
    // The arguments of the index-th emission; an empty list when there is none.
    QVariantList at(int index) const
    {
        QMutexLocker locker(&m_records->lock);
        return m_records->calls.value(index);
    }
    // The arguments of the first emission, taken out of the log; an empty
    // list when there is none.
    QVariantList takeFirst()
    {
        QMutexLocker locker(&m_records->lock);
        return m_records->calls.isEmpty() ? QVariantList() : m_records->calls.takeFirst();
    }
    QList<QVariantList> calls() const
    {
        QMutexLocker locker(&m_records->lock);
        return m_records->calls;
    }
    void clear()
    {
        QMutexLocker locker(&m_records->lock);
        m_records->calls.clear();
    }

private:
    struct Records
    {
        QMutex lock;
        QList<QVariantList> calls;
    };
    const std::shared_ptr<Records> m_records = std::make_shared<Records>();
};

} // namespace lqtest
