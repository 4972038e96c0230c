#pragma once
// The Canon camera's event list (the data of its get-event-list operation)
// cut into records, and the record payloads the driver reads. The camera is
// outside input: every read stays inside the record it belongs to, and the
// walk stops at the first record whose size cannot be true (below its own
// 8-byte header, or reaching past the end of the list), keeping the whole
// records before it.
//
// Stateless and thread-free; the driver acts on what comes out.

#include <QByteArray>
#include <QList>
#include <QString>

class DslrBuffer;

// One record: its type and its payload (the bytes after the 8-byte header,
// exactly as many as its size announced).
struct CanonEventRecord
{
    quint32 type = 0;
    QByteArray payload;
};

// A new, pushed or changed object named by a record.
struct CanonObjectRecord
{
    quint32 handle = 0;
    quint16 format = 0;
    quint32 size = 0;
    QString fileName;
};

// What the on-screen shooting information (0xC1A5) carries for the driver.
struct CanonShootingInfo
{
    bool hasReleaseState = false;
    quint16 releaseState = 0;
    bool hasExposureIndicator = false;
    qint8 exposureIndicator = 0; // in eighths of an EV
    bool hasAfBlock = false;     // the autofocus block (mask bit 0x100) is present
    // The mask named a block the record does not hold whole; the blocks
    // after it were not read.
    bool truncated = false;
};

class CanonEventParser
{
public:
    // Record types the driver handles.
    static constexpr quint32 NewObject = 0xC181;
    static constexpr quint32 PushedObject = 0xC186;
    static constexpr quint32 ObjectChanged = 0xC187;
    static constexpr quint32 PropertyValue = 0xC189;
    static constexpr quint32 PropertyValues = 0xC18A;
    static constexpr quint32 CaptureStateOld = 0xC18B;
    static constexpr quint32 ShootingInfo = 0xC1A5;
    static constexpr quint32 NewObjectOnCard = 0xC1A7;
    static constexpr quint32 PushedObjectEx = 0xC1A9;
    static constexpr quint32 CaptureState = 0xC1F4;

    static constexpr int HeaderSize = 12; // the container header before the list
    static constexpr int RecordHeaderSize = 8;

    // The records of a list from offset 12 of `dataIn`. `error`, when given,
    // tells why the walk stopped early (empty when it reached the end).
    static QList<CanonEventRecord> split(const DslrBuffer* dataIn, QString* error = nullptr);
    static QList<CanonEventRecord> split(const QByteArray& data, QString* error = nullptr);

    // The u32 at `offset` of the payload; false when it is not inside.
    static bool readU32(const CanonEventRecord& record, int offset, quint32* value);
    // The handle, format, size and name of 0xC186 and 0xC1A9 (the name
    // starts at payload offset 20 or 24), or the handle alone of 0xC181,
    // 0xC1A7 and 0xC187. False when the record is too short for its handle
    // (and, for a pushed object, its format and size).
    static bool readObject(const CanonEventRecord& record, CanonObjectRecord* object);
    // The property code of 0xC189 and 0xC18A; false when it is missing.
    // `value` gets the bytes after it, the value or list of that record only.
    static bool readProperty(const CanonEventRecord& record, quint16* code, QByteArray* value);
    static CanonShootingInfo readShootingInfo(const CanonEventRecord& record);

    // Single-byte text up to its NUL, without surrounding white space.
    static QString readName(const QByteArray& bytes);
};
