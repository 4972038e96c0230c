// The discovery without a camera: the search dispatch and its texts, the
// device factory, the hand-over of transports (relay open request, PTP/IP
// DeviceInfo) with transports that answer from a script, a transport that
// reports again after it was dropped, and the hot-plug helper's stop.

#include "lqtest.h"
#include "signallog.h"

#include "device/dslrcommandbase.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/usbhotplughelper.h"
#include "ptp/ptpcommand.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <utility>

namespace {

QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}
QByteArray ptpString(const QString& s)
{
    if (s.isEmpty())
        return QByteArray(1, '\0');
    QByteArray b(1, char(s.size() + 1));
    for (QChar c : s)
        b += u16(c.unicode());
    return b + u16(0);
}
QByteArray container(quint16 type, quint16 code, const QByteArray& payload)
{
    return u32(quint32(12 + payload.size())) + u16(type) + u16(code) + u32(1) + payload;
}
QByteArray deviceInfo(const QString& manufacturer, const QString& model)
{
    QByteArray p = u16(100) + u32(6) + u16(100) + ptpString(QString()) + u16(0);
    for (int list = 0; list < 5; ++list)
        p += u32(0);
    return p + ptpString(manufacturer) + ptpString(model) + ptpString(QStringLiteral("1.0"))
           + ptpString(QStringLiteral("SN1"));
}

// The names of this process's threads, as the system shows them (15
// characters at most).
QStringList threadNames()
{
    QStringList names;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// A transport that moves no bytes: it opens at once and answers each
// command with the containers the test scripted for its operation code.
class ScriptedTransport : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    explicit ScriptedTransport(quint8 type, quint16 vendorId = 0, quint16 productId = 0)
        : m_type(type)
    {
        setUsbIds(vendorId, productId);
    }
    ~ScriptedTransport() override
    {
        if (m_destroyedFlag)
            m_destroyedFlag->store(true);
    }

    quint8 communicatorType() const override { return m_type; }

    // Containers given to a command of that operation, in order.
    void script(quint16 code, const QList<QByteArray>& containers) { m_script.insert(code, containers); }
    // No answer at all: the command fails.
    void refuse(quint16 code) { m_refused.insert(code); }
    void setInitializeOnStart(bool value) { m_initializeOnStart = value; }
    void watchDestruction(std::atomic<bool>* flag) { m_destroyedFlag = flag; }

    QList<QList<quint32>> paramsSeen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_params;
    }
    int stops() const { return m_stops.load(); }

public Q_SLOTS:
    void raiseError() { emit communicatorError(this); }
    void reportInitialized(bool value) { setIsInitialized(value); }

protected:
    void startConnection() override
    {
        if (m_initializeOnStart)
            setIsInitialized(true);
    }
    void stopConnection() override { ++m_stops; }
    void sendCommand(DslrCommandBase* base) override
    {
        auto* command = qobject_cast<PtpCommand*>(base);
        if (!command || m_refused.contains(command->operationCode())) {
            completeCurrentCommand(false);
            return;
        }
        {
            QMutexLocker lock(&m_mutex);
            m_params.append(command->params());
        }
        for (const QByteArray& c : m_script.value(command->operationCode()))
            command->takeUsbContainer(c);
        completeCurrentCommand(true);
    }

private:
    const quint8 m_type;
    QHash<quint16, QList<QByteArray>> m_script;
    QSet<quint16> m_refused;
    bool m_initializeOnStart = true;
    std::atomic<bool>* m_destroyedFlag = nullptr;
    mutable QMutex m_mutex;
    QList<QList<quint32>> m_params;
    std::atomic<int> m_stops{0};
};

// The discovery with the test's own transports handed in as it hands in its
// own: held until their hand-over, each on a named thread.
class TestableDiscovery : public DslrDeviceDiscovery
{
    Q_OBJECT
public:
    using DslrDeviceDiscovery::HandOver;

    Q_INVOKABLE void adopt(DslrCommunicatorBase* transport, int kind)
    {
        adoptTransport(transport, HandOver(kind));
        startTransport(transport, QStringLiteral("test communicator"));
    }
};

} // namespace

class TestDslrDeviceDiscovery : public QObject
{
    Q_OBJECT

private:
    TestableDiscovery* m_discovery = nullptr;
    QPointer<QThread> m_thread;
    QList<DslrDeviceBase*> m_created;
    QStringList m_status;

    // Hands a transport to the discovery thread and lets it hold it.
    void hand(ScriptedTransport* transport, TestableDiscovery::HandOver kind)
    {
        // Transports are made on the discovery thread; this one is pushed there.
        transport->moveToThread(m_thread);
        QMetaObject::invokeMethod(m_discovery, "adopt", Qt::BlockingQueuedConnection,
                                  Q_ARG(DslrCommunicatorBase*, transport), Q_ARG(int, int(kind)));
    }

    // Runs on the discovery thread and waits for it.
    void onDiscoveryThread(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(m_discovery, f, Qt::BlockingQueuedConnection);
    }

    void releaseCreated()
    {
        for (DslrDeviceBase* device : qAsConst(m_created))
            device->deleteLater();
        m_created.clear();
    }

private Q_SLOTS:
    void init()
    {
        DslrSettings::instance();
        m_discovery = new TestableDiscovery;
        connect(m_discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this,
                [this](DslrDeviceBase* device) { m_created.append(device); });
        connect(m_discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
                [this](const QString& msg) { m_status.append(msg); });
        m_thread = new ThreadWorker(QStringLiteral("discovery worker"), m_discovery);
        m_created.clear();
        m_status.clear();
    }

    void cleanup()
    {
        releaseCreated();
        if (m_discovery)
            m_discovery->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return m_thread.isNull(); }, lqtest::scaled(10000), "discovery thread gone"));
        // Transports and devices go on their own threads.
        QVERIFY(lqtest::waitFor(
            [] {
                const QStringList names = threadNames();
                // The Nikon Wi-Fi search starts a real PTP/IP transport.
                return !names.contains(QStringLiteral("test communicat")) && !names.contains(QStringLiteral("dslr device wor"))
                    && !names.contains(QStringLiteral("ptpip communica"));
            },
            lqtest::scaled(10000), "transport and device threads ended"));
    }

    void factoryTable_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("vendorId");
        QTest::addColumn<QString>("driver"); // empty: none

        // The three PTP transports choose by vendor id alike.
        const QList<QPair<int, QString>> ptpTransports = {{1, QStringLiteral("relay")},
                                                          {2, QStringLiteral("PTP/IP")},
                                                          {3, QStringLiteral("USB")}};
        for (const auto& transport : ptpTransports) {
            const QByteArray name = transport.second.toLatin1();
            QTest::newRow((name + " Canon").constData()) << transport.first << 0x04A9 << "PtpDeviceCanon";
            QTest::newRow((name + " Nikon").constData()) << transport.first << 0x04B0 << "PtpDeviceNikon";
            QTest::newRow((name + " Panasonic").constData()) << transport.first << 0x04DA << "PtpDevicePanasonic";
            QTest::newRow((name + " Sony").constData()) << transport.first << 0x054C << "";
        }
        QTest::newRow("USB unknown maker") << 3 << 0x1D6B << "";
        QTest::newRow("relay no ids") << 1 << 0 << "";
        QTest::newRow("Sony JSON-RPC") << 4 << 0x054C << "SonyRpcDevice";
        QTest::newRow("Lumix") << 5 << 0x04DA << "LumixDevice";
        QTest::newRow("unknown transport") << 9 << 0x04B0 << "";
    }

    // The driver chosen by the transport's kind and vendor id.
    void factoryTable()
    {
        QFETCH(int, type);
        QFETCH(int, vendorId);
        QFETCH(QString, driver);
        auto* transport = new ScriptedTransport(quint8(type), quint16(vendorId), 0x0430);
        QPointer<ScriptedTransport> guard(transport);
        DslrDeviceBase* device = DslrDeviceDiscovery::newDeviceFor(transport);
        if (driver.isEmpty()) {
            QVERIFY(!device);
            delete transport;
            return;
        }
        QVERIFY(device);
        QCOMPARE(QString::fromLatin1(device->metaObject()->className()), driver);
        QCOMPARE(device->communicator(), transport);
        // The device owns its transport and takes it along.
        delete device;
        QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(3000), "transport deleted"));
    }

    void factoryHandsOverOrDrops_data()
    {
        QTest::addColumn<int>("vendorId");
        QTest::addColumn<bool>("created");
        QTest::newRow("Nikon camera: a device") << 0x04B0 << true;
        QTest::newRow("Sony over PTP: dropped") << 0x054C << false;
    }

    // A USB transport that opens becomes a device on its own thread, owning
    // the transport; one of a vendor without driver is stopped and deleted.
    void factoryHandsOverOrDrops()
    {
        QFETCH(int, vendorId);
        QFETCH(bool, created);
        auto* transport = new ScriptedTransport(DslrCommunicatorBase::COMMUNICATOR_USB, quint16(vendorId), 0x0430);
        QPointer<ScriptedTransport> guard(transport);
        hand(transport, TestableDiscovery::HandOver::Usb);
        if (created) {
            QVERIFY(lqtest::waitFor([&] { return m_created.size() == 1; }, lqtest::scaled(5000), "a device"));
            DslrDeviceBase* device = m_created.first();
            QCOMPARE(device->communicator(), transport);
            QCOMPARE(device->thread()->objectName(), QStringLiteral("dslr device worker"));
            QVERIFY(device->thread() != m_thread.data() && device->thread() != QThread::currentThread());
            QCOMPARE(m_discovery->pendingTransportCount(), 0);
            QVERIFY(guard);
            // The device's end takes its transport along.
            releaseCreated();
        } else {
            QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "transport dropped"));
            QCOMPARE(m_created.size(), 0);
            QCOMPARE(m_discovery->pendingTransportCount(), 0);
        }
    }

    void nikonModelTable_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("productId");
        QTest::newRow("D800E") << "D800E" << 0x042E;
        QTest::newRow("D800") << "D800" << 0x042A;
        QTest::newRow("D5600") << "D5600" << 0x043F;
        QTest::newRow("D5") << "D5" << 0x043A;
        QTest::newRow("D7100 with maker") << "Nikon D7100" << 0x0430;
        QTest::newRow("Df lower case") << "df" << 0x0432;
        QTest::newRow("COOLPIX P7800") << "COOLPIX P7800" << 0x0229;
        QTest::newRow("not in the table") << "Z 9" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void nikonModelTable()
    {
        QFETCH(QString, model);
        QFETCH(int, productId);
        QCOMPARE(int(DslrDeviceDiscovery::nikonProductId(model)), productId);
    }

    void ptpIpHandOver_data()
    {
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("presetProduct");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<int>("vendorId"); // 0: dropped
        QTest::addColumn<int>("productId");

        QTest::newRow("NIKON D800E") << "NIKON CORPORATION" << "D800E" << 0 << true << 0x04B0 << 0x042E;
        QTest::newRow("Nikon not in the table") << "Nikon" << "Z 9" << 0 << true << 0x04B0 << 0;
        QTest::newRow("Canon by address") << "Canon Inc." << "Canon EOS 6D" << 0 << true << 0x04A9 << 0;
        QTest::newRow("Canon from a description") << "Canon Inc." << "Canon EOS 6D" << 12345 << true << 0x04A9 << 12345;
        QTest::newRow("another maker") << "Sony" << "ILCE-7" << 0 << true << 0 << 0;
        QTest::newRow("no DeviceInfo") << "" << "" << 0 << false << 0 << 0;
    }

    // GetDeviceInfo decides the vendor (and for Nikon the product) of a
    // Wi-Fi camera; a camera of another maker or without answer is dropped.
    void ptpIpHandOver()
    {
        QFETCH(QString, manufacturer);
        QFETCH(QString, model);
        QFETCH(int, presetProduct);
        QFETCH(bool, answers);
        QFETCH(int, vendorId);
        QFETCH(int, productId);

        auto* transport = new ScriptedTransport(DslrCommunicatorBase::COMMUNICATOR_PTPIP, 0, quint16(presetProduct));
        QPointer<ScriptedTransport> guard(transport);
        if (answers)
            transport->script(0x1001, {container(2, 0x1001, deviceInfo(manufacturer, model)), container(3, 0x2001, {})});
        else
            transport->refuse(0x1001);
        hand(transport, TestableDiscovery::HandOver::PtpIp);

        if (vendorId != 0) {
            QVERIFY(lqtest::waitFor([&] { return m_created.size() == 1; }, lqtest::scaled(5000), "a device"));
            QCOMPARE(int(transport->usbVendorId()), vendorId);
            QCOMPARE(int(transport->usbProductId()), productId);
        } else {
            QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "transport dropped"));
            QCOMPARE(m_created.size(), 0);
        }
        onDiscoveryThread([] {});
        QCoreApplication::processEvents();
        const QString connected = QStringLiteral("Connected to %1 %2 wireless camera").arg(manufacturer, model);
        if (answers) {
            QCOMPARE(m_status, QStringList{connected});
        } else {
            // A camera that does not open tells the user why.
            QCOMPARE(m_status.size(), 1);
            QVERIFY2(m_status.first().startsWith(QLatin1String("Wireless camera did not describe itself")),
                     qPrintable(m_status.first()));
        }
    }

    void relayOpenRequest_data()
    {
        QTest::addColumn<int>("response");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("created");
        QTest::addColumn<int>("vendorId");
        QTest::addColumn<int>("productId");

        QTest::newRow("reply names another camera")
            << 0x2001 << container(2, 1, u16(0x04B0) + u16(0x0441)) << true << 0x04B0 << 0x0441;
        QTest::newRow("reply without ids") << 0x2001 << QByteArray() << true << 0x04B0 << 0x0430;
        QTest::newRow("reply data not 16 bytes")
            << 0x2001 << container(2, 1, u16(0x04A9) + u16(0x1111) + u16(0)) << true << 0x04B0 << 0x0430;
        QTest::newRow("refused") << 0x2002 << QByteArray() << false << 0 << 0;
    }

    // The relay server is asked to open the camera by its ids; its reply may
    // name the camera it opened.
    void relayOpenRequest()
    {
        QFETCH(int, response);
        QFETCH(QByteArray, data);
        QFETCH(bool, created);
        QFETCH(int, vendorId);
        QFETCH(int, productId);

        auto* transport = new ScriptedTransport(DslrCommunicatorBase::COMMUNICATOR_RELAY, 0x04B0, 0x0430);
        QPointer<ScriptedTransport> guard(transport);
        QList<QByteArray> replies;
        if (!data.isEmpty())
            replies << data;
        replies << container(3, quint16(response), {});
        transport->script(1, replies);
        hand(transport, TestableDiscovery::HandOver::Relay);

        if (created) {
            QVERIFY(lqtest::waitFor([&] { return m_created.size() == 1; }, lqtest::scaled(5000), "a device"));
            QCOMPARE(int(transport->usbVendorId()), vendorId);
            QCOMPARE(int(transport->usbProductId()), productId);
            const QList<QList<quint32>> params = transport->paramsSeen();
            QCOMPARE(params.size(), 1);
            QCOMPARE(params.first(), (QList<quint32>{0x04B0, 0x0430}));
        } else {
            QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(5000), "transport dropped"));
            QCOMPARE(m_created.size(), 0);
        }
    }

    // A transport that reports a failure again after the first report dropped
    // it (and after it is gone) is dropped once; the late report touches
    // nothing.
    void lateReportOfADroppedTransport()
    {
        auto* transport = new ScriptedTransport(DslrCommunicatorBase::COMMUNICATOR_USB, 0x04B0, 0x0430);
        transport->setInitializeOnStart(false);
        std::atomic<bool> gone{false};
        transport->watchDestruction(&gone);
        hand(transport, TestableDiscovery::HandOver::Usb);
        QCOMPARE(m_discovery->pendingTransportCount(), 1);

        // Hold the discovery thread while the transport reports twice, and
        // let it handle the second report only after the transport is gone.
        QSemaphore release;
        QMetaObject::invokeMethod(m_discovery, [&release] { release.acquire(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(transport, "raiseError", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(m_discovery, [&gone] {
            for (int i = 0; i < 400 && !gone.load(); ++i)
                QThread::msleep(5);
        }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(transport, "reportInitialized", Qt::BlockingQueuedConnection, Q_ARG(bool, true));
        QMetaObject::invokeMethod(transport, "raiseError", Qt::BlockingQueuedConnection);
        release.release();

        QVERIFY(lqtest::waitFor([&] { return gone.load(); }, lqtest::scaled(5000), "transport deleted"));
        // The discovery has handled everything queued and is still sound.
        onDiscoveryThread([] {});
        QCOMPARE(m_discovery->pendingTransportCount(), 0);
        QCOMPARE(m_created.size(), 0);
    }

    void dispatchTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("firstText"); // empty: no text at all
        QTest::newRow("PTP/IP does nothing") << int(DslrDeviceDiscovery::DISCOVER_PTPIP) << "";
        QTest::newRow("USB") << int(DslrDeviceDiscovery::DISCOVER_USB) << "Searching for USB devices";
        QTest::newRow("relay server") << int(DslrDeviceDiscovery::DISCOVER_LQSERVER) << "Searching for LQServer";
        QTest::newRow("SSDP") << int(DslrDeviceDiscovery::DISCOVER_SSDP) << "Searching for Canon/Sony wireless camera";
        QTest::newRow("Nikon Wi-Fi") << int(DslrDeviceDiscovery::DISCOVER_NIKON_PTPIP)
                                     << "Connecting to Nikon wireless camera at IP 192.168.1.1";
    }

    void dispatchTexts()
    {
        QFETCH(int, type);
        QFETCH(QString, firstText);
        // The searches use what initialize sets up.
        m_discovery->initialize();
        onDiscoveryThread([] {});
        QCoreApplication::processEvents();
        m_status.clear();
        lqtest::SignalLog lists(m_discovery, &DslrDeviceDiscovery::deviceList);
        m_discovery->discoverDevices(DslrDeviceDiscovery::Discovery_Type(type));
        onDiscoveryThread([] {});
        QCoreApplication::processEvents();
        if (firstText.isEmpty()) {
            QCOMPARE(m_status, QStringList());
        } else {
            QVERIFY(!m_status.isEmpty());
            QCOMPARE(m_status.first(), firstText);
        }
        // Only the USB search lists anything, and always answers with a
        // list (empty here: no camera).
        QCOMPARE(lists.count(), type == DslrDeviceDiscovery::DISCOVER_USB ? 1 : 0);
    }

    // A platform USB handle is refused: no transport comes into being.
    void platformUsbHandleIgnored()
    {
        m_discovery->connectToUsb(0x04B0, 0x0430, 7);
        onDiscoveryThread([] {});
        QCOMPARE(m_discovery->pendingTransportCount(), 0);
    }

    // The hot-plug helper runs on its own thread and ends at its owner's
    // request, promptly, even while libusb waits for events.
    void hotplugThreadEndsWithTheDiscovery()
    {
        m_discovery->initialize();
        onDiscoveryThread([] {});
        if (!m_discovery->hasHotplug())
            QSKIP("no USB hot-plug support here");
        QVERIFY(lqtest::waitFor([] { return threadNames().contains(QStringLiteral("usb hotplug wor")); },
                                lqtest::scaled(5000), "hot-plug thread running"));
        // Let it settle into libusb's wait.
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        // Gone with its thread; a failure below leaves cleanup() nothing
        // to delete twice.
        std::exchange(m_discovery, nullptr)->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return m_thread.isNull(); }, lqtest::scaled(10000), "discovery gone"));
        // Far from libusb's own wait of 10 s: the stop woke it.
        QVERIFY2(timer.elapsed() < UsbHotplugHelper::EventWaitMs / 2, qPrintable(QString::number(timer.elapsed())));
        // The discovery joined the thread: its work is over. The system
        // lists it until it has wholly exited, a moment later on a loaded
        // machine.
        QVERIFY(lqtest::waitFor([] { return !threadNames().contains(QStringLiteral("usb hotplug wor")); },
                                lqtest::scaled(5000), "the hot-plug thread to exit"));
        // A fresh one for cleanup().
        init();
    }

    // The helper on its own: the stop request ends a loop that is waiting,
    // and the helper closes its context and deletes itself.
    void hotplugHelperStops()
    {
        auto* helper = new UsbHotplugHelper;
        if (!helper->initHotplug(nullptr)) {
            delete helper;
            QSKIP("no USB hot-plug support here");
        }
        std::shared_ptr<UsbHotplugHelper::Control> control = helper->control();
        QPointer<UsbHotplugHelper> guard(helper);
        new ThreadWorker(QStringLiteral("usb hotplug worker"), helper);
        helper->startUsbHotplug();
        QTest::qWait(200);
        QVERIFY(!control->waitFinished(0));
        control->requestStop();
        QVERIFY(control->waitFinished(lqtest::scaled(3000)));
        QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(3000), "helper deleted"));
        QVERIFY(lqtest::waitFor([] { return !threadNames().contains(QStringLiteral("usb hotplug wor")); },
                                lqtest::scaled(3000), "hot-plug thread ended"));
    }
};

LQ_TEST_MAIN_CORE(TestDslrDeviceDiscovery)
#include "tst_dslrdevicediscovery.moc"
