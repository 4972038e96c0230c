#include "ptp/ptpcommunicatorptpip.h"

#include "ptp/ptpcommand.h"
#include "ptp/ptppartialprocessor.h"
#include "device/awaitedwords.h"
#include "device/linkfailurewords.h"
#include "device/ssdpdevice.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <limits>

#include <sys/socket.h>

namespace {
// What a packet the reader refused means to the user.
QString protocolBreak(const PtpIpPacketReader& reader, const QByteArray& buffer, int offset)
{
    if (reader.lastErrorWasDataLimit())
        return LinkFailureWords::protocolBreak(
            QStringLiteral("the camera announced %1 bytes of data, more than the request can carry")
                .arg(PtpIpPacketReader::u64At(buffer, offset + 12)));
    if (reader.lastError() == "data past the announced total")
        return LinkFailureWords::protocolBreak(QStringLiteral("the camera sent more data than it announced"));
    return LinkFailureWords::protocolBreak(
        QStringLiteral("the camera sent a packet that cannot be read (%1)").arg(QString::fromLatin1(reader.lastError())));
}

constexpr quint16 kCanonVendorId = 0x04A9;

// Reads up to `limit` of the bytes the socket holds straight behind those
// already in `buffer`. A data phase passes through here by the megabyte: no
// array of its own per reception, copied once more into the buffer.
void appendFromSocket(QIODevice* socket, QByteArray& buffer, qint64 limit)
{
    // A piece at a time, so the sum never overflows the array's int size.
    constexpr qint64 kPiece = 16 * 1024 * 1024;
    while (limit > 0) {
        const int before = buffer.size();
        const qint64 room = qint64(std::numeric_limits<int>::max() - 64) - before;
        const qint64 wanted = qMin(qMin(socket->bytesAvailable(), limit), qMin(kPiece, room));
        if (wanted <= 0)
            return;
        buffer.resize(before + int(wanted));
        const qint64 got = socket->read(buffer.data() + before, wanted);
        buffer.resize(before + int(qMax<qint64>(0, got)));
        if (got <= 0)
            return;
        limit -= got;
    }
}

void putU32(QByteArray& bytes, quint32 value)
{
    uchar le[4];
    qToLittleEndian<quint32>(value, le);
    bytes.append(reinterpret_cast<const char*>(le), 4);
}
}

PtpCommunicatorPtpIp::PtpCommunicatorPtpIp(const QString& host, quint16 port, QSharedPointer<SsdpDevice> device,
                                           QObject* parent)
    : DslrCommunicatorBase(parent)
    , m_host(device ? device->host() : host)
    , m_port(port)
    , m_ssdpDevice(device)
    , m_guid(device ? device->ptpIpGuid() : initiatorGuid())
    , m_fixedConnectionNumber(device != nullptr)
{
    // The ids choose the driver once the camera has named itself. A camera
    // reached by address is taken for a Nikon until its DeviceInfo says
    // otherwise; the discovery fills in the product. A camera announced by
    // SSDP is a Canon, whose description names the product.
    if (m_ssdpDevice)
        setUsbIds(kCanonVendorId, m_ssdpDevice->canonProductId());
    else
        setUsbIds(NikonVendorId, 0);
}

PtpCommunicatorPtpIp::~PtpCommunicatorPtpIp()
{
    // The base releases any waiting caller; the sockets must not call back
    // into a half-destroyed transport while they go.
    if (m_commandSocket)
        m_commandSocket->disconnect(this);
    if (m_eventSocket)
        m_eventSocket->disconnect(this);
}

QString PtpCommunicatorPtpIp::initiatorName()
{
    return QStringLiteral("qLumenquarters V1.00");
}

QByteArray PtpCommunicatorPtpIp::initiatorGuid()
{
    // A camera pairs with the computer by this value, so it must not change
    // between runs: the same 16 bytes every time.
    QByteArray guid(16, '\0');
    quint8 value = 0x6C;
    for (int i = 0; i < 16; ++i) {
        guid[i] = char(value);
        value = quint8(value * 5 + 0x3B);
    }
    return guid;
}

QByteArray PtpCommunicatorPtpIp::initCommandRequest() const
{
    // 70 bytes: the name's 20 UTF-16 units fill bytes 24 to 63 and bytes 64
    // to 69 are 00 00 00 00 01 00: read the standard's way, the name's
    // terminator and protocol version 1.0.
    QByteArray request;
    request.reserve(70);
    putU32(request, 70);
    putU32(request, PtpIpPacketReader::InitCommandRequest);
    request.append(m_guid.left(16).leftJustified(16, '\0'));
    const QString name = initiatorName();
    for (const QChar c : name) {
        const quint16 unit = c.unicode();
        request.append(char(unit & 0xFF));
        request.append(char(unit >> 8));
    }
    putU32(request, 0);
    request.append(char(1));
    request.append(char(0));
    return request;
}

QTcpSocket* PtpCommunicatorPtpIp::newSocket()
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

void PtpCommunicatorPtpIp::startConnection()
{
    // No network-session wait here: the result of such a wait was never
    // used, and it could hold a connect up for half a minute.
    m_dropping = false;
    m_stage = Stage::Idle;
    m_command = nullptr;
    m_transactionId = 0;
    m_commandBuffer.clear();
    m_eventBuffer.clear();
    m_commandReader.reset();
    m_eventReader.reset();
    m_eventWindow.invalidate();
    m_eventsInWindow = 0;
    m_floodSeconds = 0;
    m_mismatchedInRow = 0;
    m_slowTrips.clear();
    m_uptime.start();
    m_flowClock.invalidate();
    m_flowSamples.clear();

    if (!m_probeTimer) {
        m_probeTimer = new QTimer(this);
        connect(m_probeTimer, &QTimer::timeout, this, &PtpCommunicatorPtpIp::onEventTimeout);
        m_handshakeTimer = new QTimer(this);
        m_handshakeTimer->setSingleShot(true);
        connect(m_handshakeTimer, &QTimer::timeout, this, &PtpCommunicatorPtpIp::onHandshakeTimeout);
        m_transactionTimer = new QTimer(this);
        m_transactionTimer->setSingleShot(true);
        connect(m_transactionTimer, &QTimer::timeout, this, &PtpCommunicatorPtpIp::onTransactionTimeout);
        m_deadlineTimer = new QTimer(this);
        m_deadlineTimer->setSingleShot(true);
        connect(m_deadlineTimer, &QTimer::timeout, this, &PtpCommunicatorPtpIp::onTransactionDeadline);
        m_rateTimer = new QTimer(this);
        connect(m_rateTimer, &QTimer::timeout, this, &PtpCommunicatorPtpIp::onDataRateCheck);
    }
    if (!m_commandSocket) {
        m_commandSocket = newSocket();
        connect(m_commandSocket, &QTcpSocket::readyRead, this, &PtpCommunicatorPtpIp::onSocketReadyRead);
        connect(m_commandSocket, &QAbstractSocket::errorOccurred, this, &PtpCommunicatorPtpIp::onSocketError);
        connect(m_commandSocket, &QAbstractSocket::disconnected, this,
                &PtpCommunicatorPtpIp::onSocketDisconnected);
    }
    if (!m_eventSocket) {
        m_eventSocket = newSocket();
        // What the camera sends ahead of our reading waits in the system's
        // buffers, where TCP holds it back, not in ours.
        m_eventSocket->setReadBufferSize(EventReadChunk);
        connect(m_eventSocket, &QTcpSocket::readyRead, this, &PtpCommunicatorPtpIp::onEventSocketReadyRead);
        connect(m_eventSocket, &QAbstractSocket::errorOccurred, this,
                &PtpCommunicatorPtpIp::onEventSocketError);
    }

    qCDebug(lcPtp).noquote() << "ptpip: connecting to" << m_host << m_port;
    m_commandSocket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!m_commandSocket->waitForConnected(ConnectTimeoutMs)) {
        // A refused connection was already reported through the error signal.
        if (!m_dropping)
            fail(QStringLiteral("no connection to %1:%2 within %3 ms").arg(m_host).arg(m_port).arg(ConnectTimeoutMs),
                 QStringLiteral("the camera did not answer within %1 s").arg(ConnectTimeoutMs / 1000));
        return;
    }
    // Options given before the connection existed are applied now at the latest.
    m_commandSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_commandSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_stage = Stage::AwaitCommandAck;
    m_commandSocket->write(initCommandRequest());
    m_commandSocket->flush();
    // Init Fail, or silence, ends the attempt instead of leaving a transport
    // that never becomes ready in the discovery's hands.
    m_handshakeTimer->start(ConnectTimeoutMs);
}

void PtpCommunicatorPtpIp::stopConnection()
{
    if (m_probeTimer)
        m_probeTimer->stop();
    if (m_handshakeTimer)
        m_handshakeTimer->stop();
    if (m_transactionTimer)
        m_transactionTimer->stop();
    if (m_deadlineTimer)
        m_deadlineTimer->stop();
    stopDataFlow();
    if (m_command)
        m_command->abortPartial();
    m_command = nullptr;
    m_transactionId = 0;
    m_stage = Stage::Idle;
    m_commandBuffer.clear();
    m_eventBuffer.clear();
    if (m_eventSocket) {
        m_eventSocket->abort();
        m_eventSocket->close();
    }
    if (m_commandSocket) {
        m_commandSocket->abort();
        m_commandSocket->close();
    }
}

void PtpCommunicatorPtpIp::resetTransfer()
{
    m_command = nullptr;
    m_transactionId = 0;
    m_commandBuffer.clear();
    m_eventBuffer.clear();
}

void PtpCommunicatorPtpIp::sendCommand(DslrCommandBase* base)
{
    auto* command = qobject_cast<PtpCommand*>(base);
    if (!command) {
        completeCurrentCommand(false);
        return;
    }
    if (!m_commandSocket || m_commandSocket->state() != QAbstractSocket::ConnectedState) {
        m_command = nullptr;
        m_transactionId = 0;
        command->abortPartial();
        completeCurrentCommand(false);
        return;
    }
    m_command = command;
    m_transactionId = nextTransactionId();
    m_dataStarted = false;
    m_dataBroken = false;
    // No data phase is waited for beyond what the operation can carry.
    m_commandReader.setDataLimit(dataInLimit(command));
    // The request and its whole data phase in one write.
    writeRequest(command->ptpIpPackets(m_transactionId));
    m_transactionTimer->start(m_transactionTimeoutMs.load());
    stopDataFlow();
    // A short operation's bound runs from its request, whatever it announces.
    if (command->isShortOperation())
        m_deadlineTimer->start(m_shortOperationDeadlineMs.load());
    else
        m_deadlineTimer->stop();
}

void PtpCommunicatorPtpIp::writeRequest(const QByteArray& bytes)
{
    // Straight into the socket while nothing of ours waits in its write
    // buffer: the buffered path arms the socket's write notifier and the
    // flush disarms it again, and each change wakes this thread's event loop
    // once more, twice for every transaction of a download. What the socket
    // does not take at once (a large data-out phase), and any error, goes the
    // buffered way, which sends the rest when the socket can take it and
    // reports what went wrong.
    qint64 sent = 0;
    const qintptr descriptor = m_commandSocket->socketDescriptor();
    if (descriptor >= 0 && m_commandSocket->bytesToWrite() == 0) {
        ssize_t n = -1;
        do {
            n = ::send(int(descriptor), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            sent = n;
    }
    if (sent < bytes.size()) {
        m_commandSocket->write(bytes.constData() + sent, bytes.size() - sent);
        m_commandSocket->flush();
    }
}

bool PtpCommunicatorPtpIp::isCurrent(quint32 transactionId) const
{
    return m_command && transactionId == m_transactionId;
}

QString PtpCommunicatorPtpIp::cameraName() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

quint32 PtpCommunicatorPtpIp::dataInLimit(const PtpCommand* command)
{
    if (!command)
        return OtherDataLimit;
    if (PtpPartialProcessor* processor = command->partialProcessor())
        return qMax(processor->chunkSize(), DownloadPieceLimit);
    switch (command->operationCode()) {
    case 0x1001: // GetDeviceInfo
    case 0x1004: // GetStorageIDs
    case 0x1005: // GetStorageInfo
    case 0x1007: // GetObjectHandles
    case 0x1008: // GetObjectInfo
    case 0x1014: // GetDevicePropDesc
    case 0x1015: // GetDevicePropValue
        return DatasetDataLimit;
    default:
        return OtherDataLimit;
    }
}

QString PtpCommunicatorPtpIp::lastProblem() const
{
    QMutexLocker lock(&m_problemMutex);
    return m_lastProblem;
}

QString PtpCommunicatorPtpIp::failureReason() const
{
    QMutexLocker lock(&m_problemMutex);
    return m_failureReason;
}

QString PtpCommunicatorPtpIp::failureAdvice() const
{
    QMutexLocker lock(&m_problemMutex);
    return m_failureAdvice;
}

QString PtpCommunicatorPtpIp::refusalWords(quint32 reason)
{
    switch (reason) {
    case RefusedInitiator:
        return QStringLiteral("the camera did not accept this computer");
    case RefusedBusy:
        return QStringLiteral("the camera is busy with another connection, perhaps an earlier one of this "
                              "computer that it has not let go");
    default:
        return QStringLiteral("the camera refused the connection without saying why");
    }
}

QString PtpCommunicatorPtpIp::refusalAdvice(quint32 reason)
{
    switch (reason) {
    case RefusedInitiator:
        return QStringLiteral("on the camera, allow this computer to connect (pair it again in the camera's "
                              "Wi-Fi settings), then connect again");
    case RefusedBusy:
        // A camera lets go of a lost computer only when its Wi-Fi restarts.
        return QStringLiteral("turn the camera's Wi-Fi off and on, then connect again");
    default:
        return QStringLiteral("turn the camera's Wi-Fi off and on, then connect again; if it still refuses, "
                              "switch the camera off and on");
    }
}

void PtpCommunicatorPtpIp::reportProblem(const QString& text)
{
    {
        QMutexLocker lock(&m_problemMutex);
        m_lastProblem = text;
    }
    emit transportProblem(text);
}

void PtpCommunicatorPtpIp::onSocketReadyRead()
{
    readPackets(m_commandSocket, m_commandBuffer, m_commandReader, false);
}

void PtpCommunicatorPtpIp::onEventSocketReadyRead()
{
    readPackets(m_eventSocket, m_eventBuffer, m_eventReader, true);
}

void PtpCommunicatorPtpIp::readPackets(QTcpSocket* socket, QByteArray& buffer, PtpIpPacketReader& reader,
                                       bool eventConnection)
{
    if (!socket || m_dropping)
        return;
    // Whatever the camera sends, on either connection, shows it is there.
    if (socket->bytesAvailable() > 0)
        noteCameraHeard();
    if (eventConnection) {
        // One bounded share per turn: the rest waits in the socket until the
        // command connection and the timers have had their turn.
        const qint64 room = EventReadChunk - buffer.size();
        if (room > 0)
            appendFromSocket(socket, buffer, room);
    } else {
        appendFromSocket(socket, buffer, std::numeric_limits<qint64>::max());
    }
    // Every whole packet buffered is handled now: one left behind would wait
    // for a reception that may never come. Packets are cut at an offset and
    // the buffer is compacted once, so a reception of many small packets
    // costs time in proportion to its bytes.
    int offset = 0;
    while (!m_dropping) {
        PtpIpPacketReader::Packet packet;
        const PtpIpPacketReader::Status status = reader.take(buffer, &offset, &packet);
        if (status == PtpIpPacketReader::NeedMore)
            break;
        if (status == PtpIpPacketReader::Malformed) {
            if (reader.lastErrorWasDataLimit()) {
                const quint64 announced = PtpIpPacketReader::u64At(buffer, offset + 12);
                reportProblem(QStringLiteral("Camera at %1 is not answering properly: it announced %2 bytes for "
                                             "%3, which carries %4 at most; connection closed")
                                  .arg(cameraName())
                                  .arg(announced)
                                  .arg(awaitedWords())
                                  .arg(reader.dataLimit()));
            }
            fail(QStringLiteral("%1 (length %2, type %3)")
                     .arg(QString::fromLatin1(reader.lastError()))
                     .arg(PtpIpPacketReader::u32At(buffer, offset))
                     .arg(PtpIpPacketReader::u32At(buffer, offset + 4)),
                 protocolBreak(reader, buffer, offset));
            return;
        }
        if (eventConnection && !noteEventPacket())
            return;
        handlePacket(packet, reader);
    }
    // A failure on the way has stopped the transport and emptied the buffer.
    if (m_dropping)
        return;
    buffer.remove(0, qMin(offset, buffer.size()));
    if (eventConnection && socket->bytesAvailable() > 0 && !m_eventTurnPosted) {
        // No new bytes may come to announce the ones already waiting.
        m_eventTurnPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_eventTurnPosted = false;
                onEventSocketReadyRead();
            },
            Qt::QueuedConnection);
    }
}

bool PtpCommunicatorPtpIp::noteEventPacket()
{
    const int limit = m_eventsPerSecond.load();
    if (!m_eventWindow.isValid()) {
        m_eventWindow.start();
        m_eventsInWindow = 0;
    }
    const qint64 elapsed = m_eventWindow.elapsed();
    if (elapsed >= 1000) {
        if (m_eventsInWindow > limit) {
            qCWarning(lcPtp).noquote() << "ptpip:" << (m_eventsInWindow - limit) << "events from" << cameraName()
                                       << "past" << limit << "a second dropped";
            // A quiet gap before this packet ends a flood.
            m_floodSeconds = elapsed < 2000 ? m_floodSeconds + 1 : 0;
        } else {
            m_floodSeconds = 0;
        }
        m_eventWindow.start();
        m_eventsInWindow = 0;
        const int tolerated = m_floodSecondsTolerated.load();
        if (m_floodSeconds >= tolerated) {
            reportProblem(QStringLiteral("Camera at %1 floods its event connection (more than %2 events a second "
                                         "for %3 s); connection closed")
                              .arg(cameraName())
                              .arg(limit)
                              .arg(tolerated));
            fail(QStringLiteral("event flood from %1").arg(cameraName()));
            return false;
        }
    }
    ++m_eventsInWindow;
    if (m_eventsInWindow > limit)
        ++m_eventsDropped;
    return true;
}

void PtpCommunicatorPtpIp::handlePacket(const PtpIpPacketReader::Packet& packet, const PtpIpPacketReader& reader)
{
    switch (packet.type) {
    case PtpIpPacketReader::InitCommandAck:
        if (m_stage != Stage::AwaitCommandAck) {
            qCDebug(lcPtp) << "ptpip: Init Command Ack out of turn dropped";
            return;
        }
        openEventConnection(PtpIpPacketReader::u32At(packet.bytes, 8));
        return;
    case PtpIpPacketReader::InitEventAck:
        if (m_stage != Stage::AwaitEventAck) {
            qCDebug(lcPtp) << "ptpip: Init Event Ack out of turn dropped";
            return;
        }
        m_handshakeTimer->stop();
        m_stage = Stage::Ready;
        m_probeTimer->start(m_probeIntervalMs.load());
        qCDebug(lcPtp).noquote() << "ptpip: initialised with" << m_host << m_port;
        setIsInitialized(true);
        watchForSilence();
        return;
    case PtpIpPacketReader::InitFail: {
        // A refusal without its reason field is one without a reason.
        const quint32 reason = PtpIpPacketReader::u32At(packet.bytes, 8);
        fail(QStringLiteral("the camera refused the connection (Init Fail, reason %1)").arg(reason),
             refusalWords(reason), refusalAdvice(reason));
        return;
    }
    case PtpIpPacketReader::OperationResponse:
        handleResponse(packet, reader);
        return;
    case PtpIpPacketReader::StartData:
        if (!isCurrent(packet.transactionId)) {
            qCDebug(lcPtp) << "ptpip: Start Data of transaction" << packet.transactionId << "dropped";
            return;
        }
        m_transactionTimer->start(m_transactionTimeoutMs.load());
        // From now on the data must keep up its rate, whatever its size.
        if (!m_dataStarted)
            startDataFlow();
        m_dataStarted = true;
        // The reader refused any larger announcement before its data came.
        m_command->startPtpIpData(packet.bytes);
        return;
    case PtpIpPacketReader::Data:
    case PtpIpPacketReader::EndData:
        if (!isCurrent(packet.transactionId)) {
            qCDebug(lcPtp) << "ptpip: data of transaction" << packet.transactionId << "dropped";
            return;
        }
        m_transactionTimer->start(m_transactionTimeoutMs.load());
        if (!m_dataStarted || !reader.hasTransfer() || reader.transferId() != m_transactionId) {
            // Data that its announcement does not cover cannot be placed (nor
            // counted against a bound); the transaction it belongs to has
            // lost part of its data phase.
            qCDebug(lcPtp) << "ptpip: data without its Start Data dropped";
            m_dataBroken = true;
            return;
        }
        // The reader let through no more than was announced, and no more
        // was announced than the operation carries.
        m_command->appendPtpIpData(packet.bytes, packet.length);
        noteDataFlow(packet.length - 12);
        // The whole data phase is in: only the response is awaited, under
        // the time-out of a silent camera.
        if (reader.transferReceived() >= reader.transferTotal())
            stopDataFlow();
        return;
    default:
        // Events (Nikon cameras are polled for theirs), probe responses,
        // Cancel and packets only an initiator sends.
        return;
    }
}

void PtpCommunicatorPtpIp::handleResponse(const PtpIpPacketReader::Packet& packet, const PtpIpPacketReader& reader)
{
    if (!isCurrent(packet.transactionId)) {
        dropMismatchedAnswer(packet.transactionId);
        return;
    }
    m_mismatchedInRow = 0;
    m_transactionTimer->stop();
    m_deadlineTimer->stop();
    stopDataFlow();
    PtpCommand* command = m_command;
    command->setPtpIpResponse(packet.bytes, packet.length);
    const bool announced = reader.hasTransfer() && reader.transferId() == m_transactionId && m_dataStarted;
    if (m_dataBroken || (announced && reader.transferReceived() < reader.transferTotal())) {
        // The camera's OK must not make a torn data phase look whole to a
        // caller that reads only the response.
        if (command->isResponseOk())
            command->overrideResponseCode(PtpCommand::ResponseIncompleteTransfer);
        failTransaction(QStringLiteral("data phase of 0x%1 incomplete (%2 of %3 bytes)")
                            .arg(command->operationCode(), 4, 16, QLatin1Char('0'))
                            .arg(announced ? reader.transferReceived() : 0)
                            .arg(announced ? reader.transferTotal() : 0));
        return;
    }
    if (command->processPartial()) {
        // The next piece of a chunked download goes out under a new id from
        // here; the caller stays blocked and the command in progress.
        sendCommand(command);
        return;
    }
    // After completion the caller may delete the command at once.
    m_command = nullptr;
    m_transactionId = 0;
    completeCurrentCommand(true);
}

void PtpCommunicatorPtpIp::openEventConnection(quint32 connectionNumber)
{
    m_stage = Stage::AwaitEventAck;
    const quint32 number = m_fixedConnectionNumber ? 1 : connectionNumber;
    QByteArray request;
    putU32(request, 12);
    putU32(request, PtpIpPacketReader::InitEventRequest);
    putU32(request, number);
    m_eventSocket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!m_eventSocket->waitForConnected(ConnectTimeoutMs)) {
        if (!m_dropping)
            fail(QStringLiteral("no event connection to %1:%2 within %3 ms").arg(m_host).arg(m_port).arg(ConnectTimeoutMs),
                 QStringLiteral("the camera did not open its event connection within %1 s").arg(ConnectTimeoutMs / 1000));
        return;
    }
    m_eventSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_eventSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_eventSocket->write(request);
    m_eventSocket->flush();
}

void PtpCommunicatorPtpIp::onEventTimeout()
{
    if (!m_eventSocket || m_eventSocket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray probe;
    putU32(probe, 8);
    putU32(probe, PtpIpPacketReader::ProbeRequest);
    m_eventSocket->write(probe);
    m_eventSocket->flush();
    ++m_probesSent;
}

void PtpCommunicatorPtpIp::askForSignOfLife()
{
    // A camera answers a probe at once, also while a slow operation keeps
    // its command connection quiet.
    onEventTimeout();
}

void PtpCommunicatorPtpIp::cameraFellSilent(const QString& reason)
{
    fail(QStringLiteral("nothing from %1 for %2 ms while awaited")
             .arg(cameraName())
             .arg(LinkSilenceRule::DefaultSilenceMs),
         reason);
}

void PtpCommunicatorPtpIp::onHandshakeTimeout()
{
    if (m_stage == Stage::Ready || m_stage == Stage::Idle)
        return;
    fail(QStringLiteral("no handshake answer from %1:%2 within %3 ms").arg(m_host).arg(m_port).arg(ConnectTimeoutMs),
         QStringLiteral("the camera took the connection but did not greet within %1 s").arg(ConnectTimeoutMs / 1000));
}

void PtpCommunicatorPtpIp::onTransactionTimeout()
{
    if (!m_command)
        return;
    // Decided here, once: should the camera stay silent, its loss is told
    // with the same words as this line.
    const QString silence = AwaitedWords::silence(peerWords(), m_transactionTimeoutMs.load(), awaitedWords());
    noteCallUnanswered(silence);
    reportProblem(QStringLiteral("Camera at %1 is not answering (%2)").arg(cameraName(), silence));
    failTransaction(QStringLiteral("no answer to 0x%1 within %2 ms")
                        .arg(m_command->operationCode(), 4, 16, QLatin1Char('0'))
                        .arg(m_transactionTimeoutMs.load()));
}

void PtpCommunicatorPtpIp::onTransactionDeadline()
{
    if (!m_command)
        return;
    // Something keeps coming, too slowly for a short operation: the idle
    // time-out alone would never fire.
    const QString code = QStringLiteral("%1").arg(m_command->operationCode(), 4, 16, QLatin1Char('0'));
    failSlowTransaction(QStringLiteral("%1 did not come whole within %2 s")
                            .arg(awaitedWords())
                            .arg(m_deadlineTimer->interval() / 1000.0),
                        QStringLiteral("0x%1 not finished within its deadline of %2 ms")
                            .arg(code)
                            .arg(m_deadlineTimer->interval()));
}

void PtpCommunicatorPtpIp::startDataFlow()
{
    m_flowClock.start();
    m_flowBytes = 0;
    m_flowSamples.clear();
    m_flowSamples.append({0, 0});
    // Ten looks a window: a drip is caught at most a tenth of a window late.
    m_rateTimer->start(qMax(10, m_dataRateWindowMs.load() / 10));
}

void PtpCommunicatorPtpIp::noteDataFlow(quint64 bytes)
{
    m_flowBytes += bytes;
}

void PtpCommunicatorPtpIp::stopDataFlow()
{
    if (m_rateTimer)
        m_rateTimer->stop();
    m_flowClock.invalidate();
    m_flowSamples.clear();
}

void PtpCommunicatorPtpIp::onDataRateCheck()
{
    // A thread that was held up has read what waited for it before this
    // runs: the event loop serves the sockets ahead of the timers.
    if (!m_command || !m_flowClock.isValid())
        return;
    const qint64 now = m_flowClock.elapsed();
    const qint64 window = m_dataRateWindowMs.load();
    m_flowSamples.append({now, m_flowBytes});
    // The newest sample a whole window old is the start of the window
    // judged; older ones are of no use any more.
    while (m_flowSamples.size() > 1 && m_flowSamples.at(1).ms <= now - window)
        m_flowSamples.removeFirst();
    const FlowSample& start = m_flowSamples.first();
    if (now - start.ms < window)
        return;
    const quint64 arrived = m_flowBytes - start.bytes;
    const quint64 wanted = quint64(m_minimumDataRate.load()) * quint64(window) / 1000;
    if (arrived >= wanted)
        return;
    const QString code = QStringLiteral("%1").arg(m_command->operationCode(), 4, 16, QLatin1Char('0'));
    failSlowTransaction(QStringLiteral("only %2 bytes of %1 came in %3 s")
                            .arg(awaitedWords())
                            .arg(arrived)
                            .arg((now - start.ms) / 1000.0),
                        QStringLiteral("0x%1 brought %2 bytes in %3 ms, fewer than %4 a second")
                            .arg(code)
                            .arg(arrived)
                            .arg(now - start.ms)
                            .arg(m_minimumDataRate.load()));
}

void PtpCommunicatorPtpIp::failSlowTransaction(const QString& problem, const QString& reason)
{
    const qint64 now = m_uptime.elapsed();
    m_slowTrips.append(now);
    while (!m_slowTrips.isEmpty() && m_slowTrips.first() < now - SlowTransactionSpanMs)
        m_slowTrips.removeFirst();
    if (m_slowTrips.size() >= SlowTransactionsTolerated) {
        reportProblem(QStringLiteral("Camera at %1 is not answering properly (%2; %3 operations too slow within %4 "
                                     "s); connection closed")
                          .arg(cameraName())
                          .arg(problem)
                          .arg(m_slowTrips.size())
                          .arg(SlowTransactionSpanMs / 1000));
        fail(reason);
        return;
    }
    reportProblem(QStringLiteral("Camera at %1 is not answering properly (%2)").arg(cameraName(), problem));
    failTransaction(reason);
}

void PtpCommunicatorPtpIp::dropMismatchedAnswer(quint32 transactionId)
{
    ++m_mismatchedTotal;
    ++m_mismatchedInRow;
    const QString inProgress = m_command ? QStringLiteral("transaction %1 in progress").arg(m_transactionId)
                                         : QStringLiteral("no transaction in progress");
    qCWarning(lcPtp).noquote() << "ptpip: answer for transaction" << transactionId << "from" << cameraName()
                               << "dropped," << inProgress << QStringLiteral("(%1 in a row)").arg(m_mismatchedInRow);
    if (m_mismatchedInRow < MismatchedAnswersTolerated)
        return;
    reportProblem(QStringLiteral("Camera at %1 is not answering properly (%2 answers in a row for the wrong "
                                 "transaction); connection closed")
                      .arg(cameraName())
                      .arg(m_mismatchedInRow));
    fail(QStringLiteral("%1 answers in a row with a wrong transaction id").arg(m_mismatchedInRow));
}

void PtpCommunicatorPtpIp::failTransaction(const QString& reason)
{
    qCWarning(lcPtp).noquote() << "ptpip:" << reason;
    m_transactionTimer->stop();
    m_deadlineTimer->stop();
    stopDataFlow();
    PtpCommand* command = m_command;
    // Late packets of this transaction no longer match any id in progress
    // and are dropped when they come.
    m_command = nullptr;
    m_transactionId = 0;
    if (command)
        command->abortPartial();
    completeCurrentCommand(false);
}

void PtpCommunicatorPtpIp::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_dropping)
        return;
    const QString detail = m_commandSocket ? m_commandSocket->errorString() : QString();
    fail(QStringLiteral("command connection: socket error %1 (%2)").arg(int(error)).arg(detail),
         LinkFailureWords::socketError(error, QStringLiteral("the camera"), detail));
}

void PtpCommunicatorPtpIp::onEventSocketError(QAbstractSocket::SocketError error)
{
    if (m_dropping)
        return;
    const QString detail = m_eventSocket ? m_eventSocket->errorString() : QString();
    fail(QStringLiteral("event connection: socket error %1 (%2)").arg(int(error)).arg(detail),
         LinkFailureWords::socketError(error, QStringLiteral("the camera"), detail));
}

void PtpCommunicatorPtpIp::onSocketDisconnected()
{
    // The error signal that comes with a closed connection does the work.
}

void PtpCommunicatorPtpIp::fail(const QString& reason, const QString& plainReason, const QString& advice)
{
    if (m_dropping)
        return;
    m_dropping = true;
    qCWarning(lcPtp).noquote() << "ptpip:" << reason;
    {
        QMutexLocker lock(&m_problemMutex);
        m_failureReason = plainReason.isEmpty() ? reason : plainReason;
        m_failureAdvice = advice;
    }
    if (!plainReason.isEmpty())
        setLossReason(plainReason);
    // Stop fails the command in progress and every queued one.
    stopCommunicator();
    completeCurrentCommand(false);
    emit communicatorError(this);
}
