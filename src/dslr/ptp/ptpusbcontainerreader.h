#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Joins the bytes that arrive from a USB endpoint into whole PTP containers
// (u32 length, u16 type, u16 code, u32 transaction id, payload), and plans
// the reads that fetch them.
//
// A camera that leaves out the zero-length packet after a container whose
// size is a multiple of the packet size hands the start of the next
// container over in the same transfer; those surplus bytes stay here for the
// next container instead of being lost or glued onto this one. A length
// field below the header size or above kMaxContainerLength can never be a
// container: the reader reports it as invalid rather than waiting for bytes
// that will not come.
class PtpUsbContainerReader
{
public:
    enum State { NeedMore, Complete, Invalid };

    static constexpr int kHeaderSize = 12;
    // Far above the largest single data phase the drivers ask for (downloads
    // go in 1 MB chunks) and below what a QByteArray can hold.
    static constexpr quint32 kMaxContainerLength = 512u * 1024u * 1024u;
    // A camera owes at most one zero-length packet per container; one that
    // sends nothing else would otherwise keep a read going for ever.
    static constexpr int kMaxEmptyTransfers = 8;

    // One transfer from the endpoint into `into`, at most `size` bytes; sets
    // `received` (also on failure: bytes may have come before it) and, when
    // it fails, `error`.
    using Transfer = std::function<bool(char* into, int size, int* received, QString* error)>;

    void append(const char* bytes, int count);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // Complete once a whole container is buffered; Invalid when the length
    // field of the buffered container is impossible.
    State state() const;
    // The length the buffered container announces, 0 when fewer than 4 bytes are in.
    quint32 announcedLength() const;
    // When Complete: removes and returns the first container; the surplus
    // stays. Otherwise returns an empty array and changes nothing.
    QByteArray takeContainer();

    // How much the next read asks for. While the length is unknown, one
    // packet: the header is in the first packet, and a container that ends
    // inside it ends the transfer with a short packet. Once the length is
    // known, what the container still lacks rounded up to whole packets, at
    // most maxRead (itself taken down to whole packets). Every read is then
    // a whole number of packets, so the camera can never overrun it, and
    // none reaches past the container: its last packet is short, or the read
    // ends exactly at its end, before the next container (or the zero-length
    // packet that a camera sends after a container of whole packets).
    int nextReadSize(int packetSize, int maxRead) const;

    // Reads through `transfer`, in the sizes nextReadSize gives, until one
    // container is whole (one already buffered needs no read) and returns it.
    // A failed transfer ends the read: unless the container became whole
    // with it, the result is empty, the buffer is dropped (a piece of a
    // container is useless to the next read) and `error` says why.
    QByteArray read(const Transfer& transfer, int packetSize, int maxRead, QString* error);

    int bufferedSize() const { return m_bytes.size(); }
    // The impossible length of the container the last read refused, when
    // that read failed on a length; nothing otherwise. A camera may well
    // announce a length of 0, so 0 cannot stand for "no such failure".
    std::optional<quint32> refusedLength() const { return m_refusedLength; }
    QString errorString() const;
    void clear() { m_bytes.clear(); }

private:
    QByteArray fail(const QString& reason, QString* error);

    QByteArray m_bytes;
    std::optional<quint32> m_refusedLength;
};
