/*
 * Passes a camera's interval settings between the device and the editors' bindings. No value is
 * cached: each getter asks the device, each setter hands its value on, and the device's change
 * signals are emitted again as the model's own.
 */
#include "intervalchanneldslrmodel.h"

#include "device/dslrdevicebase.h"

IntervalChannelDslrModel::IntervalChannelDslrModel(DslrDeviceBase* device, QObject* parent)
    : QObject(parent)
    , m_device(device)
{
    // Without a device nothing is connected, and the model stays that way because m_device is set
    // only here.
    if (!device)
        return;
    // The default connection type queues a signal emitted on another thread, so these slots run on
    // the model's thread.
    connect(device, &DslrDeviceBase::isBulbModeEnabledChanged, this,
            &IntervalChannelDslrModel::onDeviceBulbModeChanged);
    connect(device, &DslrDeviceBase::icPerformCaptureChanged, this,
            &IntervalChannelDslrModel::onDeviceIcPerformCaptureChanged);
    connect(device, &DslrDeviceBase::icNotifyCaptureCompleteChanged, this,
            &IntervalChannelDslrModel::onDeviceIcNotifyCaptureChanged);
    // An unplugged camera turns every value false; the views must hear it.
    // Queued: by the time it arrives the guard reads null.
    connect(device, &QObject::destroyed, this, &IntervalChannelDslrModel::onDeviceGone, Qt::QueuedConnection);
}

bool IntervalChannelDslrModel::icPerformCapture() const
{
    DslrDeviceBase* device = m_device.data();
    return device && device->icPerformCapture();
}

bool IntervalChannelDslrModel::icNotifyCaptureComplete() const
{
    DslrDeviceBase* device = m_device.data();
    return device && device->icNotifyCaptureComplete();
}

bool IntervalChannelDslrModel::isBulbModeEnabled() const
{
    DslrDeviceBase* device = m_device.data();
    return device && device->isBulbModeEnabled();
}

void IntervalChannelDslrModel::setIcPerformCapture(bool value)
{
    if (DslrDeviceBase* device = m_device.data())
        device->setIcPerformCapture(value);
}

void IntervalChannelDslrModel::setIcNotifyCaptureComplete(bool value)
{
    if (DslrDeviceBase* device = m_device.data())
        device->setIcNotifyCaptureComplete(value);
}

// The new value is dropped because the model's signal carries none; a binding calls
// isBulbModeEnabled() again.
void IntervalChannelDslrModel::onDeviceBulbModeChanged(bool)
{
    emit isBulbModeEnabledChanged();
}

void IntervalChannelDslrModel::onDeviceIcPerformCaptureChanged()
{
    emit icPerformCaptureChanged();
}

void IntervalChannelDslrModel::onDeviceIcNotifyCaptureChanged()
{
    emit icNotifyCaptureCompleteChanged();
}

void IntervalChannelDslrModel::onDeviceGone()
{
    // Sent without comparing old values, so a property that was already false is announced as
    // well.
    emit icPerformCaptureChanged();
    emit icNotifyCaptureCompleteChanged();
    emit isBulbModeEnabledChanged();
}
