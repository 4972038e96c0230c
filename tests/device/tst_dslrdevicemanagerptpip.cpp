// A camera open over PTP/IP is opened once: asked for again while another
// camera is active, through the Nikon Wi-Fi button (the address last entered
// and the PTP/IP port), through the address entry, or at another address
// that reaches the same camera (its serial number), it becomes the active
// camera again and no second camera appears. The simulated Nikon answers on
// loopback through its PTP/IP front-end.

#include "camerarun.h"
#include "lqtest.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

namespace {

constexpr quint16 kOpOpenSession = 0x1002;

// Another camera that opens at once, to be active when the Nikon is asked
// for again.
class OtherCamera : public DslrDeviceBase
{
    Q_OBJECT
public:
    OtherCamera()
        : DslrDeviceBase(nullptr)
    {
        setVendorName(QStringLiteral("Maker"));
        setProductName(QStringLiteral("Other"));
    }

protected:
    bool initializeDevice() override { return true; }
};

} // namespace

class TestDeviceManagerPtpIp : public QObject
{
    Q_OBJECT
private:
    DslrDeviceManager* m_manager = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimPtpIpServer> m_server;
    std::unique_ptr<SimPtpIpServer> m_secondServer;

    DslrDeviceBase* active() const { return m_manager->activeDevice(); }

private Q_SLOTS:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        lqtest::prepareCameraSettings(m_dir->path());
        DslrSettings::instance()->setConnectAll(false);
        m_manager = DslrDeviceManager::instance();
    }

    void cleanup()
    {
        m_manager->closeAllDevices();
        QVERIFY(lqtest::waitFor([&] { return m_manager->devicesCount() == 0; }, lqtest::scaled(20000),
                                QStringLiteral("every camera closed")));
        DslrDeviceManager::dropInstance();
        m_secondServer.reset();
        m_server.reset();
        m_camera.reset();
        m_dir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void openCameraIsActivatedNotOpenedAgain_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Nikon Wi-Fi button") << QStringLiteral("button");
        QTest::newRow("address entry") << QStringLiteral("address");
        QTest::newRow("same camera at another address") << QStringLiteral("serial");
    }

    void openCameraIsActivatedNotOpenedAgain()
    {
        QFETCH(QString, way);
        m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
        m_server.reset(new SimPtpIpServer(m_camera.get()));
        // The button reaches the camera at the PTP/IP port itself.
        QVERIFY(m_server->start(way == QLatin1String("button") ? DslrDeviceDiscovery::PtpIpPort : 0,
                                QHostAddress::LocalHost));
        const QString address = QStringLiteral("127.0.0.1");
        DslrSettings::instance()->setLastWifiIp(address);
        auto ask = [&](quint16 port) {
            if (way == QLatin1String("button"))
                m_manager->discoverPtpIp();
            else
                m_manager->connectToPtpIp(address, port);
        };

        ask(m_server->port());
        QVERIFY(lqtest::waitFor([&] { return m_manager->devicesCount() == 1 && active(); }, lqtest::scaled(30000),
                                QStringLiteral("the Nikon open and active")));
        QPointer<DslrDeviceBase> nikon = active();
        QVERIFY(!nikon->deviceSerial().isEmpty());

        // Another camera opens and becomes the active one.
        auto* other = new OtherCamera;
        lqtest::placeOnWorker(other);
        QVERIFY(lqtest::handToManager(m_manager, other));
        QVERIFY(lqtest::waitFor([&] { return active() == other; }, lqtest::scaled(10000),
                                QStringLiteral("the other camera active")));
        QCOMPARE(m_manager->devicesCount(), 2);

        QSignalSpy status(m_manager, &DslrDeviceManager::statusMessage);
        QSignalSpy failed(m_manager, &DslrDeviceManager::connectionFailed);
        if (way == QLatin1String("serial")) {
            // The same camera answers on a second port as well.
            m_secondServer.reset(new SimPtpIpServer(m_camera.get()));
            QVERIFY(m_secondServer->start(0, QHostAddress::LocalHost));
            ask(m_secondServer->port());
            QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpOpenSession) == 2; },
                                    lqtest::scaled(30000), QStringLiteral("the second connection's session")));
        } else {
            ask(m_server->port());
        }
        QVERIFY(lqtest::waitFor([&] { return active() == nikon.data() || m_manager->devicesCount() > 2; },
                                lqtest::scaled(30000), QStringLiteral("the Nikon active again")));
        QCOMPARE(active(), nikon.data());
        QCOMPARE(m_manager->devicesCount(), 2);
        bool said = false;
        for (const QList<QVariant>& message : status)
            said = said || message.value(0).toString().contains(QLatin1String("already connected"));
        QVERIFY(said);
        if (way == QLatin1String("serial")) {
            // The second connection is let go, the first goes on.
            QVERIFY(lqtest::waitFor([&] { return m_secondServer->openConnections() == 0; }, lqtest::scaled(20000),
                                    QStringLiteral("the second connection closed")));
            QCOMPARE(m_manager->devicesCount(), 2);
            QVERIFY(m_server->openConnections() > 0);
            // Letting go of a second connection is no failure to tell.
            QCOMPARE(failed.count(), 0);
        } else {
            // No second session was opened.
            QCOMPARE(m_camera->operationCount(kOpOpenSession), 1);
        }
    }

    void failedConnectionIsTold_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("told");
        QTest::newRow("nothing listens at the address")
            << QStringLiteral("refused")
            << QStringLiteral("Could not connect to the wireless camera at 127.0.0.1 (");
        QTest::newRow("the camera refuses its session")
            << QStringLiteral("session") << QStringLiteral("Could not set up the camera that was connecting.");
    }

    // A camera asked for that does not open is told in a message (through
    // connectionFailed), not as a lost camera, and nothing stays open.
    void failedConnectionIsTold()
    {
        QFETCH(QString, way);
        QFETCH(QString, told);
        QSignalSpy failed(m_manager, &DslrDeviceManager::connectionFailed);
        QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
        quint16 port = 0;
        if (way == QLatin1String("refused")) {
            // A port just given back: nothing listens there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
            probe.close();
        } else {
            m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
            m_camera->injectFault(SimFault::DeviceBusy, kOpOpenSession, -1);
            m_server.reset(new SimPtpIpServer(m_camera.get()));
            QVERIFY(m_server->start(0, QHostAddress::LocalHost));
            port = m_server->port();
        }
        m_manager->connectToPtpIp(QStringLiteral("127.0.0.1"), port);
        QVERIFY(lqtest::waitFor([&] { return !failed.isEmpty(); }, lqtest::scaled(60000),
                                QStringLiteral("the failed connection told")));
        const QString text = failed.first().first().toString();
        QVERIFY2(text.startsWith(told), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("given up")) || text.contains(QLatin1String("was closed")),
                 qPrintable(text));
        QCOMPARE(lost.count(), 0);
        QCOMPARE(m_manager->devicesCount(), 0);
        QVERIFY(lqtest::waitFor([&] { return m_manager->discovery()->pendingTransportCount() == 0; },
                                lqtest::scaled(20000), QStringLiteral("the attempt dropped")));
        QCOMPARE(failed.count(), 1);
    }
};

LQ_TEST_MAIN_CORE(TestDeviceManagerPtpIp)
#include "tst_dslrdevicemanagerptpip.moc"
