#pragma once
// The process-wide managers are reached through T::instance(): created on
// first use, from any thread, exactly once. The first check runs without the
// lock; the pointer is published with release ordering so a thread that sees
// it set also sees the finished object.

#include <QAtomicPointer>
#include <QMutex>
#include <QMutexLocker>

template <typename T>
class SingletonHolder
{
public:
    // `afterCreate` runs under the lock, before the pointer is published.
    template <typename Init>
    static T* instance(Init afterCreate)
    {
        if (T* p = s_instance.loadAcquire())
            return p;
        QMutexLocker locker(&mutex());
        T* p = s_instance.loadAcquire();
        if (!p) {
            p = new T(nullptr);
            afterCreate(p);
            s_instance.storeRelease(p);
        }
        return p;
    }

    static T* instance()
    {
        return instance([](T*) {});
    }

    // Deletes the instance (if any) so that a later instance() makes a new one.
    static void drop()
    {
        QMutexLocker locker(&mutex());
        T* p = s_instance.loadAcquire();
        s_instance.storeRelease(nullptr);
        delete p;
    }

    // Forgets the instance without deleting it (for objects deleted by a parent).
    static void forget(T* object)
    {
        s_instance.testAndSetOrdered(object, nullptr);
    }

    static T* peek() { return s_instance.loadAcquire(); }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static inline QAtomicPointer<T> s_instance;
};
