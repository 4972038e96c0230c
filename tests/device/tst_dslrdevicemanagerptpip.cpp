// A camera open over PTP/IP is opened once: asked for again while another
// camera is active, through the Nikon Wi-Fi button (the address last entered
// and the PTP/IP port), through the address entry, or at another address
// that reaches the same camera (its maker, model and serial number), it
// becomes the active camera again and no second camera appears. The
// simulated Nikon answers on loopback through its PTP/IP front-end. Two
// bodies that only share a serial number, or report none, both stay open.
// A camera closed while its last picture is still being committed to a
// disk that does not answer leaves the window's thread turning; the picture
// lands once the disk answers, and only then is the camera deleted.

#include "camerarun.h"
#include "lqtest.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "device/saveflusher.h"
#include "image/dslrimageobject.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpdevicebase.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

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
    explicit OtherCamera(const QString& vendor = QStringLiteral("Maker"), const QString& model = QStringLiteral("Other"),
                         const QString& serial = QString())
        : DslrDeviceBase(nullptr)
    {
        setVendorName(vendor);
        setProductName(model);
        setDeviceSerial(serial);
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
        SaveFlusher::instance()->setCommitter(nullptr);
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

    // A second camera reported open beside a first: closed as the same
    // camera only when maker, model and a real serial number agree.
    void secondCameraKeptUnlessTheSame_data()
    {
        QTest::addColumn<QStringList>("first"); // vendor, model, serial
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("same");
        const QStringList d810{"Nikon Corporation", "D810", "3012345"};
        QTest::newRow("the same camera") << d810 << d810 << true;
        QTest::newRow("two makes, one number") << d810 << QStringList{"Canon Inc.", "EOS R", "3012345"} << false;
        QTest::newRow("two models, one number") << d810 << QStringList{"Nikon Corporation", "Z 6", "3012345"} << false;
        QTest::newRow("both without a serial number")
            << QStringList{"Canon Inc.", "EOS", ""} << QStringList{"Canon Inc.", "EOS", ""} << false;
        QTest::newRow("both all zeros")
            << QStringList{"Canon Inc.", "EOS", "0000000000"} << QStringList{"Canon Inc.", "EOS", "0000000000"} << false;
    }

    void secondCameraKeptUnlessTheSame()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(bool, same);
        auto* one = new OtherCamera(first.at(0), first.at(1), first.at(2));
        lqtest::placeOnWorker(one);
        QVERIFY(lqtest::handToManager(m_manager, one));
        QPointer<DslrDeviceBase> two = new OtherCamera(second.at(0), second.at(1), second.at(2));
        auto closed = std::make_shared<std::atomic<bool>>(false);
        connect(two.data(), &DslrDeviceBase::deviceClosed, two.data(), [closed] { *closed = true; }, Qt::DirectConnection);
        lqtest::placeOnWorker(two);
        QSignalSpy status(m_manager, &DslrDeviceManager::statusMessage);
        m_manager->onDslrDeviceCraeted(two);
        if (same) {
            QVERIFY(lqtest::waitFor([&] { return closed->load(); }, lqtest::scaled(20000),
                                    QStringLiteral("the second connection closed")));
            QCOMPARE(m_manager->devicesCount(), 1);
            QCOMPARE(active(), one);
            bool said = false;
            for (const QList<QVariant>& message : status)
                said = said || message.value(0).toString() == first.at(0) + QLatin1Char(' ') + first.at(1) + " is already connected";
            QVERIFY(said);
        } else {
            QVERIFY(lqtest::waitFor([&] { return m_manager->devicesCount() == 2; }, lqtest::scaled(20000),
                                    QStringLiteral("both cameras open")));
            QVERIFY(!closed->load());
            QCOMPARE(active(), two.data());
        }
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

    // A camera that breaks the protocol (its data phase announced larger
    // than the request can carry) is closed, and its loss says so.
    void protocolBreakIsTold()
    {
        m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
        m_server.reset(new SimPtpIpServer(m_camera.get()));
        QVERIFY(m_server->start(0, QHostAddress::LocalHost));
        m_manager->connectToPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
        QVERIFY(lqtest::waitFor([&] { return m_manager->devicesCount() == 1 && active(); }, lqtest::scaled(30000),
                                QStringLiteral("the Nikon open and active")));
        QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
        // Every answer with data from now on; the camera's own polling
        // brings the next one.
        m_camera->injectFault(SimFault::OversizedContainer, 0, -1);
        QVERIFY(lqtest::waitFor([&] { return !lost.isEmpty(); }, lqtest::scaled(30000),
                                QStringLiteral("the camera given up")));
        m_camera->clearFaults();
        const QString reason = lost.first().at(1).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^the camera announced \\d+ bytes of data, more than the request "
                                                   "can carry, which broke the protocol; the connection was closed$"))
                     .match(reason)
                     .hasMatch(),
                 qPrintable(reason));
        QCOMPARE(m_manager->devicesCount(), 0);
    }

    // The camera's picture is in the save queue, whose disk does not answer,
    // when the camera is closed: the window's thread goes on turning (a
    // timer of its own keeps ticking), the camera is kept until its picture
    // is committed, which then happens whole, and the camera goes.
    void closingCameraLeavesTheWindowTurning()
    {
        auto entered = std::make_shared<QSemaphore>();
        auto disk = std::make_shared<QSemaphore>();
        auto committed = std::make_shared<std::atomic<int>>(0);
        const int holdMs = lqtest::scaled(60000);
        SaveFlusher::instance()->setCommitter(
            [entered, disk, committed, holdMs](const std::vector<DownloadFile*>& files,
                                               DownloadFile::DiskFlush flush) {
                entered->release();
                // Bounded, so a window that waits for it fails the test
                // rather than hanging it.
                disk->tryAcquire(1, holdMs);
                DownloadFile::commitTogether(files, flush);
                committed->fetch_add(int(files.size()));
            });
        m_camera.reset(new SimCamera(SimPersonality::generic()));
        const quint32 handle = m_camera->addJpeg(QStringLiteral("IMG_0001.JPG"), 640, 480, 5);
        m_server.reset(new SimPtpIpServer(m_camera.get()));
        QVERIFY(m_server->start(0, QHostAddress::LocalHost));
        // The generic driver, handed to the manager as discovery hands a
        // camera over.
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
        QVERIFY(lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                       QStringLiteral("the PTP/IP transport")));
        auto* device = new PtpDeviceBase(transport);
        lqtest::placeOnWorker(device);
        QVERIFY(lqtest::handToManager(m_manager, device));
        QPointer<DslrDeviceBase> camera = device;
        QVERIFY(lqtest::waitFor([&] { return camera && camera->deviceSettings(); }, lqtest::scaled(30000),
                                QStringLiteral("the camera open")));
        // The card listed, as the gallery shows it, and its picture
        // downloaded as the gallery's download does.
        QVERIFY(lqtest::waitFor([&] { return lqtest::storeNode(camera->deviceId(), 1) != nullptr; },
                                lqtest::scaled(20000), QStringLiteral("the camera's store node")));
        DslrImageObject* store = lqtest::storeNode(camera->deviceId(), 1);
        store->refresh();
        DslrImageObject* picture = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            for (DslrImageObject* child : store->itemList())
                picture = child->isImage() ? child : picture;
            return picture != nullptr;
        }, lqtest::scaled(20000), QStringLiteral("the card's listing")));
        camera->downloadImageObjectBatched(picture, [](const QString&) {});
        QVERIFY(lqtest::waitFor([&] { return entered->available() > 0; }, lqtest::scaled(20000),
                                QStringLiteral("the picture in the save queue")));
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        m_manager->closeAllDevices();
        QVERIFY(lqtest::waitFor([&] { return m_manager->devicesCount() == 0; }, lqtest::scaled(20000),
                                QStringLiteral("the camera closed")));
        // The window's thread keeps turning after the close, with the
        // commit still held.
        const int closedAt = ticks;
        QVERIFY(lqtest::waitFor([&] { return ticks >= closedAt + 20; }, lqtest::scaled(20000),
                                QStringLiteral("the timer to tick on")));
        QCOMPARE(committed->load(), 0);
        QVERIFY(camera);
        const QStringList saved = QDir(m_dir->path()).entryList(QDir::Files);
        QVERIFY2(saved.isEmpty(), qPrintable(saved.join(' ')));

        disk->release();
        QVERIFY(lqtest::waitFor([&] { return camera.isNull(); }, lqtest::scaled(20000),
                                QStringLiteral("the camera deleted once its picture is committed")));
        QCOMPARE(committed->load(), 1);
        const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(QDir(m_dir->path()).filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_camera->objectData(handle));
    }

    void failedConnectionIsTold_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("told");
        QTest::newRow("nothing listens at the address")
            << QStringLiteral("refused")
            << QStringLiteral("Could not connect to the camera at 127.0.0.1:%1: the camera refused the connection.\n");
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
        // Where the camera was looked for and what happened, in plain words.
        const QString expected = told.contains(QLatin1String("%1")) ? told.arg(port) : told;
        QVERIFY2(text.startsWith(expected), qPrintable(text));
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
