// A camera reached through another instance's relay is judged like any
// camera on a network link, by what arrives from the sharing instance. That
// instance is a child process (relaypeer share-nikon: a simulated Nikon run
// by the Nikon driver, shared on the relay port); here the Nikon driver
// runs on the relay with live view. The child stopped with SIGSTOP (its
// sockets open, the system still taking connections for it) is told within
// 15 s; stopped for 5 s and continued, it is kept and its live view goes on.
// Given up and opened again through the relay, the live-view button shows
// what the camera reports and frames come after one press; frames the
// shared camera refuses end live view, told in the status log.
// With this host holding every place the instance gives one address, a
// camera there busy for 15 s is kept (its sign of life is still answered)
// and a stopped instance is still told.

#include "camerarun.h"
#include "lqtest.h"
#include "lvwatcher.h"

#include "camera/dslrdevicebuttons.h"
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
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <vector>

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

    void stoppedPeerIsTold_data();
    void stoppedPeerIsTold();
    void shortStopKeepsTheCamera();
    void openedAgainShowsFramesAfterOnePress();
    void refusedFramesEndLiveView();
    void busyPeerWithItsPlacesTakenIsKept();

private:
    // Three more links of this host to the sharing instance, each holding
    // its place as a client does (a camera list asked for every 2 s), so
    // that with the camera's own link the host fills the 4 places the
    // instance gives one address; true once each was greeted and answered.
    bool fillPlaces();
    void keepPlaces();
    // A further connection of this host: whether it was greeted, and then
    // closed, within the time.
    bool greetedAndClosed();
    bool waitForPeerLine(const QByteArray& line, int ms);
    bool startPeer();
    // Opens the shared Nikon through the relay and waits until it is
    // initialised; with `liveView`, live view is started and a frame shown.
    bool openThroughRelay(bool liveView = true);
    void stopPeer(int signal);
    bool newFrameShown();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_peer;
    DslrDeviceManager* m_manager = nullptr;
    QPointer<DslrDeviceBase> m_device;
    QString m_name;
    bool m_peerStopped = false;
    std::unique_ptr<lqtest::LvWatcher> m_watcher;
    std::vector<std::unique_ptr<QTcpSocket>> m_placeHolders;
    QByteArray m_peerOutput;
    quint32 m_listId = 1000;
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
    m_watcher.reset();
    // A stopped peer is always continued (then killed), whatever failed.
    if (m_peer && m_peerStopped)
        stopPeer(SIGCONT);
    m_manager->closeAllDevices();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0 && m_device.isNull(); },
                            lqtest::scaled(20000), QStringLiteral("every camera closed")));
    m_placeHolders.clear();
    m_peerOutput.clear();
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

bool TestRelayLost::openThroughRelay(bool liveView)
{
    auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    if (!lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                QStringLiteral("the relay greeting")))
        return false;
    PtpCommand open(PtpRelayFrame::RequestOpen);
    open.addParam(0x04B0).addParam(0x0430);
    if (!relay->execute(&open) || !open.isResponseOk()) {
        qWarning() << "the shared Nikon did not open";
        relay->stopCommunicator();
        QMetaObject::invokeMethod(relay, "deleteLater", Qt::QueuedConnection);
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
    m_name = QStringLiteral("%1 %2").arg(device->vendorName(), device->productName());
    if (!liveView)
        return true;
    device->changeLiveviewMode(true);
    if (!lqtest::waitFor([device] { return device->isLiveviewStarted(); }, lqtest::scaled(10000),
                         QStringLiteral("live view on")))
        return false;
    device->startStopLiveviewFetch(true);
    if (!lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                         QStringLiteral("a live-view frame through the relay")))
        return false;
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

void TestRelayLost::stoppedPeerIsTold_data()
{
    QTest::addColumn<bool>("placesTaken");
    QTest::newRow("its link alone") << false;
    // The system still takes connections for the stopped instance, but
    // nothing greets them, in a place kept for them or not.
    QTest::newRow("this host's places all taken") << true;
}

void TestRelayLost::stoppedPeerIsTold()
{
    QFETCH(bool, placesTaken);
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    if (placesTaken)
        QVERIFY(fillPlaces());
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
    // camera's events, a property: whichever request was out), never by an
    // operation's number.
    const QString reason = lost.first().at(1).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^it stopped answering \\(the LQServer sent nothing for 10 s while the "
                                               "program waited for [a-z' -]+\\)$"))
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

// Given up while in live view (the sharing instance stopped past the
// silence) and opened again: the new session has ended the camera's live
// view, the button says so, and one press shows frames.
void TestRelayLost::openedAgainShowsFramesAfterOnePress()
{
    stopPeer(SIGSTOP);
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kToldWithinMs + 5000,
                            QStringLiteral("the camera of the stopped peer removed")));
    stopPeer(SIGCONT);
    // The sharing instance gives the camera back once it has seen the old
    // link end; until then it answers that it has none to share, and the
    // user tries again.
    QElapsedTimer clock;
    clock.start();
    bool opened = openThroughRelay(false);
    while (!opened && clock.elapsed() < lqtest::scaled(15000)) {
        QTest::qWait(500);
        opened = openThroughRelay(false);
    }
    QVERIFY(opened);
    QVERIFY(m_device);
    QVERIFY(!m_device->isLiveviewStarted());
    m_watcher = std::make_unique<lqtest::LvWatcher>(m_device.data());
    QVERIFY(m_watcher->framesAfterAtMostOnePress(QStringLiteral("the shared camera")));
    QCOMPARE(m_watcher->presses(), 1);
    QVERIFY(m_device->isLiveviewStarted());
    QVERIFY2(m_watcher->endedLines().isEmpty(), qPrintable(m_watcher->endedLines().join(QLatin1Char('\n'))));
}

// The shared camera's live view ended behind this instance's back (an end
// sent over the relay link itself): the frames it refuses end live view
// here, the state is read again and the status log says so, as does the
// camera screen's model, where the picture was.
void TestRelayLost::refusedFramesEndLiveView()
{
    QVERIFY(m_device);
    m_watcher = std::make_unique<lqtest::LvWatcher>(m_device.data());
    DslrDeviceButtons screen(nullptr, m_device.data());
    QCOMPARE(screen.lvEndedNotice(), QString());
    PtpCommand end(0x9202);
    bool carried = false;
    QVERIFY(lqtest::executeOffThread(m_device->communicator(), &end, 10000, &carried));
    QVERIFY(carried);
    QCOMPARE(end.responseCode(), quint16(0x2001));
    lqtest::LvWatcher* watcher = m_watcher.get();
    QVERIFY(watcher->endedAndTold());
    QCOMPARE(watcher->endedLines(), QStringList{lqtest::LvWatcher::notInLiveViewLine(m_device->productName())});
    QVERIFY(lqtest::waitFor([&screen, watcher] { return screen.lvEndedNotice() == watcher->endedLines().value(0); },
                            lqtest::scaled(5000), QStringLiteral("the reason on the camera screen's model")));
    QVERIFY(!m_device->isLiveviewFetchEnabled());
    QVERIFY(watcher->framesAfterAtMostOnePress(QStringLiteral("the shared camera")));
    QCOMPARE(watcher->presses(), 1);
    // Live view back: the notice has had its day.
    QVERIFY(lqtest::waitFor([&screen] { return screen.lvEndedNotice().isEmpty(); }, lqtest::scaled(5000),
                            QStringLiteral("the notice gone with live view back")));
}

bool TestRelayLost::fillPlaces()
{
    const auto connectOne = [this]() -> std::unique_ptr<QTcpSocket> {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
        if (!socket->waitForConnected(5000))
            return nullptr;
        socket->write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestList, ++m_listId, {}));
        socket->flush();
        return socket;
    };
    for (int i = 0; i < 3; ++i) {
        auto socket = connectOne();
        if (!socket)
            return false;
        m_placeHolders.push_back(std::move(socket));
    }
    // Greeted (29 bytes) and answered (a failure reply of 16 bytes: the one
    // camera is taken by this host's own link). A link that came while the
    // instance still let go of an earlier connection of this host (its own
    // check that it listens) found the places taken, was only greeted and
    // closed: it comes again.
    return lqtest::waitFor([&] {
        for (auto& socket : m_placeHolders) {
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                auto again = connectOne();
                if (again)
                    socket = std::move(again);
                return false;
            }
            if (socket->bytesAvailable() < 29 + 16)
                return false;
        }
        return true;
    }, lqtest::scaled(15000), QStringLiteral("three more links greeted and answered"));
}

void TestRelayLost::keepPlaces()
{
    for (const auto& socket : m_placeHolders) {
        socket->write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestList, ++m_listId, {}));
        socket->flush();
    }
}

bool TestRelayLost::greetedAndClosed()
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    if (!probe.waitForConnected(lqtest::scaled(5000)))
        return false;
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (probe.state() == QAbstractSocket::ConnectedState && clock.elapsed() < lqtest::scaled(5000)) {
        probe.waitForReadyRead(100);
        got += probe.readAll();
    }
    got += probe.readAll();
    qInfo() << "a fifth link got" << got.size() << "bytes, closed:" << (probe.state() != QAbstractSocket::ConnectedState);
    return got == PtpRelayFrame::greeting() && probe.state() != QAbstractSocket::ConnectedState;
}

bool TestRelayLost::waitForPeerLine(const QByteArray& line, int ms)
{
    return lqtest::waitFor([&] {
        m_peerOutput += m_peer->readAllStandardOutput();
        return m_peerOutput.contains("\n" + line) || m_peerOutput.startsWith(line);
    }, ms, QStringLiteral("the peer to print %1").arg(QString::fromLatin1(line)));
}

// The sharing instance's camera is busy for 15 s (a long exposure) while
// this host holds all the places the instance gives one address: the
// camera's link waits past the silence time with a request out, and the
// sign of life asked on a new connection is answered with the greeting in
// a place kept for it. The camera is kept, and its live view goes on.
void TestRelayLost::busyPeerWithItsPlacesTakenIsKept()
{
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    QVERIFY(fillPlaces());
    QVERIFY(greetedAndClosed());
    QCOMPARE(::kill(pid_t(m_peer->processId()), SIGUSR1), 0);
    QVERIFY(waitForPeerLine("BUSY", 5000));
    // The hold and the silence rule's time past it, the places kept all along.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 + 5000) {
        QTest::qWait(2000);
        keepPlaces();
        if (lost.count() > 0)
            break;
    }
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_manager->devicesCount(), 1);
    QVERIFY(m_device);
    QVERIFY(newFrameShown());
}

LQ_TEST_MAIN_CORE(TestRelayLost)
#include "tst_relaylost.moc"
