// The SSDP search amid ten thousand silent hosts, on loopback with real
// sockets: every forged host answers the search once, and its description
// server takes the request and never answers; a Sony camera answers after
// all of them. Each silent host costs the search a turn of a second at most,
// many turns run side by side, and every host heard keeps its place in line,
// so the camera is found within the search's turns after its window, each
// silent host asked once at most.

#include "lqtest.h"

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/ssdpfetchqueue.h"
#include "simhttpserver.h"
#include "simssdpdescription.h"
#include "ssdpforged.h"
#include "udpreceivequeue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>

namespace {
const QHostAddress kLoopback(QHostAddress::LocalHost);
const QString kFound = QStringLiteral("Found Sony ILCE-SIM wireless camera, connecting ....");

// The resident memory of this process in KiB, from /proc/self/status.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // Read whole: a file under /proc has no size to tell its end by.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.simplified().split(' ').value(1).toLongLong();
    }
    return -1;
}
} // namespace

class TestSsdpSilentFlood : public QObject
{
    Q_OBJECT
private slots:
    void cameraFoundAfterTenThousandSilentHosts();
};

void TestSsdpSilentFlood::cameraFoundAfterTenThousandSilentHosts()
{
    constexpr int kSilentHosts = 10000;
    // Fewer hosts than the search remembers: none is turned away.
    static_assert(kSilentHosts + 1 <= SsdpFetchQueue::HostLimit, "every host is remembered");
    // The flood waits while the discovery has more than this unread, so
    // that the kernel drops none of it (what the search does is looked at).
    constexpr qint64 kUnreadBytes = 64 * 1024;
    DslrSettings::instance();
    auto* discovery = new DslrDeviceDiscovery;
    QStringList status;
    connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
            [&status](const QString& text) { status.append(text); });
    QList<QPointer<DslrDeviceBase>> created;
    connect(discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this,
            [&created](DslrDeviceBase* device) { created.append(device); });
    QPointer<QThread> thread = new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->initialize();
    const auto onDiscoveryThread = [discovery](const std::function<void()>& f) {
        QMetaObject::invokeMethod(discovery, f, Qt::BlockingQueuedConnection);
    };
    onDiscoveryThread([] {});
    const quint16 port = discovery->ssdpLocalPort();
    QVERIFY(port != 0);
    QVERIFY(lqtest::udpReceiveQueue(port).found);

    // Every loopback address has a server that takes the request and never
    // answers; the camera's description is on 127.0.0.1.
    lqsim::SimHttpServer silent;
    QVERIFY(silent.start(QHostAddress::AnyIPv4));
    silent.setDocument(QStringLiteral("/desc.xml"), lqsim::lumixDescription(), lqsim::SimHttpServer::Mode::Held);
    lqsim::SimHttpServer camera;
    QVERIFY(camera.start(kLoopback));
    lqsim::SimSonyDescription sony;
    sony.udn = QStringLiteral("uuid:sony-ILCE-SIM");
    sony.actionListUrl = QStringLiteral("http://127.0.0.1:8080/sony");
    camera.setDocument(QStringLiteral("/cam.xml"), lqsim::sonyDescription(sony));

    // The window stays open while the flood is delivered, however slowly the
    // machine reads it; it is ended as its timer would end it once every
    // answer is in, and what follows are the turns after it. A silent host's
    // fetch would last as long as the test: only its first-answer bound lets
    // it go.
    discovery->setSsdpSearchWindowMs(lqtest::scaled(600000));
    discovery->setSsdpFetchTimeoutMs(lqtest::scaled(600000));
    discovery->setSsdpTurnsAfterWindowMs(lqtest::scaled(DslrDeviceDiscovery::SsdpTurnsAfterWindowMs));
    const qint64 residentBefore = residentKiB();
    QElapsedTimer clock;
    clock.start();
    onDiscoveryThread([discovery] { discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_SSDP); });
    const quint16 silentPort = silent.port();
    std::atomic<int> sent{0};
    std::atomic<bool> stalled{false};
    std::thread flood([&] {
        for (int i = 0; i < kSilentHosts && !stalled; ++i) {
            if (i % 10 == 0 && !lqtest::waitForUnreadAtMost(port, kUnreadBytes, lqtest::scaled(60000)))
                stalled = true;
            const QHostAddress forged(QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
            sent += lqtest::sendForgedAnswers(forged, kLoopback, port, 1, silentPort);
        }
        if (!lqtest::waitForUnreadAtMost(port, kUnreadBytes, lqtest::scaled(60000)))
            stalled = true;
        sent += lqtest::sendAnswersFrom(kLoopback, kLoopback, port,
                                        {{QStringLiteral("uuid:sony-ILCE-SIM::upnp:rootdevice"),
                                          camera.url(QStringLiteral("/cam.xml"))}});
        // Read to the last datagram.
        if (!lqtest::waitForUnreadAtMost(port, 0, lqtest::scaled(60000)))
            stalled = true;
    });
    QVERIFY(lqtest::waitFor([&] { return sent.load() == kSilentHosts + 1 || stalled; }, 200000, "the flood sent"));
    flood.join();
    const qint64 floodMs = clock.elapsed();
    QVERIFY2(!stalled, "the discovery stopped reading its socket");
    QCOMPARE(lqtest::udpReceiveQueue(port).drops, qint64(0));
    onDiscoveryThread([discovery] { discovery->onSsdpSearchTimeout(); });
    const qint64 windowEndedMs = clock.elapsed();

    const bool found = lqtest::waitFor([&] { return status.contains(kFound); },
                                       DslrDeviceDiscovery::SsdpTurnsAfterWindowMs, kFound);
    const qint64 foundMs = clock.elapsed();
    const qint64 residentAfter = residentKiB();
    const int asked = silent.requestCount(QStringLiteral("/desc.xml"));
    qInfo().noquote() << QStringLiteral("%1 silent hosts answered in %2 ms; the window ended at %3 ms; the camera, "
                                        "answering last, was found at %4 ms; silent hosts asked %5 times; resident "
                                        "memory %6 MiB before, %7 MiB after")
                             .arg(kSilentHosts)
                             .arg(floodMs)
                             .arg(windowEndedMs)
                             .arg(foundMs)
                             .arg(asked)
                             .arg(residentBefore / 1024)
                             .arg(residentAfter / 1024);
    QVERIFY(found);
    QCOMPARE(camera.requestCount(QStringLiteral("/cam.xml")), 1);
    QVERIFY2(asked <= kSilentHosts, qPrintable(QString::number(asked)));
    QCOMPARE(status.count(kFound), 1);

    silent.releaseHeld();
    QVERIFY(lqtest::waitFor([&] { return discovery->pendingTransportCount() == 0; }, 15000,
                            "no transport in the discovery's care"));
    onDiscoveryThread([] {});
    QCoreApplication::processEvents();
    for (const QPointer<DslrDeviceBase>& device : qAsConst(created)) {
        if (device)
            device->deleteLater();
    }
    discovery->deleteLater();
    QVERIFY(lqtest::waitFor([&] { return thread.isNull(); }, 10000, "discovery thread gone"));
    QVERIFY(lqtest::waitFor(
        [&] {
            for (const QPointer<DslrDeviceBase>& device : qAsConst(created)) {
                if (device)
                    return false;
            }
            return true;
        },
        10000, "the camera deleted"));
}

LQ_TEST_MAIN_CORE(TestSsdpSilentFlood)
#include "tst_ssdpsilentflood.moc"
