#pragma once

#include "device/dslrcommunicatorbase.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <atomic>

class QTcpSocket;
class QTimer;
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
    // A server that leaves a request (or, once connected, its greeting)
    // without answer for this long is given up with the connection: a late
    // reply could not be told from the next request's. Long enough for the
    // server's own waits on its USB camera.
    static constexpr int TransactionTimeoutMs = 30000;
    // A reply that flows may take longer, but not at less than this rate: a
    // server that drips bytes does not hold a request for ever.
    static constexpr int MinimumReplyBytesPerSecond = 64 * 1024;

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
    // Any thread; takes effect with the next request.
    void setTransactionTimeoutMs(int ms) { m_transactionTimeoutMs = qMax(1, ms); }
    // Whether the connection was given up because the server did not answer
    // in time. Any thread.
    bool answerTimedOut() const { return m_answerTimedOut.load(); }

protected:
    void startConnection() override;
    void stopConnection() override;
    void sendCommand(DslrCommandBase* command) override;
    void resetTransfer() override;
    void askForSignOfLife() override;
    void cameraFellSilent(const QString& reason) override;
    QString peerWords() const override;

private slots:
    void onSocketReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onReplyBytes();
    void onTransactionTimeout();

private:
    void readGreeting();
    void readReplies();
    void dropConnection(const QString& reason);
    // For the frame that starts at `offset` of the receive buffer.
    bool lengthIsBigEndian(int offset) const;
    void startTransactionClock();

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
    QTimer* m_transactionTimer = nullptr;
    // A side connection that asks the server for its greeting.
    QPointer<QTcpSocket> m_greetingProbe;
    QElapsedTimer m_transactionClock;
    qint64 m_replyBytes = 0;
    std::atomic<int> m_transactionTimeoutMs{TransactionTimeoutMs};
    std::atomic<bool> m_answerTimedOut{false};
    // The greeting's fields are read from the camera's thread.
    mutable QMutex m_greetingMutex;
};
