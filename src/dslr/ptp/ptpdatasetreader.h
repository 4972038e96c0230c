#pragma once

#include <QList>
#include <QString>

class DslrBuffer;

// Reads the fields of a dataset that came from a camera, checking every
// count and length against the bytes actually present. The first field that
// does not fit marks the whole read as failed (ok() false, error() says
// which field); later reads then return 0 or empty without moving, so a
// parser can read its fields in order and test ok() once at the end.
//
// Works on a DslrBuffer at its current position and leaves the position
// behind the last field read, so a caller can go on from there.
class PtpDatasetReader
{
public:
    explicit PtpDatasetReader(DslrBuffer& buffer);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Marks the read as failed with this reason (the first reason is kept).
    void fail(const QString& reason);

    int remaining() const;
    bool atEnd() const { return remaining() <= 0; }

    quint8 u8(const char* field);
    quint16 u16(const char* field);
    quint32 u32(const char* field);
    quint64 u64(const char* field);
    // PTP string: count byte (UTF-16 units with the closing NUL), then the
    // units. The text ends at the first NUL unit, unless `keepAfterNul`
    // (DslrBuffer::readPtpString).
    QString ptpString(const char* field, bool keepAfterNul = false);
    // PTP arrays: u32 count, then the elements, appended to `values`. A count
    // that the remaining bytes cannot hold fails before anything is read.
    void u16Array(QList<quint16>& values, const char* field);
    void u32Array(QList<quint32>& values, const char* field);

private:
    bool need(int bytes, const char* field);

    DslrBuffer& m_buffer;
    QString m_error;
};
