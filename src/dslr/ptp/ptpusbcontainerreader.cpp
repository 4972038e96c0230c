/*
 * Reassembles PTP containers from USB transfers whose boundaries need not match the containers'.
 * Bytes gather in m_bytes, and state() judges them by the length in their first four. read() keeps
 * transferring while that says NeedMore, then takes one container off the front; surplus bytes
 * stay buffered for the next call, which may then need no transfer at all.
 */
#include "ptp/ptpusbcontainerreader.h"

#include <QtEndian>

void PtpUsbContainerReader::append(const char* bytes, int count)
{
    if (bytes && count > 0)
        m_bytes.append(bytes, count);
}

quint32 PtpUsbContainerReader::announcedLength() const
{
    if (m_bytes.size() < 4)
        return 0;
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(m_bytes.constData()));
}

PtpUsbContainerReader::State PtpUsbContainerReader::state() const
{
    if (m_bytes.size() < 4)
        return NeedMore;
    const quint32 length = announcedLength();
    // Checked before completeness, so an impossible length is refused as soon as its four bytes
    // are in.
    if (length < quint32(kHeaderSize) || length > kMaxContainerLength)
        return Invalid;
    return quint32(m_bytes.size()) >= length ? Complete : NeedMore;
}

QByteArray PtpUsbContainerReader::takeContainer()
{
    if (state() != Complete)
        return QByteArray();
    const int length = int(announcedLength());
    // Swapping hands the buffer over without a copy when nothing follows the container.
    if (length == m_bytes.size()) {
        QByteArray whole;
        whole.swap(m_bytes);
        return whole;
    }
    const QByteArray container = m_bytes.left(length);
    m_bytes.remove(0, length);
    return container;
}

int PtpUsbContainerReader::nextReadSize(int packetSize, int maxRead) const
{
    const qint64 packet = qMax(1, packetSize);
    // Reads are whole packets and at least one: maxRead 1000 with 512-byte packets gives 512, and
    // so does maxRead 100.
    const qint64 ceiling = qMax(packet, maxRead / packet * packet);
    if (state() != NeedMore)
        return 0;
    if (m_bytes.size() < 4)
        return int(packet);
    const qint64 missing = qint64(announcedLength()) - m_bytes.size();
    // Rounded up: with 512 of 1300 bytes buffered, 788 are missing, which makes 1024 in 512-byte
    // packets before the ceiling applies.
    const qint64 wholePackets = (missing + packet - 1) / packet * packet;
    return int(qMin(wholePackets, ceiling));
}

QByteArray PtpUsbContainerReader::read(const Transfer& transfer, int packetSize, int maxRead, QString* error)
{
    int emptyInARow = 0;
    m_refusedLength.reset();
    while (state() == NeedMore) {
        const int size = nextReadSize(packetSize, maxRead);
        const int start = m_bytes.size();
        // The transfer lands behind the buffered bytes: no copy per read,
        // and the buffer grows geometrically over a long container.
        m_bytes.resize(start + size);
        int received = 0;
        QString failure;
        const bool ok = transfer(m_bytes.data() + start, size, &received, &failure);
        // Drops the part the transfer did not fill, so state() counts received bytes alone.
        m_bytes.resize(start + qBound(0, received, size));
        if (!ok) {
            // A failed transfer may still have delivered the last bytes; a container they complete
            // is kept.
            if (state() == Complete)
                break;
            return fail(m_bytes.isEmpty() ? failure : errorString() + QStringLiteral(" (") + failure + QLatin1Char(')'),
                        error);
        }
        emptyInARow = received > 0 ? 0 : emptyInARow + 1;
        if (emptyInARow >= kMaxEmptyTransfers)
            return fail(QStringLiteral("%1 empty transfers in a row").arg(emptyInARow), error);
    }
    if (state() == Invalid) {
        // Must be noted before fail() calls clear(), while the length is still buffered.
        m_refusedLength = announcedLength();
        return fail(errorString(), error);
    }
    return takeContainer();
}

QByteArray PtpUsbContainerReader::fail(const QString& reason, QString* error)
{
    if (error)
        *error = reason;
    clear();
    return QByteArray();
}

QString PtpUsbContainerReader::errorString() const
{
    switch (state()) {
    case Invalid:
        return QStringLiteral("container announces an impossible length of %1 bytes").arg(announcedLength());
    case NeedMore:
        return m_bytes.isEmpty() ? QStringLiteral("no container received")
                                 : QStringLiteral("incomplete container: %1 of %2 bytes").arg(m_bytes.size()).arg(announcedLength());
    case Complete:
        break;
    }
    return QString();
}
