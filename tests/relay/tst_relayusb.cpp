// The relay end to end: one side opens the simulated USB camera (umockdev
// testbed) and shares it through its relay server; the other side reaches it
// only through the relay client on 127.0.0.1 and runs the generic PTP camera
// on top: initialisation, properties, a property write, a capture and the
// byte-identical download of the new image. The shared camera is a proxy
// while it is served and is handed back when the client goes.
// Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "relayshare.h"

#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpdeviceserver.h"
#include "ptp/ptpproperty.h"
#include "ptp/ptprelayframe.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include "simcamera.h"
#include "simusbdevice.h"
#include "uprightthumb.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>

using namespace lqsim;

namespace {
using lqtest::fileBytes;
}

class TestRelayUsb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void cameraThroughRelay();
    void proxyReleasedWhenClientDrops();
    void malformedFramesLeaveCameraIntact();
    void sharedThroughDeviceManager();
    void foundByFallbackSearchThenUsed();
    void sidewaysPictureThumbnailsThroughRelay();

private:
    bool openSharedCamera();
    PtpCommunicatorNetwork* connectRelay();
    bool openThroughRelay(PtpCommunicatorNetwork* relay);
    QTcpSocket* rawClient();
    // Initialises a camera on the relay, checks its properties against the
    // simulated camera, writes one, captures and downloads the new image.
    void useRemoteCamera(PtpCommunicatorNetwork* relay);

    SimCamera* m_sim = nullptr;
    SimUsbDevice* m_usb = nullptr;
    lqtest::CameraRunOf<PtpDeviceBase> m_shared;
    lqtest::CameraRunOf<PtpDeviceBase> m_remote;
    lqtest::RelayShare m_share;
    QTemporaryDir* m_saveDir = nullptr;
    // Every USB transport made: the next simulated camera is plugged only
    // once the last one has closed its USB context, whose device monitor
    // would otherwise be gone mid-announcement.
    QList<QPointer<PtpCommunicatorUsb>> m_usbTransports;
};

void TestRelayUsb::initTestCase()
{
    QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
    DslrImageManager::instance();
}

void TestRelayUsb::cleanupTestCase()
{
    PtpDeviceServer::resetDeviceSource();
    DslrDeviceManager::dropInstance();
}

void TestRelayUsb::init()
{
    m_saveDir = new QTemporaryDir;
    QVERIFY(m_saveDir->isValid());
    lqtest::prepareCameraSettings(m_saveDir->path());
    // The cameras another instance may take: here, the one shared camera
    // while it is initialised and not taken already.
    QVERIFY(m_share.start([this] { return m_shared.device(); }));
}

void TestRelayUsb::cleanup()
{
    QVERIFY(m_remote.stop());
    QVERIFY(m_share.stop());
    QVERIFY(m_shared.stop());
    QVERIFY(lqtest::waitFor([this] {
        // Each transport goes on its own thread: look only at whether it is
        // gone (isNull), never at the object, which may be mid-destruction.
        for (const QPointer<PtpCommunicatorUsb>& transport : qAsConst(m_usbTransports))
            if (!transport.isNull())
                return false;
        return true;
    }, lqtest::scaled(15000), "the USB transports gone"));
    m_usbTransports.clear();
    delete m_usb;
    m_usb = nullptr;
    delete m_sim;
    m_sim = nullptr;
    delete m_saveDir;
    m_saveDir = nullptr;
}

bool TestRelayUsb::openSharedCamera()
{
    m_sim = new SimCamera(SimPersonality::generic());
    m_usb = new SimUsbDevice(m_sim);
    QString error;
    if (!m_usb->start(&error)) {
        qWarning() << "simulated USB camera did not start:" << error;
        return false;
    }
    auto* transport = lqtest::usbTransport(m_sim->personality().usbVendorId, m_sim->personality().usbProductId);
    m_usbTransports.append(transport);
    if (!lqtest::startTransport(transport, QStringLiteral("USB communicator"), 10000, QStringLiteral("the USB transport")))
        return false;
    return m_shared.start(new PtpDeviceBase(transport), 20000, QStringLiteral("the shared camera to initialise"))
        && m_shared.initialised();
}

PtpCommunicatorNetwork* TestRelayUsb::connectRelay()
{
    auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), m_share.port());
    if (!lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                QStringLiteral("the relay greeting")))
        return nullptr;
    return relay;
}

// The open request as the discovery sends it, from a thread other than the
// transport's.
bool TestRelayUsb::openThroughRelay(PtpCommunicatorNetwork* relay)
{
    PtpCommand open(PtpRelayFrame::RequestOpen);
    open.addParam(m_sim->personality().usbVendorId).addParam(m_sim->personality().usbProductId);
    if (!relay->execute(&open) || !open.isResponseOk() || !open.dataIn() || open.dataIn()->size() != 16)
        return false;
    DslrBuffer* data = open.dataIn();
    data->setPosition(12);
    const quint16 vendorId = data->readUInt16();
    const quint16 productId = data->readUInt16();
    relay->setUsbIds(vendorId, productId);
    return vendorId == m_sim->personality().usbVendorId && productId == m_sim->personality().usbProductId;
}

QTcpSocket* TestRelayUsb::rawClient()
{
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(QHostAddress::LocalHost, m_share.port());
    QByteArray greeting;
    lqtest::waitFor([&] {
        greeting.append(socket->readAll());
        return greeting.size() >= 29;
    }, lqtest::scaled(5000), "greeting");
    return greeting == PtpRelayFrame::greeting() ? socket : nullptr;
}

void TestRelayUsb::useRemoteCamera(PtpCommunicatorNetwork* relay)
{
    QVERIFY(m_remote.start(new PtpDeviceBase(relay), 20000, QStringLiteral("the remote camera to initialise")));
    QVERIFY(m_remote.initialised());

    // Properties read through the relay match the camera's.
    PtpProperty* iso = m_remote.device()->ptpProperty(0x500F);
    QVERIFY(iso);
    QCOMPARE(iso->currentValue().toInt(), m_sim->propertyValue(0x500F).toInt());
    QCOMPARE(m_remote.device()->vendorName(), m_shared.device()->vendorName());
    QCOMPARE(m_remote.device()->productName(), m_shared.device()->productName());
    // A write goes through, with its read-back.
    QVERIFY(m_remote.device()->setPropertyValue(iso, QVariant(800), true));
    QCOMPARE(m_sim->propertyValue(0x500F).toInt(), 800);
    QCOMPARE(iso->currentValue().toInt(), 800);

    // A capture through the relay, then the new image downloaded through it.
    const int capturedBefore = m_sim->capturedHandles().size();
    QVERIFY(lqtest::waitFor([this] { return m_remote.device() && m_remote.device()->deviceSettings(); },
                            lqtest::scaled(5000), "device options"));
    m_remote.device()->performCapture(0);
    QVERIFY(lqtest::waitFor([&] { return m_sim->capturedHandles().size() > capturedBefore; },
                            lqtest::scaled(10000), "the capture on the shared camera"));
    const quint32 handle = m_sim->capturedHandles().last();
    // The generic camera learns of the end of a capture from the USB
    // interrupt endpoint, which the relay does not carry (drivers that poll
    // their events by operations get them through it); so the new image is
    // fetched the way the gallery fetches one.
    DslrImageObject object;
    object.setObjectId(handle);
    object.setStoreId(1);
    m_remote.device()->downloadImageObject(&object);
    // The object lives here, and the camera's thread uses it to the end of
    // the job, after the file is complete: a call queued there behind the
    // download tells when the job is over.
    std::atomic<bool> jobOver{false};
    QMetaObject::invokeMethod(m_remote.device(), [&jobOver] { jobOver = true; }, Qt::QueuedConnection);
    QString path;
    QVERIFY(lqtest::waitFor([&] {
        const QStringList files = QDir(m_saveDir->path()).entryList(QDir::Files);
        for (const QString& name : files) {
            const QString candidate = QDir(m_saveDir->path()).filePath(name);
            if (fileBytes(candidate) == m_sim->capturedData(handle)) {
                path = candidate;
                return true;
            }
        }
        return false;
    }, lqtest::scaled(15000), "the downloaded image"));
    QVERIFY(!m_sim->capturedData(handle).isEmpty());
    QVERIFY(lqtest::waitFor([this] { return !(m_remote.device()->busyStatus() & DslrDeviceBase::BUSY_DOWNLOAD); },
                            lqtest::scaled(5000), "the download to end"));
    QVERIFY(lqtest::waitFor([&] { return jobOver.load(); }, lqtest::scaled(15000), "the download job over"));
}

void TestRelayUsb::cameraThroughRelay()
{
    QVERIFY(openSharedCamera());
    const quint32 earlier = m_sim->addJpeg(QStringLiteral("DSC_0007.JPG"), 640, 480, 7);
    Q_UNUSED(earlier)
    PtpCommunicatorNetwork* relay = connectRelay();
    QVERIFY(relay);
    QVERIFY(openThroughRelay(relay));
    QVERIFY(lqtest::waitFor([this] { return m_shared.device() && m_shared.device()->isProxyDevice(); },
                            lqtest::scaled(5000), "the shared camera becomes a proxy"));

    useRemoteCamera(relay);
    if (QTest::currentTestFailed())
        return;
    // Still a proxy while the client is there.
    QVERIFY(m_shared.device()->isProxyDevice());
}

void TestRelayUsb::proxyReleasedWhenClientDrops()
{
    QVERIFY(openSharedCamera());
    PtpCommunicatorNetwork* relay = connectRelay();
    QVERIFY(relay);
    QVERIFY(openThroughRelay(relay));
    QVERIFY(lqtest::waitFor([this] { return m_shared.device()->isProxyDevice(); }, lqtest::scaled(5000), "proxy"));
    // The client goes away: its connection closes.
    relay->stopCommunicator();
    relay->deleteLater();
    QVERIFY(lqtest::waitFor([this] { return !m_shared.device()->isProxyDevice(); }, lqtest::scaled(15000),
                            "the proxy flag cleared"));
    // The camera is this instance's again and answers as before.
    PtpProperty* iso = m_shared.device()->ptpProperty(0x500F);
    QVERIFY(iso);
    QVERIFY(m_shared.device()->setPropertyValue(iso, QVariant(800), true));
    QCOMPARE(m_sim->propertyValue(0x500F).toInt(), 800);
}

void TestRelayUsb::malformedFramesLeaveCameraIntact()
{
    QVERIFY(openSharedCamera());
    const QList<QByteArray> bad = {
        QByteArray::fromHex("08000000" "00000000"),                                  // short
        QByteArray::fromHex("f0ffffff") + QByteArray(16, 'x'),                       // huge length
        QByteArray::fromHex("10000000" "04000000" "0100" "0110" "03000000"),         // command under a header
    };
    for (const QByteArray& frame : bad) {
        QTcpSocket* socket = rawClient();
        QVERIFY(socket);
        // Open first, so that the camera is held when the bad frame comes.
        socket->write(PtpRelayFrame::requestFrame(PtpRelayFrame::RequestOpen, 1,
                                                  {m_sim->personality().usbVendorId, m_sim->personality().usbProductId}));
        QByteArray reply;
        QVERIFY(lqtest::waitFor([&] { reply.append(socket->readAll()); return reply.size() >= 32; },
                                lqtest::scaled(5000), "open reply"));
        QVERIFY(m_shared.device()->isProxyDevice());
        socket->write(frame);
        QVERIFY(lqtest::waitFor([&] { socket->readAll(); return socket->state() == QAbstractSocket::UnconnectedState; },
                                lqtest::scaled(5000), "the server drops the connection"));
        QVERIFY(lqtest::waitFor([this] { return !m_shared.device()->isProxyDevice(); }, lqtest::scaled(15000),
                                "the camera handed back"));
        delete socket;
    }
    // The camera is intact and can be shared again.
    PtpCommunicatorNetwork* relay = connectRelay();
    QVERIFY(relay);
    QVERIFY(openThroughRelay(relay));
    PtpCommand info(0x1001);
    QVERIFY(relay->execute(&info));
    QVERIFY(info.isResponseOk());
    QVERIFY(info.hasData());
    relay->stopCommunicator();
    relay->deleteLater();
}

// Without a source of its own the server asks the device manager, which
// offers the open PTP cameras that nobody has taken.
void TestRelayUsb::sharedThroughDeviceManager()
{
    PtpDeviceServer::resetDeviceSource();
    m_sim = new SimCamera(SimPersonality::generic());
    m_usb = new SimUsbDevice(m_sim);
    QString error;
    QVERIFY2(m_usb->start(&error), qPrintable(error));
    auto* transport = lqtest::usbTransport(m_sim->personality().usbVendorId, m_sim->personality().usbProductId);
    m_usbTransports.append(transport);
    QVERIFY(lqtest::startTransport(transport, QStringLiteral("USB communicator"), 10000, QStringLiteral("USB transport")));

    auto* device = new PtpDeviceBase(transport);
    // The device manager initialises it.
    m_shared.place(device);
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    QVERIFY(lqtest::handToManager(manager, device));

    PtpCommunicatorNetwork* relay = connectRelay();
    QVERIFY(relay);
    PtpCommand list(PtpRelayFrame::RequestList);
    QVERIFY(relay->execute(&list));
    QVERIFY(list.isResponseOk());
    QCOMPARE(PtpRelayFrame::u16At(list.dataIn()->byteArray(), 12), quint16(1));
    QVERIFY(openThroughRelay(relay));
    QVERIFY(lqtest::waitFor([&] { return device->isProxyDevice(); }, lqtest::scaled(5000), "proxy"));
    // Taken: nobody else is offered it.
    QVERIFY(!manager->availableDevice(m_sim->personality().usbVendorId, m_sim->personality().usbProductId));
    relay->stopCommunicator();
    relay->deleteLater();
    QVERIFY(lqtest::waitFor([&] { return !device->isProxyDevice(); }, lqtest::scaled(15000), "given back"));
    QCOMPARE(manager->availableDevice(m_sim->personality().usbVendorId, m_sim->personality().usbProductId),
             static_cast<DslrDeviceBase*>(device));
    // The manager owns the camera now: it deletes it once it has closed.
    device->closeDevice(true);
    QVERIFY(lqtest::waitFor([this] { return !m_shared.hasDevice(); }, lqtest::scaled(30000),
                            "the manager to delete the closed camera"));
}

// This instance shares the simulated camera with sharing switched on; a
// search that nobody answers falls back to the last relay address
// (127.0.0.1), the list names the camera, and the camera found that way is
// used through the relay.
void TestRelayUsb::foundByFallbackSearchThenUsed()
{
    QVERIFY(openSharedCamera());
    DslrSettings::instance()->setLastOpenWrtIp(QStringLiteral("127.0.0.1"));
    DslrSettings::instance()->setConnectionSharing(true);
    auto* discovery = new DslrDeviceDiscovery;
    QPointer<DslrDeviceDiscovery> guarded(discovery);
    QList<QByteArray> lists;
    connect(discovery, &DslrDeviceDiscovery::deviceList, this, [&lists](const QByteArray& list) { lists.append(list); });
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->initialize();
    auto stopDiscovery = qScopeGuard([&] {
        DslrSettings::instance()->setConnectionSharing(false);
        if (guarded)
            QMetaObject::invokeMethod(guarded, "deleteLater", Qt::QueuedConnection);
        lqtest::waitFor([&] { return guarded.isNull(); }, lqtest::scaled(15000), "discovery gone");
    });
    discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_LQSERVER);
    QVERIFY(lqtest::waitFor([&] { return !lists.isEmpty(); }, lqtest::scaled(10000), "the device list"));
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QJsonObject list = QJsonDocument::fromBinaryData(lists.first()).object();
    QT_WARNING_POP
    QCOMPARE(list.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    const QJsonArray devices = list.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject camera = devices.first().toObject();
    QCOMPARE(camera.value(QStringLiteral("vId")).toInt(), int(m_sim->personality().usbVendorId));
    QCOMPARE(camera.value(QStringLiteral("pId")).toInt(), int(m_sim->personality().usbProductId));
    QCOMPARE(camera.value(QStringLiteral("vName")).toString(), m_shared.device()->vendorName());
    QCOMPARE(camera.value(QStringLiteral("pName")).toString(), m_shared.device()->productName());

    auto* relay = new PtpCommunicatorNetwork(list.value(QStringLiteral("ip")).toString(),
                                             quint16(list.value(QStringLiteral("port")).toInt()));
    QVERIFY(lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                   QStringLiteral("the relay greeting")));
    QVERIFY(openThroughRelay(relay));
    QVERIFY(m_shared.device()->isProxyDevice());
    useRemoteCamera(relay);
}

// A picture taken with the camera on its side, on the card of a camera
// reached through the relay: its thumbnail stands upright in the card's
// listing (the orientation read from the start of the file through the
// relay) and once the picture is downloaded.
void TestRelayUsb::sidewaysPictureThumbnailsThroughRelay()
{
    lqtest::enableThumbnailCache();
    QVERIFY(openSharedCamera());
    const QString name = QStringLiteral("DSC_0009.JPG");
    const quint32 handle = m_sim->addOrientedJpeg(name, 640, 480, 6);
    PtpCommunicatorNetwork* relay = connectRelay();
    QVERIFY(relay);
    QVERIFY(openThroughRelay(relay));
    QVERIFY(m_remote.start(new PtpDeviceBase(relay), 20000, QStringLiteral("the remote camera to initialise")));
    QVERIFY(m_remote.initialised());
    const QByteArray picture = m_sim->objectData(handle);

    const QString cardThumb = QDir(m_saveDir->path()).filePath(QStringLiteral("card-thumb.jpg"));
    DslrThumb* job = DslrThumb::createCameraJob(m_remote.device()->deviceId(), QUuid::createUuid(), cardThumb,
                                                handle, 0x3801);
    m_remote.device()->loadThumb(job);
    delete job;
    QString mismatch = lqtest::uprightThumbnailMismatch(cardThumb, picture);
    QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("card: ") + mismatch));
    QFile::remove(cardThumb);

    DslrImageObject object;
    object.setObjectId(handle);
    object.setStoreId(1);
    m_remote.device()->downloadImageObject(&object);
    std::atomic<bool> jobOver{false};
    QMetaObject::invokeMethod(m_remote.device(), [&jobOver] { jobOver = true; }, Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&] { return jobOver.load(); }, lqtest::scaled(15000), "the download job over"));
    QCOMPARE(fileBytes(QDir(m_saveDir->path()).filePath(name)), picture);
    const QString thumb = DslrImageManager::instance()->localThumbPath(name);
    QVERIFY(lqtest::waitFor([&] { return QFile::exists(thumb); }, lqtest::scaled(10000), "the thumbnail"));
    mismatch = lqtest::uprightThumbnailMismatch(thumb, picture);
    QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("downloaded: ") + mismatch));
}

LQ_TEST_MAIN_CORE(TestRelayUsb)
#include "tst_relayusb.moc"
