#include "device/usbhotplughelper.h"

#include "device/dslrdevicediscovery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <libusb.h>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace {
int LIBUSB_CALL onHotplugEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* userData)
{
    auto* helper = static_cast<UsbHotplugHelper*>(userData);
    if (helper && event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        helper->handleArrival(device);
    // 0 keeps the registration.
    return 0;
}
}

void UsbHotplugHelper::Control::requestStop()
{
    QMutexLocker locker(&mutex);
    stopRequested = true;
    // The helper clears the context under this mutex before closing it, so
    // the context woken here is still open.
    if (context)
        libusb_interrupt_event_handler(context);
}

bool UsbHotplugHelper::Control::waitFinished(int ms)
{
    QDeadlineTimer deadline(ms);
    QMutexLocker locker(&mutex);
    while (!finished) {
        if (!ended.wait(&mutex, deadline))
            return finished;
    }
    return true;
}

bool UsbHotplugHelper::Control::isStopRequested()
{
    QMutexLocker locker(&mutex);
    return stopRequested;
}

UsbHotplugHelper::UsbHotplugHelper(QObject* parent)
    : QObject(parent)
    , m_control(std::make_shared<Control>())
{
}

UsbHotplugHelper::~UsbHotplugHelper()
{
    {
        QMutexLocker locker(&m_control->mutex);
        m_control->stopRequested = true;
    }
    closeContext();
}

int UsbHotplugHelper::arrivals() const
{
    return m_arrivals.load();
}

bool UsbHotplugHelper::initHotplug(DslrDeviceDiscovery* discovery)
{
    m_discovery = discovery;
    if (libusb_init(&m_context) != 0) {
        m_context = nullptr;
        return false;
    }
    libusb_set_option(m_context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    libusb_hotplug_callback_handle handle = 0;
    // Arrivals only, and only future ones: cameras already attached are
    // found by the USB search.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)
        && libusb_hotplug_register_callback(m_context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_NO_FLAGS,
                                            LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                            LIBUSB_HOTPLUG_MATCH_ANY,
                                            &onHotplugEvent, this, &handle)
               == LIBUSB_SUCCESS) {
        m_callbackHandle = handle;
        QMutexLocker locker(&m_control->mutex);
        m_control->context = m_context;
        return true;
    }
    libusb_exit(m_context);
    m_context = nullptr;
    return false;
}

void UsbHotplugHelper::startUsbHotplug()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "startUsbHotplug", Qt::QueuedConnection);
        return;
    }
    bool failed = false;
    while (m_context && !m_control->isStopRequested()) {
        timeval wait{EventWaitMs / 1000, (EventWaitMs % 1000) * 1000};
        const int rc = libusb_handle_events_timeout_completed(m_context, &wait, nullptr);
        // A wake-up from the owner's stop request reports "interrupted".
        if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED && rc != LIBUSB_ERROR_TIMEOUT) {
            qCWarning(lcDevice) << "USB hot-plug ends:" << libusb_error_name(rc);
            failed = true;
            break;
        }
        if (m_control->isStopRequested())
            break;
        QThread::msleep(LoopSleepMs);
        QCoreApplication::processEvents();
    }
    Q_UNUSED(failed)
    // Whether asked to stop or failed: no callback may run after this, and
    // the thread ends with the helper.
    closeContext();
    {
        QMutexLocker locker(&m_control->mutex);
        m_control->finished = true;
        m_control->ended.wakeAll();
    }
    deleteLater();
}

void UsbHotplugHelper::closeContext()
{
    libusb_context* context = nullptr;
    {
        QMutexLocker locker(&m_control->mutex);
        m_control->context = nullptr;
        context = m_context;
        m_context = nullptr;
    }
    if (!context)
        return;
    if (m_callbackHandle != 0)
        libusb_hotplug_deregister_callback(context, m_callbackHandle);
    m_callbackHandle = 0;
    libusb_exit(context);
}

void UsbHotplugHelper::handleArrival(libusb_device* device)
{
    ++m_arrivals;
    // The discovery waits for this thread to end before it goes, so it is
    // alive here; after a stop request nothing new is started.
    if (!m_discovery || !device || m_control->isStopRequested())
        return;
    m_discovery->connectHotpluggedUsb(device);
}
