/*
 * Builds and takes apart the length-prefixed frames of the relay, working on byte arrays alone and
 * keeping no state between calls. Writers state lengths that match the bytes they append, in
 * little-endian order. On the reading side, takeGreeting and takeFrame cut whole frames off the
 * receive stream; parseRequest or parseReply then splits what takeFrame cut, and takeListEntry
 * walks the cameras in a list's data container. Inside a frame, offset 4 holds the first
 * container's length, 8 its type, 10 its code and 12 its transaction id.
 */
#include "ptp/ptprelayframe.h"

#include <QtEndian>

#include <cstring>

namespace {
constexpr quint16 kTypeCommand = 1;
constexpr quint16 kTypeData = 2;
constexpr quint16 kTypeResponse = 3;
constexpr quint16 kResponseOk = 0x2001;

void appendU16(QByteArray& bytes, quint16 value)
{
    uchar raw[2];
    qToLittleEndian<quint16>(value, raw);
    bytes.append(reinterpret_cast<const char*>(raw), 2);
}

void appendU32(QByteArray& bytes, quint32 value)
{
    uchar raw[4];
    qToLittleEndian<quint32>(value, raw);
    bytes.append(reinterpret_cast<const char*>(raw), 4);
}

void appendHeader(QByteArray& bytes, quint32 length, quint16 type, quint16 code, quint32 transactionId)
{
    appendU32(bytes, length);
    appendU16(bytes, type);
    appendU16(bytes, code);
    appendU32(bytes, transactionId);
}

// The cut comes before the conversion, which yields at most one byte per QChar, so the result
// stays within MaximumNameLength. Callers take their lengths from this result, not from the
// QString.
QByteArray singleByteName(const QString& text)
{
    return text.left(PtpRelayFrame::MaximumNameLength).toLatin1();
}

// The name that starts at `offset`, up to its NUL; false when no NUL comes
// within the longest name or before the end.
bool takeName(const QByteArray& bytes, int* offset, QString* name)
{
    const int start = *offset;
    // One more than the longest name, so a name of exactly 253 bytes still finds its NUL at byte
    // 254.
    const int room = qMin(bytes.size() - start, PtpRelayFrame::MaximumNameLength + 1);
    if (room <= 0)
        return false;
    const auto* nul = static_cast<const char*>(std::memchr(bytes.constData() + start, 0, size_t(room)));
    if (!nul)
        return false;
    const int length = int(nul - (bytes.constData() + start));
    *name = QString::fromLatin1(bytes.constData() + start, length);
    *offset = start + length + 1;
    return true;
}

// A container from the camera with the client's transaction id in place of
// the local one; empty when it has no whole header.
QByteArray withTransactionId(const QByteArray& container, quint32 transactionId)
{
    if (container.size() < PtpRelayFrame::ContainerHeaderSize)
        return QByteArray();
    // The caller's bytes stay untouched, as putU32 detaches the copy before writing. The
    // transaction id sits at offset 8, behind u32 length, u16 type and u16 code.
    QByteArray copy = container;
    PtpRelayFrame::putU32(copy, 8, transactionId);
    return copy;
}
}

QString PtpRelayFrame::serverName()
{
    return QStringLiteral("qLumenquartersServer");
}

QString PtpRelayFrame::legacyServerName()
{
    return QStringLiteral("LumenquartersServer");
}

// Yields 0 when the four bytes are not all there, the same as for a stored 0. Comparing with size
// - 4 instead of offset + 4 keeps a huge offset from overflowing; under four bytes the limit is
// negative and every offset is refused.
quint32 PtpRelayFrame::u32At(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset > bytes.size() - 4)
        return 0;
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

quint16 PtpRelayFrame::u16At(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset > bytes.size() - 2)
        return 0;
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

// Overwrites in place and never grows the array; an offset without four bytes behind it is ignored
// silently.
void PtpRelayFrame::putU32(QByteArray& bytes, int offset, quint32 value)
{
    if (offset < 0 || offset > bytes.size() - 4)
        return;
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()) + offset);
}

QByteArray PtpRelayFrame::greeting(const QString& name, quint16 major, quint16 minor)
{
    const QByteArray text = singleByteName(name);
    QByteArray bytes;
    appendU32(bytes, quint32(GreetingHeaderSize + text.size() + 1));
    appendU16(bytes, major);
    appendU16(bytes, minor);
    bytes.append(text);
    bytes.append('\0');
    return bytes;
}

QByteArray PtpRelayFrame::requestFrame(quint16 code, quint32 transactionId, const QList<quint32>& params,
                                       const QByteArray* dataOut)
{
    const int commandLength = ContainerHeaderSize + 4 * params.size();
    QByteArray data;
    if (dataOut) {
        data = *dataOut;
        // Padding first guarantees 12 bytes to overwrite. The header then states the padded size,
        // so a 5-byte dataOut becomes a bare 12-byte container.
        if (data.size() < ContainerHeaderSize)
            data.append(QByteArray(ContainerHeaderSize - data.size(), '\0'));
        QByteArray header;
        appendHeader(header, quint32(data.size()), kTypeData, code, transactionId);
        data.replace(0, ContainerHeaderSize, header);
    }
    QByteArray frame;
    frame.reserve(4 + commandLength + data.size());
    // Two parameters and a 20-byte data container give 4 + 20 + 20 = 44, the command container
    // being 12 + 8.
    appendU32(frame, quint32(4 + commandLength + data.size()));
    appendHeader(frame, quint32(commandLength), kTypeCommand, code, transactionId);
    for (quint32 param : params)
        appendU32(frame, param);
    frame.append(data);
    return frame;
}

// Either part drops out when shorter than a header, and the frame length counts just what is left.
// With both gone only the 4-byte length field remains, which parseReply refuses.
QByteArray PtpRelayFrame::replyFrame(const QByteArray& data, const QByteArray& response, quint32 transactionId)
{
    const QByteArray dataPart = withTransactionId(data, transactionId);
    const QByteArray responsePart = withTransactionId(response, transactionId);
    QByteArray frame;
    frame.reserve(4 + dataPart.size() + responsePart.size());
    appendU32(frame, quint32(4 + dataPart.size() + responsePart.size()));
    frame.append(dataPart);
    frame.append(responsePart);
    return frame;
}

QByteArray PtpRelayFrame::failureReply(quint32 transactionId, quint16 code)
{
    QByteArray frame;
    appendU32(frame, 16);
    appendHeader(frame, ContainerHeaderSize, kTypeResponse, code, transactionId);
    return frame;
}

QByteArray PtpRelayFrame::openReply(quint32 transactionId, quint16 vendorId, quint16 productId)
{
    QByteArray frame;
    // 4 + 16 + 12: the length field, a data container of header plus two ids, and the response
    // header.
    appendU32(frame, 32);
    appendHeader(frame, 16, kTypeData, RequestOpen, transactionId);
    appendU16(frame, vendorId);
    appendU16(frame, productId);
    appendHeader(frame, ContainerHeaderSize, kTypeResponse, kResponseOk, transactionId);
    return frame;
}

QByteArray PtpRelayFrame::listReply(quint32 transactionId, const QList<ListEntry>& cameras)
{
    QByteArray entries;
    appendU16(entries, quint16(cameras.size()));
    for (const ListEntry& camera : cameras) {
        appendU16(entries, camera.vendorId);
        appendU16(entries, camera.productId);
        entries.append(singleByteName(camera.manufacturer));
        entries.append('\0');
        entries.append(singleByteName(camera.model));
        entries.append('\0');
    }
    const quint32 n = quint32(entries.size());
    QByteArray frame;
    // 30 is 4 for the length field, 12 for each of the two headers and 2 for the closing bytes.
    // Without cameras the entries are just the count, so n is 2 and the frame 32 bytes.
    appendU32(frame, n + 30);
    appendHeader(frame, n + ContainerHeaderSize, kTypeData, RequestList, transactionId);
    frame.append(entries);
    appendHeader(frame, ContainerHeaderSize, kTypeResponse, kResponseOk, transactionId);
    // Two bytes behind the response that the frame length has always counted;
    // readers go by the container lengths and skip them.
    frame.append(2, '\0');
    return frame;
}

// The buffer changes only on Complete; NeedMore and Malformed leave it as it was. A null
// `greeting` still consumes the frame.
PtpRelayFrame::Status PtpRelayFrame::takeGreeting(QByteArray& buffer, Greeting* greeting)
{
    if (buffer.size() < 4)
        return NeedMore;
    const quint32 length = u32At(buffer, 0);
    // The name needs at least its NUL.
    if (length < quint32(GreetingHeaderSize + 1) || length > quint32(MaximumGreetingSize))
        return Malformed;
    if (buffer.size() < int(length))
        return NeedMore;
    const QByteArray frame = buffer.left(int(length));
    buffer.remove(0, int(length));
    if (greeting) {
        greeting->major = u16At(frame, 4);
        greeting->minor = u16At(frame, 6);
        const QByteArray rest = frame.mid(GreetingHeaderSize);
        // Bytes behind the first NUL are ignored. Without a NUL the rest of the frame is the name,
        // still cut to 253.
        const int end = rest.indexOf('\0');
        greeting->name = QString::fromLatin1(end < 0 ? rest : rest.left(end)).left(MaximumNameLength);
    }
    return Complete;
}

PtpRelayFrame::Status PtpRelayFrame::takeFrame(QByteArray& buffer, QByteArray* frame, int minimumSize,
                                               bool bigEndianLength, int maximumSize)
{
    int offset = 0;
    const Status status = takeFrame(buffer, &offset, frame, minimumSize, bigEndianLength, maximumSize);
    if (status == Complete)
        buffer.remove(0, offset);
    return status;
}

PtpRelayFrame::Status PtpRelayFrame::takeFrame(const QByteArray& buffer, int* offset, QByteArray* frame,
                                               int minimumSize, bool bigEndianLength, int maximumSize)
{
    const int at = offset ? *offset : 0;
    const int available = buffer.size() - at;
    if (at < 0 || available < 4)
        return NeedMore;
    const auto* raw = reinterpret_cast<const uchar*>(buffer.constData()) + at;
    const quint32 length = bigEndianLength ? qFromBigEndian<quint32>(raw) : qFromLittleEndian<quint32>(raw);
    // Judged before waiting for the rest of the frame, so an impossible length is refused at once
    // instead of being buffered for. The floor of 4 makes a frame cover at least its own length
    // field, so the offset moves forward on Complete; the upper bound keeps the int casts below in
    // range.
    if (length < quint32(qMax(4, minimumSize)) || length > quint32(qMax(4, maximumSize)))
        return Malformed;
    if (available < int(length))
        return NeedMore;
    if (frame)
        *frame = buffer.mid(at, int(length));
    if (offset)
        *offset = at + int(length);
    return Complete;
}

bool PtpRelayFrame::parseRequest(const QByteArray& frame, Request* request)
{
    // The length field must equal the bytes handed in, so this expects exactly one frame, as a
    // little-endian takeFrame cuts it.
    if (frame.size() < MinimumFrameSize || u32At(frame, 0) != quint32(frame.size()))
        return false;
    const quint32 commandLength = u32At(frame, 4);
    // The command container must hold its header and whole parameters and
    // end inside the frame.
    if (commandLength < quint32(ContainerHeaderSize) || (commandLength - ContainerHeaderSize) % 4 != 0
        || commandLength > quint32(frame.size() - 4))
        return false;
    if (u16At(frame, 8) != kTypeCommand)
        return false;
    // For a 44-byte frame whose command length is 20, data starts at 24 and has 20 bytes, and the
    // parameter count below is (20 - 12) / 4 = 2.
    const int dataStart = 4 + int(commandLength);
    const int dataSize = frame.size() - dataStart;
    // Behind the command there is either nothing or one whole data container.
    if (dataSize != 0 && dataSize < ContainerHeaderSize)
        return false;
    if (!request)
        return true;
    request->code = u16At(frame, 10);
    request->transactionId = u32At(frame, 12);
    request->commandLength = commandLength;
    request->params.clear();
    const int paramCount = int((commandLength - ContainerHeaderSize) / 4);
    for (int i = 0; i < paramCount; ++i)
        request->params.append(u32At(frame, MinimumFrameSize + 4 * i));
    request->dataOut = dataSize > 0 ? frame.mid(dataStart) : QByteArray();
    return true;
}

// The type of the first container decides the layout: data with an optional response behind it, or
// else the container is taken as the response, whatever its type. The outputs are written only
// once everything checks, so a refusal leaves them as they were.
bool PtpRelayFrame::parseReply(const QByteArray& frame, QByteArray* data, QByteArray* response)
{
    if (frame.size() < MinimumFrameSize)
        return false;
    const quint32 firstLength = u32At(frame, 4);
    if (firstLength < quint32(ContainerHeaderSize) || firstLength > quint32(frame.size() - 4))
        return false;
    QByteArray dataPart;
    QByteArray responsePart;
    if (u16At(frame, 8) == kTypeData) {
        dataPart = frame.mid(4, int(firstLength));
        const int responseStart = 4 + int(firstLength);
        // A data container alone: the reply carries no response.
        if (frame.size() - responseStart >= 4) {
            const quint32 responseLength = u32At(frame, responseStart);
            if (responseLength < quint32(ContainerHeaderSize)
                || responseLength > quint32(frame.size() - responseStart))
                return false;
            // Cut to the container's own length, which leaves out the two bytes listReply puts
            // behind its response.
            responsePart = frame.mid(responseStart, int(responseLength));
        }
    } else {
        responsePart = frame.mid(4, int(firstLength));
    }
    if (data)
        *data = dataPart;
    if (response)
        *response = responsePart;
    return true;
}

bool PtpRelayFrame::takeListEntry(const QByteArray& data, int* offset, ListEntry* entry)
{
    // Works on a local position, so a failure in either name leaves the caller's offset alone. A
    // null `offset` becomes -1 and is refused by the next check.
    int at = offset ? *offset : -1;
    // Two ids and at least the two NULs.
    if (at < 0 || at > data.size() - 6)
        return false;
    ListEntry taken;
    taken.vendorId = u16At(data, at);
    taken.productId = u16At(data, at + 2);
    at += 4;
    if (!takeName(data, &at, &taken.manufacturer) || !takeName(data, &at, &taken.model))
        return false;
    *offset = at;
    if (entry)
        *entry = taken;
    return true;
}
