#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <functional>

class DslrDeviceBase;
class QTcpSocket;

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
class PtpDeviceServer : public QObject
{
    Q_OBJECT
public:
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
    void startCommunication();
    // Connected directly: runs on the camera's thread.
    void onDeviceIsClosing(bool closing);
    void stopServer();

private:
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

    QTcpSocket* m_socket = nullptr;
    QByteArray m_receiveBuffer;
    QPointer<DslrDeviceBase> m_device;
    bool m_serving = false;
    mutable QMutex m_mutex;
    bool m_ending = false;
};
