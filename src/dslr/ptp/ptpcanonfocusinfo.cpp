#include "ptp/ptpcanonfocusinfo.h"

#include "device/dslrbuffer.h"

#include <QMutexLocker>

PtpCanonFocusInfo::PtpCanonFocusInfo(QObject* parent)
    : QObject(parent)
{
}

void PtpCanonFocusInfo::readRecord(DslrBuffer& buffer, int)
{
    // A record too short for its first bytes reads as zeros from its end,
    // never again from its start.
    buffer.setPosition(qMin(buffer.position() + 8, buffer.size()));
    buffer.readUInt16();
    buffer.readUInt16();
    const int left = buffer.readUInt16();
    const int top = buffer.readUInt16();
    const int width = buffer.readUInt16();
    const int height = buffer.readUInt16();
    QMutexLocker locker(&m_mutex);
    m_afArea = QRect(left, top, width, height);
}

QRect PtpCanonFocusInfo::afArea() const
{
    QMutexLocker locker(&m_mutex);
    return m_afArea;
}
