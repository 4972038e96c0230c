#pragma once

#include "nmxmodelguard.h"

#include <QObject>

class MocoNmxCamera;

// The GUI thread's view of an NMX controller's camera trigger, for the camera
// panel and the interval controller's editors.
//
// Reads go to the trigger and writes to its setters, which run on the device
// thread and read the value back: a property changes only when the
// trigger's change signal has come back. The capture-complete notification
// is the exception: it is local to the trigger and set at once. Once the
// trigger or its controller is gone, and for a model made over no trigger,
// everything reads 0 or false and writes do nothing.
class NmxCameraModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool cameraEnabled READ cameraEnabled WRITE setCameraEnabled NOTIFY cameraEnabledChanged)
    Q_PROPERTY(quint32 triggerTime READ triggerTime WRITE setTriggerTime NOTIFY triggerTimeChanged)
    Q_PROPERTY(quint16 focusTime READ focusTime WRITE setFocusTime NOTIFY focusTimeChanged)
    Q_PROPERTY(quint32 maxShoots READ maxShoots WRITE setMaxShoots NOTIFY maxShootsChanged)
    Q_PROPERTY(quint16 exposureDelay READ exposureDelay WRITE setExposureDelay NOTIFY exposureDelayChanged)
    Q_PROPERTY(bool focusWShutter READ focusWShutter WRITE setFocusWShutter NOTIFY focusWShutterChanged)
    Q_PROPERTY(bool mirrorUp READ mirrorUp WRITE setMirrorUp NOTIFY mirrorUpChanged)
    Q_PROPERTY(quint32 intervalTime READ intervalTime WRITE setIntervalTime NOTIFY intervalTimeChanged)
    Q_PROPERTY(quint16 currentShoots READ currentShoots NOTIFY currentShootsChanged)
    Q_PROPERTY(bool icNotifyCaptureComplete READ icNotifyCaptureComplete WRITE setIcNotifyCaptureComplete
                   NOTIFY icNotifyCaptureCompleteChanged)

public:
    // An object that is not really a camera trigger counts as none.
    explicit NmxCameraModel(MocoNmxCamera* camera, QObject* parent = nullptr);
    ~NmxCameraModel() override;

    // Whether the trigger is still there.
    bool isConnected() const;

    bool cameraEnabled() const;
    quint32 triggerTime() const;
    quint16 focusTime() const;
    quint32 maxShoots() const;
    quint16 exposureDelay() const;
    bool focusWShutter() const;
    bool mirrorUp() const;
    quint32 intervalTime() const;
    quint16 currentShoots() const;
    bool icNotifyCaptureComplete() const;

    void setCameraEnabled(bool enabled);
    void setTriggerTime(quint32 ms);
    void setFocusTime(quint16 ms);
    void setMaxShoots(quint32 shots);
    void setExposureDelay(quint16 ms);
    void setFocusWShutter(bool enabled);
    void setMirrorUp(bool enabled);
    void setIntervalTime(quint32 ms);
    void setIcNotifyCaptureComplete(bool notify);

    Q_INVOKABLE void exposeNow();

Q_SIGNALS:
    void cameraEnabledChanged();
    void triggerTimeChanged();
    void focusTimeChanged();
    void maxShootsChanged();
    void exposureDelayChanged();
    void focusWShutterChanged();
    void mirrorUpChanged();
    void intervalTimeChanged();
    void currentShootsChanged();
    void icNotifyCaptureCompleteChanged();

public Q_SLOTS:
    void onNmxCameraEnabledChanged();
    void onNmxCameraTriggerTimeChanged();
    void onNmxCameraFocusTimeChanged();
    void onNmxCameraMaxShootsChanged();
    void onNmxCameraExposureDelayChanged();
    void onNmxCameraFocusWShutterChanged();
    void onNmxCameraMirrorUpChanged();
    void onNmxCameraIntervalTimeChanged();
    void onNmxCameraCurrentShootsChanged();
    void onNmxCameraIcNotifyChanged();

private Q_SLOTS:
    // The trigger or its controller went: every property now reads 0.
    void onDeviceObjectGone();

private:
    template <class F>
    void callCamera(F f);

    NmxModelGuard m_guard;
    bool m_goneSignalled = false;
};
