// A discovery that searches for SSDP cameras, as a child process of the
// SSDP namespace test (it runs in a network namespace of the test's making).
//
//   ssdppeer [second-search-after-ms [turns-after-window-ms]]
//
// It asks for an SSDP search at once and, when given (not 0), once more
// after that many milliseconds (a search while one runs is ignored). The
// second argument, when given, is how long the search's fetches may go on
// after its window (the program's own bound otherwise). Output, one line
// each: "STATUS <text>" for every status text, "CREATED <vid>:<pid>
// <driver class>" when a camera device is made, and last "DROPS <n>": the
// datagrams the kernel dropped for the search's socket because its buffer
// was full. It ends once a camera was made and the search window is over,
// or after the window, the turns after it and 6 s more.

#include "peerapp.h"
#include "udpreceivequeue.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using lqtest::say;

int main(int argc, char** argv)
{
    lqtest::PeerApp app(argc, argv, QStringLiteral("qLumenquarters ssdp peer"));
    DslrSettings::instance();
    const int again = app.arguments().value(1).toInt();
    bool turnsGiven = false;
    const int turnsMs = app.arguments().value(2).toInt(&turnsGiven);

    auto* discovery = new DslrDeviceDiscovery;
    bool created = false;
    bool finished = false;
    QList<DslrDeviceBase*> devices;
    const auto endIfDone = [&] {
        if (created && finished)
            app.quit();
    };
    QObject::connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, &app, [&](const QString& text) {
        say(QStringLiteral("STATUS ") + text);
        if (text.startsWith(QLatin1String("Finished searching"))) {
            finished = true;
            endIfDone();
        }
    });
    QObject::connect(discovery, &DslrDeviceDiscovery::dslrDeviceCreated, &app, [&](DslrDeviceBase* device) {
        DslrCommunicatorBase* transport = device->communicator();
        say(QStringLiteral("CREATED %1:%2 %3")
                .arg(transport->usbVendorId(), 4, 16, QLatin1Char('0'))
                .arg(transport->usbProductId(), 4, 16, QLatin1Char('0'))
                .arg(QString::fromLatin1(device->metaObject()->className())));
        devices.append(device);
        created = true;
        endIfDone();
    });
    if (turnsGiven && turnsMs > 0)
        discovery->setSsdpTurnsAfterWindowMs(turnsMs);
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->initialize();
    discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_SSDP);
    if (again > 0)
        QTimer::singleShot(again, discovery, [discovery] { discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_SSDP); });
    const int turns = turnsGiven && turnsMs > 0 ? turnsMs : DslrDeviceDiscovery::SsdpTurnsAfterWindowMs;
    QTimer::singleShot(DslrDeviceDiscovery::SsdpSearchWindowMs + turns + 6000, &app, &QCoreApplication::quit);
    app.exec();
    say(QStringLiteral("DROPS %1").arg(lqtest::udpReceiveQueue(discovery->ssdpLocalPort()).drops));
    // The threads of the devices and the discovery may still run: leave
    // without tearing them down under them.
    std::fflush(stdout);
    std::_Exit(0);
}
