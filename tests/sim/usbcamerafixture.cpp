#include "usbcamerafixture.h"

#include "device/dslrdevicebase.h"
#include "image/dslrimagemanager.h"
#include "lqtest.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

namespace lqtest {

bool UsbCameraFixture::prepareProcess()
{
    if (!lqsim::SimUsbDevice::inMockEnvironment())
        return false;
    DslrImageManager::instance();
    return true;
}

bool UsbCameraFixture::init()
{
    m_saveDir.reset(new QTemporaryDir);
    if (!m_saveDir->isValid())
        return false;
    prepareCameraSettings(m_saveDir->path());
    return true;
}

bool UsbCameraFixture::cleanup()
{
    bool stopped = m_run.stop();
    // The transport is deleted on the driver's thread: only ask the guard
    // whether it is gone. Turning it into a pointer casts an object that may
    // be half-way through its destructor over there.
    if (!m_transport.isNull())
        stopped = waitFor([this] { return m_transport.isNull(); }, scaled(10000), QStringLiteral("the transport to go"))
            && stopped;
    if (!stopped) {
        // The driver or its transport is still running and still talks to
        // the simulated camera: freeing it now would turn the failure just
        // recorded into a crash of the whole test. It is left to the
        // process's end instead.
        m_usb.release();
        m_camera.release();
    }
    m_usb.reset();
    m_camera.reset();
    m_saveDir.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return stopped;
}

bool UsbCameraFixture::plug(const lqsim::SimPersonality& personality)
{
    m_camera.reset(new lqsim::SimCamera(personality));
    m_usb.reset(new lqsim::SimUsbDevice(m_camera.get()));
    QString error;
    if (!m_usb->start(&error)) {
        qWarning() << "simulated USB camera did not start:" << error;
        return false;
    }
    return true;
}

PtpCommunicatorUsb* UsbCameraFixture::openTransport()
{
    if (!m_camera)
        return nullptr;
    PtpCommunicatorUsb* transport =
        openUsbTransport(m_camera->personality().usbVendorId, m_camera->personality().usbProductId);
    if (transport)
        m_camera->clearLog();
    m_transport = transport;
    return transport;
}

bool UsbCameraFixture::start(DslrDeviceBase* device, int timeoutMs)
{
    return m_run.start(device, timeoutMs, QStringLiteral("the camera to initialise or give up"));
}

QString UsbCameraFixture::saveFolder() const
{
    return m_saveDir ? m_saveDir->path() : QString();
}

} // namespace lqtest
