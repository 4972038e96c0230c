/*
 * Steps that carry a camera driver or USB transport through a test on threads of their own, while
 * the test's thread polls for the outcome. An object is moved to its thread first and started
 * afterwards, and the caller then waits for a state, a flag or a guarded pointer to change.
 * CameraRun ties this together for one camera: place() connects the recording flags, start() waits
 * on them, and stop() waits first for the close and then for the guarded pointer to turn null.
 */
#include "camerarun.h"

#include "lqtest.h"

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "ptp/ptpcommunicatorusb.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace lqtest {

// Looks only at the direct children of the camera's folder. A folder of another type under this id
// counts as no camera and gives null.
DslrImageObject* storeNode(const QUuid& cameraId, quint32 storeId)
{
    DslrImageObject* camera = DslrImageManager::instance()->cameraFolder(cameraId);
    if (!camera || camera->imageObjectType() != DslrImageObject::OBJ_CAMERA)
        return nullptr;
    const QList<DslrImageObject*> children = camera->itemList();
    for (DslrImageObject* child : children) {
        if (child->imageObjectType() == DslrImageObject::OBJ_STORE && child->storeId() == storeId)
            return child;
    }
    return nullptr;
}

bool startTransport(DslrCommunicatorBase* transport, const QString& threadName, int timeoutMs, const QString& what)
{
    new ThreadWorker(threadName, transport);
    // The guard turns null if the transport is deleted during the wait, so the poll reads false
    // instead of following a dangling pointer.
    QPointer<DslrCommunicatorBase> guarded(transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    return waitFor([&] { return guarded && guarded->isInitialized(); }, scaled(timeoutMs), what);
}

// On a timeout `result` is left untouched and the pool thread may still be inside execute(), so
// `transport` and `command` must outlive that call, not just this one.
bool executeOffThread(DslrCommunicatorBase* transport, DslrCommandBase* command, int timeoutMs, bool* result)
{
    QFuture<bool> call = QtConcurrent::run([transport, command] { return transport->execute(command); });
    if (!waitFor([&] { return call.isFinished(); }, scaled(timeoutMs), QStringLiteral("the call returns")))
        return false;
    *result = call.result();
    return true;
}

PtpCommunicatorUsb* usbTransport(quint16 vendorId, quint16 productId)
{
    auto* transport = new PtpCommunicatorUsb;
    transport->setUsbIds(vendorId, productId);
    transport->setBusPortAddress(0, 0, 0);
    return transport;
}

PtpCommunicatorUsb* openUsbTransport(quint16 vendorId, quint16 productId)
{
    PtpCommunicatorUsb* transport = usbTransport(vendorId, productId);
    QPointer<PtpCommunicatorUsb> guarded(transport);
    if (!startTransport(transport, QStringLiteral("USB communicator"), 10000,
                        QStringLiteral("the USB transport to open the simulated camera")))
        return nullptr;
    return guarded.data();
}

void prepareCameraSettings(const QString& saveFolder)
{
    // The settings object is shared by the whole process, so the counter goes back to 1 here
    // whatever an earlier test left in it.
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(saveFolder);
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);
    settings->setImagePrefix(QStringLiteral("Dslr"));
    settings->setImageNumber(1);
}

void placeOnWorker(DslrDeviceBase* device)
{
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
}

bool waitForCamerasGone(DslrDeviceManager* manager)
{
    // A plain qWaitFor, because running out here is expected and must not fail the test; only the
    // second wait does.
    if (QTest::qWaitFor([manager] { return manager->devicesCount() == 0; }, 1500))
        return true;
    manager->performCapture(0, false);
    return waitFor([manager] { return manager->devicesCount() == 0; }, scaled(20000),
                   QStringLiteral("the unplugged camera to be removed"));
}

bool handToManager(DslrDeviceManager* manager, DslrDeviceBase* device)
{
    // Read before the hand-over, so that the wait looks the camera up by id and never touches the
    // device again.
    const QUuid id = device->deviceId();
    manager->onDslrDeviceCraeted(device);
    return waitFor([manager, id] { return manager->device(id) != nullptr; }, scaled(20000),
                   QStringLiteral("the camera in the device manager's table"));
}

void CameraRun::place(DslrDeviceBase* device)
{
    m_device = device;
    // New flags for each run: connections of an earlier camera keep their own pair alive through
    // the captured copies.
    m_initialised = std::make_shared<std::atomic<bool>>(false);
    m_closed = std::make_shared<std::atomic<bool>>(false);
    auto initialised = m_initialised;
    auto closed = m_closed;
    QObject::connect(device, &DslrDeviceBase::deviceClosed, device, [closed] { *closed = true; },
                     Qt::DirectConnection);
    // Only a true value is recorded, so initialised() stays true after the camera closes.
    QObject::connect(device, &DslrDeviceBase::isInitializedChanged, device,
                     [initialised](DslrDeviceBase*, bool value) { if (value) *initialised = true; },
                     Qt::DirectConnection);
    // Comes after the connections, so no report from the worker thread can precede them.
    placeOnWorker(device);
}

bool CameraRun::start(DslrDeviceBase* device, int timeoutMs, const QString& what)
{
    place(device);
    device->initialize();
    return waitFor([this] { return initialised() || closed(); }, scaled(timeoutMs), what);
}

bool CameraRun::stop()
{
    if (!m_device)
        return true;
    m_device->closeDevice(true);
    if (!waitFor([this] { return closed() || m_device.isNull(); }, scaled(20000), QStringLiteral("the close")))
        return false;
    // Queued, so the deletion runs in the event loop of the camera's own thread.
    if (m_device)
        QMetaObject::invokeMethod(m_device, "deleteLater", Qt::QueuedConnection);
    return waitFor([this] { return m_device.isNull(); }, scaled(30000), QStringLiteral("the camera to be deleted"));
}

} // namespace lqtest
