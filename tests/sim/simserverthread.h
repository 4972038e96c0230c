#pragma once
// The thread a simulated network peer answers on: the peer's server object
// is moved onto it when the peer starts and brought back when it stops, so
// that the test's own thread may delete it and a test may start the peer
// again. The server object has a slot "stop" that closes its sockets.

#include <QString>

#include <atomic>
#include <memory>

class QObject;
class QSemaphore;
class QThread;

namespace lqsim {

// Holds a peer's thread, as when the camera's program is stopped: nothing
// is read, answered or sent, while every socket stays open and the system
// still takes connections for it. The thread goes on at release() or after
// the hold's bound, whichever comes first, so a test that fails half-way
// never leaves a peer held.
class SimThreadHold
{
public:
    SimThreadHold();
    ~SimThreadHold();
    // `onThread` lives on the thread to hold.
    void hold(QObject* onThread, int maximumMs);
    void release();
    // Whether the thread is held now (from the moment it took the hold).
    bool isHeld() const { return m_held->load(); }

private:
    std::shared_ptr<QSemaphore> m_release;
    std::shared_ptr<std::atomic<bool>> m_held;
};

class SimServerThread
{
public:
    explicit SimServerThread(const QString& name);
    ~SimServerThread();
    SimServerThread(const SimServerThread&) = delete;
    SimServerThread& operator=(const SimServerThread&) = delete;

    bool isRunning() const { return m_thread != nullptr; }
    // Moves the server onto a new thread of this name and starts it; false
    // (and nothing done) while a thread runs already.
    bool launch(QObject* server);
    // Runs the server's "stop" on its thread, moves the server to `home`
    // and ends the thread; nothing when none runs.
    void finish(QObject* server, QThread* home);
    // Holds the server's thread (SimThreadHold) for at most `maximumMs`.
    void freeze(QObject* server, int maximumMs);
    void thaw() { m_hold.release(); }
    bool isFrozen() const { return m_hold.isHeld(); }

private:
    const QString m_name;
    QThread* m_thread = nullptr;
    SimThreadHold m_hold;
};

} // namespace lqsim
