/*
 * Builds camera property records and moves their values between QVariant and wire bytes. The three
 * factories fill a record, and descriptor() serialises it by running each value through
 * encodeValue(), so all of its values share the width of the property's data type. decodeValue()
 * is the strict inverse for incoming bytes, while accepts() tests a decoded value against the
 * record's form. None of these functions changes an existing record.
 */
#include "simproperty.h"

namespace lqsim {

// The starting value serves as both factory default and current value; it is not checked against
// the bounds.
SimProperty SimProperty::range(quint16 code, quint16 type, QVariant cur, QVariant min, QVariant max, QVariant step, bool writable)
{
    SimProperty p;
    p.code = code;
    p.dataType = type;
    p.writable = writable;
    p.factory = cur;
    p.current = cur;
    p.form = Range;
    p.minimum = min;
    p.maximum = max;
    p.step = step;
    return p;
}

SimProperty SimProperty::enumeration(quint16 code, quint16 type, QVariant cur, QVariantList values, bool writable)
{
    SimProperty p;
    p.code = code;
    p.dataType = type;
    p.writable = writable;
    p.factory = cur;
    p.current = cur;
    p.form = Enumeration;
    p.values = values;
    return p;
}

SimProperty SimProperty::plain(quint16 code, quint16 type, QVariant cur, bool writable)
{
    SimProperty p;
    p.code = code;
    p.dataType = type;
    p.writable = writable;
    p.factory = cur;
    p.current = cur;
    return p;
}

int SimProperty::valueSize(quint16 type)
{
    switch (type) {
    case Dt::Int8: case Dt::UInt8: return 1;
    case Dt::Int16: case Dt::UInt16: return 2;
    case Dt::Int32: case Dt::UInt32: return 4;
    case Dt::Int64: case Dt::UInt64: return 8;
    default: return -1;
    }
}

// Integers are cut to the type's width, so 300 as UInt8 becomes 44 and -1 as Int8 becomes 0xFF. An
// unknown type yields no bytes.
QByteArray SimProperty::encodeValue(quint16 type, const QVariant& v)
{
    SimWriter w;
    switch (type) {
    case Dt::Int8: w.u8(quint8(qint8(v.toInt()))); break;
    case Dt::UInt8: w.u8(quint8(v.toUInt())); break;
    case Dt::Int16: w.u16(quint16(qint16(v.toInt()))); break;
    case Dt::UInt16: w.u16(quint16(v.toUInt())); break;
    case Dt::Int32: w.u32(quint32(v.toInt())); break;
    case Dt::UInt32: w.u32(v.toUInt()); break;
    case Dt::Int64: w.u64(quint64(v.toLongLong())); break;
    case Dt::UInt64: w.u64(v.toULongLong()); break;
    case Dt::Str: w.ptpString(v.toString()); break;
    default: break;
    }
    return w.data();
}

// Succeeds only if the value uses up the whole buffer; on failure *out is left untouched.
bool SimProperty::decodeValue(quint16 type, const QByteArray& bytes, QVariant* out)
{
    SimReader r(bytes);
    QVariant v;
    switch (type) {
    case Dt::Int8: v = int(qint8(r.u8())); break;
    case Dt::UInt8: v = uint(r.u8()); break;
    case Dt::Int16: v = int(qint16(r.u16())); break;
    case Dt::UInt16: v = uint(r.u16()); break;
    case Dt::Int32: v = int(r.u32()); break;
    case Dt::UInt32: v = uint(r.u32()); break;
    case Dt::Int64: v = qlonglong(r.u64()); break;
    case Dt::UInt64: v = qulonglong(r.u64()); break;
    case Dt::Str: {
        // The count byte must match the bytes that follow.
        const int n = r.u8();
        if (r.remaining() != 2 * n)
            return false;
        // A fresh reader starts again at the count byte, which r has already consumed; r then
        // skips the characters so that the leftover check below passes.
        v = SimReader(bytes).ptpString();
        r.bytes(2 * n);
        break;
    }
    default: return false;
    }
    if (!r.ok() || r.remaining() != 0)
        return false;
    *out = v;
    return true;
}

bool SimProperty::accepts(const QVariant& v) const
{
    if (dataType == Dt::Str)
        return form != Enumeration || values.contains(v.toString());
    // Signed types need their own comparison: read as unsigned, -1 would exceed every positive
    // maximum.
    const bool isSigned = dataType == Dt::Int8 || dataType == Dt::Int16 || dataType == Dt::Int32 || dataType == Dt::Int64;
    switch (form) {
    case Range: {
        if (isSigned) {
            const qlonglong x = v.toLongLong(), lo = minimum.toLongLong(), hi = maximum.toLongLong(), s = step.toLongLong();
            return x >= lo && x <= hi && (s <= 0 || (x - lo) % s == 0);
        }
        const qulonglong x = v.toULongLong(), lo = minimum.toULongLong(), hi = maximum.toULongLong(), s = step.toULongLong();
        // Steps count from the minimum: with minimum 10 and step 5, 20 passes and 22 fails.
        // Testing x >= lo first keeps the unsigned subtraction from wrapping, and a zero step
        // skips the modulo.
        return x >= lo && x <= hi && (s == 0 || (x - lo) % s == 0);
    }
    case Enumeration:
        for (const QVariant& a : values) {
            if (isSigned ? a.toLongLong() == v.toLongLong() : a.toULongLong() == v.toULongLong())
                return true;
        }
        return false;
    default:
        return true;
    }
}

QByteArray SimProperty::descriptor() const
{
    SimWriter w;
    w.u16(code).u16(dataType).u8(writable ? 1 : 0);
    w.bytes(encodeValue(dataType, factory)).bytes(encodeValue(dataType, current));
    w.u8(form);
    if (form == Range) {
        w.bytes(encodeValue(dataType, minimum)).bytes(encodeValue(dataType, maximum)).bytes(encodeValue(dataType, step));
    } else if (form == Enumeration) {
        // The count goes out as 16 bits ahead of the values.
        w.u16(quint16(values.size()));
        for (const QVariant& v : values)
            w.bytes(encodeValue(dataType, v));
    }
    return w.data();
}

} // namespace lqsim
