#pragma once

#include <QByteArray>
#include <QtGlobal>

// Cuts the packets of one PTP/IP connection out of its receive stream. Every
// packet starts with u32 length (the whole packet) and u32 type; the reader
// judges the length before it waits for the bytes behind it, so a peer can
// never make the buffer grow past what the packet's type may carry:
//   - a length below 8, or below the fixed fields of its type, is malformed;
//   - Data and End Data may carry no more than the data phase that their
//     Start Data announced still lacks (without that announcement, a small
//     packet at most);
//   - every other type is small;
//   - a Start Data announcing more than 4 GiB (more than a container's u32
//     length can carry) is malformed, and so is a data phase that grows past
//     what one in-memory buffer can hold, whatever was announced.
// The announced total only bounds what may follow; it is never the size of
// an allocation. A malformed stream ends the connection: the caller drops
// it, and nothing was taken from the buffer.
//
// The reader keeps the latest data phase that was announced (its
// transaction id, total and the bytes seen since), so that late data of a
// transaction the caller gave up on is still cut whole and can be dropped by
// its id.
//
// Packets are cut at a read offset that moves through the buffer; the caller
// removes what was taken once per reception (a camera that floods the
// connection with small packets must cost time in proportion to its bytes,
// not to their square).
class PtpIpPacketReader
{
public:
    enum PacketType : quint32 {
        InitCommandRequest = 1,
        InitCommandAck = 2,
        InitEventRequest = 3,
        InitEventAck = 4,
        InitFail = 5,
        OperationRequest = 6,
        OperationResponse = 7,
        Event = 8,
        StartData = 9,
        Data = 10,
        Cancel = 11,
        EndData = 12,
        ProbeRequest = 13,
        ProbeResponse = 14,
    };

    enum Status {
        NeedMore,  // no whole packet buffered yet
        Complete,  // one packet taken off the front of the buffer
        Malformed, // the stream cannot be PTP/IP; end the connection
    };

    static constexpr int HeaderSize = 8;
    // Anything but a data packet: the largest of them is an Init Command Ack
    // with a long responder name.
    static constexpr quint32 MaximumControlPacket = 4096;
    // The largest data phase that fits one container (u32 length with its
    // 12-byte header) and one in-memory buffer.
    static constexpr quint64 MaximumDataTotal = 0x7FFFFFFFull - 64;

    struct Packet
    {
        quint32 length = 0;
        quint32 type = 0;
        // The transaction id at offset 8 for the types that carry one
        // (7: at offset 10); 0 for the others.
        quint32 transactionId = 0;
        // For Start Data: the announced total.
        quint64 total = 0;
        // The whole packet, header included. For Data and End Data taken at
        // an offset it is a view into the caller's buffer, valid until that
        // buffer changes: a data phase is copied once, into its command, not
        // once more on the way.
        QByteArray bytes;
    };

    // Takes the packet that starts at `*offset` in `buffer` and moves the
    // offset behind it; the buffer itself is left as it is.
    Status take(const QByteArray& buffer, int* offset, Packet* packet);
    // Takes one packet off the front of `buffer` (one packet at a time); its
    // bytes are its own.
    Status take(QByteArray& buffer, Packet* packet);

    // The largest data phase a Start Data may announce from now on: what
    // the operation in progress can carry. A larger announcement is
    // malformed, so its bytes are never waited for. Starts at
    // MaximumDataTotal.
    void setDataLimit(quint64 limit) { m_dataLimit = qMin(limit, MaximumDataTotal); }
    quint64 dataLimit() const { return m_dataLimit; }
    // Whether the last Malformed was a data phase announced above the limit
    // (the camera's fault to tell the user about, not a garbled stream).
    bool lastErrorWasDataLimit() const { return m_overLimit; }

    // Forgets the announced data phase (a new connection).
    void reset();

    // The data phase announced last: its id, total and the payload bytes
    // taken since. hasTransfer is false before the first Start Data.
    bool hasTransfer() const { return m_hasTransfer; }
    quint32 transferId() const { return m_transferId; }
    quint64 transferTotal() const { return m_transferTotal; }
    quint64 transferReceived() const { return m_transferReceived; }

    // Why the last take() answered Malformed, for the log.
    QByteArray lastError() const { return m_lastError; }

    static quint32 u32At(const QByteArray& bytes, int offset);
    static quint16 u16At(const QByteArray& bytes, int offset);
    static quint64 u64At(const QByteArray& bytes, int offset);

private:
    Status fail(const char* reason);

    bool m_hasTransfer = false;
    quint32 m_transferId = 0;
    quint64 m_transferTotal = 0;
    quint64 m_transferReceived = 0;
    quint64 m_dataLimit = MaximumDataTotal;
    QByteArray m_lastError;
    bool m_overLimit = false;
};
