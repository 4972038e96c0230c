#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The wire format between two instances that share cameras (the relay), in
// one place for both sides. Every frame is a u32 total length (the field
// included) followed by PTP containers in the USB layout: u32 length, u16
// type, u16 code, u32 transaction id, then parameters or payload.
//
// The readers here are the only code that looks into frames from the
// network. Every length is checked against the bytes actually present before
// anything is read behind it; a frame that does not add up is reported as
// malformed and the caller drops the connection. Frames are cut from the
// receive stream on their length field, so a frame that arrives in pieces, or
// several frames in one read, come out one whole frame at a time.
class PtpRelayFrame
{
public:
    static constexpr quint16 DefaultPort = 4757;
    static constexpr int ContainerHeaderSize = 12;
    // u32 frame length + a container header: the smallest frame that names
    // an operation and a transaction.
    static constexpr int MinimumFrameSize = 4 + ContainerHeaderSize;
    // Replies carry at most one PTP data phase; downloads go in 1 MB pieces.
    // Anything announcing more than this is not one of ours and is refused
    // rather than buffered without end.
    static constexpr int MaximumFrameSize = 256 * 1024 * 1024;
    // The pieces a download is cut into, the largest data phase a relay
    // frame moves for a download.
    static constexpr int DownloadChunkSize = 0x100000;
    // The largest request a client can have a reason to send: a command
    // container with the five parameters PTP allows and one data container.
    // A client's own data phase is a property value, far smaller than a
    // download piece; the piece is the bound all the same, so no peer that
    // speaks the protocol is ever refused.
    static constexpr int MaximumRequestSize =
        4 + ContainerHeaderSize + 5 * 4 + ContainerHeaderSize + DownloadChunkSize;
    // The longest name (a camera's maker or model in a list, a server's in
    // its greeting) in bytes before its NUL, for writers and readers alike.
    // Readers of the first edition stop after 254 bytes without taking the
    // NUL behind them, so a longer name would shift every field behind it
    // there; a list with a longer one is refused here as malformed.
    static constexpr int MaximumNameLength = 253;
    // Greeting: u32 length, u16 major, u16 minor, the name and its NUL.
    static constexpr int GreetingHeaderSize = 8;
    static constexpr int MaximumGreetingSize = GreetingHeaderSize + 255;

    static constexpr quint16 ServerMajorVersion = 1;
    static constexpr quint16 ServerMinorVersion = 1;

    enum RelayRequest : quint16 {
        RequestOpen = 1,
        RequestList = 2,
        RequestClose = 3,
    };

    enum Status {
        NeedMore,  // no whole frame buffered yet
        Complete,  // one frame taken off the front of the buffer
        Malformed, // the stream cannot be a relay stream; drop the connection
    };

    static QString serverName();       // "qLumenquartersServer"
    static QString legacyServerName(); // "LumenquartersServer"

    struct Greeting
    {
        quint16 major = 0;
        quint16 minor = 0;
        QString name;
    };

    struct Request
    {
        quint16 code = 0;
        quint32 transactionId = 0;
        // Length field of the command container (offset 4 of the frame).
        quint32 commandLength = 0;
        QList<quint32> params;
        // The client's data container, header included; empty without one.
        QByteArray dataOut;
    };

    struct ListEntry
    {
        quint16 vendorId = 0;
        quint16 productId = 0;
        QString manufacturer;
        QString model;
    };

    // --- building -----------------------------------------------------------
    static QByteArray greeting(const QString& name = serverName(), quint16 major = ServerMajorVersion,
                               quint16 minor = ServerMinorVersion);
    // One request: the command container and, when dataOut is not null, the
    // data container made of it with its first 12 bytes rewritten as the
    // header. dataOut shorter than a header is padded to one.
    static QByteArray requestFrame(quint16 code, quint32 transactionId, const QList<quint32>& params,
                                   const QByteArray* dataOut = nullptr);
    // A forwarded reply: the data container (when it has a whole header) and
    // the response container (likewise), each with its transaction id
    // replaced by the client's.
    static QByteArray replyFrame(const QByteArray& data, const QByteArray& response, quint32 transactionId);
    static QByteArray failureReply(quint32 transactionId, quint16 code = 0x2002);
    static QByteArray openReply(quint32 transactionId, quint16 vendorId, quint16 productId);
    // Names are written as single-byte text (characters outside Latin-1
    // become '?') of at most MaximumNameLength bytes, so the frame's size
    // always matches what it says.
    static QByteArray listReply(quint32 transactionId, const QList<ListEntry>& cameras);

    // --- reading ------------------------------------------------------------
    // Takes the greeting off the front of `buffer`.
    static Status takeGreeting(QByteArray& buffer, Greeting* greeting);
    // Takes one whole frame off the front of `buffer`. A length below
    // `minimumSize` or above `maximumSize` is malformed, as soon as the
    // length field is there. bigEndianLength reads the length field in
    // network order (list replies of the oldest servers).
    static Status takeFrame(QByteArray& buffer, QByteArray* frame, int minimumSize = MinimumFrameSize,
                            bool bigEndianLength = false, int maximumSize = MaximumFrameSize);
    // The same for the frame that starts at `*offset`, moving the offset
    // behind it and leaving the buffer as it is: a reader that cuts many
    // frames from one reception removes them together once, so its cost
    // follows the bytes, not their square.
    static Status takeFrame(const QByteArray& buffer, int* offset, QByteArray* frame,
                            int minimumSize = MinimumFrameSize, bool bigEndianLength = false,
                            int maximumSize = MaximumFrameSize);
    // Splits a request frame; false when its containers do not fit the frame.
    static bool parseRequest(const QByteArray& frame, Request* request);
    // Splits a reply frame into its data container (may stay empty) and its
    // response container; false when a container length runs past the frame
    // or is shorter than a header. A frame under 16 bytes is malformed too.
    static bool parseReply(const QByteArray& frame, QByteArray* data, QByteArray* response);
    // Takes the camera entry that starts at `*offset` of a list's data
    // container (the first one at 14, behind the header and the count) and
    // moves the offset behind it; false, with nothing moved, when the entry
    // runs past the container or a name has no NUL within
    // MaximumNameLength bytes.
    static bool takeListEntry(const QByteArray& data, int* offset, ListEntry* entry);

    static quint32 u32At(const QByteArray& bytes, int offset);
    static quint16 u16At(const QByteArray& bytes, int offset);
    static void putU32(QByteArray& bytes, int offset, quint32 value);
};
