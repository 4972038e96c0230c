/*
 * Holds one PTP operation with its parameters and data-out, builds its bytes for USB, the relay or
 * PTP/IP, and takes the replies back. Replies from each transport land in the same two buffers,
 * where the accessors expect the 12-byte USB header first; the PTP/IP methods rebuild that header.
 * usbCommandContainer, relayPacket and ptpIpPackets record the transaction id, so one of them has
 * to come before usbDataContainer and startPtpIpData, which use it. A data-out buffer keeps 12
 * bytes free at its front for the header. clearReplies or reset readies the command for another
 * exchange.
 */
#include "ptp/ptpcommand.h"

#include "device/awaitedwords.h"
#include "device/dslrbuffer.h"
#include "ptp/ptppartialprocessor.h"
#include "ptp/ptprelayframe.h"

#include <QtEndian>

#include <cstring>

Q_LOGGING_CATEGORY(lcPtp, "lq.ptp")

namespace {
constexpr int kHeaderSize = 12;

// The layout of a USB container's header: u32 length with the header included, u16 type, u16 code,
// u32 transaction id.
void putHeader(uchar* p, quint32 length, quint16 type, quint16 code, quint32 transactionId)
{
    qToLittleEndian<quint32>(length, p);
    qToLittleEndian<quint16>(type, p + 4);
    qToLittleEndian<quint16>(code, p + 6);
    qToLittleEndian<quint32>(transactionId, p + 8);
}

quint16 u16At(const DslrBuffer* buffer, int offset)
{
    if (!buffer || !buffer->hasBytes(offset, 2))
        return 0;
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(buffer->constData()) + offset);
}
}

PtpCommand::PtpCommand(quint16 operationCode, QObject* parent)
    : DslrCommandBase(parent)
    , m_operationCode(operationCode)
    , m_response(new DslrBuffer(0, this))
    , m_dataIn(new DslrBuffer(0, this))
{
}

// The buffers and the processor are children and go with the command; a
// data-in buffer handed out by takeDataIn has no parent any more.
PtpCommand::~PtpCommand() = default;

PtpCommand& PtpCommand::addParam(quint32 value)
{
    m_params.append(value);
    return *this;
}

void PtpCommand::setDataOut(DslrBuffer* buffer)
{
    // Setting the same buffer again must not delete it. Otherwise the old one is deleted and the
    // command owns the new one.
    if (buffer == m_dataOut)
        return;
    delete m_dataOut;
    m_dataOut = buffer;
    if (m_dataOut)
        m_dataOut->setParent(this);
}

void PtpCommand::setPartialProcessor(PtpPartialProcessor* processor)
{
    if (processor == m_partialProcessor)
        return;
    delete m_partialProcessor;
    m_partialProcessor = processor;
    if (m_partialProcessor)
        m_partialProcessor->setParent(this);
}

void PtpCommand::reset(quint16 operationCode)
{
    m_operationCode = operationCode;
    // The partial processor and the last transaction id survive a reset.
    clearReplies();
    setDataOut(nullptr);
    m_params.clear();
    m_shortOperation = false;
}

PtpCommand& PtpCommand::clearParams()
{
    m_params.clear();
    return *this;
}

PtpCommand& PtpCommand::clearReplies()
{
    m_response->clear();
    // A command whose data-in was taken gets a fresh buffer, so that reading
    // it again never dereferences nothing.
    if (m_dataIn)
        m_dataIn->clear();
    else
        m_dataIn = new DslrBuffer(0, this);
    return *this;
}

bool PtpCommand::hasResponse() const
{
    return m_response->size() >= kHeaderSize;
}

bool PtpCommand::hasData() const
{
    return m_dataIn && m_dataIn->size() >= kHeaderSize;
}

quint16 PtpCommand::responseCode() const
{
    return hasResponse() ? u16At(m_response, 6) : 0;
}

quint32 PtpCommand::responseParam(int index) const
{
    // The parameters follow the header: index 2 is at 12 + 8 = 20, and one the camera did not send
    // reads as 0.
    const int offset = kHeaderSize + 4 * index;
    if (index < 0 || !m_response->hasBytes(offset, 4))
        return 0;
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(m_response->constData()) + offset);
}

DslrBuffer* PtpCommand::takeDataIn()
{
    DslrBuffer* taken = m_dataIn;
    // From here hasData() is false and a second call returns null, until a new reply or
    // clearReplies() makes a new buffer.
    m_dataIn = nullptr;
    if (taken)
        taken->setParent(nullptr);
    return taken;
}

QByteArray PtpCommand::usbCommandContainer(quint32 transactionId)
{
    // Kept for the data container, which has to carry the same id.
    m_transactionId = transactionId;
    const int length = kHeaderSize + 4 * m_params.size();
    QByteArray container(length, '\0');
    auto* p = reinterpret_cast<uchar*>(container.data());
    putHeader(p, quint32(length), ContainerCommand, m_operationCode, transactionId);
    for (int i = 0; i < m_params.size(); ++i)
        qToLittleEndian<quint32>(m_params.at(i), p + kHeaderSize + 4 * i);
    return container;
}

QByteArray PtpCommand::usbDataContainer()
{
    if (!m_dataOut)
        return QByteArray();
    // A buffer built without the reserved header still gets a whole one.
    if (m_dataOut->size() < kHeaderSize)
        m_dataOut->append(QByteArray(kHeaderSize - m_dataOut->size(), '\0'));
    // The header overwrites the reserved bytes on each call, so a buffer sent again gets the
    // present code and id.
    putHeader(reinterpret_cast<uchar*>(m_dataOut->data()), quint32(m_dataOut->size()), ContainerData,
              m_operationCode, m_transactionId);
    return m_dataOut->byteArray();
}

// True means that the response is still to come: a data container is stored whole, header
// included, and one too short or of another type is passed over.
bool PtpCommand::takeUsbContainer(const QByteArray& container)
{
    if (container.size() < kHeaderSize)
        return true;
    const quint16 type = qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(container.constData()) + 4);
    switch (type) {
    case ContainerData:
        if (!m_dataIn)
            m_dataIn = new DslrBuffer(0, this);
        m_dataIn->setByteArray(container);
        m_dataIn->setPosition(0);
        return true;
    case ContainerResponse:
        m_response->setByteArray(container);
        m_response->setPosition(0);
        return false;
    default:
        return true;
    }
}

QByteArray PtpCommand::relayPacket(quint32 transactionId)
{
    m_transactionId = transactionId;
    if (!m_dataOut)
        return PtpRelayFrame::requestFrame(m_operationCode, transactionId, m_params);
    const QByteArray dataOut = m_dataOut->byteArray();
    return PtpRelayFrame::requestFrame(m_operationCode, transactionId, m_params, &dataOut);
}

bool PtpCommand::readRelayReply(const QByteArray& frame)
{
    QByteArray data;
    QByteArray response;
    if (!PtpRelayFrame::parseReply(frame, &data, &response))
        return false;
    // An empty part leaves the earlier buffer content in place, so a reused command needs
    // clearReplies() first.
    if (!data.isEmpty()) {
        if (!m_dataIn)
            m_dataIn = new DslrBuffer(0, this);
        m_dataIn->setByteArray(data);
        m_dataIn->setPosition(0);
    }
    if (!response.isEmpty()) {
        m_response->setByteArray(response);
        m_response->setPosition(0);
    }
    return true;
}

QByteArray PtpCommand::ptpIpPackets(quint32 transactionId)
{
    m_transactionId = transactionId;
    const bool withData = m_dataOut != nullptr;
    // Length, type and data phase take 4 bytes each, the code 2 and the transaction id 4, which
    // makes 18; two parameters bring it to 26.
    const int requestLength = 18 + 4 * m_params.size();
    // The payload follows the 12 bytes reserved for a USB header; a buffer
    // built without them carries no payload.
    const int payload = withData ? qMax(0, m_dataOut->size() - kHeaderSize) : 0;
    QByteArray packets;
    packets.reserve(requestLength + (withData ? 20 + 12 + payload : 0));
    // The type of the argument sets how many bytes go out, so the casts below are part of the
    // packet layout.
    const auto put = [&packets](auto value) {
        uchar le[sizeof(value)];
        qToLittleEndian(value, le);
        packets.append(reinterpret_cast<const char*>(le), int(sizeof(value)));
    };
    put(quint32(requestLength));
    put(quint32(6));
    put(quint32(withData ? 2 : 1));
    put(m_operationCode);
    put(transactionId);
    for (quint32 param : qAsConst(m_params))
        put(param);
    if (!withData)
        return packets;
    // Start Data announces the payload; End Data carries all of it (no Data
    // packets in between).
    put(quint32(20));
    put(quint32(9));
    put(transactionId);
    put(quint64(payload));
    put(quint32(12 + payload));
    put(quint32(12));
    put(transactionId);
    if (payload > 0)
        packets.append(m_dataOut->constData() + kHeaderSize, payload);
    return packets;
}

void PtpCommand::startPtpIpData(const QByteArray& packet)
{
    if (packet.size() < 16)
        return;
    // The header states the announced length before the payload arrives: a total of 100 gives 112.
    // Data-in from before is replaced.
    const quint32 total = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(packet.constData()) + 12);
    QByteArray header(kHeaderSize, '\0');
    putHeader(reinterpret_cast<uchar*>(header.data()), total + kHeaderSize, ContainerData, m_operationCode,
              m_transactionId);
    if (!m_dataIn)
        m_dataIn = new DslrBuffer(0, this);
    m_dataIn->setByteArray(header);
    m_dataIn->setPosition(0);
}

void PtpCommand::appendPtpIpData(const QByteArray& packet, quint32 length)
{
    // The packet's length is held to the bytes present. Its first 12 bytes (length, type,
    // transaction id) are dropped, so a length of 20 appends 8.
    const int end = int(qMin<quint32>(length, quint32(packet.size())));
    if (end <= kHeaderSize)
        return;
    if (!m_dataIn)
        m_dataIn = new DslrBuffer(0, this);
    m_dataIn->append(packet.constData() + kHeaderSize, end - kHeaderSize);
}

void PtpCommand::setPtpIpResponse(const QByteArray& packet, quint32 length)
{
    const int end = int(qMin<quint32>(length, quint32(packet.size())));
    // After 8 bytes of length and type the packet goes on with code, transaction id and
    // parameters, in the order a USB container has them after 6. A response with one parameter is
    // 18 bytes long, so body is 10 and the container 16.
    const int body = qMax(0, end - 8);
    QByteArray container(6 + body, '\0');
    auto* p = reinterpret_cast<uchar*>(container.data());
    qToLittleEndian<quint32>(quint32(container.size()), p);
    qToLittleEndian<quint16>(ContainerResponse, p + 4);
    if (body > 0)
        memcpy(p + 6, packet.constData() + 8, size_t(body));
    m_response->setByteArray(container);
    m_response->setPosition(0);
}

bool PtpCommand::isSetPropertyD1F0() const
{
    return m_operationCode == 0x1016 && !m_params.isEmpty() && m_params.first() == 0xD1F0;
}

bool PtpCommand::processPartial()
{
    return m_partialProcessor && m_partialProcessor->process(this);
}

void PtpCommand::abortPartial()
{
    if (m_partialProcessor)
        m_partialProcessor->abort();
}

void PtpCommand::overrideResponseCode(quint16 code)
{
    // With no response held, a bare header is made up to carry the code; an existing response
    // keeps its transaction id and parameters.
    if (!hasResponse()) {
        QByteArray header(kHeaderSize, '\0');
        putHeader(reinterpret_cast<uchar*>(header.data()), kHeaderSize, ContainerResponse, code, m_transactionId);
        m_response->setByteArray(header);
        return;
    }
    qToLittleEndian<quint16>(code, reinterpret_cast<uchar*>(m_response->data()) + 6);
}

QString PtpCommand::awaitedWords(quint16 vendorId) const
{
    return AwaitedWords::ofPtpOperation(vendorId, m_operationCode);
}
