/*
 * Holds the settings of one stacking row and announces real changes to them. Plain numbers are
 * swapped atomically, and the old value decides whether a signal is due; the shutter and ISO
 * values are compared and stored under one mutex. A new shutter value also renews the bulb flag,
 * using the USB vendor of the row's camera.
 */
#include "automation/skystackeritem.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"

namespace {
constexpr quint16 kVendorCanon = 0x04A9;
constexpr quint16 kVendorNikon = 0x04B0;
constexpr quint16 kVendorSony = 0x054C;
}

SkyStackerItem::SkyStackerItem(DslrDeviceBase* device, const QVariant& shutterValue, const QVariant& isoValue,
                               QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_isoValue(isoValue)
{
    // Going through the setter works out the bulb flag for the first value too; m_device is
    // already set by then.
    setShutterValue(shutterValue);
}

SkyStackerItem::~SkyStackerItem() = default;

bool SkyStackerItem::isBulbShutter(quint16 vendorId, const QVariant& value)
{
    if (!value.isValid())
        return false;
    bool ok = false;
    switch (vendorId) {
    case kVendorCanon:
        return value.toUInt(&ok) == 12u && ok;
    case kVendorNikon:
        return value.toUInt(&ok) == 0xFFFFFFFFu && ok;
    case kVendorSony:
        return value.toString().toLower() == QLatin1String("bulb");
    default:
        return false;
    }
}

quint16 SkyStackerItem::vendorId() const
{
    DslrCommunicatorBase* transport = m_device ? m_device->communicator() : nullptr;
    return transport ? transport->usbVendorId() : 0;
}

void SkyStackerItem::setCount(int count)
{
    // exchange stores and returns the old count in one step, so setting 3 over 3 stays silent.
    if (count < 1 || m_count.exchange(count) == count)
        return;
    emit countChanged();
}

QVariant SkyStackerItem::shutterValue() const
{
    QMutexLocker locker(&m_valueMutex);
    return m_shutterValue;
}

void SkyStackerItem::setShutterValue(const QVariant& value)
{
    {
        QMutexLocker locker(&m_valueMutex);
        // An invalid value is not skipped even when the stored one is invalid too.
        if (m_shutterValue == value && m_shutterValue.isValid())
            return;
        m_shutterValue = value;
    }
    // Emitted after the lock is released: a directly connected slot calling shutterValue() would
    // otherwise deadlock on this non-recursive mutex.
    emit shutterValueChanged();
    const bool bulb = isBulbShutter(vendorId(), value);
    if (m_isBulbShutter.exchange(bulb) != bulb)
        emit isBulbCaptureChanged();
}

QVariant SkyStackerItem::isoValue() const
{
    QMutexLocker locker(&m_valueMutex);
    return m_isoValue;
}

void SkyStackerItem::setIsoValue(const QVariant& value)
{
    {
        QMutexLocker locker(&m_valueMutex);
        if (m_isoValue == value)
            return;
        m_isoValue = value;
    }
    emit isoValueChanged();
}

void SkyStackerItem::setBulbTime(qint64 ms)
{
    // No exposure or pause of no time: the row keeps the time it has.
    if (ms <= 0)
        return;
    if (m_bulbTime.exchange(ms) != ms)
        emit bulbTimeChanged();
}

void SkyStackerItem::setDelay(qint64 ms)
{
    ms = qMax<qint64>(0, ms);
    if (m_delay.exchange(ms) != ms)
        emit delayChanged();
}

void SkyStackerItem::setIsPauseItem(bool pause)
{
    if (m_isPauseItem.exchange(pause) != pause)
        emit isPauseItemChanged();
}
