#pragma once

#include "ptp/ptprelayframe.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>

class DslrDeviceBase;
class QHostAddress;
class QTcpSocket;
class QTimer;

// Serves one relay client on behalf of this instance (the sharing side of
// the relay): lists the local PTP cameras that may be shared, lets the client
// open one, which turns that camera into a proxy device here, and runs every
// further PTP operation of the client on that camera's own transport, sending
// back the camera's containers under the client's transaction id. One server
// per accepted connection, each on its own "tcp client worker" thread.
//
// The relay protocol has no authentication: anyone who can reach the port
// can drive a shared camera. The discovery therefore only listens while the
// user has connection sharing switched on.
//
// Every frame is checked before it is used (see PtpRelayFrame); a frame that
// does not add up ends this connection and nothing else. Frames are taken
// from the stream on their length, all that are buffered at once.
//
// Whoever reaches the port must not be able to take the program down, so
// what a client costs is bounded (Limits): the number of clients served at
// once, in all and from one host (the rest are refused at accept, a few
// greeted first in places of their own, a client's sign of life), the
// time a new connection may take to its first request, the bytes one client and all of
// them together may have buffered, and the time a client may take to send a
// request, to finish a frame it started, or to take a reply.
class PtpDeviceServer : public QObject
{
    Q_OBJECT
public:
    // A list, an open or a property value fits. Requests up to this size
    // take nothing from the budget all clients share, so a flood holding
    // that budget never keeps a proper client from being served.
    static constexpr quint32 OrdinaryRequestSize = 64 * 1024;

    struct Limits
    {
        // Clients served at once, each on a thread of its own.
        int maximumClients = 16;
        // Of those, from one host (an IPv4 address, an IPv6 /64): one host,
        // however many connections it opens, leaves room for the others.
        int maximumClientsPerAddress = 4;
        // A new connection must send its first request within this long (our
        // own client sends it as soon as the greeting is in); one that only
        // holds a place is let go.
        int firstRequestTimeoutMs = 5000;
        // A client that holds no camera and has nothing on its way is let go
        // after this long without a request.
        int idleTimeoutMs = 20000;
        // A frame must arrive whole, and a reply must keep moving out, within
        // this long.
        int frameTimeoutMs = 20000;
        // The longest request a client may announce; at most one request is
        // buffered per client.
        int maximumRequestSize = PtpRelayFrame::MaximumRequestSize;
        // What the requests larger than OrdinaryRequestSize may hold
        // together, across all clients. A request that would pass it ends
        // its connection.
        qint64 sharedBufferBytes = 8 * 1024 * 1024;
        // Past those places, a connection is greeted and closed: a client
        // asking whether this instance is there, while its links fill its
        // places, hears that it is. At most this many at once per host and
        // in all, each let go after probeHoldMs however it goes.
        int probePlacesPerAddress = 1;
        int probePlaces = 8;
        int probeHoldMs = 2000;
    };
    static void setLimits(const Limits& limits);
    static Limits limits();

    // Serves a connection the sharing side has accepted, on a worker thread
    // of its own; false, with the connection closed, when as many clients as
    // the limits allow are being served already.
    static bool acceptClient(QTcpSocket* socket);
    // Servers alive now (in all, and for the host of one client address),
    // and the request bytes they hold, for the log and for tests.
    static int clientCount();
    static int clientCount(const QHostAddress& address);
    // The host a client address belongs to, under which its places are
    // counted: an IPv4 address (also one mapped into IPv6) stands for
    // itself, an IPv6 address for its /64 prefix ("2001:db8:1:2::/64",
    // with "%scope" behind a scoped one).
    static QString addressKey(const QHostAddress& address);
    static qint64 bufferedBytes();
    // Connections being greeted past the places (see Limits), for tests.
    static int probeCount();

    // Where the cameras that may be shared come from. The application asks
    // the device manager; a test or a headless runner may set its own.
    using DeviceFinder = std::function<DslrDeviceBase*(quint16 vendorId, quint16 productId)>;
    using DeviceLister = std::function<QList<DslrDeviceBase*>()>;
    static void setDeviceSource(DeviceFinder finder, DeviceLister lister);
    static void resetDeviceSource();

    explicit PtpDeviceServer(QObject* parent = nullptr);
    ~PtpDeviceServer() override;

    // Called on the accepting thread after the server has moved to its own
    // thread: takes the socket over and greets the client there.
    void setSocket(QTcpSocket* socket);

    bool isServing() const;

public slots:
    void onSocketAboutToClose();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketReadyRead();
    void onSocketBytesWritten();
    void startCommunication();
    // Connected directly: runs on the camera's thread.
    void onDeviceIsClosing(bool closing);
    void stopServer();

private:
    // Reads from the socket no more than the frame in hand still needs, and
    // takes it off the buffer once it is whole.
    PtpRelayFrame::Status nextFrame(QByteArray* frame);
    // A request larger than an ordinary one draws on the budget all clients
    // share; false when that is spent.
    bool reserveFor(quint32 length);
    void releaseReservation();
    void noteBuffered();
    // Arms the time-out that applies now, or ends a connection that ran out
    // of time.
    void updateWatchdog();
    // What all servers hold together.
    static std::atomic<int> s_liveServers;
    static std::atomic<qint64> s_bufferedTotal;
    static std::atomic<qint64> s_sharedReserved;
    // False when the connection is to end.
    bool dispatch(const QByteArray& frame);
    bool openDevice(quint16 vendorId, quint16 productId, quint32 transactionId);
    void sendList(quint32 transactionId);
    void forward(quint16 code, quint32 transactionId, const QList<quint32>& params, const QByteArray& dataOut);
    void send(const QByteArray& frame);
    void endConnection(const QString& reason);
    // Hands the camera back to this instance; safe to call more than once.
    void releaseDevice();
    void setServing(bool value);

    // Places held per client host (addressKey): taken at accept, false
    // when the host holds as many as allowed; given back when the server
    // goes.
    static bool takeAddressPlace(const QString& key, int maximum);
    static void giveAddressPlace(const QString& key);
    // Greets a connection refused a place and closes it, when a probe place
    // is free; false (nothing done) when none is.
    static bool greetOnly(QTcpSocket* socket, const QString& key, const Limits& limits);
    static bool takeProbePlace(const QString& key, int perAddress, int total);
    static void giveProbePlace(const QString& key);

    QTcpSocket* m_socket = nullptr;
    QString m_addressKey;
    // A request has been taken whole from this connection.
    bool m_requested = false;
    QByteArray m_receiveBuffer;
    QPointer<DslrDeviceBase> m_device;
    bool m_serving = false;
    mutable QMutex m_mutex;
    bool m_ending = false;
    const Limits m_limits;
    QTimer* m_watchdog = nullptr;
    // Since the last request was served (or the connection came), since the
    // first byte of the request under way, and since the reply last moved.
    QElapsedTimer m_idleClock;
    QElapsedTimer m_frameClock;
    QElapsedTimer m_writeClock;
    // Shared budget held for the request under way, and the part of the
    // process-wide count of buffered bytes that is this server's.
    quint32 m_reserved = 0;
    qint64 m_counted = 0;
    bool m_reading = false;
};
