#pragma once

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class DslrDeviceDiscovery;
struct libusb_context;
struct libusb_device;

// Turns a USB arrival into a connection: a libusb context of its own with an
// arrival callback, pumped on the "usb hotplug worker" thread. Each arrival
// is handed to the discovery, which opens the device with a transport of its
// own (any device may arrive; the transport refuses those without a usable
// still-image interface).
//
// The helper may end by itself (an event-handling error) and deletes itself
// then, so its owner keeps only the shared Control: through it the owner asks
// the loop to stop, wakes libusb out of its wait, and waits until the helper
// has deregistered its callback and closed its context. No hot-plug thread
// outlives the discovery that started it.
class UsbHotplugHelper : public QObject
{
    Q_OBJECT
public:
    // State shared between the helper's thread and its owner.
    struct Control
    {
        QMutex mutex;
        QWaitCondition ended;
        bool stopRequested = false;
        bool finished = false;
        // Set while the context may be woken; cleared before it is closed.
        libusb_context* context = nullptr;

        // Sets the stop flag and wakes the event handling at once.
        void requestStop();
        // True once the helper has closed its context (at most `ms`).
        bool waitFinished(int ms);
        bool isStopRequested();
    };

    // Longest single wait inside libusb; a stop request wakes it earlier.
    static constexpr int EventWaitMs = 10000;
    // Pause between two rounds of event handling.
    static constexpr int LoopSleepMs = 100;

    explicit UsbHotplugHelper(QObject* parent = nullptr);
    ~UsbHotplugHelper() override;

    // A libusb context with an arrival callback for any device; false (and
    // no context kept) where the library has no hot-plug support.
    bool initHotplug(DslrDeviceDiscovery* discovery);
    std::shared_ptr<Control> control() const { return m_control; }

    // Arrivals seen by the callback (for the log and for tests).
    int arrivals() const;
    // Called by the libusb arrival callback on the helper's thread.
    void handleArrival(libusb_device* device);

public Q_SLOTS:
    // The event loop; runs on the helper's own thread until a stop request
    // or an error, then closes the context and deletes the helper.
    void startUsbHotplug();

private:
    // Deregisters the callback and closes the context; once.
    void closeContext();

    libusb_context* m_context = nullptr;
    int m_callbackHandle = 0;
    DslrDeviceDiscovery* m_discovery = nullptr;
    std::shared_ptr<Control> m_control;
    std::atomic<int> m_arrivals{0};
};
