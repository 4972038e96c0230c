// lq-camsim: serves a simulated camera until stopped (Ctrl+C), for trying
// the application without a camera and for benchmarks.
//
//   lq-camsim [--personality generic|nikon|panasonic|canon|sony] [--product 0x0430] [--port 15740]
//             [--address 127.0.0.1] [--images N] [--usb] [--ssdp canon|sony] [--ssdp-delay ms] [--scene]
//
// --usb also presents the camera on the simulated USB bus; it needs the
// program to run under umockdev-wrapper.
// --log prints every answered transaction when the simulator stops.
// --scene (Nikon) draws the pictures it takes from a sunset scene at the
// exposure in force, with third-stop shutter, ISO and aperture lists.
// --ssdp also answers SSDP searches on the address's interface and serves the
// camera's UPnP description over HTTP there: a Canon camera whose PTP/IP
// service is this one (a camera that does not name itself Canon is made to),
// or a Sony camera. It logs every search, GET and initialised PTP/IP session.
// --personality sony is a Sony camera on Wi-Fi instead of a PTP camera: its
// JSON-RPC camera API and live-view stream over HTTP on the address (--port,
// or any port when it is 15740), announced by SSDP there (answering a search
// after --ssdp-delay ms); it logs each call.

#include "simcamera.h"
#include "simhttpserver.h"
#include "simptpipserver.h"
#include "simssdpdescription.h"
#include "simsony.h"
#include "simssdpresponder.h"
#include "simusbdevice.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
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

// SIGINT and SIGTERM end the event loop, so the runner stops in order and
// prints what it served. Set up before anything is announced: a caller
// that reads the port may stop the runner at once, while the cameras serve
// from threads of their own and the main thread is still setting up.
bool stopOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return true;
}
}

// The simulated Sony camera until stopped; every call it answers is printed
// when it stops.
int runSony(QCoreApplication& app, const QHostAddress& address, quint16 port, int ssdpDelayMs)
{
    lqsim::SimSony sony;
    if (address.isNull() || !sony.start(address, port == 15740 ? 0 : port)) {
        std::fprintf(stderr, "lq-camsim: cannot listen on %s\n", qPrintable(address.toString()));
        return 1;
    }
    std::printf("lq-camsim: Sony camera API at %s\n", qPrintable(sony.actionListUrl()));
    if (sony.startSsdp(address, ssdpDelayMs))
        std::printf("lq-camsim: ssdp: sony camera described at %s\n", qPrintable(sony.descriptionUrl()));
    else
        std::printf("lq-camsim: no SSDP responder on %s\n", qPrintable(address.toString()));
    std::fflush(stdout);
    const int rc = app.exec();
    sony.stop();
    for (const lqsim::SimSony::LoggedRequest& r : sony.log())
        std::printf("lq-camsim: sony: %s %s %s id %s version %s\n", qPrintable(r.path), qPrintable(r.method),
                    QJsonDocument(r.params).toJson(QJsonDocument::Compact).constData(),
                    qPrintable(r.id.toVariant().toString()), qPrintable(r.version));
    std::fflush(stdout);
    return rc;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lq-camsim"));
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Simulated PTP camera over PTP/IP (and USB under umockdev)."));
    cli.addHelpOption();
    cli.addOption({QStringLiteral("personality"), QStringLiteral("generic, nikon, panasonic, canon or sony"), QStringLiteral("name"), QStringLiteral("nikon")});
    cli.addOption({QStringLiteral("product"), QStringLiteral("USB product id of the Nikon or Canon model"), QStringLiteral("id"), QStringLiteral("0x0430")});
    cli.addOption({QStringLiteral("port"), QStringLiteral("PTP/IP port (0: any)"), QStringLiteral("port"), QStringLiteral("15740")});
    cli.addOption({QStringLiteral("address"), QStringLiteral("address to listen on"), QStringLiteral("ip"), QStringLiteral("127.0.0.1")});
    cli.addOption({QStringLiteral("images"), QStringLiteral("images on the card at start"), QStringLiteral("n"), QStringLiteral("3")});
    cli.addOption({QStringLiteral("usb"), QStringLiteral("also present the camera on the simulated USB bus")});
    cli.addOption({QStringLiteral("log"), QStringLiteral("print the answered transactions at the stop")});
    cli.addOption({QStringLiteral("ssdp"), QStringLiteral("also announce the camera by SSDP as canon or sony"), QStringLiteral("maker")});
    cli.addOption({QStringLiteral("ssdp-delay"), QStringLiteral("sony: answer a search after this many ms"), QStringLiteral("ms"), QStringLiteral("0")});
    cli.addOption({QStringLiteral("scene"), QStringLiteral("nikon: third-stop lists, pictures of a sunset (10 stops over 200 captures)")});
    cli.process(app);
    if (!stopOnSignals(app)) {
        std::fprintf(stderr, "lq-camsim: no socket pair for the stop signals\n");
        return 1;
    }

    bool ok = false;
    const quint16 product = quint16(cli.value(QStringLiteral("product")).toUInt(&ok, 0));
    const QString which = cli.value(QStringLiteral("personality"));
    if (which == QLatin1String("sony"))
        return runSony(app, QHostAddress(cli.value(QStringLiteral("address"))),
                       quint16(cli.value(QStringLiteral("port")).toUInt()),
                       qBound(0, cli.value(QStringLiteral("ssdp-delay")).toInt(), 60000));
    lqsim::SimPersonality personality;
    if (which == QLatin1String("nikon")) {
        personality = lqsim::SimPersonality::nikon(ok ? product : 0x0430);
        if (cli.isSet(QStringLiteral("scene")))
            lqsim::nikonUseThirdStopLists(personality);
    } else if (which == QLatin1String("panasonic")) {
        // Its events leave by the USB interrupt endpoint only (--usb).
        personality = lqsim::SimPersonality::panasonic();
    } else if (which == QLatin1String("canon")) {
        personality = lqsim::SimPersonality::canon(ok && cli.isSet(QStringLiteral("product")) ? product : lqsim::SimPersonality::CanonDefaultProduct);
    } else if (which == QLatin1String("generic")) {
        personality = lqsim::SimPersonality::generic();
    } else {
        std::fprintf(stderr, "lq-camsim: unknown personality %s\n", qPrintable(which));
        return 2;
    }
    const QString ssdp = cli.value(QStringLiteral("ssdp"));
    if (!ssdp.isEmpty() && ssdp != QLatin1String("canon") && ssdp != QLatin1String("sony")) {
        std::fprintf(stderr, "lq-camsim: unknown --ssdp %s\n", qPrintable(ssdp));
        return 2;
    }
    // The application takes a camera for a Canon by its DeviceInfo.
    if (ssdp == QLatin1String("canon") && !personality.manufacturer.contains(QLatin1String("canon"), Qt::CaseInsensitive))
        personality.manufacturer = QStringLiteral("Canon Inc.");
    lqsim::SimCamera camera(personality);
    if (cli.isSet(QStringLiteral("scene")) && which == QLatin1String("nikon"))
        lqsim::nikonSetScene(camera, lqsim::SimSceneCurve::sunset(20, 10.0, 200));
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
    lqsim::SimHttpServer http;
    lqsim::SimSsdpResponder responder;
    QTimer sessionWatch;
    int sessionsSeen = 0;
    if (!ssdp.isEmpty()) {
        if (!http.start(address, 0) || !responder.start(lqsim::SimSsdpResponder::SsdpPort, address)) {
            std::fprintf(stderr, "lq-camsim: no SSDP responder or description server on %s\n", qPrintable(address.toString()));
            return 1;
        }
        QByteArray description;
        QString udn;
        if (ssdp == QLatin1String("canon")) {
            lqsim::SimCanonDescription d;
            d.urlBase = QStringLiteral("http://%1:%2/").arg(address.toString()).arg(server.port());
            d.modelName = camera.personality().model;
            d.usbId = QString::number(camera.personality().usbProductId);
            description = lqsim::canonDescription(d);
            udn = d.udn;
        } else {
            lqsim::SimSonyDescription d;
            d.modelName = camera.personality().model;
            d.actionListUrl = http.url(QStringLiteral("/sony"));
            description = lqsim::sonyDescription(d);
            udn = d.udn;
        }
        http.setDocument(QStringLiteral("/desc.xml"), description);
        responder.setAnnouncements({{udn + QStringLiteral("::upnp:rootdevice"), http.url(QStringLiteral("/desc.xml"))}});
        QObject::connect(&responder, &lqsim::SimSsdpResponder::searchReceived, &app,
                         [](const QByteArray& bytes, const QHostAddress& sender, quint16 port) {
                             QByteArray shown = bytes;
                             shown.replace("\r", "\\r").replace("\n", "\\n");
                             std::printf("lq-camsim: ssdp: search from %s:%u: %s\n", qPrintable(sender.toString()),
                                         unsigned(port), shown.constData());
                             std::fflush(stdout);
                         });
        QObject::connect(&http, &lqsim::SimHttpServer::requested, &app, [](const QString& path) {
            std::printf("lq-camsim: http: GET %s\n", qPrintable(path));
            std::fflush(stdout);
        });
        QObject::connect(&sessionWatch, &QTimer::timeout, &app, [&server, &sessionsSeen] {
            if (server.initialisedSessions() == sessionsSeen)
                return;
            sessionsSeen = server.initialisedSessions();
            std::printf("lq-camsim: ptpip: session %d initialised, guid %s, event connection number %u\n", sessionsSeen,
                        server.lastInitiatorGuid().toHex().constData(), unsigned(server.lastEventConnectionNumber()));
            std::fflush(stdout);
        });
        sessionWatch.start(50);
        std::printf("lq-camsim: ssdp: %s camera described at %s\n", qPrintable(ssdp),
                    qPrintable(http.url(QStringLiteral("/desc.xml"))));
    }
    std::fflush(stdout);

    const int rc = app.exec();
    usb.stop();
    server.stop();
    if (cli.isSet(QStringLiteral("log"))) {
        for (const lqsim::SimOpRecord& r : camera.operationLog()) {
            QStringList params;
            for (quint32 p : r.params)
                params << QString::number(p, 16);
            std::printf("%s(%s) -> %04x%s\n", qPrintable(lqsim::hex4(r.code)), qPrintable(params.join(QLatin1Char(','))),
                        unsigned(r.response), r.dataOutSize >= 0 ? qPrintable(QStringLiteral(" out %1").arg(QString::fromLatin1(r.dataOut.toHex()))) : "");
        }
    }
    std::printf("lq-camsim: stopped after %d transactions\n", int(camera.operationLog().size()));
    return rc;
}
