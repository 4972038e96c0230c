#pragma once

#include "device/dslrcommunicatorbase.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QString>

class QTcpSocket;
class PtpCommand;

// The relay client: reaches a PTP camera that another instance shares, by
// sending each PtpCommand over TCP to that instance's relay server, which
// runs it on its local camera and sends back the camera's containers. To the
// camera drivers it is one more PTP transport. It lives on a "PTP network
// communicator" thread (one camera) or a "lqserver dslr list" thread (one list
// request).
//
// The transport is initialised once the server's greeting has arrived and
// named a relay server. Replies are cut from the stream on their length
// field; a reply whose containers do not fit it, or a length that cannot be
// a relay frame, drops the connection and fails the command.
class PtpCommunicatorNetwork : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int NetworkSessionTimeoutMs = 30000;

    PtpCommunicatorNetwork(const QString& host, quint16 port, QObject* parent = nullptr);
    ~PtpCommunicatorNetwork() override;

    quint8 communicatorType() const override { return COMMUNICATOR_RELAY; }
    // True when the server announced itself with the newer edition's name: it
    // keeps the camera in its hands when this side closes.
    bool isNewerServer() const override;

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString serverName() const;
    quint16 serverMajorVersion() const;
    quint16 serverMinorVersion() const;

protected:
    void startConnection() override;
    void stopConnection() override;
    void sendCommand(DslrCommandBase* command) override;
    void resetTransfer() override;

private slots:
    void onSocketReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);

private:
    void readGreeting();
    void readReplies();
    void dropConnection(const QString& reason);
    // For the frame that starts at `offset` of the receive buffer.
    bool lengthIsBigEndian(int offset) const;

    const QString m_host;
    QString m_serverName;
    const quint16 m_port;
    quint16 m_serverMajor = 0;
    quint16 m_serverMinor = 0;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_receiveBuffer;
    // The command whose reply is awaited (transport thread only).
    PtpCommand* m_command = nullptr;
    bool m_dropping = false;
    // The greeting's fields are read from the camera's thread.
    mutable QMutex m_greetingMutex;
};
