#pragma once

#include <QByteArray>
#include <QString>

// Joins the bytes that arrive from a USB endpoint into whole PTP containers
// (u32 length, u16 type, u16 code, u32 transaction id, payload).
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

    int bufferedSize() const { return m_bytes.size(); }
    QString errorString() const;
    void clear() { m_bytes.clear(); }

private:
    QByteArray m_bytes;
};
