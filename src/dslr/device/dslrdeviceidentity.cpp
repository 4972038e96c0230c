/*
 * Reduces a camera to trimmed maker, model and serial texts and compares two such sets, with a
 * placeholder serial matching nothing, not even itself.
 */
#include "device/dslrdeviceidentity.h"

#include "device/dslrdevicebase.h"

DslrDeviceIdentity::DslrDeviceIdentity(const QString& vendor, const QString& model, const QString& serial)
    : m_vendor(vendor.trimmed())
    , m_model(model.trimmed())
    , m_serial(serial.trimmed())
{
}

DslrDeviceIdentity DslrDeviceIdentity::of(const DslrDeviceBase& device)
{
    return DslrDeviceIdentity(device.vendorName(), device.productName(), device.deviceSerial());
}

bool DslrDeviceIdentity::isPlaceholderSerial(const QString& serial)
{
    // A blank serial trims to nothing and skips the loop, so it counts as a placeholder; "0010"
    // returns false at its third character.
    for (const QChar c : serial.trimmed()) {
        if (c != QLatin1Char('0'))
            return false;
    }
    return true;
}

bool DslrDeviceIdentity::isKnown() const
{
    return !isPlaceholderSerial(m_serial);
}

bool DslrDeviceIdentity::sameCamera(const DslrDeviceIdentity& other) const
{
    return isKnown() && other.isKnown() && m_serial == other.m_serial
           && QString::compare(m_vendor, other.m_vendor, Qt::CaseInsensitive) == 0
           && QString::compare(m_model, other.m_model, Qt::CaseInsensitive) == 0;
}
