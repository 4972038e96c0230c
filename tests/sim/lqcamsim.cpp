// lq-camsim: serves a simulated camera until stopped (Ctrl+C), for trying
// the application without a camera and for benchmarks.
//
//   lq-camsim [--personality generic|nikon|panasonic] [--product 0x0430] [--port 15740]
//             [--address 127.0.0.1] [--images N] [--usb]
//
// --usb also presents the camera on the simulated USB bus; it needs the
// program to run under umockdev-wrapper.

#include "simcamera.h"
#include "simptpipserver.h"
#include "simusbdevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFd[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    if (::write(g_signalFd[0], &c, 1) < 0) {
        // nothing sensible to do inside a signal handler
    }
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lq-camsim"));
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Simulated PTP camera over PTP/IP (and USB under umockdev)."));
    cli.addHelpOption();
    cli.addOption({QStringLiteral("personality"), QStringLiteral("generic, nikon or panasonic"), QStringLiteral("name"), QStringLiteral("nikon")});
    cli.addOption({QStringLiteral("product"), QStringLiteral("USB product id of the Nikon model"), QStringLiteral("id"), QStringLiteral("0x0430")});
    cli.addOption({QStringLiteral("port"), QStringLiteral("PTP/IP port (0: any)"), QStringLiteral("port"), QStringLiteral("15740")});
    cli.addOption({QStringLiteral("address"), QStringLiteral("address to listen on"), QStringLiteral("ip"), QStringLiteral("127.0.0.1")});
    cli.addOption({QStringLiteral("images"), QStringLiteral("images on the card at start"), QStringLiteral("n"), QStringLiteral("3")});
    cli.addOption({QStringLiteral("usb"), QStringLiteral("also present the camera on the simulated USB bus")});
    cli.process(app);

    bool ok = false;
    const quint16 product = quint16(cli.value(QStringLiteral("product")).toUInt(&ok, 0));
    const QString which = cli.value(QStringLiteral("personality"));
    lqsim::SimPersonality personality;
    if (which == QLatin1String("nikon")) {
        personality = lqsim::SimPersonality::nikon(ok ? product : 0x0430);
    } else if (which == QLatin1String("panasonic")) {
        // Its events leave by the USB interrupt endpoint only (--usb).
        personality = lqsim::SimPersonality::panasonic();
    } else if (which == QLatin1String("generic")) {
        personality = lqsim::SimPersonality::generic();
    } else {
        std::fprintf(stderr, "lq-camsim: unknown personality %s\n", qPrintable(which));
        return 2;
    }
    lqsim::SimCamera camera(personality);
    const int images = qBound(0, cli.value(QStringLiteral("images")).toInt(), 1000);
    for (int i = 1; i <= images; ++i)
        camera.addJpeg(QStringLiteral("%1%2.JPG").arg(camera.personality().filePrefix).arg(i, 4, 10, QLatin1Char('0')), 1600, 1066, i);

    lqsim::SimPtpIpServer server(&camera);
    const QHostAddress address(cli.value(QStringLiteral("address")));
    if (address.isNull() || !server.start(quint16(cli.value(QStringLiteral("port")).toUInt()), address)) {
        std::fprintf(stderr, "lq-camsim: cannot listen on %s:%s\n", qPrintable(cli.value(QStringLiteral("address"))),
                     qPrintable(cli.value(QStringLiteral("port"))));
        return 1;
    }
    std::printf("lq-camsim: %s %s on %s port %u\n", qPrintable(camera.personality().manufacturer),
                qPrintable(camera.personality().model), qPrintable(address.toString()), unsigned(server.port()));

    lqsim::SimUsbDevice usb(&camera);
    if (cli.isSet(QStringLiteral("usb"))) {
        QString error;
        if (!usb.start(&error)) {
            std::fprintf(stderr, "lq-camsim: no USB camera: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("lq-camsim: USB camera %04x:%04x at %s\n", camera.personality().usbVendorId,
                    camera.personality().usbProductId, qPrintable(usb.devicePath()));
        // Another program reaches the device with the same preload and testbed.
        std::printf("lq-camsim: run a USB client with LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR=%s\n",
                    qgetenv("UMOCKDEV_DIR").constData());
    }
    std::fflush(stdout);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return 1;
    QSocketNotifier notifier(g_signalFd[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const int rc = app.exec();
    usb.stop();
    server.stop();
    std::printf("lq-camsim: stopped after %d transactions\n", int(camera.operationLog().size()));
    return rc;
}
