#include "device/dslrpropertybase.h"

#include "device/dslrdevicebase.h"

#include <QMutexLocker>

#include <limits>

DslrPropertyBase::DslrPropertyBase(DslrDeviceBase* device, quint16 code, QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_code(code)
{
}

DslrPropertyBase::~DslrPropertyBase() = default;

int DslrPropertyBase::currentValueIndex() const
{
    return -1;
}

bool DslrPropertyBase::isWritable() const
{
    QMutexLocker locker(&m_mutex);
    return m_writable;
}

QVariant DslrPropertyBase::currentValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_currentValue;
}

QVariant DslrPropertyBase::previousValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_previousValue;
}

QVariant DslrPropertyBase::defaultValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_defaultValue;
}

QVariant DslrPropertyBase::minValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_minValue;
}

QVariant DslrPropertyBase::maxValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_maxValue;
}

QVariant DslrPropertyBase::stepValue() const
{
    QMutexLocker locker(&m_mutex);
    return m_stepValue;
}

QVariantList DslrPropertyBase::values() const
{
    QMutexLocker locker(&m_mutex);
    return m_values;
}

quint16 DslrPropertyBase::dataType() const
{
    QMutexLocker locker(&m_mutex);
    return m_dataType;
}

quint8 DslrPropertyBase::formFlag() const
{
    QMutexLocker locker(&m_mutex);
    return m_formFlag;
}

bool DslrPropertyBase::isValueSkipped(const QVariant& value) const
{
    if (!m_device)
        return false;
    return m_device->isPropertyValueSkipped(const_cast<DslrPropertyBase*>(this), value);
}

namespace {

bool isUnsignedInteger(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isSignedInteger(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}

// The value as a 128-bit-safe pair: false when it is no integer at all.
// 64-bit unsigned values above the signed range are kept apart so that the
// subtraction below never wraps.
bool readInteger(const QVariant& v, bool& negative, quint64& magnitude)
{
    if (isUnsignedInteger(v)) {
        negative = false;
        magnitude = v.toULongLong();
        return true;
    }
    if (isSignedInteger(v)) {
        const qint64 s = v.toLongLong();
        negative = s < 0;
        // Two's complement: the magnitude of INT64_MIN still fits in quint64.
        magnitude = negative ? quint64(0) - quint64(s) : quint64(s);
        return true;
    }
    return false;
}

} // namespace

int DslrPropertyBase::indexForForm(quint8 form, const QVariant& current, const QVariant& minimum,
                                   const QVariant& step, const QVariantList& allowed)
{
    if (form == FormEnumeration)
        return allowed.indexOf(current);
    if (form != FormRange)
        return -1;

    bool curNeg = false, minNeg = false, stepNeg = false;
    quint64 cur = 0, min = 0, stp = 0;
    if (!readInteger(current, curNeg, cur) || !readInteger(minimum, minNeg, min)
        || !readInteger(step, stepNeg, stp))
        return -1;
    // A camera that reports a step of 0 (or a negative one) has no positions.
    if (stepNeg || stp == 0)
        return -1;

    // distance = current - minimum, which must not be negative.
    quint64 distance = 0;
    if (!curNeg && !minNeg) {
        if (cur < min)
            return -1;
        distance = cur - min;
    } else if (curNeg && minNeg) {
        if (cur > min)
            return -1;
        distance = min - cur;
    } else if (!curNeg && minNeg) {
        distance = cur + min;
        if (distance < cur) // wrapped: the distance cannot be an int index anyway
            return -1;
    } else {
        return -1; // current below zero, minimum at or above it
    }
    const quint64 index = distance / stp;
    if (index > quint64(std::numeric_limits<int>::max()))
        return -1;
    return int(index);
}

int DslrPropertyBase::formValueIndex() const
{
    QMutexLocker locker(&m_mutex);
    return indexForForm(m_formFlag, m_currentValue, m_minValue, m_stepValue, m_values);
}

void DslrPropertyBase::notifyPropertyChanged()
{
    emit propertyChanged(this);
}
