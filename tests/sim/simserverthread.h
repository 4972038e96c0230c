#pragma once
// The thread a simulated network peer answers on: the peer's server object
// is moved onto it when the peer starts and brought back when it stops, so
// that the test's own thread may delete it and a test may start the peer
// again. The server object has a slot "stop" that closes its sockets.

#include <QString>

class QObject;
class QThread;

namespace lqsim {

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

private:
    const QString m_name;
    QThread* m_thread = nullptr;
};

} // namespace lqsim
