#pragma once
// Shares a camera of this process with a relay client, as the application
// shares its USB cameras with another instance: a listener on 127.0.0.1 (any
// free port) gives each connection its own relay server on a "tcp client
// worker" thread, and the servers are offered the one camera the test names
// while it is initialised and not taken by a client already. Stopping closes
// the listener, stops every server still running and waits (bounded) until
// each is gone.

#include <QMutex>
#include <QObject>
#include <QSet>

#include <functional>

class DslrDeviceBase;
class PtpDeviceServer;
class QTcpServer;

namespace lqtest {

class RelayShare : public QObject
{
    Q_OBJECT
public:
    // The camera to offer, or null while there is none; asked on the
    // servers' threads whenever a client opens or lists.
    using Camera = std::function<DslrDeviceBase*()>;

    explicit RelayShare(QObject* parent = nullptr);
    ~RelayShare() override;

    // Listens and offers `camera`. False when no port could be had.
    bool start(Camera camera);
    quint16 port() const;
    // Closes the listener and ends every server; the relay servers go back
    // to asking the device manager. False when a server outlived the wait.
    bool stop();

private:
    void onNewConnection();

    QTcpServer* m_listener = nullptr;
    // The servers still alive. Each deletes itself on its own thread, so it
    // is taken out of the set under the lock from its destructor, and a stop
    // is posted to it while the lock holds it alive.
    QMutex m_serverMutex;
    QSet<PtpDeviceServer*> m_servers;
};

} // namespace lqtest
