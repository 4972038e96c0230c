#pragma once
// USB front-end of the simulated camera: a still-image-class device on the
// umockdev testbed that the unmodified libusb finds, opens and claims. Its
// usbfs requests (URBs) are answered with the engine's containers: the data
// and the response as separate bulk-in transfers, events on the interrupt
// endpoint. Plugging and unplugging raise udev add and remove events.
//
// The process must run under umockdev-wrapper (the preload library makes
// the testbed's /sys and /dev visible to libusb). libusb may run in this
// process on another thread, or in a child process started with the same
// environment.

#include "simcamera.h"

#include <QString>
#include <memory>

namespace lqsim {

class SimUsbDevice
{
public:
    explicit SimUsbDevice(SimCamera* camera); // the camera outlives the device
    ~SimUsbDevice();
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    static bool inMockEnvironment();

    bool start(QString* error = nullptr);
    void stop();
    bool isRunning() const;

    bool unplug(); // udev "remove"; pending and later requests fail with ENODEV
    bool plug();   // udev "add" of the same device
    bool isPlugged() const;

    // Queues these bytes as they are on the interrupt endpoint, for events
    // the engine would never make (cut short, lying about their length).
    void queueRawEvent(const QByteArray& container);

    QString devicePath() const; // /dev/bus/usb/BBB/DDD
    QString sysfsPath() const;
    quint8 busNumber() const { return 1; }
    quint8 deviceAddress() const { return 1; }

    // Counters for tests that check what crossed the bus.
    int bulkOutTransfers() const;
    int bulkInTransfers() const;
    int interruptTransfers() const;
    int controlTransfers() const;

    // Endpoint addresses of the still-image interface.
    static const quint8 kBulkIn = 0x81;
    static const quint8 kBulkOut = 0x02;
    static const quint8 kInterruptIn = 0x83;

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace lqsim
