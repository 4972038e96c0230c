// A Wi-Fi camera that goes away in live view is told like any lost camera:
// the simulated Sony or Panasonic camera is stopped while its live view
// runs, and within a few seconds the device manager removes the camera and
// reports the loss with its reason, which the top buttons turn into a line
// of the status log and a message that closes itself. A camera that only
// fails a moment (a few event requests cut, its stream ended) stays open.

#include "camerarun.h"
#include "logcounter.h"
#include "lqtest.h"
#include "lumixtesttransport.h"
#include "simlumix.h"
#include "simsony.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicemanager.h"
#include "device/linksilencerule.h"
#include "device/ssdpdevice.h"
#include "image/dslrimagemanager.h"
#include "lumix/lumixdevice.h"
#include "shell/managerbuttons.h"
#include "shell/messagemodel.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <opencv2/core.hpp>

#include <memory>

using namespace lqsim;
using namespace sonytest;

class TestWifiLost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stoppedCameraIsLost_data();
    void stoppedCameraIsLost();
    void shortFailuresKeepTheCamera_data();
    void shortFailuresKeepTheCamera();

private:
    // Starts the camera of `vendor` on its simulator, hands it to the device
    // manager and runs its live view until a frame is shown.
    // `streamFault` is the Sony stream's fault from its start on; a stream
    // with a fault shows no frame.
    bool openInLiveView(const QString& vendor, SimSony::StreamFault streamFault = SimSony::StreamFault::None);
    void stopSimulator();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimSony> m_sony;
    std::unique_ptr<SimLumix> m_lumix;
    DslrDeviceManager* m_manager = nullptr;
    QPointer<DslrDeviceBase> m_device;
    QObject m_window;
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
}

void TestWifiLost::cleanup()
{
    m_manager->closeAllDevices();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0 && m_device.isNull(); },
                            lqtest::scaled(20000), QStringLiteral("every camera closed")));
    m_sony.reset();
    m_lumix.reset();
    m_dir.reset();
}

bool TestWifiLost::openInLiveView(const QString& vendor, SimSony::StreamFault streamFault)
{
    DslrDeviceBase* device = nullptr;
    if (vendor == QLatin1String("sony")) {
        m_sony = std::make_unique<SimSony>();
        m_sony->setStreamFormat(320, 240, 30);
        m_sony->setStreamFault(streamFault);
        if (!m_sony->start())
            return false;
        QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(m_sony->description()));
        if (!description)
            return false;
        auto* transport = new SonyRpcCommunicator(description);
        if (!lqtest::startTransport(transport, QStringLiteral("sony rpc communicator"), 10000,
                                    QStringLiteral("the Sony transport to start")))
            return false;
        device = new SonyRpcDevice(transport);
    } else {
        m_lumix = std::make_unique<SimLumix>();
        if (!m_lumix->start())
            return false;
        auto* transport = new LumixTestTransport(QHostAddress::LocalHost, m_lumix->port());
        if (!lqtest::startTransport(transport, QStringLiteral("lumix test transport"), 10000,
                                    QStringLiteral("the Lumix transport to start")))
            return false;
        device = new LumixDevice(transport);
    }
    m_device = device;
    lqtest::placeOnWorker(device);
    if (!lqtest::handToManager(m_manager, device))
        return false;
    if (!lqtest::waitFor([this, device] { return m_manager->activeDevice() == device; }, lqtest::scaled(30000),
                         QStringLiteral("the camera initialised and active")))
        return false;
    // The Panasonic camera starts its live view with the session; the Sony
    // one is asked to.
    if (vendor == QLatin1String("sony"))
        device->changeLiveviewMode(true);
    if (!lqtest::waitFor([device] { return device->isLiveviewStarted(); }, lqtest::scaled(10000),
                         QStringLiteral("live view on")))
        return false;
    device->startStopLiveviewFetch(true);
    if (streamFault != SimSony::StreamFault::None)
        return lqtest::waitFor([this] { return m_sony->count(QStringLiteral("startLiveview")) > 0; },
                               lqtest::scaled(10000), QStringLiteral("the stream asked for"));
    return lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                           QStringLiteral("a live-view frame shown"));
}

void TestWifiLost::stopSimulator()
{
    if (m_sony)
        m_sony->stop();
    if (m_lumix)
        m_lumix->stop();
}

void TestWifiLost::stoppedCameraIsLost_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::newRow("Sony") << QStringLiteral("sony");
    QTest::newRow("Panasonic") << QStringLiteral("lumix");
}

void TestWifiLost::stoppedCameraIsLost()
{
    QFETCH(QString, vendor);
    QVERIFY(openInLiveView(vendor));
    const QString name = QStringLiteral("%1 %2").arg(m_device->vendorName(), m_device->productName());
    QVERIFY2(!m_device->vendorName().isEmpty() && !m_device->productName().isEmpty(), qPrintable(name));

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
    const QUuid id = m_device->deviceId();

    stopSimulator();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, lqtest::scaled(10000),
                            QStringLiteral("the silent camera removed")));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first().at(0).toString(), name);
    const QString reason = lost.first().at(1).toString();
    QVERIFY2(reason.startsWith(QLatin1String("it stopped answering (the camera ")), qPrintable(reason));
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

// Calls that fail for less than the grace time, with answers after them,
// are a camera that is still there.
void TestWifiLost::shortFailuresKeepTheCamera()
{
    QFETCH(QString, failure);
    const bool streamEnds = failure == QLatin1String("stream");
    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    lqtest::LogCounter streamEnded(QStringLiteral("live-view stream ended"));
    QVERIFY(openInLiveView(QStringLiteral("sony"),
                           streamEnds ? SimSony::StreamFault::HugeSizeThenCut : SimSony::StreamFault::None));
    const int before = m_sony->count(QStringLiteral("getEvent"));
    if (failure == QLatin1String("events")) {
        m_sony->setFault(QStringLiteral("getEvent"), SimSony::Fault::CloseMidBody);
        m_sony->notifyChange();
        QVERIFY(lqtest::waitFor([&] { return m_sony->count(QStringLiteral("getEvent")) >= before + 3; },
                                lqtest::scaled(5000), QStringLiteral("event requests cut off")));
        m_sony->clearFaults();
    } else {
        // The camera sends a piece of a packet and ends its stream.
        QVERIFY(lqtest::waitFor([&streamEnded] { return streamEnded.count() == 1; }, lqtest::scaled(10000),
                                QStringLiteral("the stream ended")));
    }
    // Well past the grace time, the event feed answering again.
    const int answered = m_sony->count(QStringLiteral("getEvent"));
    m_sony->notifyChange();
    QVERIFY(lqtest::waitFor([&] { return m_sony->count(QStringLiteral("getEvent")) > answered + 1; },
                            lqtest::scaled(5000), QStringLiteral("the event feed going on")));
    QTest::qWait(2 * LinkSilenceRule::DefaultGraceMs);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_manager->devicesCount(), 1);
    QVERIFY(m_device);
}

LQ_TEST_MAIN_CORE(TestWifiLost)
#include "tst_wifilost.moc"
