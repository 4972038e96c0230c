// A camera on Wi-Fi frozen (its program held: sockets open, nothing
// answered) is given up; once the program has closed its connections the
// camera lets go of them and of its session, so the next connection works
// with the same camera, never restarted: the Nikon reached by its
// address, the Canon found by SSDP (whose initiator names connection 1
// whatever the camera numbered it). A camera that another computer still
// holds refuses the connection, and the user reads why and what to do in
// plain words.

#include "camerarun.h"
#include "lqtest.h"
#include "simcamera.h"
#include "simptpipserver.h"
#include "simssdpdescription.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicemanager.h"
#include "device/ssdpdevice.h"
#include "image/dslrimagemanager.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommunicatorptpip.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

namespace {
constexpr quint16 kOpenSession = 0x1002;
// Longer than any test waits: a simulator frozen by a test that fails goes
// on by itself.
constexpr int kFreezeBoundMs = 40000;
}

class TestWifiReconnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lostCameraConnectsAgain_data();
    void lostCameraConnectsAgain();
    void heldCameraIsToldInPlainWords();

private:
    bool startCamera(const QString& kind);
    void stopCamera();
    // Connects to the camera as the user does and waits until it is open;
    // false, with a failure, when it did not open.
    bool connectCamera();
    // The response the camera gave to the latest OpenSession.
    quint16 lastOpenSessionAnswer() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    DslrDeviceManager* m_manager = nullptr;
    QString m_kind;
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimPtpIpServer> m_server;
    QPointer<DslrCommunicatorBase> m_otherComputer;
};

void TestWifiReconnect::initTestCase()
{
    QVERIFY(DslrImageManager::instance());
}

void TestWifiReconnect::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    lqtest::prepareCameraSettings(m_dir->path());
    DslrSettings::instance()->setConnectionLossAudioNotification(false);
    m_manager = DslrDeviceManager::instance();
}

void TestWifiReconnect::cleanup()
{
    if (m_server)
        m_server->thaw();
    if (m_otherComputer) {
        m_otherComputer->stopCommunicator();
        m_otherComputer->deleteLater();
        QVERIFY(lqtest::waitFor([this] { return m_otherComputer.isNull(); }, lqtest::scaled(5000),
                                QStringLiteral("the other computer's transport gone")));
    }
    m_manager->closeAllDevices();
    const bool closed = lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, lqtest::scaled(20000),
                                        QStringLiteral("every camera closed"));
    stopCamera();
    m_dir.reset();
    QVERIFY(closed);
}

// The front-end before the camera it serves.
void TestWifiReconnect::stopCamera()
{
    m_server.reset();
    m_camera.reset();
}

bool TestWifiReconnect::startCamera(const QString& kind)
{
    stopCamera();
    m_kind = kind;
    m_camera = std::make_unique<SimCamera>(kind == QLatin1String("nikon") ? SimPersonality::nikon(0x0430)
                                                                          : SimPersonality::canon());
    m_server = std::make_unique<SimPtpIpServer>(m_camera.get());
    return m_server->start(0, QHostAddress::LocalHost);
}

bool TestWifiReconnect::connectCamera()
{
    if (m_kind == QLatin1String("nikon")) {
        QSignalSpy failed(m_manager, &DslrDeviceManager::connectionFailed);
        m_manager->connectToPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
        if (!lqtest::waitFor([this, &failed] { return !failed.isEmpty() || m_manager->devicesCount() == 1; },
                             lqtest::scaled(30000), QStringLiteral("the Nikon connected")))
            return false;
        if (!failed.isEmpty()) {
            qWarning().noquote() << failed.first().first().toString();
            return false;
        }
    } else {
        // As the discovery makes it for a Canon that SSDP found.
        SimCanonDescription description;
        description.urlBase = QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port());
        description.usbId = QString::number(m_camera->personality().usbProductId);
        QSharedPointer<SsdpDevice> found =
            SsdpDevice::fromDescription(QString::fromUtf8(canonDescription(description)));
        if (!found)
            return false;
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port(), found);
        QPointer<DslrCommunicatorBase> guard(transport);
        if (!lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                    QStringLiteral("the Canon's PTP/IP connection"))) {
            if (guard) {
                guard->stopCommunicator();
                guard->deleteLater();
            }
            return false;
        }
        DslrDeviceBase* device = new PtpDeviceCanon(transport);
        lqtest::placeOnWorker(device);
        if (!lqtest::handToManager(m_manager, device))
            return false;
    }
    return lqtest::waitFor(
        [this] { return m_manager->activeDevice() && m_manager->activeDevice()->isInitialized(); },
        lqtest::scaled(30000), QStringLiteral("the %1 camera initialised").arg(m_kind));
}

quint16 TestWifiReconnect::lastOpenSessionAnswer() const
{
    const QVector<SimOpRecord> log = m_camera->operationLog();
    for (int i = log.size() - 1; i >= 0; --i) {
        if (log.at(i).code == kOpenSession)
            return log.at(i).response;
    }
    return 0;
}

void TestWifiReconnect::lostCameraConnectsAgain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Nikon by address") << "nikon";
    QTest::newRow("Canon found by SSDP") << "canon";
}

void TestWifiReconnect::lostCameraConnectsAgain()
{
    QFETCH(QString, kind);
    QVERIFY(startCamera(kind));
    QVERIFY(connectCamera());
    QCOMPARE(lastOpenSessionAnswer(), quint16(Rc::Ok));

    QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
    m_server->freeze(kFreezeBoundMs);
    QVERIFY(lqtest::waitFor([this, &lost] { return !lost.isEmpty() && m_manager->devicesCount() == 0; },
                            lqtest::scaled(30000), QStringLiteral("the frozen camera given up")));
    m_server->thaw();
    // Nothing open on either side, and the camera has let go of the lost
    // computer's session.
    QVERIFY(lqtest::waitFor([this] { return m_server->openConnections() == 0; }, lqtest::scaled(10000),
                            QStringLiteral("the camera's connections closed")));
    QVERIFY(lqtest::waitFor([this] { return !m_camera->isSessionOpen(); }, lqtest::scaled(10000),
                            QStringLiteral("the camera's session ended")));

    QSignalSpy failed(m_manager, &DslrDeviceManager::connectionFailed);
    QVERIFY(connectCamera());
    QCOMPARE(m_manager->devicesCount(), 1);
    // A session of its own, not the lost one found still open.
    QCOMPARE(lastOpenSessionAnswer(), quint16(Rc::Ok));
    QCOMPARE(m_camera->sessionsEndedByLoss(), 1);
    QCOMPARE(failed.count(), 0);
}

// A camera another computer holds refuses the connection; the message names
// no protocol field and gives the advice that fits a held camera. The other
// computer goes on.
void TestWifiReconnect::heldCameraIsToldInPlainWords()
{
    QVERIFY(startCamera(QStringLiteral("nikon")));
    auto* other = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
    m_otherComputer = other;
    QVERIFY(lqtest::startTransport(other, QStringLiteral("ptpip communicator"), 10000,
                                   QStringLiteral("the other computer's connection")));

    QSignalSpy failed(m_manager, &DslrDeviceManager::connectionFailed);
    m_manager->connectToPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(lqtest::waitFor([&failed] { return !failed.isEmpty(); }, lqtest::scaled(30000),
                            QStringLiteral("the refusal told")));
    const QString text = failed.first().first().toString();
    QCOMPARE(text, QStringLiteral("Could not connect to the camera at 127.0.0.1:%1: the camera is busy with another "
                                  "connection, perhaps an earlier one of this computer that it has not let go.\n"
                                  "The connection was given up: turn the camera's Wi-Fi off and on, then connect "
                                  "again.")
                       .arg(m_server->port()));
    QCOMPARE(m_manager->devicesCount(), 0);
    QVERIFY(m_otherComputer && m_otherComputer->isInitialized());
    QCOMPARE(m_server->initialisedSessions(), 1);
}

LQ_TEST_MAIN_CORE(TestWifiReconnect)
#include "tst_wifireconnect.moc"
