// The generic PTP camera end to end: the real USB transport and the camera on
// their own threads, against the simulated camera (generic personality) on
// the umockdev testbed. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/dslrthumb.h"
#include "ptp/panasonic/ptpdevicepanasonic.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpproperty.h"
#include "core/dslrsettings.h"

#include "simcamera.h"
#include "peakmemory.h"
#include "uprightthumb.h"
#include "../image/claimfixtures.h"
#include "simliveview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <memory>

using namespace lqsim;

namespace {

using lqtest::fileBytes;
using lqtest::storeNode;

// A data-in container: 12 header bytes, then the payload.
DslrBuffer* dataIn(const QByteArray& payload)
{
    return new DslrBuffer(QByteArray(12, '\0') + payload);
}

int objectsIn(DslrImageObject* node)
{
    int n = 0;
    if (!node)
        return 0;
    const QList<DslrImageObject*> children = node->itemList();
    for (DslrImageObject* child : children)
        n += child->objectId() != 0 ? 1 : 0;
    return n;
}

constexpr quint32 kStore = 0x00010001;

} // namespace

class TestPtpDeviceBase : public QObject
{
    Q_OBJECT
private:
    // The camera's run; m_device is the same camera, typed for its checks.
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceBase> m_device;
    std::atomic<int> m_captureEnds{0};

    bool plugCamera(const SimPersonality& personality) { return m_fx.plug(personality); }

    // Has the open camera's driver store an object's thumbnail at `path`, as
    // the gallery asks for it: 1 when it was stored, 0 when not.
    int loadCameraThumb(quint32 handle, const QString& path)
    {
        std::unique_ptr<DslrThumb> job(
            DslrThumb::createCameraJob(m_device->deviceId(), QUuid::createUuid(), path, handle, 0x3801));
        std::atomic<int> result{-1};
        connect(job.get(), &DslrThumb::thumbLoadFinished, job.get(), [&](bool ok) { result = ok ? 1 : 0; },
                Qt::DirectConnection);
        m_device->loadThumb(job.get());
        return result.load();
    }

    // The transport and the camera on their own threads, as the device
    // manager sets them up. Returns once the camera reported initialised or
    // closed. The Panasonic driver has a capture of its own.
    bool openCamera(bool panasonicDriver = false)
    {
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;

        PtpDeviceBase* device = panasonicDriver ? new PtpDevicePanasonic(transport) : new PtpDeviceBase(transport);
        m_device = device;
        m_captureEnds = 0;
        connect(device, &DslrDeviceBase::isPerformingCaptureChanged, device, [this, device] {
            if (!device->isPerformingCapture())
                ++m_captureEnds;
        }, Qt::DirectConnection);
        return m_fx.start(device, 20000);
    }

    SimPersonality withOpenSessionAnswer(quint16 answer)
    {
        SimPersonality p = SimPersonality::generic();
        p.handlers.insert(0x1002, [answer](SimCamera& cam, const SimRequest& rq) {
            if (answer == 0x2001 || answer == 0x201E)
                cam.openSession(rq.param(0));
            return SimReply::error(answer);
        });
        return p;
    }

    bool startCapture()
    {
        QPointer<PtpDeviceBase> device = m_device;
        return lqtest::waitFor([&] { return device && device->deviceSettings(); }, lqtest::scaled(5000),
                               QStringLiteral("device options"))
            && (m_device->performCapture(0), true);
    }

    // A capture on a camera that answers busy to it for ever, the busy wait
    // bounded far beyond the test (60 s): true once the camera has answered
    // busy three times, so that the driver is inside the wait.
    bool captureOnEndlesslyBusyCamera()
    {
        if (!plugCamera(SimPersonality::generic()) || !openCamera())
            return false;
        m_device->setBusyWaitTimeout(60000);
        m_fx.camera()->injectFault(SimFault::DeviceBusy, 0x100E, -1);
        return startCapture()
            && lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x100E) >= 3; }, lqtest::scaled(5000),
                               QStringLiteral("the busy answers"));
    }

    // Deletes the closed camera on its thread, as the device manager does,
    // and waits until it is gone.
    bool deleteClosedCamera()
    {
        QMetaObject::invokeMethod(m_device, "deleteLater", Qt::QueuedConnection);
        return lqtest::waitFor([&] { return m_device.isNull(); }, lqtest::scaled(20000),
                               QStringLiteral("the camera to be deleted"));
    }

private slots:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init() { QVERIFY(m_fx.init()); }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    // The fixed order of the initialisation, as it reaches the camera.
    void initialisationOperationLog_data()
    {
        QTest::addColumn<bool>("cardPresent");
        QTest::newRow("card in") << true;
        QTest::newRow("empty slot") << false;
    }

    void initialisationOperationLog()
    {
        QFETCH(bool, cardPresent);
        QVERIFY(plugCamera(SimPersonality::generic()));
        m_fx.camera()->setCardPresent(cardPresent);
        QVERIFY(openCamera());
        QVERIFY(m_fx.run().initialised());

        QVector<quint16> expected = {0x1003, 0x1002, 0x1001, 0x1014, 0x1014, 0x1014, 0x1014, 0x1014,
                                     0x1014, 0x1014, 0x1014, 0x1014, 0x1014, 0x1004};
        // A slot without card (logical part 0) is not asked about.
        if (cardPresent)
            expected.append(0x1005);
        QCOMPARE(m_fx.camera()->operationCodes(), expected);
        const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
        QCOMPARE(log.at(1).params, QVector<quint32>{1});
        QCOMPARE(log.at(1).response, quint16(0x2001));
        // One description per listed property, in DeviceInfo order.
        const QVector<quint16> listed = m_fx.camera()->listedPropertyCodes();
        for (int i = 0; i < listed.size(); ++i)
            QCOMPARE(log.at(3 + i).params, QVector<quint32>{listed.at(i)});
        if (cardPresent)
            QCOMPARE(log.at(14).params, QVector<quint32>{kStore});

        QCOMPARE(m_device->vendorName(), QStringLiteral("Lumen Simulations"));
        QCOMPARE(m_device->productName(), QStringLiteral("SimCam 100"));
        QCOMPARE(m_device->deviceSerial(), QStringLiteral("SIM0000000001"));
        for (quint16 code : listed)
            QVERIFY2(m_device->ptpProperty(code), qPrintable(QString::number(code, 16)));
        QCOMPARE(m_device->ptpProperty(0x500F)->currentValue().toInt(), 200);
        QVERIFY(m_device->isOperationSupported(0x100E));
        QVERIFY(!m_device->isOperationSupported(0x9207));

        // The camera and its card reach the image store; an empty slot does
        // not.
        const QUuid id = m_device->deviceId();
        QVERIFY(lqtest::waitFor([&] {
            DslrImageObject* camera = DslrImageManager::instance()->cameraFolder(id);
            return camera && camera->imageObjectType() == DslrImageObject::OBJ_CAMERA;
        }, lqtest::scaled(5000), QStringLiteral("the camera node")));
        if (cardPresent) {
            QVERIFY(lqtest::waitFor([&] { return storeNode(id, 1) != nullptr; }, lqtest::scaled(5000),
                                    QStringLiteral("the store node")));
        } else {
            QTest::qWait(100);
            QVERIFY(!storeNode(id, 1));
        }
    }

    void openSessionAnswer_data()
    {
        QTest::addColumn<quint16>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ok") << quint16(0x2001) << true;
        QTest::newRow("already open") << quint16(0x201E) << true;
        QTest::newRow("busy") << quint16(0x2019) << false;
        QTest::newRow("general error") << quint16(0x2002) << false;
        QTest::newRow("not supported") << quint16(0x2005) << false;
    }

    void openSessionAnswer()
    {
        QFETCH(quint16, answer);
        QFETCH(bool, accepted);
        QVERIFY(plugCamera(withOpenSessionAnswer(answer)));
        QVERIFY(openCamera());
        QCOMPARE(m_fx.run().initialised(), accepted);
        QCOMPARE(m_fx.run().closed(), !accepted);
        // A refused camera is not asked anything further.
        QCOMPARE(m_fx.camera()->operationCount(0x1001), accepted ? 1 : 0);
    }

    // A Canon camera over USB opens its session with id 1 like every other
    // camera (0x41 is for Canon over PTP/IP only).
    void canonOverUsbUsesSessionOne()
    {
        SimPersonality p = SimPersonality::generic();
        p.usbVendorId = 0x04A9;
        QVERIFY(plugCamera(p));
        QVERIFY(openCamera());
        QVERIFY(m_fx.run().initialised());
        const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
        QCOMPARE(log.value(1).code, quint16(0x1002));
        QCOMPARE(log.value(1).params, QVector<quint32>{1});
    }

    // A description the camera refuses, or one that holds only the header,
    // leaves that property out; the others and the camera go on.
    void brokenDescriptionsAreSkipped()
    {
        SimPersonality p = SimPersonality::generic();
        const SimHandler standard = p.handlers.value(0x1014);
        p.handlers.insert(0x1014, [standard](SimCamera& cam, const SimRequest& rq) {
            if (rq.param(0) == 0x5005)
                return SimReply::withData(QByteArray());
            if (rq.param(0) == 0x5007)
                return SimReply::error(0x200A);
            return standard(cam, rq);
        });
        QVERIFY(plugCamera(p));
        QVERIFY(openCamera());
        QVERIFY(m_fx.run().initialised());
        QVERIFY(!m_device->ptpProperty(0x5005));
        QVERIFY(!m_device->ptpProperty(0x5007));
        QVERIFY(m_device->ptpProperty(0x500F));
        QVERIFY(m_device->ptpProperty(0x500D));
        QCOMPARE(m_fx.camera()->operationCount(0x1014), m_fx.camera()->listedPropertyCodes().size());
    }

    void emptyPropertyListFails()
    {
        SimPersonality p = SimPersonality::generic();
        p.properties.clear();
        QVERIFY(plugCamera(p));
        QVERIFY(openCamera());
        QVERIFY(m_fx.run().closed());
        QVERIFY(!m_fx.run().initialised());
        QCOMPARE(m_fx.camera()->operationCodes(), (QVector<quint16>{0x1003, 0x1002, 0x1001}));
    }

    // Only the read-back after the write brings the camera's new value into
    // the property; without it the property keeps what was read before.
    void propertyWriteReadBack_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("read back") << true << QVariant(800) << true;
        QTest::newRow("no read back") << false << QVariant(800) << false;
        QTest::newRow("refused value") << true << QVariant(123) << false;
    }

    void propertyWriteReadBack()
    {
        QFETCH(bool, update);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QVERIFY(plugCamera(SimPersonality::generic()));
        QVERIFY(openCamera());
        QVERIFY(m_fx.run().initialised());
        PtpProperty* iso = m_device->ptpProperty(0x500F);
        QVERIFY(iso);
        // The camera announces its change as an event too; with the poll
        // standing still (as while a relay client drives it) only the write
        // and its read-back can touch the property.
        m_device->setIsProxyDevice(true);
        // A poll already under way on the camera's thread ends first.
        QVERIFY(lqtest::waitForThreadOf(m_device));
        m_fx.camera()->clearLog();

        const bool written = m_device->setPropertyValue(iso, value, update);
        QCOMPARE(written, value == QVariant(800));
        QCOMPARE(m_fx.camera()->propertyValue(0x500F).toInt(), written ? value.toInt() : 200);
        QCOMPARE(iso->currentValue().toInt(), accepted ? value.toInt() : 200);
        QVector<quint16> expected{0x1016};
        if (written && update)
            expected.append(0x1014);
        QCOMPARE(m_fx.camera()->operationCodes(), expected);
    }

    // A dial turned on the camera arrives through the event poll.
    void propertyChangedEvent()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        QVERIFY(openCamera());
        PtpProperty* battery = m_device->ptpProperty(0x5001);
        QVERIFY(battery);
        QVERIFY(m_fx.camera()->setPropertyValue(0x5001, 50));
        QVERIFY(lqtest::waitFor([&] { return battery->currentValue().toInt() == 50; }, lqtest::scaled(5000),
                                QStringLiteral("the changed battery level")));
    }

    // The new object is announced, downloaded into the save folder as the
    // camera holds it, and the finished download is reported.
    void captureDownloadsNewObject_data()
    {
        QTest::addColumn<int>("busyAnswers");
        QTest::newRow("ready camera") << 0;
        QTest::newRow("busy three times") << 3;
    }

    void captureDownloadsNewObject()
    {
        QFETCH(int, busyAnswers);
        QVERIFY(plugCamera(SimPersonality::generic()));
        QVERIFY(openCamera());
        m_fx.camera()->clearLog();
        if (busyAnswers > 0)
            m_fx.camera()->injectFault(SimFault::DeviceBusy, 0x100E, busyAnswers);
        const QUuid id = m_device->deviceId();
        QVERIFY(startCapture());

        QVERIFY(lqtest::waitFor([&] { return !m_fx.camera()->capturedHandles().isEmpty(); }, lqtest::scaled(10000),
                                QStringLiteral("the capture")));
        const quint32 handle = m_fx.camera()->capturedHandles().last();
        DslrImageObject* node = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            DslrImageObject* store = storeNode(id, 1);
            node = store ? store->findObject(handle) : nullptr;
            return node && !node->filePath().isEmpty();
        }, lqtest::scaled(15000), QStringLiteral("the reported download")));
        QCOMPARE(QFileInfo(node->filePath()).absolutePath(), QDir(m_fx.saveFolder()).absolutePath());
        QCOMPARE(fileBytes(node->filePath()), m_fx.camera()->capturedData(handle));
        QCOMPARE(m_fx.camera()->operationCount(0x100E), busyAnswers + 1);
        QVERIFY(lqtest::waitFor([&] { return m_captureEnds >= 1 && m_device->busyStatus() == 0; },
                                lqtest::scaled(5000), QStringLiteral("the capture to end")));
    }

    // A camera that never stops answering busy: the capture gives up within
    // the time bound and the camera stays usable.
    void captureGivesUpOnBusyCamera()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        QVERIFY(openCamera());
        // Long enough for several tries however slowly a busy machine
        // serves each one.
        const int bound = 2500;
        m_device->setBusyWaitTimeout(bound);
        m_fx.camera()->clearLog();
        m_fx.camera()->injectFault(SimFault::DeviceBusy, 0x100E, -1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(startCapture());
        QVERIFY(lqtest::waitFor([&] { return m_captureEnds >= 1; }, lqtest::scaled(10000),
                                QStringLiteral("the capture to give up")));
        const qint64 elapsed = timer.elapsed();
        const int tries = m_fx.camera()->operationCount(0x100E);
        QVERIFY2(tries >= 3, qPrintable(QString::number(tries)));
        QVERIFY(tries <= PtpDeviceBase::BusyWaitMaxPolls + 1);
        QVERIFY2(elapsed >= bound - PtpDeviceBase::BusyWaitIntervalMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < bound + lqtest::scaled(4000), qPrintable(QString::number(elapsed)));
        QVERIFY(m_fx.camera()->capturedHandles().isEmpty());
        QTest::qWait(300);
        QCOMPARE(m_fx.camera()->operationCount(0x100E), tries);

        m_fx.camera()->clearFaults();
        m_captureEnds = 0;
        QVERIFY(startCapture());
        QVERIFY(lqtest::waitFor([&] { return !m_fx.camera()->capturedHandles().isEmpty(); }, lqtest::scaled(10000),
                                QStringLiteral("a capture once the camera is ready")));
    }

    // The busy wait ends as soon as the camera is gone, well before its
    // time bound, and the camera closes.
    void unplugDuringBusyWaitCloses()
    {
        QVERIFY(captureOnEndlesslyBusyCamera());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(m_fx.usb()->unplug());
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(15000),
                                QStringLiteral("the camera to close")));
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(deleteClosedCamera());
    }

    // A user closes the camera while it answers busy to a capture: the close
    // is asked from another thread, as the device manager does, and ends the
    // busy wait at once instead of after the wait's own bound (20 s of polls
    // here); no capture request reaches the camera after the close.
    void closeDuringBusyWaitEndsTheWait()
    {
        QVERIFY(captureOnEndlesslyBusyCamera());
        QElapsedTimer timer;
        timer.start();
        m_device->closeDevice(true);
        // Bounded well below the 20 s the wait's polls would take.
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, 5000,
                                QStringLiteral("the camera to close while it answers busy")));
        const int tries = m_fx.camera()->operationCount(0x100E);
        QVERIFY(lqtest::waitFor([&] { return m_captureEnds >= 1; }, lqtest::scaled(5000),
                                QStringLiteral("the capture to end")));
        QTest::qWait(3 * PtpDeviceBase::BusyWaitIntervalMs);
        QCOMPARE(m_fx.camera()->operationCount(0x100E), tries);
        QVERIFY(deleteClosedCamera());
    }

    // Capture requests queued on the camera's thread when the close is asked
    // from another thread (a trigger that asked many times, a close-all) are
    // dropped: none releases the shutter, so the close does not wait behind
    // one capture per request.
    void captureRequestsAheadOfTheCloseAreDropped_data()
    {
        QTest::addColumn<bool>("panasonic");
        QTest::addColumn<bool>("mirrorUp");
        QTest::addColumn<int>("requests");
        QTest::newRow("captures") << false << false << 3;
        QTest::newRow("mirror-up capture") << false << true << 1;
        // A driver with a capture of its own, ended by the camera's event.
        QTest::newRow("captures, Panasonic driver") << true << false << 3;
    }

    void captureRequestsAheadOfTheCloseAreDropped()
    {
        QFETCH(bool, panasonic);
        QFETCH(bool, mirrorUp);
        QFETCH(int, requests);
        QVERIFY(plugCamera(panasonic ? SimPersonality::panasonic() : SimPersonality::generic()));
        QVERIFY(openCamera(panasonic));
        QVERIFY(lqtest::waitFor([&] { return m_device->deviceSettings(); }, lqtest::scaled(5000),
                                QStringLiteral("device options")));
        m_fx.camera()->clearLog();

        // The camera's thread is held while the requests and the close line
        // up behind each other, as on a machine too busy to keep up.
        // Shared with the camera's thread, which may get to them after a
        // failed check here has left.
        auto entered = std::make_shared<QSemaphore>();
        auto gate = std::make_shared<QSemaphore>();
        const int holdMs = lqtest::scaled(20000);
        QMetaObject::invokeMethod(m_device, [entered, gate, holdMs] {
            entered->release();
            gate->tryAcquire(1, holdMs);
        }, Qt::QueuedConnection);
        QVERIFY(entered->tryAcquire(1, lqtest::scaled(10000)));
        for (int i = 0; i < requests; ++i) {
            if (mirrorUp)
                m_device->performMirrorUpCapture(0);
            else
                m_device->performCapture(0);
        }
        m_device->closeDevice(true);
        gate->release();

        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(10000),
                                QStringLiteral("the camera to close")));
        QCOMPARE(m_fx.camera()->operationCount(0x100E), 0);
        QVERIFY(m_fx.camera()->capturedHandles().isEmpty());
    }

    // The card listing at start announces every image (not folders) and asks
    // GetObjectHandles with the storage id only.
    void cardListingAtStart()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        for (int i = 0; i < 5; ++i)
            m_fx.camera()->addJpeg(QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), 320, 240, i);
        DslrSettings::instance()->setLoadSdCardImages(true);
        QVERIFY(openCamera());
        const QUuid id = m_device->deviceId();
        QVERIFY(lqtest::waitFor([&] { return objectsIn(storeNode(id, 1)) == 5; }, lqtest::scaled(15000),
                                QStringLiteral("five listed images")));
        for (const SimOpRecord& op : m_fx.camera()->operationLog()) {
            if (op.code == 0x1007)
                QCOMPARE(op.params, QVector<quint32>{kStore});
        }
        QCOMPARE(m_fx.camera()->operationCount(0x1007), 1);
    }

    // The camera goes away while the pool job lists its card: it closes,
    // and deleting it waits for the job instead of leaving it behind.
    void unplugDuringCardListing_data()
    {
        QTest::addColumn<int>("listedBeforeUnplug");
        QTest::newRow("first object") << 0;
        QTest::newRow("some objects") << 6;
    }

    void unplugDuringCardListing()
    {
        QFETCH(int, listedBeforeUnplug);
        QVERIFY(plugCamera(SimPersonality::generic()));
        for (int i = 0; i < 40; ++i)
            m_fx.camera()->addJpeg(QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), 64, 48, i);
        DslrSettings::instance()->setLoadSdCardImages(true);
        if (listedBeforeUnplug == 0)
            m_fx.camera()->injectFault(SimFault::Unplug, 0x1008, 1);
        QVERIFY(openCamera());
        if (listedBeforeUnplug > 0) {
            QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x1008) >= listedBeforeUnplug; },
                                    lqtest::scaled(10000), QStringLiteral("the listing to be under way")));
            QVERIFY(m_fx.usb()->unplug());
        }
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(20000),
                                QStringLiteral("the camera to close")));
        QVERIFY(m_fx.camera()->operationCount(0x1008) < 40);
        QMetaObject::invokeMethod(m_device, "deleteLater", Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return m_device.isNull(); }, lqtest::scaled(30000),
                                QStringLiteral("the camera to be deleted")));
    }

    // A listing job waits on a camera that stopped answering while the
    // camera is closed and deleted: the deletion stops the transport and
    // waits for the job, which would otherwise run on into freed memory.
    void deleteWhileListingJobWaits()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        for (int i = 0; i < 5; ++i)
            m_fx.camera()->addJpeg(QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), 64, 48, i);
        DslrSettings::instance()->setLoadSdCardImages(true);
        m_fx.camera()->injectFault(SimFault::Stall, 0x1008, -1);
        QVERIFY(openCamera());
        QVERIFY(m_fx.run().initialised());
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x1008) >= 1; }, lqtest::scaled(10000),
                                QStringLiteral("the listing to reach the silent camera")));
        QCOMPARE(m_device->runningJobCount(), 1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(m_fx.run().stop());
        QVERIFY2(timer.elapsed() < lqtest::scaled(25000), qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_fx.camera()->operationCount(0x1008), 1);
    }

    // Thumbnails from the camera: a JPEG is stored, a raw one of the full
    // size is stored with red and blue swapped, a short raw one is refused.
    void cameraThumbnail_data()
    {
        QTest::addColumn<int>("kind"); // 0 JPEG, 1 raw, 2 short raw
        QTest::addColumn<bool>("stored");
        QTest::newRow("jpeg") << 0 << true;
        QTest::newRow("raw") << 1 << true;
        QTest::newRow("short raw") << 2 << false;
    }

    void cameraThumbnail()
    {
        QFETCH(int, kind);
        QFETCH(bool, stored);
        QVERIFY(plugCamera(SimPersonality::generic()));
        QByteArray thumb;
        if (kind == 1) {
            for (int i = 0; i < 160 * 120; ++i)
                thumb.append(char(10)).append(char(20)).append(char(30));
        } else if (kind == 2) {
            thumb = QByteArray(160 * 120 * 3 - 1, char(10));
        }
        quint32 handle = 0;
        if (kind == 0)
            handle = m_fx.camera()->addJpeg(QStringLiteral("IMG_0001.JPG"), 320, 240, 7);
        else
            handle = m_fx.camera()->addObject(QStringLiteral("IMG_0001.JPG"), m_fx.camera()->objectData(
                                             m_fx.camera()->addJpeg(QStringLiteral("IMG_0000.JPG"), 64, 48, 1)),
                                         0x3801, thumb);
        QVERIFY(openCamera());

        const QString path = QDir(m_fx.saveFolder()).filePath(QStringLiteral("thumb.png"));
        DslrThumb* job = DslrThumb::createCameraJob(m_device->deviceId(), QUuid::createUuid(), path, handle, 0x3801);
        std::atomic<int> result{-1};
        connect(job, &DslrThumb::thumbLoadFinished, job, [&](bool ok) { result = ok ? 1 : 0; }, Qt::DirectConnection);
        m_device->loadThumb(job);
        QCOMPARE(result.load(), stored ? 1 : 0);
        QCOMPARE(QFile::exists(path), stored);
        if (kind == 1) {
            const cv::Mat image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
            QCOMPARE(image.cols, 160);
            QCOMPARE(image.rows, 120);
            // Stored as RGB by the camera: blue 30, green 20, red 10.
            const cv::Vec3b pixel = image.at<cv::Vec3b>(60, 80);
            QCOMPARE(int(pixel[0]), 30);
            QCOMPARE(int(pixel[1]), 20);
            QCOMPARE(int(pixel[2]), 10);
        }
        delete job;
    }

    // A camera thumbnail whose 159 bytes claim 14,000 x 14,000 pixels is
    // decoded reduced to thumbnail size, never at full size, and the camera
    // answers the next request as before.
    void overclaimingThumbnailDecodedReduced()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        SimCamera* camera = m_fx.camera();
        const QByteArray picture = camera->objectData(camera->addJpeg(QStringLiteral("IMG_0000.JPG"), 64, 48, 1));
        const quint32 claiming = m_fx.camera()->addObject(QStringLiteral("IMG_0001.JPG"), picture, 0x3801,
                                                          SimLiveView::overclaimingJpeg());
        const quint32 plain = m_fx.camera()->addJpeg(QStringLiteral("IMG_0002.JPG"), 320, 240, 7);
        QVERIFY(openCamera());
        for (const quint32 handle : {claiming, plain}) {
            const QString path = QDir(m_fx.saveFolder()).filePath(QStringLiteral("thumb-%1.jpg").arg(handle));
            QCOMPARE(loadCameraThumb(handle, path), 1);
            const cv::Mat image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
            QVERIFY(image.cols <= 160 && image.rows <= 120 && !image.empty());
        }
    }

    // A camera's thumbnail of 193 kB in several scans (progressive 4:4:4)
    // that claims 14,000 x 14,000: within the pixels its bytes allow, but
    // its decoder would keep 1.2 GB of coefficients whatever the reduction.
    // Every vendor's driver stores camera thumbnails through the same
    // decode: it is refused before the decoder allocates, nothing is
    // stored, and the camera answers the next request as before.
    void progressiveThumbnailRefused_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::newRow("generic") << 0;
        QTest::newRow("Nikon") << 1;
        QTest::newRow("Canon") << 2;
        QTest::newRow("Panasonic, its own driver") << 3;
    }
    void progressiveThumbnailRefused()
    {
        QFETCH(int, vendor);
        const SimPersonality personalities[] = {SimPersonality::generic(), SimPersonality::nikon(),
                                                SimPersonality::canon(), SimPersonality::panasonic()};
        QVERIFY(plugCamera(personalities[vendor]));
        SimCamera* camera = m_fx.camera();
        const QByteArray picture = camera->objectData(camera->addJpeg(QStringLiteral("IMG_0000.JPG"), 64, 48, 1));
        const quint32 claiming =
            camera->addObject(QStringLiteral("IMG_0001.JPG"), picture, 0x3801,
                              claimfixtures::jpegClaiming(14000, 14000, true, true, 197'632));
        const quint32 plain = camera->addJpeg(QStringLiteral("IMG_0002.JPG"), 320, 240, 7);
        QVERIFY(openCamera(vendor == 3));
        for (const quint32 handle : {claiming, plain}) {
            const QString path = QDir(m_fx.saveFolder()).filePath(QStringLiteral("thumb-%1.jpg").arg(handle));
            if (handle == claiming)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("thumbnail JPEG cannot be decoded:.*"
                                                                      "14000x14000 in several scans"));
            lqtest::resetPeakRss();
            const qint64 before = lqtest::peakRssMiB();
            const int stored = loadCameraThumb(handle, path);
            const qint64 grown = lqtest::peakRssMiB() - before;
            QCOMPARE(stored, handle == claiming ? 0 : 1);
            QCOMPARE(QFile::exists(path), handle != claiming);
            if (handle == claiming) {
                qInfo("refused; peak grew by %lld MiB", grown);
                QVERIFY2(grown < 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
            }
        }
    }

    // A picture taken with the camera on its side: the camera's thumbnail
    // (its bare EXIF thumbnail) is stored upright, taking the picture's
    // orientation from the start of the file on the card when the picture
    // is not downloaded, and from the downloaded file when it is, whether
    // the thumbnail was read then or kept from the card's listing.
    void orientedPictureThumbnail_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("panasonic");
        for (int o : {1, 3, 6, 8}) {
            QTest::addRow("card thumbnail, %d", o) << QStringLiteral("card") << o << false;
            QTest::addRow("gallery download, %d", o) << QStringLiteral("download") << o << false;
            QTest::addRow("card thumbnail kept, then download, %d", o) << QStringLiteral("cached") << o << false;
        }
        QTest::newRow("capture saved to the computer, 6") << QStringLiteral("capture") << 6 << false;
        QTest::newRow("capture saved to the computer, 8") << QStringLiteral("capture") << 8 << false;
        QTest::newRow("panasonic card thumbnail, 6") << QStringLiteral("card") << 6 << true;
        QTest::newRow("panasonic gallery download, 6") << QStringLiteral("download") << 6 << true;
    }

    void orientedPictureThumbnail()
    {
        QFETCH(QString, route);
        QFETCH(int, orientation);
        QFETCH(bool, panasonic);
        lqtest::enableThumbnailCache();
        QVERIFY(plugCamera(panasonic ? SimPersonality::panasonic() : SimPersonality::generic()));
        const QString name = QStringLiteral("DSC_0007.JPG");
        const quint32 handle = m_fx.camera()->addOrientedJpeg(name, 640, 480, orientation);
        QVERIFY(openCamera(panasonic));
        DslrImageManager* manager = DslrImageManager::instance();
        const QUuid id = m_device->deviceId();

        auto loadCardThumbnail = [&](const QString& path) {
            DslrThumb* job = DslrThumb::createCameraJob(id, QUuid::createUuid(), path, handle, 0x3801);
            std::atomic<int> result{-1};
            connect(job, &DslrThumb::thumbLoadFinished, job, [&](bool ok) { result = ok ? 1 : 0; },
                    Qt::DirectConnection);
            m_device->loadThumb(job);
            delete job;
            return result.load() == 1;
        };
        QString thumbPath;
        QByteArray picture = m_fx.camera()->objectData(handle);
        if (route == QLatin1String("card")) {
            thumbPath = QDir(m_fx.saveFolder()).filePath(QStringLiteral("card-thumb.jpg"));
            QVERIFY(loadCardThumbnail(thumbPath));
            QVERIFY(!QFile::exists(QDir(m_fx.saveFolder()).filePath(name)));
        } else if (route == QLatin1String("capture")) {
            m_fx.camera()->setCaptureOrientation(orientation);
            QVERIFY(startCapture());
            QVERIFY(lqtest::waitFor([&] { return !m_fx.camera()->capturedHandles().isEmpty(); },
                                    lqtest::scaled(10000), QStringLiteral("the capture")));
            const quint32 captured = m_fx.camera()->capturedHandles().last();
            DslrImageObject* node = nullptr;
            QVERIFY(lqtest::waitFor([&] {
                DslrImageObject* store = storeNode(id, 1);
                node = store ? store->findObject(captured) : nullptr;
                return node && !node->filePath().isEmpty();
            }, lqtest::scaled(15000), QStringLiteral("the reported download")));
            picture = m_fx.camera()->capturedData(captured);
            QCOMPARE(fileBytes(node->filePath()), picture);
            thumbPath = manager->localThumbPath(QFileInfo(node->filePath()).fileName());
        } else {
            // The thumbnail is made after the download, from the file: an
            // earlier row's of the same name must not stand for it.
            thumbPath = manager->localThumbPath(name);
            QFile::remove(thumbPath);
            if (route == QLatin1String("cached"))
                QVERIFY(loadCardThumbnail(manager->cameraThumbPath(id, name)));
            DslrImageObject object;
            object.setObjectId(handle);
            object.setStoreId(1);
            m_device->downloadImageObject(&object);
            const QString path = QDir(m_fx.saveFolder()).filePath(name);
            QVERIFY(lqtest::waitFor([&] { return fileBytes(path) == picture; }, lqtest::scaled(10000),
                                    QStringLiteral("the downloaded file")));
            auto done = std::make_shared<std::atomic<bool>>(false);
            QMetaObject::invokeMethod(m_device, [done] { *done = true; }, Qt::QueuedConnection);
            QVERIFY(lqtest::waitFor([&] { return done->load(); }, lqtest::scaled(10000),
                                    QStringLiteral("the camera's thread to let go of the object")));
        }
        // Waited for as it should be: a capture saved under a name an
        // earlier row's capture had finds that row's thumbnail still there
        // until its own replaces it.
        QString mismatch;
        const bool upright = lqtest::waitFor([&] {
            mismatch = QFile::exists(thumbPath) ? lqtest::uprightThumbnailMismatch(thumbPath, picture)
                                                : QStringLiteral("no thumbnail");
            return mismatch.isEmpty();
        }, lqtest::scaled(10000), QStringLiteral("the upright thumbnail"));
        QVERIFY2(upright, qPrintable(mismatch));
    }

    // A card thumbnail without an orientation of its own asks for the
    // first bytes of its picture only where they can tell one: a JPEG or a
    // raw built on TIFF, by format or, for the many files cameras list as
    // of undefined format, by name; never a HEIF, a CR3 or a movie.
    void cardThumbnailAsksForTheHeadOnlyWhereItTells_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("headReads");
        QTest::newRow("JPEG") << "DSC_0001.JPG" << 0x3801 << 1;
        QTest::newRow("NEF, undefined format") << "DSC_0002.NEF" << 0x3000 << 1;
        QTest::newRow("CR2") << "IMG_0003.CR2" << 0xB103 << 1;
        QTest::newRow("HEIF, undefined format") << "DSC_0004.HIF" << 0x3000 << 0;
        QTest::newRow("HEIC, undefined format") << "IMG_0005.HEIC" << 0x3000 << 0;
        QTest::newRow("CR3, undefined format") << "IMG_0006.CR3" << 0x3000 << 0;
        QTest::newRow("MP4, undefined format") << "DSC_0007.MP4" << 0x3000 << 0;
        QTest::newRow("QuickTime movie") << "MVI_0008.MOV" << 0x300D << 0;
        QTest::newRow("CRW, Canon's own code") << "CRW_0009.CRW" << 0xB101 << 0;
    }

    void cardThumbnailAsksForTheHeadOnlyWhereItTells()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(int, headReads);
        lqtest::enableThumbnailCache();
        QVERIFY(plugCamera(SimPersonality::generic()));
        const quint32 handle = m_fx.camera()->addObject(name, SimFixtures::raw(64 * 1024, 3), quint16(format),
                                                         SimFixtures::jpeg(160, 120, 3));
        QVERIFY(openCamera());
        m_fx.camera()->clearLog();
        const QString path = QDir(m_fx.saveFolder()).filePath(QStringLiteral("card-thumb.jpg"));
        DslrThumb* job =
            DslrThumb::createCameraJob(m_device->deviceId(), QUuid::createUuid(), path, handle, quint16(format), name);
        std::atomic<int> result{-1};
        connect(job, &DslrThumb::thumbLoadFinished, job, [&](bool ok) { result = ok ? 1 : 0; }, Qt::DirectConnection);
        m_device->loadThumb(job);
        delete job;
        QCOMPARE(result.load(), 1);
        QVERIFY(QFile::exists(path));
        QCOMPARE(m_fx.camera()->operationCount(0x100A), 1);
        QCOMPARE(m_fx.camera()->operationCount(0x101B), headReads);
    }

    // The thumbnail decoder on malformed data: nothing is written.
    void saveThumbnailRejectsMalformed_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("header only") << QByteArray();
        QTest::newRow("one byte") << QByteArray(1, char(0xFF));
        QTest::newRow("broken jpeg") << QByteArray("\xFF\xD8\xFF\xE0garbage", 11);
        QTest::newRow("raw one row short") << QByteArray(160 * 119 * 3, char(1));
    }

    void saveThumbnailRejectsMalformed()
    {
        QFETCH(QByteArray, payload);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.jpg"));
        QScopedPointer<DslrBuffer> data(dataIn(payload));
        QVERIFY(!PtpDeviceBase::saveThumbnail(data.data(), path));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!PtpDeviceBase::saveThumbnail(nullptr, path));
    }

    // A gallery download: the object lands in the save folder under its
    // camera name, byte for byte, and the image store learns the path.
    void galleryDownload_data()
    {
        QTest::addColumn<QString>("cameraName");
        QTest::newRow("plain") << QStringLiteral("IMG_0042.JPG");
        QTest::newRow("climbing out") << QStringLiteral("..\\..\\..\\IMG_0042.JPG");
        // Cut at the NUL, the name lost its extension and no listing showed
        // the picture.
        QTest::newRow("NUL inside") << QStringLiteral("DSC") + QChar(0) + QStringLiteral("/../../IMG_0042.JPG");
    }

    void galleryDownload()
    {
        QFETCH(QString, cameraName);
        QVERIFY(plugCamera(SimPersonality::generic()));
        const quint32 handle = m_fx.camera()->addJpeg(cameraName, 640, 480, 42);
        QVERIFY(openCamera());
        DslrImageObject object;
        object.setObjectId(handle);
        object.setStoreId(1);
        m_device->downloadImageObject(&object);
        const QString path = QDir(m_fx.saveFolder()).filePath(QStringLiteral("IMG_0042.JPG"));
        QVERIFY(lqtest::waitFor([&] { return fileBytes(path) == m_fx.camera()->objectData(handle); },
                                lqtest::scaled(10000), QStringLiteral("the downloaded file")));
        QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("the download to end")));
        // The camera's thread still finishes the object's progress after the
        // file is written; a call queued there behind the download says it is
        // done with the object, which lives on this stack.
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(m_device, [done] { *done = true; }, Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return done->load(); }, lqtest::scaled(10000),
                                QStringLiteral("the camera's thread to let go of the object")));
        QCOMPARE(QDir(m_fx.saveFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("IMG_0042.JPG")});
        QVERIFY(!QFile::exists(QDir(m_fx.saveFolder()).filePath(QStringLiteral("../IMG_0042.JPG"))));
    }

    // The save folder already holds something of the picture's name (the
    // user's own file, or a link to a file elsewhere), and the connection
    // may drop mid-transfer: what stood there stays as it was, and the
    // picture is saved whole under a free name, or not at all.
    void galleryDownloadLeavesUserFilesAlone_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("same-named file") << false << false;
        QTest::newRow("same-named file, connection drops") << false << true;
        QTest::newRow("link to a file outside") << true << false;
        QTest::newRow("link to a file outside, connection drops") << true << true;
    }

    void galleryDownloadLeavesUserFilesAlone()
    {
        QFETCH(bool, link);
        QFETCH(bool, dropped);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QVERIFY(plugCamera(SimPersonality::generic()));
        const quint32 handle = m_fx.camera()->addJpeg(QStringLiteral("DSC_0006.JPG"), 2400, 1600, 6);
        QVERIFY(openCamera());
        const QDir folder(m_fx.saveFolder());
        const QString taken = folder.filePath(QStringLiteral("DSC_0006.JPG"));
        const QString target = outside.filePath(QStringLiteral("notes.txt"));
        {
            QFile file(link ? target : taken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own");
        }
        if (link)
            QVERIFY(QFile::link(target, taken));
        if (dropped)
            m_fx.camera()->injectFault(SimFault::DisconnectInData, 0x101B, 1);

        DslrImageObject object;
        object.setObjectId(handle);
        object.setStoreId(1);
        m_device->downloadImageObject(&object);
        const QString fresh = folder.filePath(QStringLiteral("DSC_0006_1.JPG"));
        if (dropped) {
            QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(20000),
                                    QStringLiteral("the camera to close")));
        } else {
            QVERIFY(lqtest::waitFor([&] { return fileBytes(fresh) == m_fx.camera()->objectData(handle); },
                                    lqtest::scaled(10000), QStringLiteral("the picture under a free name")));
            auto done = std::make_shared<std::atomic<bool>>(false);
            QMetaObject::invokeMethod(m_device, [done] { *done = true; }, Qt::QueuedConnection);
            QVERIFY(lqtest::waitFor([&] { return done->load(); }, lqtest::scaled(10000),
                                    QStringLiteral("the camera's thread to let go of the object")));
        }
        QStringList expected{QStringLiteral("DSC_0006.JPG")};
        if (!dropped)
            expected << QStringLiteral("DSC_0006_1.JPG");
        // Nothing else either: no half file, no temporary one.
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 expected);
        QCOMPARE(QFileInfo(taken).isSymLink(), link);
        if (link)
            QCOMPARE(QFileInfo(taken).symLinkTarget(), target);
        QCOMPARE(fileBytes(link ? target : taken), QByteArray("the user's own"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 link ? QStringList{QStringLiteral("notes.txt")} : QStringList());
    }

    // The camera, restarted on a fresh card, numbers its pictures from 1
    // again, and the save folder already holds the earlier IMG_0001.JPG: the
    // copy takes a free name, IMG_0001_1.JPG, but the camera's entries (its
    // card and its History) keep the name the camera gave; the copy's name
    // is the local folder's entry.
    void cameraEntriesKeepTheCameraName_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::newRow("capture") << true;
        QTest::newRow("picture on the card, fetched from the gallery") << false;
    }

    void cameraEntriesKeepTheCameraName()
    {
        QFETCH(bool, capture);
        QVERIFY(plugCamera(SimPersonality::generic()));
        quint32 handle = 0;
        if (!capture) {
            handle = m_fx.camera()->addJpeg(QStringLiteral("IMG_0001.JPG"), 640, 480, 1);
            DslrSettings::instance()->setLoadSdCardImages(true);
        }
        const QDir folder(m_fx.saveFolder());
        {
            QFile earlier(folder.filePath(QStringLiteral("IMG_0001.JPG")));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("the picture of the same name from before");
        }
        QVERIFY(openCamera());
        const QUuid id = m_device->deviceId();
        DslrImageObject* node = nullptr;
        if (capture) {
            QVERIFY(startCapture());
            QVERIFY(lqtest::waitFor([&] { return !m_fx.camera()->capturedHandles().isEmpty(); },
                                    lqtest::scaled(10000), QStringLiteral("the capture")));
            handle = m_fx.camera()->capturedHandles().last();
        } else {
            QVERIFY(lqtest::waitFor([&] { return storeNode(id, 1) && storeNode(id, 1)->findObject(handle); },
                                    lqtest::scaled(15000), QStringLiteral("the card listed")));
            // What the gallery asks of the camera for a picture to show.
            m_device->downloadImageObject(storeNode(id, 1)->findObject(handle));
        }
        QVERIFY(lqtest::waitFor([&] {
            DslrImageObject* store = storeNode(id, 1);
            node = store ? store->findObject(handle) : nullptr;
            return node && !node->filePath().isEmpty();
        }, lqtest::scaled(15000), QStringLiteral("the reported download")));
        const QString copy = folder.filePath(QStringLiteral("IMG_0001_1.JPG"));
        QCOMPARE(fileBytes(copy), m_fx.camera()->objectData(handle));
        QList<DslrImageObject*> entries{node};
        if (capture)
            entries << DslrImageManager::instance()->cameraHistoryFolder(id)->findObject(handle);
        for (DslrImageObject* entry : qAsConst(entries)) {
            QVERIFY(entry);
            QCOMPARE(entry->filePath(), copy);
            QCOMPARE(entry->fileName(), QStringLiteral("IMG_0001.JPG"));
        }
        QCOMPARE(fileBytes(folder.filePath(QStringLiteral("IMG_0001.JPG"))),
                 QByteArray("the picture of the same name from before"));

        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        local->setFilePath(folder.absolutePath());
        local->refresh();
        QStringList localNames;
        for (DslrImageObject* child : local->itemList()) {
            if (child->isImage())
                localNames << child->fileName();
        }
        localNames.sort();
        QCOMPARE(localNames, (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001_1.JPG")}));
        QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("the download to end")));
    }

    // A name no file system holds: nothing is fetched or left, and the user
    // is told the picture could not be saved.
    void galleryDownloadNameTooLong()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        // 200 two-byte characters: within a PTP string, past the 255 bytes
        // a file name may have.
        const QString name = QString(200, QChar(0x00E9)) + QStringLiteral(".JPG");
        const quint32 handle = m_fx.camera()->addJpeg(name, 640, 480, 7);
        QVERIFY(openCamera());
        QMutex mutex;
        QStringList told;
        const QMetaObject::Connection listening =
            connect(m_device, &DslrDeviceBase::statusMessage, m_device, [&](const QString& text) {
                QMutexLocker locker(&mutex);
                told << text;
            }, Qt::DirectConnection);
        m_fx.camera()->clearLog();

        DslrImageObject object;
        object.setObjectId(handle);
        object.setStoreId(1);
        m_device->downloadImageObject(&object);
        QVERIFY(lqtest::waitFor([&] { QMutexLocker locker(&mutex); return !told.isEmpty(); }, lqtest::scaled(10000),
                                QStringLiteral("the message to the user")));
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(m_device, [done] { *done = true; }, Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return done->load(); }, lqtest::scaled(10000),
                                QStringLiteral("the camera's thread to let go of the object")));
        {
            QMutexLocker locker(&mutex);
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().contains(QStringLiteral("could not be saved"))
                         && told.first().contains(QStringLiteral("longer than the file system allows")),
                     qPrintable(told.first()));
        }
        disconnect(listening);
        QCOMPARE(m_fx.camera()->operationCount(0x101B), 0);
        QVERIFY(QDir(m_fx.saveFolder())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    }

    // Refreshing a store lists it again every time, with the progress shown
    // and finished on the object that asked.
    void refreshListsAgain()
    {
        QVERIFY(plugCamera(SimPersonality::generic()));
        m_fx.camera()->addJpeg(QStringLiteral("IMG_0001.JPG"), 64, 48, 1);
        m_fx.camera()->addJpeg(QStringLiteral("IMG_0002.JPG"), 64, 48, 2);
        QVERIFY(openCamera());
        DslrImageObject object;
        object.setStoreId(1);
        std::atomic<int> finished{0};
        std::atomic<quint64> highest{0};
        DslrImageProgress* progress = object.progress();
        connect(progress, &DslrImageProgress::progressFinished, &object, [&] { ++finished; }, Qt::DirectConnection);
        connect(progress, &DslrImageProgress::progressCurrentChanged, &object, [&, progress] {
            highest = qMax(highest.load(), progress->progressCurrent());
        }, Qt::DirectConnection);
        for (int round = 1; round <= 2; ++round) {
            m_device->refreshObjList(&object);
            // The camera's thread still tells the object about its new items
            // after the progress has finished: a call queued there behind the
            // listing says when it is done with the object, which lives here.
            auto listed = std::make_shared<std::atomic<bool>>(false);
            QMetaObject::invokeMethod(m_device, [listed] { *listed = true; }, Qt::QueuedConnection);
            QVERIFY(lqtest::waitFor([&] { return finished == round && listed->load(); }, lqtest::scaled(10000),
                                    QStringLiteral("a listing")));
            QCOMPARE(m_fx.camera()->operationCount(0x1007), round);
            // Folders are walked too (and not shown): every handle counts.
            QVERIFY(highest.load() >= 2);
        }
        const QUuid id = m_device->deviceId();
        QVERIFY(lqtest::waitFor([&] { return objectsIn(storeNode(id, 1)) == 2; }, lqtest::scaled(5000),
                                QStringLiteral("the two images in the store")));
    }
};

LQ_TEST_MAIN_CORE(TestPtpDeviceBase)
#include "tst_ptpdevicebase.moc"
