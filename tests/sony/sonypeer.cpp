// A discovery that searches for a Sony camera on Wi-Fi and starts the camera
// it makes, as a child process of the Sony namespace test (it runs in a
// network namespace of the test's making).
//
// Output, one line each: "STATUS <text>" for every status text, "CREATED
// <vid>:<pid> <driver class>" when a camera device is made, "PROPERTY <code>
// <value> <candidates>" for each property once the camera is initialised,
// then "INITIALISED". It ends then, or after 30 s.
#include "peerapp.h"

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrpropertybase.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using lqtest::say;

int main(int argc, char** argv)
{
    lqtest::PeerApp app(argc, argv, QStringLiteral("qLumenquarters sony peer"));
    DslrSettings::instance()->setLoadSdCardImages(false);

    auto* discovery = new DslrDeviceDiscovery;
    QObject::connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, &app,
                     [](const QString& text) { say(QStringLiteral("STATUS ") + text); });
    QObject::connect(discovery, &DslrDeviceDiscovery::dslrDeviceCreated, &app, [&app](DslrDeviceBase* device) {
        DslrCommunicatorBase* transport = device->communicator();
        say(QStringLiteral("CREATED %1:%2 %3")
                .arg(transport->usbVendorId(), 4, 16, QLatin1Char('0'))
                .arg(transport->usbProductId(), 4, 16, QLatin1Char('0'))
                .arg(QString::fromLatin1(device->metaObject()->className())));
        QObject::connect(device, &DslrDeviceBase::isInitializedChanged, &app, [&app](DslrDeviceBase* d, bool on) {
            if (!on)
                return;
            for (quint16 code : {0x500D, 0x5007, 0x500F, 0x5010, 0x5005, 0x500E}) {
                DslrPropertyBase* property = d->dslrProperty(code);
                QStringList values;
                if (property) {
                    for (const QVariant& value : property->values())
                        values.append(value.toString());
                }
                say(QStringLiteral("PROPERTY %1 %2 %3")
                        .arg(code, 4, 16, QLatin1Char('0'))
                        .arg(property ? property->currentValue().toString() : QStringLiteral("-"))
                        .arg(values.join(QLatin1Char(','))));
            }
            say(QStringLiteral("INITIALISED"));
            app.quit();
        });
        new ThreadWorker(QStringLiteral("dslr device worker"), device);
        device->initialize();
    });
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->initialize();
    discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_SSDP);
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();
    // The threads of the device and the discovery may still run: leave
    // without tearing them down under them.
    std::fflush(stdout);
    std::_Exit(0);
}
