#pragma once
// Runs a camera driver in a test the way the application runs one: the
// transport on its own named thread, the driver on a "dslr device worker"
// thread of its own, and the close the device manager does (close, wait for
// the report, delete on the driver's thread, wait until it is gone). Every
// wait is bounded and, when it runs out, fails the test with what it waited
// for.
//
// The reports are recorded on the driver's thread as they are sent, so a
// report that comes before the test looks is not missed; the flags are
// shared with those connections, so a late report never writes into a run
// that has moved on to the next camera.

#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <memory>

class DslrCommandBase;
class DslrCommunicatorBase;
class DslrDeviceBase;
class DslrDeviceManager;
class DslrImageObject;
class PtpCommunicatorUsb;

namespace lqtest {

// Moves the transport to a new thread named `threadName`, starts it there and
// waits (bounded by `timeoutMs`, scaled for slow machines) until it reports
// itself initialised.
bool startTransport(DslrCommunicatorBase* transport, const QString& threadName, int timeoutMs, const QString& what);

// Runs one command through a started transport from a pool thread, as a
// driver's thread would, and waits (bounded by `timeoutMs`, scaled) for the
// call to return: false, with a failure, when it did not; otherwise true with
// the transport's answer in `result`.
bool executeOffThread(DslrCommunicatorBase* transport, DslrCommandBase* command, int timeoutMs, bool* result);

// A USB transport for the camera with these ids at whatever bus position it
// has, not started yet.
PtpCommunicatorUsb* usbTransport(quint16 vendorId, quint16 productId);
// The same transport started on its "USB communicator" thread; null, with a
// failure, when it did not open the camera in time.
PtpCommunicatorUsb* openUsbTransport(quint16 vendorId, quint16 productId);

// The settings every camera test starts from: pictures go to `saveFolder`,
// those named by the counter from "Dslr0001" on, and the start-up neither
// lists the card nor sets the camera's clock, so that a test sees only the
// operations it asks for.
void prepareCameraSettings(const QString& saveFolder);

// Moves the camera to a new "dslr device worker" thread, as discovery does.
void placeOnWorker(DslrDeviceBase* device);
// Hands a camera that is on its thread to the device manager, as discovery
// does (the manager initialises it), and waits (bounded, scaled) until the
// manager lists it as open.
bool handToManager(DslrDeviceManager* manager, DslrDeviceBase* device);

// Waits (bounded, scaled) until the manager holds no camera after the
// simulated camera was unplugged. The removal notice does not always come
// under umockdev, and a camera nobody asks anything notices only at its next
// request: after a short wait one capture request makes it look.
bool waitForCamerasGone(DslrDeviceManager* manager);

// The camera's node of a store (its physical number) in the image tree, or
// null while the image store has none. Read on the image store's thread.
DslrImageObject* storeNode(const QUuid& cameraId, quint32 storeId);

class CameraRun
{
public:
    CameraRun() = default;
    CameraRun(const CameraRun&) = delete;
    CameraRun& operator=(const CameraRun&) = delete;

    // Moves the camera to a new "dslr device worker" thread, as discovery
    // does, and records its reports from now on. Starts nothing: for a camera
    // handed to the device manager, which initialises it itself.
    void place(DslrDeviceBase* device);
    // Places the camera and starts its initialisation, then waits (bounded by
    // `timeoutMs`, scaled) until it reported initialised or closed. False only
    // when neither came; which one did is for the test to look at.
    bool start(DslrDeviceBase* device, int timeoutMs, const QString& what);

    bool initialised() const { return m_initialised->load(); }
    bool closed() const { return m_closed->load(); }
    DslrDeviceBase* device() const { return m_device.data(); }
    // Whether the camera still exists. Waits for its deletion ask this: a
    // CameraRunOf's device() casts down, which is undefined while another
    // thread is destroying the camera and its derived part is gone already.
    bool hasDevice() const { return !m_device.isNull(); }

    // Closes the camera like the device manager and waits until it has been
    // deleted on its thread (its destructor joins the driver's jobs). An
    // owner that deletes the camera itself once it has closed (the device
    // manager) may do so first. True when no camera is left.
    bool stop();

private:
    QPointer<DslrDeviceBase> m_device;
    std::shared_ptr<std::atomic<bool>> m_initialised = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
};

// The same run, for tests that reach the driver's own members.
template <class Device>
class CameraRunOf : public CameraRun
{
public:
    Device* device() const { return static_cast<Device*>(CameraRun::device()); }
};

} // namespace lqtest
