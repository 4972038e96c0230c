// A second application instance for the relay tests, run as a child
// process (in a network namespace of the test's making when the search must
// cross a real multicast-capable link).
//
//   relaypeer share   shares one camera (a table-driven transport named
//                     "Nikon" "D810", ids 04B0:0430) with sharing switched on;
//                     prints READY once it listens
//   relaypeer share-usb  the same with the simulated USB camera (run under
//                     umockdev-wrapper) opened by the generic PTP camera
//   relaypeer share-nikon  the same with a simulated Nikon D7100 run in
//                     process (no USB wire) by the Nikon driver; it serves
//                     until killed or for at most 120 s. SIGUSR1 makes the
//                     camera's next transaction wait 15 s (busy, as with a
//                     long exposure), and "BUSY" is printed
//   relaypeer search  searches for a sharing instance and prints the list it
//                     gets; its fallback address is relaypeer's first
//                     further argument (default 192.0.2.1, reachable nowhere);
//                     with a further argument "open" it then opens the first
//                     listed camera through the relay and asks it for its
//                     DeviceInfo ("OPENED vid:pid", "INFO <code> <bytes>")
//
// Output, one line each: "STATUS <text>", "LIST <compact JSON>", "READY".
// Both end by themselves after at most 20 s (share-nikon: 120 s).

#include "peerapp.h"
#include "tabletransport.h"

#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptprelayframe.h"
#include "image/dslrimagemanager.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "simbridge.h"
#include "simcamera.h"
#include "simusbdevice.h"
#include "device/dslrdevicediscovery.h"
#include "ptp/ptpdeviceserver.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

using lqtest::say;

namespace {
// Set by SIGUSR1, taken by a timer of the main loop.
volatile std::sig_atomic_t g_busyRequested = 0;
void requestBusy(int)
{
    g_busyRequested = 1;
}
constexpr int kBusyMs = 15000;
} // namespace

int main(int argc, char** argv)
{
    lqtest::PeerApp app(argc, argv, QStringLiteral("qLumenquarters relay peer"));
    const QStringList args = app.arguments();
    const bool shareUsb = args.value(1) == QLatin1String("share-usb");
    const bool shareNikon = args.value(1) == QLatin1String("share-nikon");
    const bool share = shareUsb || shareNikon || args.value(1) == QLatin1String("share");
    const bool openFirst = args.value(3) == QLatin1String("open");

    DslrSettings* settings = DslrSettings::instance();
    settings->setConnectionSharing(share);
    settings->setLastOpenWrtIp(args.value(2, QStringLiteral("192.0.2.1")));

    TableTransport* transport = nullptr;
    DslrDeviceBase* camera = nullptr;
    lqsim::SimCamera* sim = nullptr;
    lqsim::SimUsbDevice* usb = nullptr;
    if (shareUsb || shareNikon) {
        DslrImageManager::instance();
        DslrCommunicatorBase* cameraTransport = nullptr;
        if (shareNikon) {
            sim = new lqsim::SimCamera(lqsim::SimPersonality::nikon(0x0430));
            auto* bridge = new lqtest::SimBridge(sim, DslrCommunicatorBase::COMMUNICATOR_USB);
            cameraTransport = bridge;
            std::signal(SIGUSR1, requestBusy);
            auto* busyWatch = new QTimer(&app);
            QObject::connect(busyWatch, &QTimer::timeout, &app, [bridge] {
                if (!g_busyRequested)
                    return;
                g_busyRequested = 0;
                bridge->holdNextTransaction(kBusyMs);
                say(QStringLiteral("BUSY"));
            });
            busyWatch->start(20);
        } else {
            sim = new lqsim::SimCamera(lqsim::SimPersonality::generic());
            usb = new lqsim::SimUsbDevice(sim);
            QString error;
            if (!usb->start(&error)) {
                say(QStringLiteral("ERROR ") + error);
                std::_Exit(2);
            }
            auto* usbTransport = new PtpCommunicatorUsb;
            usbTransport->setUsbIds(sim->personality().usbVendorId, sim->personality().usbProductId);
            usbTransport->setBusPortAddress(0, 0, 0);
            cameraTransport = usbTransport;
        }
        new ThreadWorker(QStringLiteral("USB communicator"), cameraTransport);
        QPointer<DslrCommunicatorBase> guarded(cameraTransport);
        cameraTransport->startCommunicator();
        QElapsedTimer clock;
        clock.start();
        while (!(guarded && guarded->isInitialized()) && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        DslrDeviceBase* device = shareNikon ? new PtpDeviceNikon(cameraTransport) : new PtpDeviceBase(cameraTransport);
        new ThreadWorker(QStringLiteral("dslr device worker"), device);
        device->initialize();
        while (!device->isInitialized() && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!device->isInitialized()) {
            say(QStringLiteral("ERROR the simulated camera did not initialise"));
            std::_Exit(2);
        }
        camera = device;
        PtpDeviceServer::setDeviceSource(
            [camera](quint16 vendorId, quint16 productId) -> DslrDeviceBase* {
                return camera->communicator()->usbVendorId() == vendorId
                        && camera->communicator()->usbProductId() == productId && !camera->isProxyDevice()
                    ? camera
                    : nullptr;
            },
            [camera] { return camera->isProxyDevice() ? QList<DslrDeviceBase*>() : QList<DslrDeviceBase*>{camera}; });
    } else if (share) {
        transport = new TableTransport;
        new ThreadWorker(QStringLiteral("USB communicator"), transport);
        camera = new DslrDeviceBase(transport);
        camera->setVendorName(QStringLiteral("Nikon"));
        camera->setProductName(QStringLiteral("D810"));
        transport->startCommunicator();
        PtpDeviceServer::setDeviceSource(
            [camera](quint16 vendorId, quint16 productId) -> DslrDeviceBase* {
                return vendorId == 0x04B0 && productId == 0x0430 && !camera->isProxyDevice() ? camera : nullptr;
            },
            [camera] { return camera->isProxyDevice() ? QList<DslrDeviceBase*>() : QList<DslrDeviceBase*>{camera}; });
    }

    auto* discovery = new DslrDeviceDiscovery;
    QObject::connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, &app,
                     [](const QString& text) { say(QStringLiteral("STATUS ") + text); });
    QObject::connect(discovery, &DslrDeviceDiscovery::deviceList, &app, [&app, share, openFirst](const QByteArray& list) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const QJsonDocument document = QJsonDocument::fromBinaryData(list);
        QT_WARNING_POP
        say(QStringLiteral("LIST ") + QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
        if (share)
            return;
        if (!openFirst) {
            app.quit();
            return;
        }
        const QJsonObject object = document.object();
        const QJsonObject first = object.value(QStringLiteral("devices")).toArray().first().toObject();
        auto* relay = new PtpCommunicatorNetwork(object.value(QStringLiteral("ip")).toString(),
                                                 quint16(object.value(QStringLiteral("port")).toInt()));
        new ThreadWorker(QStringLiteral("PTP network communicator"), relay);
        relay->startCommunicator();
        QElapsedTimer clock;
        clock.start();
        while (!relay->isInitialized() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        PtpCommand open(PtpRelayFrame::RequestOpen);
        open.addParam(quint32(first.value(QStringLiteral("vId")).toInt()))
            .addParam(quint32(first.value(QStringLiteral("pId")).toInt()));
        if (relay->execute(&open) && open.isResponseOk() && open.dataIn() && open.dataIn()->size() == 16) {
            DslrBuffer* data = open.dataIn();
            data->setPosition(12);
            const quint16 vendorId = data->readUInt16();
            const quint16 productId = data->readUInt16();
            say(QStringLiteral("OPENED %1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0')));
            PtpCommand info(0x1001);
            const bool ran = relay->execute(&info);
            say(QStringLiteral("INFO %1 %2").arg(ran ? info.responseCode() : 0, 4, 16, QLatin1Char('0'))
                    .arg(info.hasData() ? info.dataIn()->size() : 0));
        } else {
            say(QStringLiteral("OPEN FAILED"));
        }
        relay->stopCommunicator();
        app.quit();
    });
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->initialize();

    if (share) {
        // Ready once the sharing server takes connections.
        auto* probe = new QTimer(&app);
        QObject::connect(probe, &QTimer::timeout, &app, [probe] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
            if (socket.waitForConnected(200)) {
                socket.abort();
                probe->stop();
                say(QStringLiteral("READY"));
            }
        });
        probe->start(50);
    } else {
        discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_LQSERVER);
    }
    QTimer::singleShot(shareNikon ? 120000 : 20000, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    QMetaObject::invokeMethod(discovery, "deleteLater", Qt::QueuedConnection);
    QThread::msleep(200);
    delete camera;
    std::fflush(stdout);
    std::_Exit(rc);
}
