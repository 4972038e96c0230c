#include "ptp/ptpcommunicatornetwork.h"

#include "device/awaitedwords.h"
#include "device/linkfailurewords.h"

#include "ptp/ptpcommand.h"
#include "ptp/ptprelayframe.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

PtpCommunicatorNetwork::PtpCommunicatorNetwork(const QString& host, quint16 port, QObject* parent)
    : DslrCommunicatorBase(parent)
    , m_host(host)
    , m_port(port)
{
}

PtpCommunicatorNetwork::~PtpCommunicatorNetwork()
{
    // The base releases any waiting caller; the socket must not call back
    // into a half-destroyed transport while it goes.
    if (m_socket)
        m_socket->disconnect(this);
}

bool PtpCommunicatorNetwork::isNewerServer() const
{
    QMutexLocker lock(&m_greetingMutex);
    return m_serverName == PtpRelayFrame::serverName();
}

QString PtpCommunicatorNetwork::serverName() const
{
    QMutexLocker lock(&m_greetingMutex);
    return m_serverName;
}

quint16 PtpCommunicatorNetwork::serverMajorVersion() const
{
    QMutexLocker lock(&m_greetingMutex);
    return m_serverMajor;
}

quint16 PtpCommunicatorNetwork::serverMinorVersion() const
{
    QMutexLocker lock(&m_greetingMutex);
    return m_serverMinor;
}

void PtpCommunicatorNetwork::startConnection()
{
    m_dropping = false;
    m_receiveBuffer.clear();
    if (!m_socket) {
        m_socket = new QTcpSocket(this);
        // Before the reader, which takes the bytes: the reply's progress
        // counts what arrived.
        connect(m_socket, &QTcpSocket::readyRead, this, &PtpCommunicatorNetwork::onReplyBytes);
        connect(m_socket, &QTcpSocket::readyRead, this, &PtpCommunicatorNetwork::onSocketReadyRead);
        connect(m_socket, &QAbstractSocket::errorOccurred, this,
                &PtpCommunicatorNetwork::onSocketError);
    }
    qCDebug(lcPtp).noquote() << "relay: connecting to" << m_host << m_port;
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!m_socket->waitForConnected(ConnectTimeoutMs)) {
        // A refused connection has already been reported through the error
        // signal; only a silent time-out is left to report here.
        if (!m_dropping)
            dropConnection(QStringLiteral("no connection to %1:%2 within %3 ms")
                               .arg(m_host).arg(m_port).arg(ConnectTimeoutMs));
        return;
    }
    // A server that accepts and never greets is given up like one that
    // never answers.
    startTransactionClock();
    // The greeting may have come with the connection already.
    if (m_socket->bytesAvailable() > 0)
        onSocketReadyRead();
}

void PtpCommunicatorNetwork::stopConnection()
{
    if (m_transactionTimer)
        m_transactionTimer->stop();
    if (m_command)
        m_command->abortPartial();
    m_command = nullptr;
    m_receiveBuffer.clear();
    if (m_socket) {
        m_socket->abort();
        m_socket->close();
    }
}

void PtpCommunicatorNetwork::resetTransfer()
{
    m_command = nullptr;
    m_receiveBuffer.clear();
}

void PtpCommunicatorNetwork::sendCommand(DslrCommandBase* base)
{
    auto* command = qobject_cast<PtpCommand*>(base);
    if (!command) {
        completeCurrentCommand(false);
        return;
    }
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_command = nullptr;
        command->abortPartial();
        completeCurrentCommand(false);
        return;
    }
    m_command = command;
    const QByteArray frame = command->relayPacket(nextTransactionId());
    m_socket->write(frame);
    m_socket->flush();
    startTransactionClock();
}

void PtpCommunicatorNetwork::startTransactionClock()
{
    if (!m_transactionTimer) {
        m_transactionTimer = new QTimer(this);
        m_transactionTimer->setSingleShot(true);
        connect(m_transactionTimer, &QTimer::timeout, this, &PtpCommunicatorNetwork::onTransactionTimeout);
    }
    m_replyBytes = 0;
    m_transactionClock.start();
    m_transactionTimer->start(m_transactionTimeoutMs.load());
}

void PtpCommunicatorNetwork::onReplyBytes()
{
    if (!m_socket || !m_transactionTimer || !m_transactionTimer->isActive())
        return;
    // Each arrival restarts the wait for the next, within what the bytes so
    // far have earned the whole transaction (a chunked download included).
    m_replyBytes += m_socket->bytesAvailable();
    const qint64 timeout = m_transactionTimeoutMs.load();
    const qint64 earned = timeout + m_replyBytes * 1000 / MinimumReplyBytesPerSecond;
    const qint64 left = earned - m_transactionClock.elapsed();
    m_transactionTimer->start(int(qBound<qint64>(0, left, timeout)));
}

void PtpCommunicatorNetwork::onTransactionTimeout()
{
    if (m_dropping)
        return;
    const bool greeted = isInitialized();
    // A request completed meanwhile leaves nothing to wait for.
    if (greeted && !m_command)
        return;
    m_answerTimedOut = true;
    const QString awaited = greeted ? QStringLiteral("request 0x%1").arg(m_command->operationCode(), 4, 16, QLatin1Char('0'))
                                    : QStringLiteral("greeting");
    setLossReason(AwaitedWords::silence(peerWords(), m_transactionTimeoutMs.load(),
                                        greeted ? awaitedWords() : QStringLiteral("its greeting")));
    dropConnection(QStringLiteral("no answer from %1:%2 to the %3 within %4 ms")
                       .arg(m_host)
                       .arg(m_port)
                       .arg(awaited)
                       .arg(m_transactionClock.elapsed()));
}

void PtpCommunicatorNetwork::onSocketReadyRead()
{
    if (!m_socket || m_dropping)
        return;
    if (m_socket->bytesAvailable() > 0)
        noteCameraHeard();
    m_receiveBuffer.append(m_socket->readAll());
    if (!isInitialized())
        readGreeting();
    // Bytes behind the greeting, or a reply, are read as replies.
    if (isInitialized())
        readReplies();
}

void PtpCommunicatorNetwork::readGreeting()
{
    PtpRelayFrame::Greeting greeting;
    switch (PtpRelayFrame::takeGreeting(m_receiveBuffer, &greeting)) {
    case PtpRelayFrame::NeedMore:
        return;
    case PtpRelayFrame::Malformed:
        dropConnection(QStringLiteral("the peer at %1:%2 is not a relay server").arg(m_host).arg(m_port));
        return;
    case PtpRelayFrame::Complete:
        break;
    }
    {
        QMutexLocker lock(&m_greetingMutex);
        m_serverMajor = greeting.major;
        m_serverMinor = greeting.minor;
        m_serverName = greeting.name;
    }
    if (greeting.major >= 1
        && (greeting.name == PtpRelayFrame::serverName() || greeting.name == PtpRelayFrame::legacyServerName())) {
        qCDebug(lcPtp).noquote() << "relay: server" << greeting.name << greeting.major << greeting.minor;
        setIsInitialized(true);
        watchForSilence();
        return;
    }
    dropConnection(QStringLiteral("greeting refused: \"%1\" version %2.%3")
                       .arg(greeting.name).arg(greeting.major).arg(greeting.minor));
}

bool PtpCommunicatorNetwork::lengthIsBigEndian(int offset) const
{
    // The first servers sent the length of a list reply in network order.
    // Such a length has its two low bytes zero when read the usual way, which
    // no list reply of theirs ever had.
    if (!m_command || m_command->operationCode() != PtpRelayFrame::RequestList)
        return false;
    if (serverMajorVersion() != 1 || serverMinorVersion() != 0)
        return false;
    return m_receiveBuffer.size() >= offset + 2 && m_receiveBuffer.at(offset) == 0
        && m_receiveBuffer.at(offset + 1) == 0;
}

void PtpCommunicatorNetwork::readReplies()
{
    // Frames are cut at an offset and removed together once the reception
    // is read: a server that sends many small frames at once costs time in
    // proportion to its bytes.
    int offset = 0;
    while (!m_dropping) {
        QByteArray frame;
        const PtpRelayFrame::Status status = PtpRelayFrame::takeFrame(
            m_receiveBuffer, &offset, &frame, PtpRelayFrame::MinimumFrameSize, lengthIsBigEndian(offset));
        if (status == PtpRelayFrame::NeedMore)
            break;
        if (status == PtpRelayFrame::Malformed) {
            // Read as the frame was cut: a malformed frame has its four length bytes.
            const auto* raw = reinterpret_cast<const uchar*>(m_receiveBuffer.constData()) + offset;
            const quint32 length =
                lengthIsBigEndian(offset) ? qFromBigEndian<quint32>(raw) : qFromLittleEndian<quint32>(raw);
            setLossReason(LinkFailureWords::protocolBreak(
                length < quint32(PtpRelayFrame::MinimumFrameSize)
                    ? QStringLiteral("the LQServer announced a reply of %1 bytes, too short to be an answer")
                          .arg(length)
                    : QStringLiteral("the LQServer announced a reply of %1 bytes, more than any answer may carry")
                          .arg(length)));
            dropConnection(QStringLiteral("reply with a length that cannot be a relay frame (%1)").arg(length));
            return;
        }
        PtpCommand* command = m_command;
        if (!command) {
            qCDebug(lcPtp) << "relay: reply without a request in progress dropped";
            continue;
        }
        if (!command->readRelayReply(frame)) {
            setLossReason(LinkFailureWords::protocolBreak(
                QStringLiteral("the LQServer sent a reply whose parts do not fit its length")));
            dropConnection(QStringLiteral("reply to 0x%1 whose containers do not fit the frame")
                               .arg(command->operationCode(), 4, 16, QLatin1Char('0')));
            return;
        }
        if (command->processPartial()) {
            // The next piece of a chunked download goes out under a new id;
            // the command stays the one in progress.
            m_socket->write(command->relayPacket(nextTransactionId()));
            m_socket->flush();
            continue;
        }
        // After completion the caller may delete the command at once.
        m_command = nullptr;
        completeCurrentCommand(true);
    }
    // A drop has emptied the buffer already.
    if (!m_dropping && offset > 0)
        m_receiveBuffer.remove(0, offset);
}

QString PtpCommunicatorNetwork::peerWords() const
{
    return QStringLiteral("the LQServer");
}

void PtpCommunicatorNetwork::askForSignOfLife()
{
    // One request at a time may be on the connection, and the server may
    // rightly take long over its own camera; but every new connection is
    // greeted at once by a server that is there.
    if (m_greetingProbe)
        return;
    auto* probe = new QTcpSocket(this);
    m_greetingProbe = probe;
    auto finish = [probe] {
        probe->disconnect();
        probe->abort();
        probe->deleteLater();
    };
    connect(probe, &QTcpSocket::readyRead, this, [this, probe, finish] {
        if (probe->bytesAvailable() > 0)
            noteCameraHeard();
        finish();
    });
    connect(probe, &QAbstractSocket::errorOccurred, this, [finish](QAbstractSocket::SocketError) { finish(); });
    // Nothing in time: the silence goes on and is judged as such.
    QTimer::singleShot(SilenceAskMs, probe, finish);
    probe->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void PtpCommunicatorNetwork::cameraFellSilent(const QString& reason)
{
    setLossReason(reason);
    dropConnection(QStringLiteral("nothing from %1:%2 for %3 ms while awaited")
                       .arg(m_host)
                       .arg(m_port)
                       .arg(LinkSilenceRule::DefaultSilenceMs));
}

void PtpCommunicatorNetwork::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_dropping)
        return;
    const QString detail = m_socket ? m_socket->errorString() : QString();
    // The user reads what happened; the log keeps the socket's own words.
    setLossReason(LinkFailureWords::socketError(error, QStringLiteral("the LQServer"), detail));
    dropConnection(QStringLiteral("socket error %1 (%2)").arg(int(error)).arg(detail));
}

void PtpCommunicatorNetwork::dropConnection(const QString& reason)
{
    if (m_dropping)
        return;
    m_dropping = true;
    qCWarning(lcPtp).noquote() << "relay:" << reason;
    stopCommunicator();
    // A transport that was never started (or already stopped) still tells
    // its owner, so a list request that cannot connect is cleaned up.
    completeCurrentCommand(false);
    emit communicatorError(this);
}
