#pragma once

#include <QObject>
#include <QPointer>

class DslrDeviceBase;

// A camera's part in interval programs, for the channel and operator
// editors: whether it exposes at every frame start, whether it reports its
// completed captures, and whether it is in bulb mode (when the frame's value
// is its bulb time).
//
// The camera lives on its own thread and may be unplugged while an editor is
// open; the model then reads false everywhere and ignores writes.
class IntervalChannelDslrModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool icPerformCapture READ icPerformCapture WRITE setIcPerformCapture NOTIFY icPerformCaptureChanged)
    Q_PROPERTY(bool icNotifyCaptureComplete READ icNotifyCaptureComplete WRITE setIcNotifyCaptureComplete
                   NOTIFY icNotifyCaptureCompleteChanged)
    Q_PROPERTY(bool isBulbModeEnabled READ isBulbModeEnabled NOTIFY isBulbModeEnabledChanged)

public:
    IntervalChannelDslrModel(DslrDeviceBase* device, QObject* parent);

    bool icPerformCapture() const;
    bool icNotifyCaptureComplete() const;
    bool isBulbModeEnabled() const;

    // Both go to the camera, which signals only a change; the model's own
    // signal follows from the camera's.
    void setIcPerformCapture(bool value);
    void setIcNotifyCaptureComplete(bool value);

    DslrDeviceBase* device() const { return m_device.data(); }

public Q_SLOTS:
    void onDeviceBulbModeChanged(bool value);
    void onDeviceIcPerformCaptureChanged();
    void onDeviceIcNotifyCaptureChanged();

Q_SIGNALS:
    void icPerformCaptureChanged();
    void icNotifyCaptureCompleteChanged();
    void isBulbModeEnabledChanged();

private:
    void onDeviceGone();

    QPointer<DslrDeviceBase> m_device;
};
