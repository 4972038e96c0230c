// A second application instance for the relay tests, run as a child
// process (in a network namespace of the test's making when the search must
// cross a real multicast-capable link).
//
//   relaypeer share   shares one camera (a table-driven transport named
//                     "Nikon" "D810", ids 04B0:0430) with sharing switched on;
//                     prints READY once it listens
//   relaypeer search  searches for a sharing instance and prints the list it
//                     gets; its fallback address is relaypeer's first
//                     further argument (default 192.0.2.1, reachable nowhere)
//
// Output, one line each: "STATUS <text>", "LIST <compact JSON>", "READY".
// Both end by themselves after at most 20 s.

#include "tabletransport.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "ptp/ptpdeviceserver.h"
#include "shell/dslrsettings.h"
#include "shell/threadworker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {
void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Lumenquarters"));
    app.setApplicationName(QStringLiteral("qLumenquarters relay peer"));
    const QStringList args = app.arguments();
    const bool share = args.value(1) == QLatin1String("share");

    DslrSettings* settings = DslrSettings::instance();
    settings->setConnectionSharing(share);
    settings->setLastOpenWrtIp(args.value(2, QStringLiteral("192.0.2.1")));

    TableTransport* transport = nullptr;
    DslrDeviceBase* camera = nullptr;
    if (share) {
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
    QObject::connect(discovery, &DslrDeviceDiscovery::deviceList, &app, [&app, share](const QByteArray& list) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const QJsonDocument document = QJsonDocument::fromBinaryData(list);
        QT_WARNING_POP
        say(QStringLiteral("LIST ") + QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
        if (!share)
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
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    QMetaObject::invokeMethod(discovery, "deleteLater", Qt::QueuedConnection);
    QThread::msleep(200);
    delete camera;
    std::fflush(stdout);
    std::_Exit(rc);
}
