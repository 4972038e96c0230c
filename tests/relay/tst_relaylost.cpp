// A camera reached through another instance's relay is judged like any
// camera on a network link, by what arrives from the sharing instance. That
// instance is a child process (relaypeer share-nikon: a simulated Nikon run
// by the Nikon driver, shared on the relay port); here the Nikon driver
// runs on the relay with live view. The child stopped with SIGSTOP (its
// sockets open, the system still taking connections for it) is told within
// 15 s; stopped for 5 s and continued, it is kept and its live view goes on.

#include "camerarun.h"
#include "lqtest.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptprelayframe.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <opencv2/core.hpp>

#include <csignal>
#include <sys/types.h>

#ifndef RELAYPEER_PATH
#error "RELAYPEER_PATH must name the relay peer program"
#endif

namespace {
constexpr int kToldWithinMs = 15000;
constexpr int kKeptFreezeMs = 5000;
}

class TestRelayLost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stoppedPeerIsTold();
    void shortStopKeepsTheCamera();

private:
    bool startPeer();
    bool openThroughRelay();
    void stopPeer(int signal);
    bool newFrameShown();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_peer;
    DslrDeviceManager* m_manager = nullptr;
    QPointer<DslrDeviceBase> m_device;
    QString m_name;
    bool m_peerStopped = false;
};

void TestRelayLost::initTestCase()
{
    QVERIFY(DslrImageManager::instance());
}

void TestRelayLost::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    lqtest::prepareCameraSettings(m_dir->path());
    DslrSettings::instance()->setConnectionLossAudioNotification(false);
    m_manager = DslrDeviceManager::instance();
    QVERIFY(startPeer());
    QVERIFY(openThroughRelay());
}

void TestRelayLost::cleanup()
{
    // A stopped peer is always continued (then killed), whatever failed.
    if (m_peer && m_peerStopped)
        stopPeer(SIGCONT);
    m_manager->closeAllDevices();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0 && m_device.isNull(); },
                            lqtest::scaled(20000), QStringLiteral("every camera closed")));
    if (m_peer) {
        m_peer->kill();
        m_peer->waitForFinished(5000);
        m_peer.reset();
    }
    m_dir.reset();
}

bool TestRelayLost::startPeer()
{
    m_peer = std::make_unique<QProcess>();
    m_peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_peer->start(QStringLiteral(RELAYPEER_PATH), {QStringLiteral("share-nikon")});
    if (!m_peer->waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    while (clock.elapsed() < lqtest::scaled(30000)) {
        m_peer->waitForReadyRead(200);
        output += m_peer->readAllStandardOutput();
        if (output.contains("\nREADY") || output.startsWith("READY"))
            return true;
        if (m_peer->state() != QProcess::Running)
            break;
    }
    qWarning().noquote() << "the relay peer did not get ready:" << output;
    return false;
}

bool TestRelayLost::openThroughRelay()
{
    auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    if (!lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                QStringLiteral("the relay greeting")))
        return false;
    PtpCommand open(PtpRelayFrame::RequestOpen);
    open.addParam(0x04B0).addParam(0x0430);
    if (!relay->execute(&open) || !open.isResponseOk()) {
        qWarning() << "the shared Nikon did not open";
        return false;
    }
    relay->setUsbIds(0x04B0, 0x0430);
    auto* device = new PtpDeviceNikon(relay);
    m_device = device;
    lqtest::placeOnWorker(device);
    if (!lqtest::handToManager(m_manager, device))
        return false;
    if (!lqtest::waitFor([device] { return device->isInitialized(); }, lqtest::scaled(30000),
                         QStringLiteral("the camera initialised through the relay")))
        return false;
    device->changeLiveviewMode(true);
    if (!lqtest::waitFor([device] { return device->isLiveviewStarted(); }, lqtest::scaled(10000),
                         QStringLiteral("live view on")))
        return false;
    device->startStopLiveviewFetch(true);
    if (!lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                         QStringLiteral("a live-view frame through the relay")))
        return false;
    m_name = QStringLiteral("%1 %2").arg(device->vendorName(), device->productName());
    return true;
}

void TestRelayLost::stopPeer(int signal)
{
    QVERIFY(m_peer && m_peer->processId() > 0);
    QCOMPARE(::kill(pid_t(m_peer->processId()), signal), 0);
    m_peerStopped = signal == SIGSTOP;
}

bool TestRelayLost::newFrameShown()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QPointer<DslrDeviceBase> device = m_device;
    return lqtest::waitFor([device, now] { return device && device->lvFrameTime() > now; }, 10000,
                           QStringLiteral("a new frame through the relay"));
}

void TestRelayLost::stoppedPeerIsTold()
{
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    QElapsedTimer clock;
    clock.start();
    stopPeer(SIGSTOP);
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kToldWithinMs + 5000,
                            QStringLiteral("the camera of the stopped peer removed")));
    const qint64 at = clock.elapsed();
    qInfo() << "relay told after" << at << "ms";
    QVERIFY2(at > kKeptFreezeMs && at <= kToldWithinMs, qPrintable(QString::number(at)));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first().at(0).toString(), m_name);
    // What was left waiting is named in words (a live-view frame, the
    // camera's events), never by an operation's number.
    const QString reason = lost.first().at(1).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^it stopped answering \\(the LQServer sent nothing for 10 s while the "
                                               "program waited for (a live-view frame|the camera's events)\\)$"))
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason));
}

void TestRelayLost::shortStopKeepsTheCamera()
{
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    stopPeer(SIGSTOP);
    QTest::qWait(kKeptFreezeMs);
    stopPeer(SIGCONT);
    QVERIFY(newFrameShown());
    // Past where the silence would have been judged, had it gone on.
    QTest::qWait(3000);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_manager->devicesCount(), 1);
    QVERIFY(m_device);
    QVERIFY(newFrameShown());
}

LQ_TEST_MAIN_CORE(TestRelayLost)
#include "tst_relaylost.moc"
