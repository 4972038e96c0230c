// The Panasonic driver over the real USB transport (libusb on the umockdev
// testbed) against the simulated Panasonic camera, with and without the
// vendor's shutter-speed property: the initialisation, the capture and its
// events from the interrupt endpoint (also cut short or unknown), property
// writes byte by byte, exposure ramping and the sample download, also when
// the camera goes mid-way. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "automation/dslrlrtimelapse.h"
#include "device/dslrdevicebase.h"
#include "image/dslrimageobject.h"
#include "interval/intervalchannel.h"
#include "ptp/panasonic/ptpdevicepanasonic.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptpproperty.h"

#include "simcamera.h"
#include "simwire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>

#include <atomic>
#include <memory>

using namespace lqsim;

namespace {

using lqtest::fileBytes;
using lqtest::storeNode;

constexpr quint32 kStore = 0x00010001;

// The driver with its sample download in reach of the test, so that the
// download can be run and cut off without the ramping engine that asks for
// it.
class SampleDriver : public PtpDevicePanasonic
{
public:
    using PtpDevicePanasonic::PtpDevicePanasonic;
};

// An event container as it crosses the interrupt endpoint: the length it
// declares, type 4, the code, a transaction id, then `params`.
QByteArray eventContainer(quint32 declaredLength, quint16 code, const QVector<quint32>& params)
{
    SimWriter w;
    w.u32(declaredLength).u16(4).u16(code).u32(0xFFFFFFFF);
    for (quint32 p : params)
        w.u32(p);
    return w.data();
}

// The parameters of every logged operation of that code, in order.
QVector<QVector<quint32>> paramsOf(const QVector<SimOpRecord>& log, quint16 code)
{
    QVector<QVector<quint32>> out;
    for (const SimOpRecord& r : log) {
        if (r.code == code)
            out.append(r.params);
    }
    return out;
}

// A PTP string: the count of UTF-16 units with the terminator, the units,
// the terminator.
QByteArray ptpString(const QString& text)
{
    SimWriter w;
    w.u8(quint8(text.size() + 1));
    for (QChar c : text)
        w.u16(c.unicode());
    w.u16(0);
    return w.data();
}

} // namespace

class TestPanasonicUsb : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    QPointer<SampleDriver> m_device;
    // Captures the driver reported finished to the interval controller.
    std::shared_ptr<std::atomic<int>> m_captureEnds = std::make_shared<std::atomic<int>>(0);

    bool plug(const SimPersonality& personality) { return m_fx.plug(personality); }

    bool open()
    {
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        if (!transport)
            return false;
        auto* device = new SampleDriver(transport);
        m_device = device;
        m_captureEnds = std::make_shared<std::atomic<int>>(0);
        if (IntervalChannel* channel = device->intervalChannel()) {
            auto ends = m_captureEnds;
            connect(channel, &IntervalChannel::dslrCaptureComplete, channel, [ends] { ++*ends; },
                    Qt::DirectConnection);
        }
        // The driver tells the interval controller of each finished capture.
        device->setIcNotifyCaptureComplete(true);
        return m_fx.start(device) && m_fx.run().initialised();
    }

    bool plugAndOpen(const SimPersonality& personality) { return plug(personality) && open(); }

    bool capture()
    {
        QPointer<SampleDriver> device = m_device;
        if (!lqtest::waitFor([&] { return device && device->deviceSettings(); }, lqtest::scaled(5000),
                             QStringLiteral("device options")))
            return false;
        m_device->performCapture(0);
        return true;
    }

    bool waitCaptureEnds(int n)
    {
        auto ends = m_captureEnds;
        return lqtest::waitFor([ends, n] { return ends->load() >= n; }, lqtest::scaled(10000),
                               QStringLiteral("%1 finished capture(s)").arg(n));
    }

    // Waits until the poll has handled everything queued before: a
    // DevicePropChanged for the aperture is queued last and its read-back
    // awaited.
    bool drainEvents()
    {
        const int before = operationCount(m_fx.camera()->operationLog(), 0x1014, {0x5007});
        m_fx.usb()->queueRawEvent(eventContainer(16, 0x4006, {0x5007}));
        return lqtest::waitFor(
            [&] { return operationCount(m_fx.camera()->operationLog(), 0x1014, {0x5007}) > before; },
            lqtest::scaled(10000), QStringLiteral("the marker event to be handled"));
    }

    // A capture on a camera that takes the picture but reports nothing
    // itself: true once its InitiateCapture has arrived.
    bool captureOnSilentCamera()
    {
        SimPersonality p = SimPersonality::panasonic();
        p.handlers.insert(0x100E, [](SimCamera&, const SimRequest&) { return SimReply::ok(); });
        return plugAndOpen(p) && capture()
            && lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x100E) == 1; }, lqtest::scaled(5000),
                               QStringLiteral("InitiateCapture"));
    }

    QStringList savedFiles() const
    {
        return QDir(m_fx.saveFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init() { QVERIFY(m_fx.init()); }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    // The standard sequence, nothing of a vendor: session, DeviceInfo, one
    // description per listed property in list order, the storages. The
    // exposure getters follow the camera's property list.
    void initialisation_data()
    {
        QTest::addColumn<bool>("vendorShutter");
        QTest::newRow("with 0xD001") << true;
        QTest::newRow("without 0xD001") << false;
    }

    void initialisation()
    {
        QFETCH(bool, vendorShutter);
        QVERIFY(plugAndOpen(SimPersonality::panasonic(vendorShutter)));
        QCOMPARE(QString::fromLatin1(m_device->metaObject()->className()), QStringLiteral("PtpDevicePanasonic"));

        const QVector<quint16> listed = m_fx.camera()->listedPropertyCodes();
        QCOMPARE(listed.contains(0xD001), vendorShutter);
        QVector<quint16> expected = {0x1003, 0x1002, 0x1001};
        for (int i = 0; i < listed.size(); ++i)
            expected.append(0x1014);
        expected << 0x1004 << 0x1005;
        QCOMPARE(m_fx.camera()->operationCodes().mid(0, expected.size()), expected);
        const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
        QCOMPARE(log.at(1).params, QVector<quint32>{1});
        for (int i = 0; i < listed.size(); ++i)
            QCOMPARE(log.at(3 + i).params, QVector<quint32>{listed.at(i)});
        QCOMPARE(log.at(expected.size() - 1).params, QVector<quint32>{kStore});
        // Whatever the poll sent since: standard operations only.
        for (const SimOpRecord& r : log)
            QVERIFY2(r.code < 0x9000, qPrintable(QString::number(r.code, 16)));

        QCOMPARE(m_device->vendorName(), QStringLiteral("Panasonic"));
        QCOMPARE(m_device->productName(), QStringLiteral("DC-G9"));
        QVERIFY(!m_device->hasLiveview());
        QVERIFY(!m_device->hasMovieRecording());
        QVERIFY(!m_device->hasMirrorUp());
        QVERIFY(!m_device->hasFocusMovement());
        QVERIFY(!m_device->hasHostMode());
        QVERIFY(!m_device->hasBulbMode());

        QVERIFY(m_device->shutterSpeedProperty());
        QCOMPARE(m_device->shutterSpeedProperty()->propertyCode(), quint16(vendorShutter ? 0xD001 : 0x500D));
        QCOMPARE(m_device->apertureProperty()->propertyCode(), quint16(0x5007));
        QCOMPARE(m_device->isoProperty()->propertyCode(), quint16(0x500F));
        QVERIFY(!m_device->exposureCompensationProperty());
        QVERIFY(!m_device->whiteBalanceProperty());
        QVERIFY(!m_device->exposureProgramModeProperty());
        QVERIFY(!m_device->batteryLevelProperty());
        QVERIFY(!m_device->focalLengthProperty());
    }

    // InitiateCapture without parameters; each new file is announced to the
    // image store (it stays on the card: nothing is downloaded) and
    // CaptureComplete finishes the capture.
    void captureAnnouncesNewFiles_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("files");
        QTest::newRow("JPEG") << 2 << 1;
        QTest::newRow("raw and JPEG") << 4 << 2;
    }

    void captureAnnouncesNewFiles()
    {
        QFETCH(int, quality);
        QFETCH(int, files);
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        QVERIFY(m_fx.camera()->setPropertyValue(0x5004, quality, false));
        QVERIFY(drainEvents());
        m_fx.camera()->clearLog();
        QVERIFY(capture());
        QVERIFY(waitCaptureEnds(1));

        const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
        QCOMPARE(paramsOf(log, 0x100E), QVector<QVector<quint32>>{{}});
        const QVector<quint32> handles = m_fx.camera()->capturedHandles().mid(m_fx.camera()->capturedHandles().size() - files);
        QCOMPARE(handles.size(), files);
        QVector<QVector<quint32>> infos;
        for (quint32 h : handles)
            infos.append(QVector<quint32>{h});
        QCOMPARE(paramsOf(log, 0x1008), infos);
        const QUuid id = m_device->deviceId();
        for (quint32 h : handles) {
            QVERIFY(lqtest::waitFor([&] {
                DslrImageObject* store = storeNode(id, 1);
                return store && store->findObject(h);
            }, lqtest::scaled(5000), QStringLiteral("object %1 announced").arg(h)));
        }
        QCOMPARE(m_fx.camera()->operationCount(0x101B), 0);
        QCOMPARE(m_fx.camera()->operationCount(0x1009), 0);
        QCOMPARE(m_device->runningJobCount(), 0);
        QVERIFY(savedFiles().isEmpty());
        QCOMPARE(m_captureEnds->load(), 1);
    }

    // A CaptureComplete of just the header (no parameter) ends the capture
    // all the same.
    void headerOnlyCaptureCompleteFinishes()
    {
        QVERIFY(captureOnSilentCamera());
        QVERIFY(drainEvents());
        QCOMPARE(m_captureEnds->load(), 0);
        m_fx.usb()->queueRawEvent(eventContainer(12, 0x400D, {}));
        QVERIFY(waitCaptureEnds(1));
    }

    // A capture runs from InitiateCapture until the camera's CaptureComplete:
    // the camera shows busy, and a request meanwhile (the audio trigger asks
    // once per loud block) releases nothing.
    void captureRunsUntilCaptureComplete()
    {
        QVERIFY(captureOnSilentCamera());
        QVERIFY(lqtest::waitForThreadOf(m_device));
        QVERIFY(m_device->isPerformingCapture());
        QCOMPARE(m_device->busyStatus() & DslrDeviceBase::BUSY_CAPTURE, uint(DslrDeviceBase::BUSY_CAPTURE));
        QVERIFY(capture());
        QVERIFY(lqtest::waitForThreadOf(m_device));
        QCOMPARE(m_fx.camera()->operationCount(0x100E), 1);

        m_fx.usb()->queueRawEvent(eventContainer(12, 0x400D, {}));
        QVERIFY(waitCaptureEnds(1));
        QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("an idle camera")));
        QVERIFY(!m_device->isPerformingCapture());
        QCOMPARE(m_fx.camera()->operationCount(0x100E), 1);
    }

    // A capture the camera does not take is finished at once: nothing else
    // would ever end it.
    void refusedCaptureFinishesAtOnce_data()
    {
        QTest::addColumn<int>("refusal"); // 0 busy, 1 no card
        QTest::newRow("device busy") << 0;
        QTest::newRow("no card") << 1;
    }

    void refusedCaptureFinishesAtOnce()
    {
        QFETCH(int, refusal);
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        if (refusal == 0)
            m_fx.camera()->injectFault(SimFault::DeviceBusy, 0x100E, 1);
        else
            m_fx.camera()->setCardPresent(false);
        QVERIFY(drainEvents());
        m_fx.camera()->clearLog();
        QVERIFY(capture());
        QVERIFY(waitCaptureEnds(1));
        QCOMPARE(m_fx.camera()->operationCount(0x100E), 1);
        QVERIFY(m_fx.camera()->capturedHandles().isEmpty());
        // The next capture goes ahead as usual.
        if (refusal == 1)
            m_fx.camera()->setCardPresent(true);
        QVERIFY(drainEvents());
        QVERIFY(capture());
        QVERIFY(waitCaptureEnds(2));
        QCOMPARE(m_fx.camera()->capturedHandles().size(), 1);
    }

    // Events the camera raises itself.
    void dialTurnedShowsNewValue_data()
    {
        QTest::addColumn<bool>("vendorShutter");
        QTest::addColumn<quint16>("code");
        QTest::addColumn<uint>("value");
        QTest::newRow("exposure time") << false << quint16(0x500D) << 333u;
        QTest::newRow("vendor shutter speed") << true << quint16(0xD001) << 0x150u;
        QTest::newRow("ISO") << true << quint16(0x500F) << 1600u;
    }

    void dialTurnedShowsNewValue()
    {
        QFETCH(bool, vendorShutter);
        QFETCH(quint16, code);
        QFETCH(uint, value);
        QVERIFY(plugAndOpen(SimPersonality::panasonic(vendorShutter)));
        PtpProperty* property = m_device->ptpProperty(code);
        QVERIFY(property);
        m_fx.camera()->clearLog();
        QVERIFY(m_fx.camera()->setPropertyValue(code, value));
        QVERIFY(lqtest::waitFor([&] { return property->currentValue().toUInt() == value; }, lqtest::scaled(5000),
                                QStringLiteral("the new value")));
        QCOMPARE(paramsOf(m_fx.camera()->operationLog(), 0x1014), QVector<QVector<quint32>>{{code}});
        if (code == 0x500D || code == 0xD001)
            QCOMPARE(m_device->shutterSpeedProperty(), static_cast<DslrPropertyBase*>(property));
    }

    // A card put in: the store comes to the image store, whether the camera
    // calls it a new store or a slot whose storage changed.
    void cardInsertedRegistersStore_data()
    {
        QTest::addColumn<bool>("standardEvent");
        QTest::newRow("StoreAdded") << true;
        QTest::newRow("StorageInfoChanged") << false;
    }

    void cardInsertedRegistersStore()
    {
        QFETCH(bool, standardEvent);
        QVERIFY(plug(SimPersonality::panasonic()));
        m_fx.camera()->setCardPresent(false);
        QVERIFY(open());
        const QUuid id = m_device->deviceId();
        QVERIFY(drainEvents());
        QVERIFY(!storeNode(id, 1));
        m_fx.camera()->clearLog();
        m_fx.camera()->setCardPresent(true, standardEvent);
        if (!standardEvent)
            m_fx.usb()->queueRawEvent(eventContainer(16, 0x400C, {kStore}));
        QVERIFY(lqtest::waitFor([&] { return storeNode(id, 1) != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("the store node")));
        QCOMPARE(paramsOf(m_fx.camera()->operationLog(), 0x1005), QVector<QVector<quint32>>{{kStore}});
    }

    // What the poll makes of containers that are cut short, lie about their
    // length or carry an unknown code: nothing, and the next event is
    // handled as usual. A container of just the header is an event whose
    // parameter is 0.
    void malformedAndUnknownEvents_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<int>("describedCode"); // -1: no GetDevicePropDesc expected
        QTest::newRow("empty transfer") << QByteArray() << -1;
        QTest::newRow("8 bytes") << eventContainer(8, 0x4006, {}).left(8) << -1;
        QTest::newRow("11 bytes") << eventContainer(11, 0x4006, {0x500F}).left(11) << -1;
        QTest::newRow("declares 8 of 16") << eventContainer(8, 0x4006, {0x500F}) << -1;
        QTest::newRow("unknown vendor code") << eventContainer(16, 0xC0FF, {0x500F}) << -1;
        QTest::newRow("ObjectRemoved") << eventContainer(16, 0x4003, {5}) << -1;
        QTest::newRow("12 bytes: parameter 0") << eventContainer(12, 0x4006, {}) << 0;
        QTest::newRow("14 bytes: parameter 0") << eventContainer(14, 0x4006, {0x500F}).left(14) << 0;
        QTest::newRow("20 bytes: first parameter") << eventContainer(20, 0x4006, {0x500F, 0x5007}) << 0x500F;
    }

    void malformedAndUnknownEvents()
    {
        QFETCH(QByteArray, event);
        QFETCH(int, describedCode);
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        QVERIFY(drainEvents());
        m_fx.camera()->clearLog();
        m_fx.usb()->queueRawEvent(event);
        QVERIFY(drainEvents());
        QVector<QVector<quint32>> expected;
        if (describedCode >= 0)
            expected.append(QVector<quint32>{quint32(describedCode)});
        expected.append(QVector<quint32>{0x5007});
        QCOMPARE(paramsOf(m_fx.camera()->operationLog(), 0x1014), expected);
        QCOMPARE(m_fx.camera()->operationLog().size(), expected.size());
        QVERIFY(m_fx.run().initialised() && !m_fx.run().closed());
    }

    // A burst: one event per poll, in the camera's order, none lost.
    void burstOfEvents()
    {
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        QVERIFY(drainEvents());
        const QVector<quint16> codes = m_fx.camera()->listedPropertyCodes();
        m_fx.camera()->clearLog();
        const int interruptBefore = m_fx.usb()->interruptTransfers();
        QVector<QVector<quint32>> expected;
        for (int i = 0; i < 40; ++i) {
            const quint16 code = codes.at(i % codes.size());
            m_fx.usb()->queueRawEvent(eventContainer(16, 0x4006, {code}));
            expected.append(QVector<quint32>{code});
        }
        QVERIFY(lqtest::waitFor([&] { return m_fx.camera()->operationCount(0x1014) >= expected.size(); },
                                lqtest::scaled(20000), QStringLiteral("every event handled")));
        QCOMPARE(paramsOf(m_fx.camera()->operationLog(), 0x1014), expected);
        QVERIFY(m_fx.usb()->interruptTransfers() - interruptBefore >= expected.size());
    }

    // Values go out with SetDevicePropValue in the camera's own data type;
    // the update flag reads the description back, which then holds the
    // camera's value.
    void propertyWrites_data()
    {
        QTest::addColumn<quint16>("code");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("update");
        const QByteArray size = ptpString(QStringLiteral("4496x3000"));
        QTest::newRow("u16 shutter, read back") << quint16(0xD001) << QVariant(0x0F0u) << QByteArray("\xF0\x00", 2) << true;
        QTest::newRow("u16 shutter") << quint16(0xD001) << QVariant(0x0F0u) << QByteArray("\xF0\x00", 2) << false;
        QTest::newRow("u32 exposure time, read back")
            << quint16(0x500D) << QVariant(333u) << QByteArray("\x4D\x01\x00\x00", 4) << true;
        QTest::newRow("u32 exposure time") << quint16(0x500D) << QVariant(333u) << QByteArray("\x4D\x01\x00\x00", 4) << false;
        QTest::newRow("string image size, read back")
            << quint16(0x5003) << QVariant(QStringLiteral("4496x3000")) << size << true;
        QTest::newRow("string image size") << quint16(0x5003) << QVariant(QStringLiteral("4496x3000")) << size << false;
    }

    void propertyWrites()
    {
        QFETCH(quint16, code);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, update);
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        PtpProperty* property = m_device->ptpProperty(code);
        QVERIFY(property);
        const QVariant before = property->currentValue();
        // The camera announces its change as an event too; with the poll
        // standing still only the write and its read-back touch the property.
        m_device->setIsProxyDevice(true);
        QVERIFY(lqtest::waitForThreadOf(m_device));
        m_fx.camera()->clearLog();

        QVERIFY(m_device->setPropertyValue(property, value, update));
        const QVector<SimOpRecord> log = m_fx.camera()->operationLog();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.first().code, quint16(0x1016));
        QCOMPARE(log.first().params, QVector<quint32>{code});
        QCOMPARE(log.first().dataOut, bytes);
        QCOMPARE(log.first().response, quint16(0x2001));
        QCOMPARE(m_fx.camera()->propertyValue(code), value.type() == QVariant::String ? value : QVariant(value.toUInt()));
        if (update) {
            QCOMPARE(m_fx.camera()->operationCodes(), (QVector<quint16>{0x1016, 0x1014}));
            QCOMPARE(log.at(1).params, QVector<quint32>{code});
            QCOMPARE(property->currentValue().toString(), value.toString());
        } else {
            QCOMPARE(m_fx.camera()->operationCodes(), QVector<quint16>{0x1016});
            QCOMPARE(property->currentValue(), before);
        }
    }

    // While exposure ramping runs, the pictures go to its engine, not to the
    // image store: a raw file is dropped, a JPEG the engine does not ask for
    // is not downloaded, and nothing is deleted on the camera.
    void rampingModeDropsUnwanted()
    {
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        QVERIFY(m_fx.camera()->setPropertyValue(0x5004, 4, false));
        DslrLrTimelapse* ramping = m_device->lrTimelapse();
        QVERIFY(ramping);
        ramping->setIsLrtMode(true);
        // The engine shows the first frame of its mode: this one is not asked for.
        ramping->setDisplayNextJpg(false);
        QVERIFY(drainEvents());
        m_fx.camera()->clearLog();
        QVERIFY(capture());
        QVERIFY(waitCaptureEnds(1));
        QVERIFY(lqtest::waitFor([&] { return m_device->runningJobCount() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("the sample job to end")));

        QCOMPARE(m_fx.camera()->operationCount(0x1008), 2);
        QCOMPARE(m_fx.camera()->operationCount(0x101B), 0);
        QCOMPARE(m_fx.camera()->operationCount(0x1009), 0);
        QCOMPARE(m_fx.camera()->operationCount(0x100B), 0);
        QCOMPARE(m_fx.camera()->fileHandles().size(), 2);
        QVERIFY(savedFiles().isEmpty());
        DslrImageObject* store = storeNode(m_device->deviceId(), 1);
        for (quint32 h : m_fx.camera()->capturedHandles())
            QVERIFY(!store || !store->findObject(h));

        // Out of ramping mode the next pictures are announced again.
        ramping->setIsLrtMode(false);
        QVERIFY(capture());
        QVERIFY(waitCaptureEnds(2));
        const quint32 jpeg = m_fx.camera()->capturedHandles().at(m_fx.camera()->capturedHandles().size() - 2);
        const QUuid id = m_device->deviceId();
        QVERIFY(lqtest::waitFor([&] {
            DslrImageObject* node = storeNode(id, 1);
            return node && node->findObject(jpeg);
        }, lqtest::scaled(5000), QStringLiteral("the JPEG announced")));
    }

    // The sample download itself: under the camera's name in the ramping
    // engine's private folder, never in the save folder, where a picture of
    // the same name stays as it was; a download that fails or is cut off by
    // the camera going leaves no file behind, and the camera closes cleanly.
    // The engine is held at the end of its analysis, so the sample can be
    // seen where it was put before the engine deletes it.
    void sampleDownload_data()
    {
        QTest::addColumn<int>("fault"); // 0 none, 1 busy, 2 unplugged mid-way
        QTest::addColumn<bool>("nameTaken");
        QTest::newRow("complete") << 0 << false;
        QTest::newRow("complete, name taken") << 0 << true;
        QTest::newRow("refused") << 1 << false;
        QTest::newRow("camera unplugged mid-way") << 2 << false;
    }

    void sampleDownload()
    {
        QFETCH(int, fault);
        QFETCH(bool, nameTaken);
        QVERIFY(plug(SimPersonality::panasonic()));
        const quint32 handle = m_fx.camera()->addJpeg(QStringLiteral("P1000042.JPG"), 2400, 1600, 42);
        QVERIFY(open());
        const QString taken = QDir(m_fx.saveFolder()).filePath(QStringLiteral("P1000042.JPG"));
        if (nameTaken) {
            QFile file(taken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier");
        }
        const QStringList savedBefore = savedFiles();
        std::unique_ptr<PtpObjectInfo> info(m_device->getObjectInfo(handle));
        QVERIFY(info);
        DslrLrTimelapse* ramping = m_device->lrTimelapse();
        QVERIFY(ramping);
        // The engine makes its folder with the first sample.
        const auto samples = [ramping] {
            const QString folder = ramping->sampleFolder();
            return folder.isEmpty() ? QStringList() : QDir(folder).entryList(QDir::Files);
        };
        if (fault == 1)
            m_fx.camera()->injectFault(SimFault::DeviceBusy, 0x101B, 1);
        else if (fault == 2)
            m_fx.camera()->injectFault(SimFault::DisconnectInData, 0x101B, 1);

        QMutexLocker held(ramping->lrtDataMutex());
        const QString path = m_device->downloadRampingSample(info.get(), PtpDeviceBase::DownloadChunkSize);
        if (fault == 0) {
            QVERIFY(!path.isEmpty());
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(ramping->sampleFolder()).absolutePath());
            QCOMPARE(samples(), QStringList{QStringLiteral("P1000042.JPG")});
            QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("P1000042.JPG"));
            QCOMPARE(fileBytes(path), m_fx.camera()->objectData(handle));
        } else {
            QVERIFY(path.isEmpty());
            QVERIFY(samples().isEmpty());
        }
        QCOMPARE(savedFiles(), savedBefore);
        if (nameTaken)
            QCOMPARE(fileBytes(taken), QByteArray("earlier"));
        held.unlock();
        if (fault == 2) {
            // The engine goes with the camera.
            QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(15000),
                                    QStringLiteral("the camera to close")));
            return;
        }
        QVERIFY(lqtest::waitFor([&] { return ramping->runningTasks() == 0; }, lqtest::scaled(10000),
                                QStringLiteral("the analysis")));
        QVERIFY(samples().isEmpty());
        QCOMPARE(ramping->referencePoint() > 0.0, fault == 0);
    }

    // The camera goes while a picture's ObjectInfo is being read in ramping
    // mode: it closes and is deleted without anything left running.
    void unplugWhileRampingPictureArrives()
    {
        QVERIFY(plugAndOpen(SimPersonality::panasonic()));
        m_device->lrTimelapse()->setIsLrtMode(true);
        QVERIFY(drainEvents());
        m_fx.camera()->injectFault(SimFault::Unplug, 0x1008, 1);
        QVERIFY(capture());
        QVERIFY(lqtest::waitFor([&] { return m_fx.run().closed(); }, lqtest::scaled(15000),
                                QStringLiteral("the camera to close")));
        QCOMPARE(m_fx.camera()->operationCount(0x101B), 0);
    }
};

LQ_TEST_MAIN_CORE(TestPanasonicUsb)
#include "tst_panasonicusb.moc"
