#pragma once
// The simulated camera on the USB testbed opened as the application opens
// it, for the benchmarks that measure a camera over USB (run them under
// umockdev-wrapper): the transport on its "USB communicator" thread, the
// driver on a "dslr device worker" thread, and the close that waits until
// the driver is gone. A failure prints why and returns false or null.

#include "core/threadworker.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcommunicatorusb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

namespace benchusb {

// Turns the event loop until `done` or for `ms` milliseconds at most.
inline bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// The transport of the camera with these ids, started and open.
inline PtpCommunicatorUsb* openTransport(quint16 vendorId, quint16 productId)
{
    auto* transport = new PtpCommunicatorUsb;
    transport->setUsbIds(vendorId, productId);
    transport->setBusPortAddress(0, 0, 0);
    new ThreadWorker(QStringLiteral("USB communicator"), transport);
    QPointer<PtpCommunicatorUsb> guardedTransport(transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!spinUntil([&] { return guardedTransport && guardedTransport->isInitialized(); }, 20000)) {
        std::printf("the USB transport did not open the camera\n");
        return nullptr;
    }
    return transport;
}

// Moves the driver to its thread and initialises it there.
inline bool startCamera(DslrDeviceBase* camera)
{
    QPointer<DslrDeviceBase> guarded(camera);
    new ThreadWorker(QStringLiteral("dslr device worker"), camera);
    camera->initialize();
    if (!spinUntil([&] { return guarded->isInitialized(); }, 20000)) {
        std::printf("the camera did not initialise\n");
        return false;
    }
    return true;
}

// Runs this program again under umockdev-wrapper, which serves the
// simulated USB camera; returns only when that fails.
inline int reexecUnderWrapper(char** argv)
{
    // umockdev's preload is not built with the sanitizers.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 0);
    std::vector<char*> args;
    args.push_back(const_cast<char*>("umockdev-wrapper"));
    for (char** a = argv; *a; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("umockdev-wrapper");
    return 1;
}

// Closes the driver and waits until it has gone.
inline void closeCamera(DslrDeviceBase* camera)
{
    QPointer<DslrDeviceBase> guarded(camera);
    camera->closeDevice();
    spinUntil([&] { return !guarded->isInitialized(); }, 10000);
    camera->deleteLater();
    spinUntil([&] { return guarded.isNull(); }, 10000);
}

} // namespace benchusb
