#pragma once
// PTP/IP front-end of the simulated camera: a TCP server on a loopback
// address that answers the command and event connections of an initiator
// (init handshake, operation requests with their data phases, responses,
// events, probes). It runs on a thread of its own, so a test may block its
// main thread in a client call while the camera answers.

#include "simcamera.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

class QThread;

namespace lqsim {

class SimPtpIpServer
{
public:
    explicit SimPtpIpServer(SimCamera* camera); // the camera outlives the server
    ~SimPtpIpServer();
    SimPtpIpServer(const SimPtpIpServer&) = delete;
    SimPtpIpServer& operator=(const SimPtpIpServer&) = delete;

    // Port 0 picks a free port; read it back with port().
    bool start(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }

    // Closes every open connection as a camera that left the network would;
    // the server keeps listening.
    void dropConnections();

    int initialisedSessions() const;   // sessions that completed both handshakes
    int openConnections() const;
    QString lastInitiatorName() const;
    QByteArray lastInitiatorGuid() const;
    int probesAnswered() const { return m_probes.load(); }

    static const quint32 kMaxPacket = 64u * 1024 * 1024; // larger packets end the connection

private:
    class Worker;
    SimCamera* m_camera;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_probes{0};
    friend class Worker;
};

} // namespace lqsim
