#pragma once
// A value that one thread writes while others read it, with its own lock.
//
// Qt's strings, variants, lists and pointers that track their object share
// their data through a reference count. Copying one while another thread
// assigns a new value can take a reference to data the writer is just
// freeing: the reader then frees it a second time. Reading a plain member
// from another thread is therefore never safe for these types; GuardedValue
// hands out copies made under the lock, so a reader keeps what it got
// whatever the writer does next. Scalars shared across threads use
// std::atomic instead.

#include <QMutex>
#include <QMutexLocker>

#include <utility>

template <typename T>
class GuardedValue
{
public:
    GuardedValue() = default;
    explicit GuardedValue(T value)
        : m_value(std::move(value))
    {
    }
    GuardedValue(const GuardedValue&) = delete;
    GuardedValue& operator=(const GuardedValue&) = delete;

    // The reader's own copy.
    T get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_value;
    }

    void set(const T& value)
    {
        // The old value is released outside the lock: its last reference
        // may be a large buffer, and nobody else needs to wait for that.
        T old;
        {
            QMutexLocker locker(&m_mutex);
            old = std::exchange(m_value, value);
        }
    }

    // Stores the value; true when it differed, so the caller emits its
    // change signal (after the lock is gone).
    bool setIfChanged(const T& value)
    {
        T old;
        {
            QMutexLocker locker(&m_mutex);
            if (m_value == value)
                return false;
            old = std::exchange(m_value, value);
        }
        return true;
    }

    // Asks `question` about the value under the lock, for a large value
    // (does the list hold x?) that should not be copied; the answer must be
    // a value of its own, never a reference into the guarded one.
    template <typename Question>
    auto read(Question&& question) const
    {
        QMutexLocker locker(&m_mutex);
        return question(static_cast<const T&>(m_value));
    }

    // Changes the value in place under the lock (append to a list).
    // `edit` must not call back into this holder.
    template <typename Edit>
    void change(Edit&& edit)
    {
        QMutexLocker locker(&m_mutex);
        edit(m_value);
    }

private:
    mutable QMutex m_mutex;
    T m_value {};
};
