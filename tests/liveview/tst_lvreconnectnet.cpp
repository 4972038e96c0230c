// Live view of a camera on a network link that is lost and connected
// again, or that stops sending frames: the simulated Nikon and Canon over
// PTP/IP and the simulated Sony (its HTTP API and stream). After a new
// connection the live-view button shows what the camera reports, and
// frames come after at most one press; a camera that refuses frames ends
// the program's live view and the status log says so; frames that keep
// failing end it after a bound, asked for more and more slowly.

#include "camerarun.h"
#include "lqtest.h"
#include "lvwatcher.h"
#include "netcamera.h"
#include "simcamera.h"
#include "simptpipserver.h"
#include "simsony.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "shell/managerbuttons.h"
#include "shell/messagemodel.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

namespace {
// A camera silent this long has been given up (the silence rule).
constexpr int kLostWithinMs = 20000;
constexpr quint16 kNikonFrame = 0x9203;
// How long the Sony simulator holds an event request without news: well
// past the moment its stream is refused, well inside the silence rule.
constexpr int kSonyHoldMs = 6000;
}

class TestLvReconnectNet : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectedAgainShowsFrames_data();
    void connectedAgainShowsFrames();
    void refusedFramesEndLiveView_data();
    void refusedFramesEndLiveView();
    void failingFramesEndAfterABound();
    void cameraClaimingLiveViewShowsFramesAfterOnePress();
    void endRefusedAsOffCountsAsEnded();
    void frozenLossToldWithOneReason_data();
    void frozenLossToldWithOneReason();

private:
    // Connects, hands the camera to the manager and waits until it is
    // initialised; null on failure.
    DslrDeviceBase* open();
    // open() with live view started by one press and a frame shown.
    DslrDeviceBase* openInLiveView();
    DslrDeviceBase* claimingCameraOpenedAgain();

    std::unique_ptr<QTemporaryDir> m_dir;
    DslrDeviceManager* m_manager = nullptr;
    lqtest::NetCamera m_camera;
    std::unique_ptr<lqtest::LvWatcher> m_watcher;
};

void TestLvReconnectNet::initTestCase()
{
    QVERIFY(DslrImageManager::instance());
}

void TestLvReconnectNet::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    lqtest::prepareCameraSettings(m_dir->path());
    DslrSettings::instance()->setConnectionLossAudioNotification(false);
    m_manager = DslrDeviceManager::instance();
}

void TestLvReconnectNet::cleanup()
{
    m_watcher.reset();
    m_camera.thaw();
    m_manager->closeAllDevices();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, lqtest::scaled(20000),
                            QStringLiteral("every camera closed")));
    m_camera.stop();
    m_dir.reset();
}

DslrDeviceBase* TestLvReconnectNet::open()
{
    DslrDeviceBase* device = m_camera.connectDevice();
    if (!device)
        return nullptr;
    lqtest::placeOnWorker(device);
    if (!lqtest::handToManager(m_manager, device))
        return nullptr;
    if (!lqtest::waitFor([device] { return device->isInitialized(); }, lqtest::scaled(30000),
                         QStringLiteral("the %1 camera initialised").arg(m_camera.kind)))
        return nullptr;
    return device;
}

DslrDeviceBase* TestLvReconnectNet::openInLiveView()
{
    DslrDeviceBase* device = open();
    if (!device)
        return nullptr;
    m_watcher = std::make_unique<lqtest::LvWatcher>(device);
    if (!m_watcher->framesAfterAtMostOnePress(m_camera.kind))
        return nullptr;
    return device;
}

void TestLvReconnectNet::connectedAgainShowsFrames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("freeze");
    // Presses the new connection needs: a PTP camera ends live view with
    // its session; a Sony camera keeps it.
    QTest::addColumn<int>("presses");
    QTest::newRow("Nikon, PTP/IP, frozen past the silence rule") << "nikon" << true << 1;
    QTest::newRow("Nikon, PTP/IP, disconnected") << "nikon" << false << 1;
    QTest::newRow("Canon, PTP/IP, disconnected") << "canon" << false << 1;
    QTest::newRow("Sony, frozen past the silence rule") << "sony" << true << 0;
}

void TestLvReconnectNet::connectedAgainShowsFrames()
{
    QFETCH(QString, kind);
    QFETCH(bool, freeze);
    QFETCH(int, presses);
    m_camera.kind = kind;
    QVERIFY(m_camera.start());
    QVERIFY(openInLiveView());

    m_camera.lose(freeze);
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kLostWithinMs,
                            QStringLiteral("the lost camera removed")));
    m_watcher.reset();
    m_camera.thaw();

    DslrDeviceBase* device = open();
    QVERIFY(device);
    const QPointer<DslrDeviceBase> guard(device);
    // The button shows what the camera says, whatever it said before.
    lqtest::NetCamera* camera = &m_camera;
    QVERIFY(lqtest::waitFor([guard, camera] { return guard && guard->isLiveviewStarted() == camera->reportsLiveView(); },
                            lqtest::scaled(10000), QStringLiteral("the live-view state the camera reports")));
    m_watcher = std::make_unique<lqtest::LvWatcher>(device);
    QVERIFY(m_watcher->framesAfterAtMostOnePress(kind));
    QCOMPARE(m_watcher->presses(), presses);
    QVERIFY(device->isLiveviewStarted());
    QVERIFY(m_camera.reportsLiveView());
    QVERIFY2(m_watcher->endedLines().isEmpty(), qPrintable(m_watcher->endedLines().join(QLatin1Char('\n'))));
}

void TestLvReconnectNet::refusedFramesEndLiveView_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Nikon, PTP/IP") << "nikon";
    QTest::newRow("Canon, PTP/IP") << "canon";
    QTest::newRow("Sony") << "sony";
}

void TestLvReconnectNet::refusedFramesEndLiveView()
{
    QFETCH(QString, kind);
    m_camera.kind = kind;
    QVERIFY(m_camera.start());
    // The Sony camera's report of the end comes with its next event answer,
    // which it holds for a while: the refused stream is what tells first.
    if (m_camera.sony)
        m_camera.sony->setHoldLimitMs(kSonyHoldMs);
    DslrDeviceBase* device = openInLiveView();
    QVERIFY(device);

    QVERIFY(m_camera.holdEventsFromNow());
    m_camera.endLiveViewQuietly();
    lqtest::LvWatcher* watcher = m_watcher.get();
    QVERIFY(watcher->endedAndTold());
    QCOMPARE(watcher->endedLines(), QStringList{lqtest::LvWatcher::notInLiveViewLine(device->productName())});
    QVERIFY(!device->isLiveviewFetchEnabled());
    if (m_camera.ptp) {
        // Nothing more is asked for.
        const quint16 frameOp = kind == QLatin1String("nikon") ? kNikonFrame : quint16(0x9153);
        const int asked = m_camera.ptp->operationCount(frameOp);
        QTest::qWait(1000);
        QCOMPARE(m_camera.ptp->operationCount(frameOp), asked);
    }
    // One press starts it again.
    const int pressed = watcher->presses();
    QVERIFY(watcher->framesAfterAtMostOnePress(kind));
    QCOMPARE(watcher->presses(), pressed + 1);
    QCOMPARE(watcher->endedLines().size(), 1);
}

// Frames the camera keeps failing (it answers "busy" to each) slow the
// requests down and end live view after the bound, told in words.
void TestLvReconnectNet::failingFramesEndAfterABound()
{
    m_camera.kind = QStringLiteral("nikon");
    QVERIFY(m_camera.start());
    DslrDeviceBase* device = openInLiveView();
    QVERIFY(device);
    const QPointer<DslrDeviceBase> guard(device);
    SimCamera* cam = m_camera.ptp.get();
    const int before = cam->operationCount(kNikonFrame);
    QElapsedTimer clock;
    clock.start();
    cam->injectFault(SimFault::DeviceBusy, kNikonFrame, -1);
    lqtest::LvWatcher* watcher = m_watcher.get();
    QVERIFY(lqtest::waitFor([guard, watcher] { return guard && !guard->isLiveviewStarted() && !watcher->endedLines().isEmpty(); },
                            lqtest::scaled(30000), QStringLiteral("live view given up")));
    const qint64 at = clock.elapsed();
    const int asked = cam->operationCount(kNikonFrame) - before;
    qInfo() << "given up after" << at << "ms and" << asked << "frame requests";
    QVERIFY2(at >= 10000, qPrintable(QString::number(at)));
    // At the unslowed pace of 20 ms this would be some 500 requests.
    QVERIFY2(asked >= 5 && asked <= 30, qPrintable(QString::number(asked)));
    QCOMPARE(watcher->endedLines().size(), 1);
    const QString line = watcher->endedLines().first();
    QVERIFY2(line.startsWith(QStringLiteral("Live view of %1 ended: no picture came for ").arg(device->productName())),
             qPrintable(line));
    QVERIFY2(line.endsWith(QLatin1String(" s; the camera was busy. Press the live-view button to start it again.")),
             qPrintable(line));
    // The camera itself still says it is in live view; the program asks no
    // more, and one press (live view started again) shows frames once the
    // camera sends them.
    const int stopped = cam->operationCount(kNikonFrame);
    QTest::qWait(1000);
    QCOMPARE(cam->operationCount(kNikonFrame), stopped);
    cam->clearFaults();
    const int pressed = watcher->presses();
    QVERIFY(watcher->framesAfterAtMostOnePress(QStringLiteral("nikon")));
    QCOMPARE(watcher->presses(), pressed + 1);
}

// A Nikon that keeps saying live view is on after its session closes,
// lost in live view and connected again; null on failure.
DslrDeviceBase* TestLvReconnectNet::claimingCameraOpenedAgain()
{
    m_camera.kind = QStringLiteral("nikon");
    m_camera.keepsStateAfterClose = true;
    if (!m_camera.start() || !openInLiveView())
        return nullptr;
    m_camera.lose(false);
    if (!lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kLostWithinMs,
                         QStringLiteral("the lost camera removed")))
        return nullptr;
    m_watcher.reset();
    return open();
}

// The camera of the report: connected again, it says live view is on while
// it refuses every frame. With the camera screen open, the first refused
// frame ends live view, told, and the first press starts it.
void TestLvReconnectNet::cameraClaimingLiveViewShowsFramesAfterOnePress()
{
    DslrDeviceBase* device = claimingCameraOpenedAgain();
    QVERIFY(device);
    QVERIFY(m_camera.reportsLiveView());
    m_watcher = std::make_unique<lqtest::LvWatcher>(device);
    QVERIFY(m_watcher->framesAfterAtMostOnePress(QStringLiteral("nikon")));
    QCOMPARE(m_watcher->presses(), 1);
    QCOMPARE(m_watcher->endedLines(), QStringList{lqtest::LvWatcher::notInLiveViewLine(device->productName())});
    // Refused once, then asked no more until the press.
    int refused = 0;
    for (const SimOpRecord& op : m_camera.ptp->operationLog()) {
        if (op.code == kNikonFrame && op.response == 0xA00B)
            ++refused;
    }
    QVERIFY2(refused >= 1 && refused <= 2, qPrintable(QString::number(refused)));
}

// The same camera with no live view shown: the button reads "on", and its
// press ends live view. The camera refuses EndLiveView (it is not in live
// view), which counts as ended; the next press starts it.
void TestLvReconnectNet::endRefusedAsOffCountsAsEnded()
{
    DslrDeviceBase* device = claimingCameraOpenedAgain();
    QVERIFY(device);
    QVERIFY(device->isLiveviewStarted());
    const QPointer<DslrDeviceBase> guard(device);
    device->changeLiveviewMode(!device->isLiveviewStarted());
    QVERIFY(lqtest::waitFor([guard] { return guard && !guard->isLiveviewStarted(); }, lqtest::scaled(10000),
                            QStringLiteral("live view off after the refused end")));
    bool endRefused = false;
    for (const SimOpRecord& op : m_camera.ptp->operationLog())
        endRefused = endRefused || (op.code == 0x9202 && op.response == 0xA00B);
    QVERIFY(endRefused);
    m_watcher = std::make_unique<lqtest::LvWatcher>(device);
    QVERIFY(m_watcher->framesAfterAtMostOnePress(QStringLiteral("nikon")));
    QCOMPARE(m_watcher->presses(), 1);
}

void TestLvReconnectNet::frozenLossToldWithOneReason_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Nikon, PTP/IP") << "nikon";
    QTest::newRow("Canon, PTP/IP") << "canon";
}

// A camera frozen in live view is lost once, for one reason: the status
// line that says it is not answering, the loss's line and its box all give
// the reason decided where the silence was found, whatever the program
// waits for by the time the camera is given up.
void TestLvReconnectNet::frozenLossToldWithOneReason()
{
    QFETCH(QString, kind);
    m_camera.kind = kind;
    QVERIFY(m_camera.start());
    QVERIFY(openInLiveView());
    // The top buttons wired to the manager as the window wires them.
    QObject window;
    ManagerButtons buttons(&window, m_manager, DslrSettings::instance());
    connect(m_manager, &DslrDeviceManager::connectionLost, &buttons, &ManagerButtons::onConnectionLost);
    QStringList lines;
    QList<QPointer<MessageModel>> messages;
    connect(m_manager, &DslrDeviceManager::statusMessage, &buttons, [&lines](const QString& line) { lines << line; });
    connect(&buttons, &ManagerButtons::statusLine, &buttons, [&lines](const QString& line) { lines << line; });
    connect(&buttons, &ManagerButtons::displayMessage, &buttons,
            [&messages](MessageModel* message) { messages << message; });
    auto freeMessages = qScopeGuard([&messages] {
        // The window owns a message once shown; here nobody shows it.
        for (const QPointer<MessageModel>& message : qAsConst(messages))
            delete message.data();
    });

    m_camera.lose(true);
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kLostWithinMs,
                            QStringLiteral("the frozen camera removed")));
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first());
    const QString box = messages.first()->message();
    const QString lostAt = QStringLiteral(" was lost: ");
    const QString closed = QStringLiteral(".\nIts screen was closed; connect it again when it is back.");
    QVERIFY2(box.contains(lostAt) && box.endsWith(closed), qPrintable(box));
    const QString reason = box.mid(box.indexOf(lostAt) + lostAt.size()).chopped(closed.size());
    const QString opening = QStringLiteral("it stopped answering (");
    QVERIFY2(reason.startsWith(opening + QStringLiteral("the camera sent nothing for ")) && reason.endsWith(QLatin1Char(')')),
             qPrintable(reason));
    QVERIFY2(!reason.contains(QLatin1String("0x")), qPrintable(reason));
    const QString silence = reason.mid(opening.size()).chopped(1);
    int told = 0;
    for (const QString& line : qAsConst(lines)) {
        if (!line.contains(QLatin1String(" sent nothing for ")))
            continue;
        ++told;
        QVERIFY2(line.contains(silence), qPrintable(QStringLiteral("%1\nagainst the box's reason: %2").arg(line, reason)));
    }
    // The loss's own line at least.
    QVERIFY2(told >= 1, qPrintable(lines.join(QLatin1Char('\n'))));
}

LQ_TEST_MAIN_CORE(TestLvReconnectNet)
#include "tst_lvreconnectnet.moc"
