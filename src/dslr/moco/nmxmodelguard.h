#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QRecursiveMutex>
#include <QMutexLocker>
#include <QObject>

#include <memory>

// The device object a GUI-thread model mirrors, and the controller behind
// it, as the model may touch them.
//
// Both live on the controller's "moco device" thread, which deletes them
// when the bus closes, while the model keeps reading them from the GUI
// thread. Each read and each forwarded write runs under a lock that the
// objects' destruction takes too: each watched class announces its deletion
// as the first step of its destructor (QObject::destroyed would come only
// after the derived part is already torn down), so once either object is
// going both read as absent, and a read in progress finishes before any
// member goes. The controller announces before its children (the motors,
// the trigger) are destroyed, so the object is never half gone while it
// still reads as present.
class NmxModelGuard
{
public:
    // `object` null means a model over nothing: everything reads as absent.
    // Both types must announce their deletion with aboutToBeDeleted().
    template <class O, class C>
    NmxModelGuard(O* object, C* controller)
        : m_state(std::make_shared<State>())
    {
        if (!object)
            return;
        m_state->object = object;
        m_state->controller = controller;
        watch(object, &O::aboutToBeDeleted);
        if (controller)
            watch(controller, &C::aboutToBeDeleted);
    }
    // A guard over an object alone (no controller behind it).
    template <class O>
    explicit NmxModelGuard(O* object)
        : m_state(std::make_shared<State>())
    {
        m_state->object = object;
        if (object)
            watch(object, &O::aboutToBeDeleted);
    }
    ~NmxModelGuard();
    NmxModelGuard(const NmxModelGuard&) = delete;
    NmxModelGuard& operator=(const NmxModelGuard&) = delete;

    // Runs `f(object)` under the lock and returns its result, or `absent`
    // when the object is gone.
    template <class T, class R, class F>
    R withObject(R absent, F f) const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->object ? f(static_cast<T*>(m_state->object)) : absent;
    }
    // The same for the controller (gone with its object too).
    template <class T, class R, class F>
    R withController(R absent, F f) const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->controller ? f(static_cast<T*>(m_state->controller)) : absent;
    }

    bool isAlive() const;

private:
    struct State
    {
        // Recursive: a forwarded write may emit on this thread, and the
        // view then reads the model again.
        mutable QRecursiveMutex mutex;
        QObject* object = nullptr;
        QObject* controller = nullptr;
    };
    template <class T>
    void watch(T* watched, void (T::*going)())
    {
        std::shared_ptr<State> state = m_state;
        // Direct: it must run on the destroying thread, before the memory goes.
        m_connections.append(QObject::connect(watched, going, [state] { clear(*state); }));
    }
    static void clear(State& state);

    std::shared_ptr<State> m_state;
    QList<QMetaObject::Connection> m_connections;
};
