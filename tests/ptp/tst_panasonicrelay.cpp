// The Panasonic driver on a camera shared by another instance: this side
// opens the simulated Panasonic camera over USB (umockdev testbed) and
// shares it through its relay server; the driver under test reaches it only
// through the relay client on 127.0.0.1. No event crosses the relay, so the
// driver reads none; a capture the camera took is finished by the driver
// itself, and one it refused at once. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "relayshare.h"

#include "device/dslrbuffer.h"
#include "image/dslrimagemanager.h"
#include "interval/intervalchannel.h"
#include "ptp/panasonic/ptpdevicepanasonic.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpproperty.h"
#include "ptp/ptprelayframe.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QPointer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

using namespace lqsim;

class TestPanasonicRelay : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<SimCamera> m_sim;
    std::unique_ptr<SimUsbDevice> m_usb;
    lqtest::CameraRunOf<PtpDevicePanasonic> m_shared;
    lqtest::CameraRunOf<PtpDevicePanasonic> m_remote;
    QPointer<PtpCommunicatorUsb> m_usbTransport;
    lqtest::RelayShare m_share;
    std::unique_ptr<QTemporaryDir> m_saveDir;
    std::shared_ptr<std::atomic<int>> m_captureEnds = std::make_shared<std::atomic<int>>(0);

    // The camera shared over USB, and the driver under test on the relay.
    bool openRemoteCamera()
    {
        m_sim.reset(new SimCamera(SimPersonality::panasonic()));
        m_usb.reset(new SimUsbDevice(m_sim.get()));
        QString error;
        if (!m_usb->start(&error)) {
            qWarning() << "simulated USB camera did not start:" << error;
            return false;
        }
        const quint16 vendorId = m_sim->personality().usbVendorId;
        const quint16 productId = m_sim->personality().usbProductId;
        m_usbTransport = lqtest::usbTransport(vendorId, productId);
        if (!lqtest::startTransport(m_usbTransport, QStringLiteral("USB communicator"), 10000,
                                    QStringLiteral("the USB transport")))
            return false;
        if (!m_shared.start(new PtpDevicePanasonic(m_usbTransport), 20000, QStringLiteral("the shared camera"))
            || !m_shared.initialised())
            return false;

        auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), m_share.port());
        if (!lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                    QStringLiteral("the relay greeting")))
            return false;
        PtpCommand open(PtpRelayFrame::RequestOpen);
        open.addParam(vendorId).addParam(productId);
        if (!relay->execute(&open) || !open.isResponseOk() || !open.dataIn() || open.dataIn()->size() != 16)
            return false;
        relay->setUsbIds(vendorId, productId);
        if (!lqtest::waitFor([this] { return m_shared.device()->isProxyDevice(); }, lqtest::scaled(5000),
                             QStringLiteral("the shared camera becomes a proxy")))
            return false;

        m_sim->clearLog();
        auto* device = new PtpDevicePanasonic(relay);
        m_captureEnds = std::make_shared<std::atomic<int>>(0);
        if (IntervalChannel* channel = device->intervalChannel()) {
            auto ends = m_captureEnds;
            connect(channel, &IntervalChannel::dslrCaptureComplete, channel, [ends] { ++*ends; },
                    Qt::DirectConnection);
        }
        device->setIcNotifyCaptureComplete(true);
        return m_remote.start(device, 20000, QStringLiteral("the remote camera")) && m_remote.initialised();
    }

    bool capture()
    {
        PtpDevicePanasonic* device = m_remote.device();
        if (!lqtest::waitFor([device] { return device->deviceSettings(); }, lqtest::scaled(5000),
                             QStringLiteral("device options")))
            return false;
        device->performCapture(0);
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        DslrImageManager::instance();
    }

    void init()
    {
        m_saveDir.reset(new QTemporaryDir);
        QVERIFY(m_saveDir->isValid());
        lqtest::prepareCameraSettings(m_saveDir->path());
        QVERIFY(m_share.start([this] { return m_shared.device(); }));
    }

    void cleanup()
    {
        QVERIFY(m_remote.stop());
        QVERIFY(m_share.stop());
        QVERIFY(m_shared.stop());
        // The USB context must be closed before the next camera is plugged.
        QVERIFY(lqtest::waitFor([this] { return m_usbTransport.isNull(); }, lqtest::scaled(15000),
                                "the USB transport gone"));
        m_usb.reset();
        m_sim.reset();
        m_saveDir.reset();
    }

    // Over the relay the driver reads no event: a dial turned on the camera
    // shows only after a description is read again, here by a write with
    // its read-back.
    void noEventIsRead()
    {
        QVERIFY(openRemoteCamera());
        QVERIFY(!m_remote.device()->readsEvents());
        PtpProperty* aperture = m_remote.device()->ptpProperty(0x5007);
        PtpProperty* iso = m_remote.device()->ptpProperty(0x500F);
        QVERIFY(aperture && iso);
        QCOMPARE(iso->currentValue().toUInt(), 200u);
        m_sim->clearLog();
        QVERIFY(m_sim->setPropertyValue(0x500F, 1600u));
        // Long enough for a few dozen polls of the remote camera.
        QTest::qWait(lqtest::scaled(500));
        QCOMPARE(m_sim->operationCount(0x1014), 0);
        QCOMPARE(iso->currentValue().toUInt(), 200u);

        QVERIFY(m_remote.device()->setPropertyValue(aperture, QVariant(800u), true));
        QCOMPARE(m_sim->propertyValue(0x5007).toUInt(), 800u);
        QCOMPARE(aperture->currentValue().toUInt(), 800u);
        QCOMPARE(m_sim->operationCodes(), (QVector<quint16>{0x1016, 0x1014}));
    }

    // With no CaptureComplete to wait for, a capture the camera took is
    // finished by the driver, and one it refused is finished at once.
    void captureFinishes_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("taken") << false;
        QTest::newRow("refused") << true;
    }

    void captureFinishes()
    {
        QFETCH(bool, refused);
        QVERIFY(openRemoteCamera());
        if (refused)
            m_sim->injectFault(SimFault::DeviceBusy, 0x100E, 1);
        QVERIFY(capture());
        auto ends = m_captureEnds;
        QVERIFY(lqtest::waitFor([ends] { return ends->load() == 1; }, lqtest::scaled(10000),
                                QStringLiteral("the capture to finish")));
        QCOMPARE(m_sim->operationCount(0x100E), 1);
        QCOMPARE(m_sim->capturedHandles().size(), refused ? 0 : 1);
        // No picture is announced or fetched through the relay.
        QCOMPARE(m_sim->operationCount(0x1008), 0);
        QCOMPARE(m_sim->operationCount(0x101B), 0);

        // The next capture goes ahead.
        QVERIFY(capture());
        QVERIFY(lqtest::waitFor([ends] { return ends->load() == 2; }, lqtest::scaled(10000),
                                QStringLiteral("the second capture to finish")));
        QCOMPARE(m_sim->capturedHandles().size(), refused ? 1 : 2);
    }
};

LQ_TEST_MAIN_CORE(TestPanasonicRelay)
#include "tst_panasonicrelay.moc"
