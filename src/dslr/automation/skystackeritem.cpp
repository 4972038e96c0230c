#include "automation/skystackeritem.h"

#include "device/dslrdevicebase.h"

#include <cfloat>

SkyStackerItem::SkyStackerItem(DslrDeviceBase* device, const QVariant& shutterValue, const QVariant& isoValue,
                               QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_isoValue(isoValue)
{
    setShutterValue(shutterValue);
}

SkyStackerItem::~SkyStackerItem() = default;

void SkyStackerItem::setCount(int count)
{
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
        if (m_shutterValue == value && m_shutterValue.isValid())
            return;
        m_shutterValue = value;
    }
    emit shutterValueChanged();
    // The vendor's bulb setting is the one value whose time is "endless".
    const bool bulb = m_device && value.isValid() && m_device->shutterSpeedToSeconds(value) >= DBL_MAX;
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
    if (m_bulbTime.exchange(ms) != ms)
        emit bulbTimeChanged();
}

void SkyStackerItem::setDelay(qint64 ms)
{
    if (m_delay.exchange(ms) != ms)
        emit delayChanged();
}

void SkyStackerItem::setIsPauseItem(bool pause)
{
    if (m_isPauseItem.exchange(pause) != pause)
        emit isPauseItemChanged();
}
