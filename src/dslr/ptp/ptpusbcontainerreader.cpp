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
    if (length < quint32(kHeaderSize) || length > kMaxContainerLength)
        return Invalid;
    return quint32(m_bytes.size()) >= length ? Complete : NeedMore;
}

QByteArray PtpUsbContainerReader::takeContainer()
{
    if (state() != Complete)
        return QByteArray();
    const int length = int(announcedLength());
    if (length == m_bytes.size()) {
        QByteArray whole;
        whole.swap(m_bytes);
        return whole;
    }
    const QByteArray container = m_bytes.left(length);
    m_bytes.remove(0, length);
    return container;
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
