#pragma once

#include <QObject>
#include <QPointer>

class DslrDeviceBase;

// The camera a camera dialog works on: the device manager's active camera
// when the dialog was made (or the one given), held through a guard. When
// that camera reports itself closed, or the manager removes it, the link
// forgets it, so that nothing more is read from or written to a camera that
// went, and says so once with cameraGone. The link is a child of its dialog:
// its connections are dropped with it, on the dialog's side only.
class CameraDialogLink : public QObject
{
    Q_OBJECT

public:
    CameraDialogLink(QObject* dialog, DslrDeviceBase* device);

    // The manager's active camera, or null; makes no manager when there is
    // none yet (a dialog opened without any camera code running).
    static DslrDeviceBase* activeCamera();

    // Null when the dialog was made without a camera or the camera went.
    DslrDeviceBase* device() const { return m_device.data(); }

Q_SIGNALS:
    void cameraGone(DslrDeviceBase* device);

private Q_SLOTS:
    void onDeviceClosed(DslrDeviceBase* device);

private:
    QPointer<DslrDeviceBase> m_device;
    DslrDeviceBase* m_followed = nullptr; // compared only, never dereferenced
};
