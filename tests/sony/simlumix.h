#pragma once
// A simulated Panasonic camera on Wi-Fi, with Qt only: it answers GETs of
// /cam.cgi on loopback (text answers; XML for the capability query), logs
// every query as received, and after "startstream" sends live-view
// datagrams (a 32-byte header whose byte 31 gives the length of a header
// extension, then a JPEG) to 127.0.0.1 at the port the request named, until
// "stopstream". It runs on a thread of its own; every public operation is
// safe from any thread.

#include "simserverthread.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

namespace lqsim {
class SimHttpServer;
}

namespace sonytest {

class SimLumixServer;

class SimLumix : public QObject
{
    Q_OBJECT
public:
    SimLumix();
    ~SimLumix() override;

    bool start();
    void stop();
    // Holds the camera's thread, as when its program is stopped: nothing
    // answered or sent, sockets kept open (SimThreadHold). It goes on at
    // thaw() or after `maximumMs`.
    void freeze(int maximumMs);
    void thaw();
    bool isFrozen() const;
    quint16 port() const;

    // The answer to the lens query (default "ok,...").
    void setLensAnswer(const QString& text);
    // The length byte of the datagrams' header extension.
    void setHeaderExtension(int bytes);
    // Every datagram carries these bytes as its picture (empty: the made
    // picture).
    void setStreamJpeg(const QByteArray& jpeg);
    // The queries received, in order ("mode=getstate").
    QStringList queries() const;
    quint64 datagramsSent() const;

    // One live-view datagram as the camera sends it.
    static QByteArray datagram(const QByteArray& jpeg, int extension);

private:
    lqsim::SimServerThread m_thread;
    SimLumixServer* m_server = nullptr;
};

} // namespace sonytest
