// A camera on a network link is judged by what arrives from it. The
// simulated Sony and Panasonic cameras (their HTTP APIs) and a Nikon and a
// Canon camera (PTP/IP) run live view side by side; each simulator can be
// frozen, its thread held as when the camera's program stops: sockets stay
// open and nothing is answered or sent. A frozen camera is removed within
// 15 s and reported with its reason, which the top buttons turn into a line
// of the status log and a message that closes itself; a freeze of 5 s, or
// failed calls with frames between them, keep it. A camera that goes away
// outright (its simulator stopped) is told the same way.

#include "camerarun.h"
#include "logcounter.h"
#include "lqtest.h"
#include "lumixtesttransport.h"
#include "simcamera.h"
#include "simlumix.h"
#include "simptpipserver.h"
#include "simsony.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicemanager.h"
#include "device/ssdpdevice.h"
#include "image/dslrimagemanager.h"
#include "lumix/lumixdevice.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "shell/managerbuttons.h"
#include "shell/messagemodel.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

using namespace lqsim;
using namespace sonytest;

namespace {
// Longer than any test waits: a simulator frozen by a test that fails goes
// on by itself.
constexpr int kFreezeBoundMs = 40000;
// What the user is promised: a silent camera is told within this, and one
// silent for this long is kept.
constexpr int kToldWithinMs = 15000;
constexpr int kKeptFreezeMs = 5000;
}

// One camera and its simulator.
struct SimulatedLink
{
    QString kind; // "sony", "lumix", "nikon", "canon"
    std::unique_ptr<SimSony> sony;
    std::unique_ptr<SimLumix> lumix;
    std::unique_ptr<SimCamera> ptpCamera;
    std::unique_ptr<SimPtpIpServer> ptpIp;
    QPointer<DslrDeviceBase> device;
    QPointer<DslrCommunicatorBase> transport;
    QString name;

    void freeze(int maximumMs)
    {
        if (sony)
            sony->freeze(maximumMs);
        if (lumix)
            lumix->freeze(maximumMs);
        if (ptpIp)
            ptpIp->freeze(maximumMs);
    }
    bool isFrozen() const
    {
        return (sony && sony->isFrozen()) || (lumix && lumix->isFrozen()) || (ptpIp && ptpIp->isFrozen());
    }
    void thaw()
    {
        if (sony)
            sony->thaw();
        if (lumix)
            lumix->thaw();
        if (ptpIp)
            ptpIp->thaw();
    }
    void stop()
    {
        if (sony)
            sony->stop();
        if (lumix)
            lumix->stop();
        if (ptpIp)
            ptpIp->stop();
    }
};

class TestWifiLost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frozenCamerasAreTold();
    void shortFreezeKeepsTheCameras();
    void failuresWithFramesBetweenKeepTheCameras();
    void stoppedCameraIsLost_data();
    void stoppedCameraIsLost();
    void shortFailuresKeepTheCamera_data();
    void shortFailuresKeepTheCamera();

private:
    // Starts the camera of `kind` on its simulator, hands it to the device
    // manager and runs its live view until a frame is shown.
    // `streamFault` is the Sony stream's fault from its start on; a stream
    // with a fault shows no frame.
    SimulatedLink* openInLiveView(const QString& kind, SimSony::StreamFault streamFault = SimSony::StreamFault::None);
    bool openAll();
    // Whether every camera shows a frame made after now (bounded).
    bool framesFlowOnEach();
    // When each camera was reported lost, in ms of `clock`, by its name.
    void recordLosses(const QElapsedTimer* clock);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<std::unique_ptr<SimulatedLink>> m_links;
    DslrDeviceManager* m_manager = nullptr;
    QObject m_window;
    std::unique_ptr<QObject> m_listening;
    QHash<QString, qint64> m_lostAt;
    QHash<QString, QString> m_lostReason;
};

void TestWifiLost::initTestCase()
{
    // The image tree lives on this thread, not on the first camera's.
    QVERIFY(DslrImageManager::instance());
}

void TestWifiLost::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    lqtest::prepareCameraSettings(m_dir->path());
    DslrSettings::instance()->setConnectionLossAudioNotification(false);
    m_manager = DslrDeviceManager::instance();
    m_lostAt.clear();
    m_lostReason.clear();
}

void TestWifiLost::cleanup()
{
    m_listening.reset();
    // A frozen simulator goes on before anything waits for it.
    for (const auto& link : m_links)
        link->thaw();
    m_manager->closeAllDevices();
    QVERIFY(lqtest::waitFor(
        [this] {
            for (const auto& link : m_links) {
                if (link->device)
                    return false;
            }
            return m_manager->devicesCount() == 0;
        },
        lqtest::scaled(20000), QStringLiteral("every camera closed")));
    for (const auto& link : m_links)
        link->stop();
    m_links.clear();
    m_dir.reset();
}

SimulatedLink* TestWifiLost::openInLiveView(const QString& kind, SimSony::StreamFault streamFault)
{
    auto link = std::make_unique<SimulatedLink>();
    link->kind = kind;
    DslrDeviceBase* device = nullptr;
    if (kind == QLatin1String("sony")) {
        link->sony = std::make_unique<SimSony>();
        link->sony->setStreamFormat(320, 240, 30);
        link->sony->setStreamFault(streamFault);
        if (!link->sony->start())
            return nullptr;
        QSharedPointer<SsdpDevice> description =
            SsdpDevice::fromDescription(QString::fromUtf8(link->sony->description()));
        if (!description)
            return nullptr;
        auto* transport = new SonyRpcCommunicator(description);
        link->transport = transport;
        if (!lqtest::startTransport(transport, QStringLiteral("sony rpc communicator"), 10000,
                                    QStringLiteral("the Sony transport to start")))
            return nullptr;
        device = new SonyRpcDevice(transport);
    } else if (kind == QLatin1String("lumix")) {
        link->lumix = std::make_unique<SimLumix>();
        if (!link->lumix->start())
            return nullptr;
        auto* transport = new LumixTestTransport(QHostAddress::LocalHost, link->lumix->port());
        link->transport = transport;
        if (!lqtest::startTransport(transport, QStringLiteral("lumix test transport"), 10000,
                                    QStringLiteral("the Lumix transport to start")))
            return nullptr;
        device = new LumixDevice(transport);
    } else {
        const bool nikon = kind == QLatin1String("nikon");
        link->ptpCamera =
            std::make_unique<SimCamera>(nikon ? SimPersonality::nikon(0x0430) : SimPersonality::canon());
        link->ptpIp = std::make_unique<SimPtpIpServer>(link->ptpCamera.get());
        if (!link->ptpIp->start(0, QHostAddress::LocalHost))
            return nullptr;
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), link->ptpIp->port());
        transport->setUsbIds(link->ptpCamera->personality().usbVendorId,
                             link->ptpCamera->personality().usbProductId);
        link->transport = transport;
        if (!lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                    QStringLiteral("the PTP/IP transport to start")))
            return nullptr;
        if (nikon)
            device = new PtpDeviceNikon(transport);
        else
            device = new PtpDeviceCanon(transport);
    }
    link->device = device;
    lqtest::placeOnWorker(device);
    if (!lqtest::handToManager(m_manager, device))
        return nullptr;
    if (!lqtest::waitFor([device] { return device->isInitialized(); }, lqtest::scaled(30000),
                         QStringLiteral("the camera initialised")))
        return nullptr;
    // The Panasonic camera starts its live view with the session; the
    // others are asked to.
    if (kind != QLatin1String("lumix"))
        device->changeLiveviewMode(true);
    if (!lqtest::waitFor([device] { return device->isLiveviewStarted(); }, lqtest::scaled(10000),
                         QStringLiteral("live view on")))
        return nullptr;
    device->startStopLiveviewFetch(true);
    if (streamFault != SimSony::StreamFault::None) {
        SimSony* sony = link->sony.get();
        if (!lqtest::waitFor([sony] { return sony->count(QStringLiteral("startLiveview")) > 0; },
                             lqtest::scaled(10000), QStringLiteral("the stream asked for")))
            return nullptr;
    } else if (!lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                                QStringLiteral("a live-view frame shown from the %1 camera").arg(kind))) {
        return nullptr;
    }
    link->name = QStringLiteral("%1 %2").arg(device->vendorName(), device->productName());
    m_links.push_back(std::move(link));
    return m_links.back().get();
}

bool TestWifiLost::openAll()
{
    for (const QString& kind : {QStringLiteral("sony"), QStringLiteral("lumix"), QStringLiteral("nikon"),
                                QStringLiteral("canon")}) {
        if (!openInLiveView(kind))
            return false;
    }
    QSet<QString> names;
    for (const auto& link : m_links)
        names.insert(link->name);
    // The losses are told by name: each must be told apart.
    if (names.size() != int(m_links.size())) {
        qWarning() << "cameras with the same name:" << names;
        return false;
    }
    return m_manager->devicesCount() == int(m_links.size());
}

bool TestWifiLost::framesFlowOnEach()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& link : m_links) {
        QPointer<DslrDeviceBase> device = link->device;
        if (!lqtest::waitFor([device, now] { return device && device->lvFrameTime() > now; }, 10000,
                             QStringLiteral("a new frame from the %1 camera").arg(link->kind)))
            return false;
    }
    return true;
}

void TestWifiLost::recordLosses(const QElapsedTimer* clock)
{
    m_listening = std::make_unique<QObject>();
    connect(m_manager, &DslrDeviceManager::connectionLost, m_listening.get(),
            [this, clock](const QString& name, const QString& reason) {
                m_lostAt.insert(name, clock->elapsed());
                m_lostReason.insert(name, reason);
            });
}

// Every camera frozen at once in live view: each is given up, by the
// silence alone, within the promised time, and not before the silence
// could have been a stall.
void TestWifiLost::frozenCamerasAreTold()
{
    QVERIFY(openAll());
    ManagerButtons buttons(&m_window, m_manager, DslrSettings::instance());
    connect(m_manager, &DslrDeviceManager::connectionLost, &buttons, &ManagerButtons::onConnectionLost);
    QStringList lines;
    QList<QPointer<MessageModel>> messages;
    connect(&buttons, &ManagerButtons::statusLine, this, [&lines](const QString& line) { lines << line; });
    connect(&buttons, &ManagerButtons::displayMessage, this,
            [&messages](MessageModel* message) { messages << message; });
    auto freeMessages = qScopeGuard([&messages] {
        // The window owns a message once shown; here nobody shows it.
        for (const QPointer<MessageModel>& message : qAsConst(messages))
            delete message.data();
    });
    QElapsedTimer clock;
    recordLosses(&clock);
    clock.start();
    for (const auto& link : m_links)
        link->freeze(kFreezeBoundMs);
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kToldWithinMs + 5000,
                            QStringLiteral("every frozen camera removed")));
    QStringList told;
    for (const auto& link : m_links) {
        // Frozen all along: nothing the camera sent made it look alive.
        QVERIFY2(link->isFrozen(), qPrintable(link->kind));
        QVERIFY2(m_lostAt.contains(link->name), qPrintable(link->name));
        const qint64 at = m_lostAt.value(link->name);
        qInfo().noquote() << link->kind << "told after" << at << "ms";
        QVERIFY2(at > kKeptFreezeMs && at <= kToldWithinMs,
                 qPrintable(QStringLiteral("%1 after %2 ms").arg(link->kind).arg(at)));
        const QString reason = m_lostReason.value(link->name);
        QVERIFY2(reason.startsWith(QLatin1String("it stopped answering (the camera ")), qPrintable(reason));
        // What was awaited is said in words, never as an operation's number.
        QVERIFY2(!reason.contains(QLatin1String("0x")), qPrintable(reason));
        told << QStringLiteral("Connection to the camera %1 was lost: %2").arg(link->name, reason);
    }
    QCOMPARE(m_lostAt.size(), int(m_links.size()));
    told.sort();
    lines.sort();
    QCOMPARE(lines, told);
    QCOMPARE(messages.size(), told.size());
    for (const QPointer<MessageModel>& message : qAsConst(messages)) {
        QVERIFY(message);
        const QString text = message->message();
        QVERIFY2(told.contains(text.section(QStringLiteral(".\n"), 0, 0)), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral(".\nIts screen was closed; connect it again when it is back.")));
    }
    QVERIFY(!m_manager->hasActiveDevice());
}

// Each camera frozen for 5 s, then going on: all are kept, and their live
// view goes on.
void TestWifiLost::shortFreezeKeepsTheCameras()
{
    QVERIFY(openAll());
    QElapsedTimer clock;
    recordLosses(&clock);
    clock.start();
    for (const auto& link : m_links)
        link->freeze(kKeptFreezeMs);
    QVERIFY(lqtest::waitFor(
        [this] {
            for (const auto& link : m_links) {
                if (!link->isFrozen())
                    return false;
            }
            return true;
        },
        2000, QStringLiteral("every simulator frozen")));
    QVERIFY(lqtest::waitFor(
        [this] {
            for (const auto& link : m_links) {
                if (link->isFrozen())
                    return false;
            }
            return true;
        },
        kKeptFreezeMs + 5000, QStringLiteral("the simulators going on")));
    QVERIFY(framesFlowOnEach());
    // Past the point where a silence of the freeze's length and a bit more
    // would have been judged, had the cameras stayed frozen.
    QTest::qWait(3000);
    QVERIFY2(m_lostAt.isEmpty(), qPrintable(QStringList(m_lostAt.keys()).join(QStringLiteral(", "))));
    QCOMPARE(m_manager->devicesCount(), int(m_links.size()));
    for (const auto& link : m_links)
        QVERIFY2(link->device, qPrintable(link->kind));
}

// Calls that fail one at a time, some seconds apart, with live view going
// on between them: the cameras are there, and are kept. (A Sony camera was
// given up after two event requests cut 6 s apart, its frames between.)
void TestWifiLost::failuresWithFramesBetweenKeepTheCameras()
{
    SimulatedLink* sony = openInLiveView(QStringLiteral("sony"));
    QVERIFY(sony);
    SimulatedLink* nikon = openInLiveView(QStringLiteral("nikon"));
    QVERIFY(nikon);
    SimulatedLink* canon = openInLiveView(QStringLiteral("canon"));
    QVERIFY(canon);
    // A PTP/IP transaction that gets no answer fails after this, the
    // connection kept.
    for (SimulatedLink* link : {nikon, canon})
        static_cast<PtpCommunicatorPtpIp*>(link->transport.data())->setTransactionTimeoutMs(1500);
    // A request already out keeps the wait it was sent with (10 s): had
    // the camera not read it yet, the stall below would fall on it and the
    // frames would wait that long. After a new frame on each camera every
    // request goes out under the short wait.
    QVERIFY(framesFlowOnEach());
    QElapsedTimer clock;
    recordLosses(&clock);
    clock.start();
    for (int round = 0; round < 2; ++round) {
        const int cut = sony->sony->count(QStringLiteral("getEvent"));
        sony->sony->setFault(QStringLiteral("getEvent"), SimSony::Fault::CloseMidBody);
        sony->sony->notifyChange();
        // One live-view request and one event poll of each PTP/IP camera
        // left without answer.
        nikon->ptpCamera->injectFault(SimFault::Stall, 0x9203, 1);
        canon->ptpCamera->injectFault(SimFault::Stall, 0x9116, 1);
        SimSony* sim = sony->sony.get();
        QVERIFY(lqtest::waitFor([sim, cut] { return sim->count(QStringLiteral("getEvent")) > cut; }, 5000,
                                QStringLiteral("an event request cut off")));
        sim->clearFaults();
        QVERIFY(framesFlowOnEach());
        QTest::qWait(3000);
    }
    QVERIFY(framesFlowOnEach());
    QVERIFY2(m_lostAt.isEmpty(), qPrintable(QStringList(m_lostAt.keys()).join(QStringLiteral(", "))));
    QCOMPARE(m_manager->devicesCount(), 3);
}

void TestWifiLost::stoppedCameraIsLost_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::newRow("Sony") << QStringLiteral("sony");
    QTest::newRow("Panasonic") << QStringLiteral("lumix");
}

// A camera whose simulator is stopped outright, its sockets closed: every
// call fails at once, and after the silence the camera is told.
void TestWifiLost::stoppedCameraIsLost()
{
    QFETCH(QString, vendor);
    SimulatedLink* link = openInLiveView(vendor);
    QVERIFY(link);
    DslrDeviceBase* device = link->device;
    const QString name = link->name;
    QVERIFY2(!device->vendorName().isEmpty() && !device->productName().isEmpty(), qPrintable(name));

    // The top buttons, wired to the manager as the window wires them.
    ManagerButtons buttons(&m_window, m_manager, DslrSettings::instance());
    connect(m_manager, &DslrDeviceManager::connectionLost, &buttons, &ManagerButtons::onConnectionLost);
    QStringList lines;
    QList<QPointer<MessageModel>> messages;
    connect(&buttons, &ManagerButtons::statusLine, this, [&lines](const QString& line) { lines << line; });
    connect(&buttons, &ManagerButtons::displayMessage, this,
            [&messages](MessageModel* message) { messages << message; });
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    // The removed camera is deleted soon after: its id is taken at once.
    QList<QUuid> removed;
    QObject listening;
    connect(m_manager, &DslrDeviceManager::dslrDeviceRemoved, &listening,
            [&removed](DslrDeviceBase* gone) { removed << gone->deviceId(); });
    const QUuid id = device->deviceId();

    link->stop();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, kToldWithinMs,
                            QStringLiteral("the silent camera removed")));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first().at(0).toString(), name);
    const QString reason = lost.first().at(1).toString();
    // Stopped outright, it takes no new connection either: told as what
    // came after the silence, not as a camera that never let us in.
    QCOMPARE(reason, QStringLiteral("it stopped answering; connecting to it again was refused"));
    QCOMPARE(removed, QList<QUuid>{id});
    // Its screen is gone: no camera is active any more.
    QVERIFY(!m_manager->hasActiveDevice());
    const QString told = QStringLiteral("Connection to the camera %1 was lost: %2").arg(name, reason);
    QCOMPARE(lines, QStringList{told});
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first());
    QCOMPARE(messages.first()->message(),
             told + QStringLiteral(".\nIts screen was closed; connect it again when it is back."));
    QCOMPARE(messages.first()->timeout(), quint64(ManagerButtons::ConnectionNoticeTimeoutMs));
    // The window owns a message once shown; here nobody shows it.
    for (const QPointer<MessageModel>& message : qAsConst(messages))
        delete message.data();
}

void TestWifiLost::shortFailuresKeepTheCamera_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("event requests cut off for a moment") << QStringLiteral("events");
    QTest::newRow("live-view stream ended by the camera") << QStringLiteral("stream");
}

// Calls that fail for a moment, with answers after them, are a camera that
// is still there.
void TestWifiLost::shortFailuresKeepTheCamera()
{
    QFETCH(QString, failure);
    const bool streamEnds = failure == QLatin1String("stream");
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    lqtest::LogCounter streamEnded(QStringLiteral("live-view stream ended"));
    const SimSony::StreamFault fault = streamEnds ? SimSony::StreamFault::HugeSizeThenCut : SimSony::StreamFault::None;
    SimulatedLink* link = openInLiveView(QStringLiteral("sony"), fault);
    QVERIFY(link);
    SimSony* sony = link->sony.get();
    const int before = sony->count(QStringLiteral("getEvent"));
    if (failure == QLatin1String("events")) {
        sony->setFault(QStringLiteral("getEvent"), SimSony::Fault::CloseMidBody);
        sony->notifyChange();
        QVERIFY(lqtest::waitFor([&] { return sony->count(QStringLiteral("getEvent")) >= before + 3; },
                                lqtest::scaled(5000), QStringLiteral("event requests cut off")));
        sony->clearFaults();
    } else {
        // The camera sends a piece of a packet and ends its stream.
        QVERIFY(lqtest::waitFor([&streamEnded] { return streamEnded.count() == 1; }, lqtest::scaled(10000),
                                QStringLiteral("the stream ended")));
    }
    // Well past the failures, the event feed answering again.
    const int answered = sony->count(QStringLiteral("getEvent"));
    sony->notifyChange();
    QVERIFY(lqtest::waitFor([&] { return sony->count(QStringLiteral("getEvent")) > answered + 1; },
                            lqtest::scaled(5000), QStringLiteral("the event feed going on")));
    QTest::qWait(6000);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_manager->devicesCount(), 1);
    QVERIFY(link->device);
}

LQ_TEST_MAIN_CORE(TestWifiLost)
#include "tst_wifilost.moc"
