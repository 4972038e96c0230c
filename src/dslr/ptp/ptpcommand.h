#pragma once

#include "device/dslrcommandbase.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>

// The PTP layer's log ("lq.ptp").
Q_DECLARE_LOGGING_CATEGORY(lcPtp)

class DslrBuffer;
class PtpPartialProcessor;

// One PTP transaction: an operation code with its parameters, an optional
// data phase to the camera, and after execution the camera's data phase and
// response. Whatever the transport, the data-in and response buffers hold
// complete containers in the USB layout (u32 length, u16 type, u16 code,
// u32 transaction id, then parameters or payload), so every reader starts at
// offset 12; a data-out buffer keeps its first 12 bytes free for the header
// that the transport writes.
//
// The caller fills the command before execute and reads it afterwards; in
// between only the transport thread touches it, and the completion orders
// the two. No lock inside.
class PtpCommand : public DslrCommandBase
{
    Q_OBJECT
public:
    enum ContainerType : quint16 {
        ContainerCommand = 1,
        ContainerData = 2,
        ContainerResponse = 3,
        ContainerEvent = 4,
    };

    static constexpr quint16 ResponseOk = 0x2001;
    static constexpr quint16 ResponseGeneralError = 0x2002;
    static constexpr quint16 ResponseIncompleteTransfer = 0x2007;

    explicit PtpCommand(quint16 operationCode, QObject* parent = nullptr);
    ~PtpCommand() override;

    // --- set-up (caller's thread, before execute) -----------------------------
    PtpCommand& addParam(quint32 value);
    // Takes ownership; the first 12 bytes are reserved for the header.
    void setDataOut(DslrBuffer* buffer);
    // Takes ownership; a processor attached before is released.
    void setPartialProcessor(PtpPartialProcessor* processor);
    // Another operation through the same object: new code, no parameters, no
    // data-out, empty replies. Transaction id and partial processor stay.
    void reset(quint16 operationCode);
    PtpCommand& clearParams();
    PtpCommand& clearReplies();
    // A short operation (a live-view frame, a property read, an event poll)
    // is over in moments on any working link; a transport may hold it to a
    // deadline of its own, whatever size its data phase announces. Cleared
    // by reset.
    void setShortOperation(bool value = true) { m_shortOperation = value; }
    bool isShortOperation() const { return m_shortOperation; }

    quint16 operationCode() const { return m_operationCode; }
    QString awaitedWords(quint16 vendorId) const override;
    QList<quint32> params() const { return m_params; }
    quint32 transactionId() const { return m_transactionId; }
    PtpPartialProcessor* partialProcessor() const { return m_partialProcessor; }

    // --- results (caller's thread, after execute) -----------------------------
    bool hasResponse() const;
    bool hasData() const;
    bool hasDataOut() const { return m_dataOut != nullptr; }
    // The code at offset 6 of the response; 0 without a whole header.
    quint16 responseCode() const;
    bool isResponseOk() const { return hasResponse() && responseCode() == ResponseOk; }
    // The n-th parameter of the response, 0 when it is absent.
    quint32 responseParam(int index) const;
    DslrBuffer* response() const { return m_response; }
    // Null after takeDataIn.
    DslrBuffer* dataIn() const { return m_dataIn; }
    DslrBuffer* dataOut() const { return m_dataOut; }
    // Hands the data-in buffer to the caller, who owns it from then on.
    DslrBuffer* takeDataIn();

    // --- for the transports (transport thread) ---------------------------------
    // Stores the id and returns the command container.
    QByteArray usbCommandContainer(quint32 transactionId);
    // Writes the header into the data-out buffer and returns a copy of it;
    // empty without data-out.
    QByteArray usbDataContainer();
    // Files one container that the camera sent. Returns true while more
    // containers are to be read (data, event, or a block too short to be a
    // container) and false once the response is stored.
    bool takeUsbContainer(const QByteArray& container);
    // The relay request frame for this command (the u32 frame length, the
    // command container and, with data-out, the data container); stores the id.
    QByteArray relayPacket(quint32 transactionId);
    // Files the data and response containers of one relay reply frame.
    // False, changing nothing, when the frame's containers do not fit it.
    bool readRelayReply(const QByteArray& frame);
    // PTP/IP: stores the id and returns the Operation Request and, with
    // data-out, the Start Data and End Data packets that carry it, as one
    // block to be written at once.
    QByteArray ptpIpPackets(quint32 transactionId);
    // PTP/IP: a Start Data packet of this transaction makes data-in a 12-byte
    // data-container header announcing the packet's total (its low half).
    void startPtpIpData(const QByteArray& packet);
    // PTP/IP: appends the payload of a Data or End Data packet (its bytes
    // from offset 12 up to `length`) to data-in.
    void appendPtpIpData(const QByteArray& packet, quint32 length);
    // PTP/IP: an Operation Response packet becomes the response container
    // (u32 its own size, u16 3, then the packet's bytes from offset 8).
    void setPtpIpResponse(const QByteArray& packet, quint32 length);
    // SetDevicePropValue (0x1016) of property 0xD1F0.
    bool isSetPropertyD1F0() const;
    // True when the partial processor prepared the next chunk and the
    // transport must send the command again instead of completing it.
    bool processPartial();
    // The transaction could not be carried out (transfer failure, stop): a
    // partial download removes its unfinished file. The transport calls this
    // before completing the command with false.
    void abortPartial();
    // Replaces the response code in the stored response (a local failure
    // that the camera's OK must not hide, such as an empty download chunk).
    void overrideResponseCode(quint16 code);

private:
    quint16 m_operationCode;
    QList<quint32> m_params;
    quint32 m_transactionId = 0;
    DslrBuffer* m_dataOut = nullptr;
    DslrBuffer* m_response = nullptr;
    DslrBuffer* m_dataIn = nullptr;
    PtpPartialProcessor* m_partialProcessor = nullptr;
    bool m_shortOperation = false;
};
