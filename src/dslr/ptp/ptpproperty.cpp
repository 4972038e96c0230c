/*
 * Holds one camera property and translates it between the wire and QVariant. Incoming data arrives
 * as a full description, a bare value or a Canon record or list; all go through a checked reader
 * whose first failure is tested after a run of reads. The bare value can only be decoded with the
 * data type an earlier description or record has set. State changes under m_mutex, and the change
 * signal follows once the lock is released. Outgoing values are laid out in new buffers by vendor,
 * with null meaning that the value cannot be sent.
 */
#include "ptp/ptpproperty.h"

#include "device/dslrbuffer.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpcanonfocusinfo.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpdatasetreader.h"

#include <QMutexLocker>
#include <QtEndian>

#include <array>

namespace {
// Datasets start behind this many bytes of container header. The buffers encoded below reserve the
// same space and leave it zero.
constexpr int kHeaderSize = 12;
// A Canon text value is at most this long.
constexpr int kCanonTextMax = 64;

// Smallest number of bytes one value of the type takes on the wire; 0 for
// types this layer cannot read.
int minimumValueSize(quint16 type)
{
    switch (type) {
    case PtpProperty::TypeInt8: case PtpProperty::TypeUInt8: return 1;
    case PtpProperty::TypeInt16: case PtpProperty::TypeUInt16: return 2;
    case PtpProperty::TypeInt32: case PtpProperty::TypeUInt32: return 4;
    case PtpProperty::TypeInt64: case PtpProperty::TypeUInt64: return 8;
    // An empty PTP string is still one byte, its zero count.
    case PtpProperty::TypeString: return 1;
    case PtpProperty::TypeCanonText: return 1;
    // The structured and packed Canon types end up here, so readDescription() reports them as
    // unreadable.
    default: return 0;
    }
}

bool contains(const quint16* codes, int count, quint16 code)
{
    for (int i = 0; i < count; ++i) {
        if (codes[i] == code)
            return true;
    }
    return false;
}

// N comes from the array itself, so codes can be added to a table without keeping a count in step.
template <int N>
bool contains(const quint16 (&codes)[N], quint16 code)
{
    return contains(codes, N, code);
}

// canonDataType() searches the type tables in turn, and a code belongs in just one of them, since
// the first match would win. A code found in none, nor in its switch, stays undefined and its
// value is not read.
const quint16 kCanonUInt16[] = { 0xD101, 0xD102, 0xD103, 0xD106, 0xD108, 0xD10F, 0xD111, 0xD112, 0xD114, 0xD119,
                                 0xD11A, 0xD11D, 0xD1A9, 0xD1B0, 0xD1B1, 0xD1B8, 0xD1D9 };
const quint16 kCanonUInt8[] = { 0xD104, 0xD107, 0xD109, 0xD110, 0xD180, 0xD181, 0xD182, 0xD183, 0xD184, 0xD185,
                                0xD186, 0xD187, 0xD188, 0xD189, 0xD18A };
const quint16 kCanonUInt32[] = { 0xD105, 0xD10A, 0xD10D, 0xD10E, 0xD113, 0xD116, 0xD11B, 0xD11C, 0xD11E, 0xD11F,
                                 0xD138, 0xD13A, 0xD13C, 0xD14D, 0xD178, 0xD179, 0xD17A, 0xD17B, 0xD17C, 0xD17E,
                                 0xD194, 0xD195, 0xD196, 0xD197, 0xD198, 0xD199, 0xD19A, 0xD19C, 0xD1A3, 0xD1AA,
                                 0xD1AB, 0xD1AC, 0xD1AE, 0xD1B2, 0xD1B3, 0xD1B4, 0xD1B5, 0xD1B6, 0xD1B7, 0xD1BA,
                                 0xD1BB, 0xD1BC, 0xD1BD, 0xD1BF, 0xD1C0, 0xD1C1, 0xD1C2, 0xD1C4, 0xD1C5, 0xD1C6,
                                 0xD1C7, 0xD1C8, 0xD1C9, 0xD1D4, 0xD1D5, 0xD1DB, 0xD1DC, 0xD1DD, 0xD1DF };
const quint16 kCanonInt16[] = { 0xD10B, 0xD10C };
const quint16 kCanonText[] = { 0xD115, 0xD1AF, 0xD1D0, 0xD1D1, 0xD1D8 };
const quint16 kCanonPacked[] = { 0xD120, 0xD121, 0xD122, 0xD123 };
// Independent of the type tables: 0xD1A1 is listed here though it has no type there. A code
// missing from this list counts as writable.
const quint16 kCanonReadOnly[] = { 0xD111, 0xD112, 0xD116, 0xD119, 0xD11A, 0xD11B, 0xD11E, 0xD11F, 0xD1A1, 0xD1A2,
                                   0xD1A5, 0xD1A6, 0xD1A7, 0xD1A8, 0xD1AB, 0xD1AC, 0xD1AF, 0xD1B8, 0xD1D3, 0xD1D4,
                                   0xD1D7, 0xD1D8, 0xD1DD };

// There is no bounds check: the array must already reach offset + 4, which is why callers size it
// before filling it.
void putU32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()) + offset);
}
}

PtpProperty::PtpProperty(DslrDeviceBase* device, quint16 code, QObject* parent)
    : DslrPropertyBase(device, code, parent)
{
}

PtpProperty::PtpProperty(DslrDeviceBase* device, quint16 code, quint8 source, quint32 ownerId, QObject* parent)
    : DslrPropertyBase(device, code, parent)
    , m_source(source)
    , m_ownerId(ownerId)
{
}

PtpProperty::~PtpProperty() = default;

QString PtpProperty::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

// On failure the buffer goes back to where it stood, so the caller can go on from a known
// position. No lock is taken here, as readCanonValue() calls this while holding m_mutex.
QVariant PtpProperty::readValue(quint16 dataType, DslrBuffer& buffer) const
{
    PtpDatasetReader reader(buffer);
    const int start = buffer.position();
    const QVariant value = readCheckedValue(dataType, reader, buffer);
    if (!reader.ok()) {
        buffer.setPosition(start);
        return QVariant();
    }
    return value;
}

// The reader and the buffer are two views of one position: the Canon text is taken from the buffer
// directly, the rest through the reader. The reader must therefore have been built on this same
// buffer.
QVariant PtpProperty::readCheckedValue(quint16 dataType, PtpDatasetReader& r, DslrBuffer& buffer) const
{
    switch (dataType) {
    // The signed types pass through their own width before widening, so the byte 0xFF becomes -1
    // here and 255 as TypeUInt8. Values of 8 and 16 bits are held as int, an unsigned 32-bit one
    // as uint.
    case TypeInt8: { const quint8 v = r.u8("value"); return r.ok() ? QVariant(int(qint8(v))) : QVariant(); }
    case TypeUInt8: { const quint8 v = r.u8("value"); return r.ok() ? QVariant(int(v)) : QVariant(); }
    case TypeInt16: { const quint16 v = r.u16("value"); return r.ok() ? QVariant(int(qint16(v))) : QVariant(); }
    case TypeUInt16: { const quint16 v = r.u16("value"); return r.ok() ? QVariant(int(v)) : QVariant(); }
    case TypeInt32: { const quint32 v = r.u32("value"); return r.ok() ? QVariant(int(qint32(v))) : QVariant(); }
    case TypeUInt32: { const quint32 v = r.u32("value"); return r.ok() ? QVariant(uint(v)) : QVariant(); }
    case TypeInt64: { const quint64 v = r.u64("value"); return r.ok() ? QVariant(qlonglong(v)) : QVariant(); }
    case TypeUInt64: { const quint64 v = r.u64("value"); return r.ok() ? QVariant(qulonglong(v)) : QVariant(); }
    case TypeString: { const QString s = r.ptpString("value"); return r.ok() ? QVariant(s) : QVariant(); }
    case TypeCanonText:
        if (r.atEnd()) {
            r.fail(QStringLiteral("value: text missing"));
            return QVariant();
        }
        return QVariant(buffer.readString(kCanonTextMax + 1));
    // Nothing is consumed and the reader stays ok, so a caller must look at the value's validity
    // or the type as well as at the reader.
    default:
        qCWarning(lcPtp, "Unknown Property DataType Code: %s dataType: %d",
                  qPrintable(QStringLiteral("%1").arg(propertyCode(), 4, 16, QLatin1Char('0'))), int(dataType));
        return QVariant();
    }
}

// Reads code, type, access, default, current value and form in wire order. The reads share one
// reader, and r.ok() guards the places where a failed read must not reach a member. With
// skipHeader false, reading starts at the buffer's present position, which lets a caller read a
// description embedded in other data.
bool PtpProperty::readDescription(DslrBuffer* dataIn, bool skipHeader)
{
    if (!dataIn)
        return false;
    bool ok = true;
    {
        QMutexLocker locker(&m_mutex);
        // Cleared up front, so a range form or a failed read leaves no values of an earlier
        // dataset behind.
        m_values.clear();
        if (skipHeader)
            dataIn->setPosition(kHeaderSize);
        PtpDatasetReader r(*dataIn);
        if (skipHeader && dataIn->size() < kHeaderSize)
            r.fail(QStringLiteral("DevicePropDesc: no container header"));
        r.u16("property code");
        const quint16 type = r.u16("data type");
        const quint8 getSet = r.u8("get/set");
        // Type and access change together, and only when all three fields were present.
        if (r.ok()) {
            m_dataType = type;
            m_writable = getSet == 1;
        }
        bool supported = minimumValueSize(type) > 0;
        if (r.ok()) {
            m_defaultValue = readCheckedValue(type, r, *dataIn);
            m_previousValue = m_currentValue;
            // The same warning twice for one dataset says nothing new.
            m_currentValue = supported ? readCheckedValue(type, r, *dataIn) : QVariant();
        }
        const quint8 form = r.u8("form");
        if (r.ok())
            m_formFlag = form;
        if (r.ok() && supported) {
            // The order on the wire is minimum, maximum, step, each in the property's own type.
            if (form == FormRange) {
                m_minValue = readCheckedValue(type, r, *dataIn);
                m_maxValue = readCheckedValue(type, r, *dataIn);
                m_stepValue = readCheckedValue(type, r, *dataIn);
            } else if (form == FormEnumeration) {
                // With 16-bit values and 10 bytes left, a count of 5 passes and 6 fails. The
                // supported test above also keeps the divisor from being 0.
                const quint16 count = r.u16("value count");
                // Each value takes at least this many bytes: a count the
                // dataset cannot hold fails before anything is appended.
                if (r.ok() && int(count) > r.remaining() / minimumValueSize(type))
                    r.fail(QStringLiteral("enumeration: %1 values promised, %2 bytes left").arg(count).arg(r.remaining()));
                // Strings can still run short inside the loop, because their minimum is only the
                // count byte; a value is appended only after its read succeeded.
                for (int i = 0; i < count && r.ok(); ++i) {
                    const QVariant v = readCheckedValue(type, r, *dataIn);
                    if (r.ok())
                        m_values.append(v);
                }
            }
        }
        // Reported last and only on an otherwise good reader, so an earlier, more exact error is
        // not replaced.
        if (r.ok() && !supported)
            r.fail(QStringLiteral("data type 0x%1 cannot be read").arg(type, 4, 16, QLatin1Char('0')));
        m_error = r.ok() ? QString() : QStringLiteral("DevicePropDesc 0x%1: %2").arg(propertyCode(), 4, 16, QLatin1Char('0')).arg(r.error());
        ok = r.ok();
    }
    // The lock has ended with the block above, so a receiver may call back into the property, for
    // example for errorString().
    notifyPropertyChanged();
    return ok;
}

// The data holds a bare value without its type, so m_dataType must be set already by
// readDescription() or readCanonValue(). Listeners are notified after a failure too, since the
// error text has changed.
bool PtpProperty::readCurrentValue(DslrBuffer* dataIn)
{
    if (!dataIn)
        return false;
    bool ok = false;
    {
        QMutexLocker locker(&m_mutex);
        dataIn->setPosition(kHeaderSize);
        PtpDatasetReader r(*dataIn);
        if (dataIn->size() < kHeaderSize)
            r.fail(QStringLiteral("no container header"));
        const QVariant value = r.ok() ? readCheckedValue(m_dataType, r, *dataIn) : QVariant();
        // An unreadable type leaves the reader ok but yields an invalid value, so both tests are
        // needed.
        ok = r.ok() && value.isValid();
        // A value that is not there does not wipe the one we know.
        if (ok)
            m_currentValue = value;
        m_error = ok ? QString() : QStringLiteral("value of 0x%1: %2").arg(propertyCode(), 4, 16, QLatin1Char('0')).arg(r.error());
    }
    notifyPropertyChanged();
    return ok;
}

quint16 PtpProperty::canonDataType(quint16 code)
{
    if (contains(kCanonUInt16, code)) return TypeUInt16;
    if (contains(kCanonUInt8, code)) return TypeUInt8;
    if (contains(kCanonUInt32, code)) return TypeUInt32;
    if (contains(kCanonInt16, code)) return TypeInt16;
    if (contains(kCanonText, code)) return TypeCanonText;
    if (contains(kCanonPacked, code)) return TypeCanonPacked;
    // These codes carry structures rather than single values. Two of the types are only
    // recognised, and readCanonValue() leaves their data unread.
    switch (code) {
    case 0xD1D3: return TypeCanonFocusInfo;
    case 0xD1CB: return TypeCanonFlashInfo;
    case 0xD1CC: return TypeCanonE003;
    case 0xD1A0: return TypeCanonCustomFunctions;
    case 0xD17D: return TypeCanonE005;
    default: return TypeUndefined;
    }
}

bool PtpProperty::isCanonReadOnly(quint16 code)
{
    return contains(kCanonReadOnly, code);
}

// Reads a count and then records of four 32-bit words, packing the last three words of the first
// two records into one number. Zero is returned for an empty list as well as for a count that does
// not fit, so a caller cannot tell these apart.
quint32 PtpProperty::readCanonPacked(DslrBuffer& buffer)
{
    PtpDatasetReader r(buffer);
    const quint32 count = r.u32("packed count");
    // A record is 16 bytes: with 40 bytes left, two records fit and a count of 3 is refused before
    // any is read.
    if (!r.ok() || count > quint32(r.remaining()) / 16)
        return 0;
    quint32 value = 0;
    for (quint32 i = 0; i < count; ++i) {
        // Read only to step over it; the records are taken to be 16 bytes long whatever it says.
        r.u32("record size");
        const quint32 r1 = r.u32("r1");
        const quint32 r2 = r.u32("r2");
        const quint32 r3 = r.u32("r3");
        // Two 16-bit halves fit the result; further records are read past.
        if (i < 2) {
            // The three words supply 5, 6 and 5 bits from the top down. Words 2, 17 and 20 give (2
            // << 6 | 17) = 145, then (145 << 5 | 20) = 4660, which is 0x1234. encodeCanonValue()
            // splits a value the same way, so the two must be changed together.
            const quint32 half = ((((((r1 & 0xFF) << 6) | (r2 & 0xFF)) & 0x7FF) << 5) | (r3 & 0xFF)) & 0xFFFF;
            value |= half << (16 * i);
        }
    }
    return value;
}

// Takes one value record from the buffer's present position. With isNew the type and access are
// first derived from the property code; without it the known type is used, so the first record of
// a property must come with isNew set.
void PtpProperty::readCanonValue(DslrBuffer& buffer, int recordLength, bool isNew)
{
    // The structured values are objects with locks and signals of their own:
    // they read their record after the property's lock is let go, so that a
    // receiver on this thread may read the property.
    PtpCanonFocusInfo* focus = nullptr;
    PtpCanonFlashInfo* flash = nullptr;
    PtpCanonCustomFunc* functions = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        if (isNew) {
            m_writable = !isCanonReadOnly(propertyCode());
            m_dataType = canonDataType(propertyCode());
        }
        // For a structured value this copies only the pointer. Once the object exists, previous
        // and current value name the same one, and its old contents cannot be found here.
        m_previousValue = m_currentValue;
        switch (m_dataType) {
        case TypeUndefined:
        case TypeCanonE003:
        case TypeCanonE005:
            break;
        case TypeCanonFocusInfo:
            // The object is created on the first record and filled again by later ones, so
            // pointers handed out earlier stay in use. This property is its parent and deletes it.
            focus = m_currentValue.value<PtpCanonFocusInfo*>();
            if (!focus) {
                focus = new PtpCanonFocusInfo(this);
                m_currentValue = QVariant::fromValue(focus);
            }
            break;
        case TypeCanonFlashInfo:
            flash = m_currentValue.value<PtpCanonFlashInfo*>();
            if (!flash) {
                flash = new PtpCanonFlashInfo(this, this);
                m_currentValue = QVariant::fromValue(flash);
            }
            break;
        case TypeCanonCustomFunctions:
            functions = m_currentValue.value<PtpCanonCustomFunc*>();
            if (!functions) {
                functions = new PtpCanonCustomFunc(this, this);
                m_currentValue = QVariant::fromValue(functions);
            }
            break;
        case TypeCanonPacked:
            m_currentValue = QVariant(uint(readCanonPacked(buffer)));
            break;
        default: {
            // An unreadable value leaves the current one standing, and readValue() has put the
            // buffer back to its start.
            const QVariant value = readValue(m_dataType, buffer);
            if (value.isValid())
                m_currentValue = value;
            break;
        }
        }
    }
    // At most one of the three pointers is set, as each belongs to a different type. The object is
    // already the current value by now, though its record is read only here.
    if (focus)
        focus->readRecord(buffer, recordLength);
    if (flash)
        flash->readRecord(buffer, recordLength);
    if (functions)
        functions->readBlock(buffer, recordLength);
    notifyPropertyChanged();
}

// Replaces the list of allowed values. The checks come before the list is cleared, so a missing
// header, a count of 0 or a count that cannot fit leaves the old values and sends no signal.
void PtpProperty::readCanonValueList(DslrBuffer& buffer)
{
    PtpDatasetReader r(buffer);
    r.u32("list type");
    const quint32 count = r.u32("list count");
    if (!r.ok() || count == 0)
        return;
    const bool packed = propertyCode() == 0xD120 || propertyCode() == 0xD121 || propertyCode() == 0xD122;
    // A packed entry takes at least its own count, a plain one its u32.
    if (count > quint32(r.remaining()) / 4)
        return;
    {
        QMutexLocker locker(&m_mutex);
        m_values.clear();
        for (quint32 i = 0; i < count && !r.atEnd(); ++i) {
            // readCanonPacked() sets up a reader of its own on the same buffer, so r goes on
            // behind the packed entry, but r.ok() tells nothing about whether that entry was good.
            const quint32 v = packed ? readCanonPacked(buffer) : r.u32("list value");
            if (!r.ok())
                break;
            m_values.append(uint(v));
        }
        m_formFlag = FormEnumeration;
        // For this property 12 is offered first even when the camera's list does not begin with
        // it; an empty list stays empty.
        if (propertyCode() == 0xD102 && !m_values.isEmpty() && m_values.first().toUInt() != 12)
            m_values.prepend(uint(12));
    }
    notifyPropertyChanged();
}

// Encodes the value alone, without any header, in the form readCheckedValue() reads back. A type
// not listed gives an empty payload instead of an error.
QByteArray PtpProperty::genericPayload(quint16 dataType, const QVariant& value) const
{
    QByteArray payload;
    // Lowest byte first: 0x1234 at width 2 becomes 34 12. Bits above the width are dropped, so 300
    // sent as an 8-bit value arrives as 44.
    auto put = [&payload](quint64 v, int width) {
        for (int i = 0; i < width; ++i)
            payload.append(char((v >> (8 * i)) & 0xFF));
    };
    switch (dataType) {
    // Going through qint64 extends the sign, so -2 at width 2 becomes FE FF.
    case TypeInt8: put(quint64(qint64(value.toInt())), 1); break;
    case TypeUInt8: put(value.toUInt(), 1); break;
    case TypeInt16: put(quint64(qint64(value.toInt())), 2); break;
    case TypeUInt16: put(value.toUInt(), 2); break;
    case TypeInt32: put(quint64(qint64(value.toInt())), 4); break;
    case TypeUInt32: put(value.toUInt(), 4); break;
    case TypeInt64: put(quint64(value.toLongLong()), 8); break;
    case TypeUInt64: put(value.toULongLong(), 8); break;
    case TypeString: {
        // The count byte holds the units with the closing NUL: longer texts
        // are cut rather than wrapping the count around.
        const QString text = value.toString().left(kMaxStringUnits);
        // The text "AB" gives the count 3, then 41 00 42 00 and the closing 00 00. Units are
        // counted, not characters, so one outside the basic plane counts twice.
        payload.append(char(text.size() + 1));
        for (const QChar c : text)
            put(c.unicode(), 2);
        put(0, 2);
        break;
    }
    default:
        break;
    }
    return payload;
}

// The layout depends on the vendor id of the connected camera, so without a device or communicator
// there is nothing to encode for. The buffer is created with new and has no parent: the caller
// takes it over and must expect null.
DslrBuffer* PtpProperty::encodeValue(const QVariant& value) const
{
    DslrDeviceBase* dev = device();
    DslrCommunicatorBase* transport = dev ? dev->communicator() : nullptr;
    if (!transport)
        return nullptr;
    switch (transport->usbVendorId()) {
    case 0x04A9: return encodeCanonValue(value, 0);
    case 0x04B0:
    case 0x04DA: return encodeGenericValue(value);
    default: return nullptr;
    }
}

DslrBuffer* PtpProperty::encodeGenericValue(const QVariant& value) const
{
    QByteArray bytes(kHeaderSize, '\0');
    bytes.append(genericPayload(dataType(), value));
    return new DslrBuffer(bytes);
}

// Builds the header, the record length at 12, the property code at 16 and the value from 20 on.
// The first switch fixes the value's size or refuses, the second fills the value in. Both use the
// one copy of the type, so size and contents agree. The subCode picks the function within a custom
// function block and is ignored for other types.
DslrBuffer* PtpProperty::encodeCanonValue(const QVariant& value, quint16 subCode) const
{
    const quint16 type = dataType();
    int valueSize = 4;
    PtpCanonCustomFunc* functions = nullptr;
    switch (type) {
    case TypeCanonCustomFunctions: {
        // The whole block goes back with the one function changed. The new
        // value is stored (and signalled) now; the driver puts the old one
        // back when the camera does not take it.
        functions = currentValue().value<PtpCanonCustomFunc*>();
        PtpCanonCustomFunction* function = functions ? functions->customFunction(subCode) : nullptr;
        if (!function)
            return nullptr;
        // This has to come before blockSize() and writeBlock(), which are to describe the block
        // with the new value in it.
        function->setValue(0, int(value.toUInt()));
        valueSize = functions->blockSize();
        if (valueSize <= 0)
            return nullptr;
        break;
    }
    case TypeCanonFocusInfo:
        return nullptr;
    case TypeCanonPacked:
        // Four bytes of count plus 16 for each record: one record holds 16 bits, so 0xFFFF needs
        // 20 bytes and 0x10000 needs 36.
        valueSize = value.toUInt() < 0x10000 ? 20 : 36;
        break;
    case TypeCanonText:
        // Counted in UTF-8 bytes with the closing NUL, not in characters: "Hello" takes 6, and a
        // letter outside ASCII takes more than one.
        valueSize = value.toString().toUtf8().size() + 1;
        break;
    default:
        break;
    }
    QByteArray bytes(kHeaderSize + 8 + valueSize, '\0');
    // The length covers itself and the property code besides the value, so a plain 4-byte value
    // gives 12.
    putU32(bytes, 12, quint32(valueSize + 8));
    putU32(bytes, 16, propertyCode());
    switch (type) {
    case TypeCanonText: {
        // The text is written through a buffer of its own, and the result must be taken from that
        // buffer's array rather than from bytes.
        DslrBuffer buffer(bytes);
        buffer.setPosition(20);
        buffer.writeString(value.toString());
        return new DslrBuffer(buffer.byteArray());
    }
    case TypeCanonPacked: {
        const quint32 v = value.toUInt();
        const int n = v < 0x10000 ? 1 : 2;
        putU32(bytes, 20, quint32(n));
        for (int i = 0; i < n; ++i) {
            // The low half goes first, matching the order in which readCanonPacked() joins them:
            // 0x00021234 is sent as 0x1234 and then 2. Each half is split into 5, 6 and 5 bits.
            const quint32 h = i == 0 ? (v & 0xFFFF) : (v >> 16);
            const int at = 24 + 16 * i;
            putU32(bytes, at, 16);
            putU32(bytes, at + 4, h >> 11);
            putU32(bytes, at + 8, (h >> 5) & 0x3F);
            putU32(bytes, at + 12, h & 0x1F);
        }
        break;
    }
    case TypeCanonFlashInfo:
        break;
    case TypeCanonCustomFunctions: {
        DslrBuffer buffer(bytes);
        // The first switch has already returned for a missing block, so the pointer is set here.
        if (!functions->writeBlock(buffer))
            return nullptr;
        return new DslrBuffer(buffer.byteArray());
    }
    default:
        // Values of 8 and 16 bits also go out as full 32-bit words: 0x12 becomes 12 00 00 00.
        putU32(bytes, 20, quint32(value.toInt()));
        break;
    }
    return new DslrBuffer(bytes);
}

// Encodes a value that is addressed by its owner as well as by its property code, so m_ownerId
// must have come in through the constructor that takes it. Behind the container header stand three
// 32-bit words, then code and type with 16 bits each, which puts the value at offset 28. Unlike
// the Canon layout, the value keeps the width of its type.
DslrBuffer* PtpProperty::encodeNikonFlashValue(const QVariant& value) const
{
    // The header is laid out in a buffer of its own: written through a
    // QByteArray's data(), the compiler cannot see that the array holds it.
    std::array<uchar, kHeaderSize + 16> header{};
    qToLittleEndian<quint32>(1, header.data() + 12);
    qToLittleEndian<quint32>(m_ownerId, header.data() + 16);
    qToLittleEndian<quint32>(1, header.data() + 20);
    qToLittleEndian<quint16>(propertyCode(), header.data() + 24);
    qToLittleEndian<quint16>(dataType(), header.data() + 26);
    QByteArray bytes(reinterpret_cast<const char*>(header.data()), int(header.size()));
    bytes.append(genericPayload(dataType(), value));
    return new DslrBuffer(bytes);
}
