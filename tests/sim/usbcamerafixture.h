#pragma once
// What every test of a camera driver over the real USB transport sets up:
// a save folder with the camera-test settings, the simulated camera plugged
// into the umockdev testbed, a transport opened to it and the driver run as
// the device manager runs one; and the tear-down in the order the USB
// context needs (camera closed and deleted, then unplugged). Runs under
// umockdev-wrapper.

#include "camerarun.h"
#include "simcamera.h"
#include "simusbdevice.h"

#include "ptp/ptpcommunicatorusb.h"

#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class DslrDeviceBase;

namespace lqtest {

class UsbCameraFixture
{
public:
    UsbCameraFixture() = default;
    UsbCameraFixture(const UsbCameraFixture&) = delete;
    UsbCameraFixture& operator=(const UsbCameraFixture&) = delete;

    // For initTestCase(): false outside umockdev-wrapper. Also makes the
    // image store here, so that cameras report their pictures to this (GUI)
    // thread.
    static bool prepareProcess();

    // For init(): a new save folder and the settings every camera test
    // starts from.
    bool init();
    // For cleanup(): closes the camera and waits until it and its transport
    // are gone (the USB context must be closed before the next camera is
    // plugged), then unplugs the simulated one and removes the folder. False
    // when either did not go in time.
    bool cleanup();

    // Plugs a simulated camera with this personality.
    bool plug(const lqsim::SimPersonality& personality);
    // A started USB transport to the plugged camera (null, with a warning,
    // when it did not open in time); the camera's log starts afresh, so it
    // holds only what the driver sends.
    PtpCommunicatorUsb* openTransport();
    // Runs the driver as the device manager does and waits (bounded by
    // `timeoutMs`, scaled) until it reported initialised or closed.
    bool start(DslrDeviceBase* device, int timeoutMs = 30000);
    // plug + openTransport + a driver made by `make` from the transport +
    // start, true only when the camera initialised.
    template <class MakeDevice>
    bool open(const lqsim::SimPersonality& personality, MakeDevice make)
    {
        if (!plug(personality))
            return false;
        PtpCommunicatorUsb* transport = openTransport();
        return transport && start(make(transport)) && m_run.initialised();
    }

    lqsim::SimCamera* camera() const { return m_camera.get(); }
    lqsim::SimUsbDevice* usb() const { return m_usb.get(); }
    CameraRun& run() { return m_run; }
    QString saveFolder() const;

private:
    std::unique_ptr<lqsim::SimCamera> m_camera;
    std::unique_ptr<lqsim::SimUsbDevice> m_usb;
    QPointer<PtpCommunicatorUsb> m_transport;
    CameraRun m_run;
    std::unique_ptr<QTemporaryDir> m_saveDir;
};

} // namespace lqtest
