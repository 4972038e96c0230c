#pragma once

#include "device/dslrpropertybase.h"

class DslrBuffer;
class PtpDatasetReader;

// A camera property of a PTP camera. Filled from the DevicePropDesc dataset
// (GetDevicePropDesc 0x1014), from a bare value (GetDevicePropValue 0x1015)
// and from the records of the Canon event list; encodes new values into the
// data phase of the vendor's set operation. Written on the camera's thread
// under the property mutex; propertyChanged follows every update, after the
// lock is released.
class PtpProperty : public DslrPropertyBase
{
    Q_OBJECT
public:
    // PTP data-type codes, and the Canon record types this layer knows.
    enum DataType : quint16 {
        TypeUndefined = 0x0000,
        TypeInt8 = 0x0001,
        TypeUInt8 = 0x0002,
        TypeInt16 = 0x0003,
        TypeUInt16 = 0x0004,
        TypeInt32 = 0x0005,
        TypeUInt32 = 0x0006,
        TypeInt64 = 0x0007,
        TypeUInt64 = 0x0008,
        TypeString = 0xFFFF,
        TypeCanonText = 0xFFFE,
        TypeCanonFocusInfo = 0xE000,
        TypeCanonPacked = 0xE001,
        TypeCanonFlashInfo = 0xE002,
        TypeCanonE003 = 0xE003,
        TypeCanonCustomFunctions = 0xE004,
        TypeCanonE005 = 0xE005,
    };

    // A property of the camera's own list (source 1, owner 0).
    PtpProperty(DslrDeviceBase* device, quint16 code, QObject* parent = nullptr);
    PtpProperty(DslrDeviceBase* device, quint16 code, quint8 source, quint32 ownerId, QObject* parent = nullptr);
    ~PtpProperty() override;

    quint8 propertyKind() const override { return PROPERTY_PTP; }
    int currentValueIndex() const override { return formValueIndex(); }

    // 1: the camera's own property list; flash property sets use their own.
    quint8 source() const { return m_source; }
    // 0 for the camera's list; a flash property set's id otherwise.
    quint32 ownerId() const { return m_ownerId; }
    void setSource(quint8 source) { m_source = source; }
    void setOwnerId(quint32 ownerId) { m_ownerId = ownerId; }

    // One value of `dataType` at the buffer's position. An unsupported type
    // logs "Unknown Property DataType Code: ..." and yields an invalid value
    // without consuming bytes; a value that runs past the end yields an
    // invalid value and leaves the position.
    QVariant readValue(quint16 dataType, DslrBuffer& buffer) const;

    // The DevicePropDesc dataset; with skipHeader from offset 12, otherwise
    // from the buffer's position. Returns false (errorString) when the
    // dataset is cut short, promises more values than its bytes hold, or has
    // a data type this layer cannot read; what was read until then is kept.
    bool readDescription(DslrBuffer* dataIn, bool skipHeader = true);
    // GetDevicePropValue: the value at offset 12. False when it is missing.
    bool readCurrentValue(DslrBuffer* dataIn);
    QString errorString() const;

    // Canon event-list records (the buffer positioned at the value).
    void readCanonValue(DslrBuffer& buffer, int recordLength, bool isNew);
    void readCanonValueList(DslrBuffer& buffer);
    static quint32 readCanonPacked(DslrBuffer& buffer);
    // The Canon data type of a property code, 0 when the code is not known.
    static quint16 canonDataType(quint16 code);
    static bool isCanonReadOnly(quint16 code);

    // The data phase of a write of `value`, chosen by the camera's USB vendor
    // id (Canon 0x04A9; Nikon 0x04B0 and Panasonic 0x04DA the standard
    // layout); null for other vendors. The caller owns the buffer and hands
    // it to PtpCommand::setDataOut.
    DslrBuffer* encodeValue(const QVariant& value) const;
    DslrBuffer* encodeGenericValue(const QVariant& value) const;
    DslrBuffer* encodeCanonValue(const QVariant& value, quint16 subCode) const;
    DslrBuffer* encodeNikonFlashValue(const QVariant& value) const;

    // Longest text a STR value can carry: its count byte includes the NUL.
    static constexpr int kMaxStringUnits = 254;

private:
    QVariant readCheckedValue(quint16 dataType, PtpDatasetReader& reader, DslrBuffer& buffer) const;
    QByteArray genericPayload(quint16 dataType, const QVariant& value) const;

    quint8 m_source = 1;
    quint32 m_ownerId = 0;
    QString m_error;
};

Q_DECLARE_METATYPE(PtpProperty*)
