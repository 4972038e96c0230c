/*
 * Reads dataset fields from a DslrBuffer with a length check before each one: need() compares the
 * bytes wanted with the bytes left before the buffer's position moves on. The first shortfall is
 * stored as text in m_error, and that text is itself the failed state, so later reads give 0 or
 * empty. Strings and arrays look at their count first and leave the real read to the buffer once
 * it is known to fit.
 */
#include "ptp/ptpdatasetreader.h"

#include "device/dslrbuffer.h"

PtpDatasetReader::PtpDatasetReader(DslrBuffer& buffer)
    : m_buffer(buffer)
{
}

void PtpDatasetReader::fail(const QString& reason)
{
    // An empty reason gets a default text, because ok() tests this string for emptiness and would
    // otherwise still report success.
    if (m_error.isEmpty())
        m_error = reason.isEmpty() ? QStringLiteral("malformed dataset") : reason;
}

int PtpDatasetReader::remaining() const
{
    return m_buffer.size() - m_buffer.position();
}

bool PtpDatasetReader::need(int bytes, const char* field)
{
    if (!ok())
        return false;
    if (bytes < 0 || bytes > remaining()) {
        fail(QStringLiteral("%1: needs %2 bytes, %3 left").arg(QLatin1String(field)).arg(bytes).arg(qMax(0, remaining())));
        return false;
    }
    return true;
}

quint8 PtpDatasetReader::u8(const char* field)
{
    return need(1, field) ? m_buffer.readUInt8() : 0;
}

quint16 PtpDatasetReader::u16(const char* field)
{
    return need(2, field) ? m_buffer.readUInt16() : 0;
}

quint32 PtpDatasetReader::u32(const char* field)
{
    return need(4, field) ? m_buffer.readUInt32() : 0;
}

quint64 PtpDatasetReader::u64(const char* field)
{
    return need(8, field) ? m_buffer.readUInt64() : 0;
}

QString PtpDatasetReader::ptpString(const char* field, bool keepAfterNul)
{
    if (!need(1, field))
        return QString();
    const int units = m_buffer.constData()[m_buffer.position()] & 0xFF;
    // The count was only peeked at, so its byte is included: 3 units need 1 + 2 * 3 = 7 bytes.
    if (!need(1 + 2 * units, field))
        return QString();
    return m_buffer.readPtpString(keepAfterNul);
}

void PtpDatasetReader::u16Array(QList<quint16>& values, const char* field)
{
    if (!need(4, field))
        return;
    const int start = m_buffer.position();
    const quint32 count = m_buffer.readUInt32();
    // Compared as a division so that a huge count cannot overflow.
    if (count > quint32(remaining()) / 2) {
        m_buffer.setPosition(start);
        fail(QStringLiteral("%1: %2 elements promised, %3 bytes left").arg(QLatin1String(field)).arg(count).arg(remaining() - 4));
        return;
    }
    m_buffer.setPosition(start);
    m_buffer.readUInt16Array(values);
}

void PtpDatasetReader::u32Array(QList<quint32>& values, const char* field)
{
    if (!need(4, field))
        return;
    const int start = m_buffer.position();
    const quint32 count = m_buffer.readUInt32();
    // With 10 bytes behind the count, 10 / 4 allows 2 elements, so a count of 3 fails.
    if (count > quint32(remaining()) / 4) {
        m_buffer.setPosition(start);
        fail(QStringLiteral("%1: %2 elements promised, %3 bytes left").arg(QLatin1String(field)).arg(count).arg(remaining() - 4));
        return;
    }
    m_buffer.setPosition(start);
    m_buffer.readUInt32Array(values);
}
