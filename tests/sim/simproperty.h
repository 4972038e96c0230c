#pragma once
// One camera property as the simulated camera keeps it: the DevicePropDesc
// (data type, get/set, factory default, current value, range or enumeration)
// and the encoding of its values.

#include "simwire.h"

#include <QVariant>
#include <QVariantList>

namespace lqsim {

namespace Dt {
enum : quint16 {
    Int8 = 0x0001, UInt8 = 0x0002, Int16 = 0x0003, UInt16 = 0x0004,
    Int32 = 0x0005, UInt32 = 0x0006, Int64 = 0x0007, UInt64 = 0x0008,
    Str = 0xFFFF,
};
}

struct SimProperty
{
    enum Form : quint8 { NoForm = 0, Range = 1, Enumeration = 2 };

    quint16 code = 0;
    quint16 dataType = Dt::UInt8;
    bool writable = true;
    QVariant factory;
    QVariant current;
    Form form = NoForm;
    QVariant minimum, maximum, step;
    QVariantList values;

    static SimProperty range(quint16 code, quint16 type, QVariant cur, QVariant min, QVariant max, QVariant step, bool writable = true);
    static SimProperty enumeration(quint16 code, quint16 type, QVariant cur, QVariantList values, bool writable = true);
    static SimProperty plain(quint16 code, quint16 type, QVariant cur, bool writable = true);

    // DevicePropDesc dataset (payload of GetDevicePropDesc).
    QByteArray descriptor() const;
    QByteArray valueBytes() const { return encodeValue(dataType, current); }
    // Whether a value may be set: inside the range (on a step) or in the list.
    bool accepts(const QVariant& v) const;

    static QByteArray encodeValue(quint16 type, const QVariant& v);
    // Reads one value of the type; false when the bytes are missing or extra.
    static bool decodeValue(quint16 type, const QByteArray& bytes, QVariant* out);
    static int valueSize(quint16 type); // -1 for strings
};

} // namespace lqsim
