// The simulated camera on the USB bus through umockdev, reached by the real
// libusb: enumeration, descriptors, claim, PTP transactions over bulk
// transfers, events on the interrupt endpoint, faults and hot-plug.
// Runs under umockdev-wrapper.

#include "gphoto2runner.h"
#include "lqtest.h"
#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include <chrono>
#include <thread>

#include <libusb.h>

using namespace lqsim;

namespace {

struct Answer
{
    bool ok = false;
    QByteArray data;      // whole data container, header included
    QByteArray response;  // whole response container
    int transfers = 0;
    int lastError = 0;
    quint16 code() const { return response.size() >= 8 ? quint16(quint8(response[6]) | (quint8(response[7]) << 8)) : 0; }
};

class UsbHost
{
public:
    ~UsbHost() { close(); if (ctx) libusb_exit(ctx); }

    bool init() { return libusb_init(&ctx) == 0; }

    libusb_device* find(quint16 vid, quint16 pid)
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        libusb_device* found = nullptr;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor dd;
            if (libusb_get_device_descriptor(list[i], &dd) == 0 && dd.idVendor == vid && dd.idProduct == pid) {
                found = libusb_ref_device(list[i]);
                break;
            }
        }
        if (n >= 0)
            libusb_free_device_list(list, 1);
        return found;
    }

    bool open(quint16 vid, quint16 pid)
    {
        libusb_device* dev = find(vid, pid);
        if (!dev)
            return false;
        const int rc = libusb_open(dev, &handle);
        libusb_unref_device(dev);
        if (rc != 0)
            return false;
        libusb_set_auto_detach_kernel_driver(handle, 1);
        return libusb_claim_interface(handle, 0) == 0;
    }

    void close()
    {
        if (handle) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        handle = nullptr;
    }

    bool write(const QByteArray& bytes)
    {
        int done = 0;
        const int rc = libusb_bulk_transfer(handle, SimUsbDevice::kBulkOut, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData())),
                                            bytes.size(), &done, 2000);
        lastWriteDone = done;
        lastWriteError = rc;
        return rc == 0;
    }

    // Reads one container in plain 4096-byte transfers until the length field
    // is reached: the simulator must hand a container out across as many
    // small reads as the host asks for, not only in the large ones ours makes.
    QByteArray readContainer(int* error, int* transfers, int timeoutMs = 2000, int cap = 64 * 1024 * 1024)
    {
        QByteArray out;
        unsigned char chunk[4096];
        for (int guard = 0; guard < 100000; ++guard) {
            int got = 0;
            const int rc = libusb_bulk_transfer(handle, SimUsbDevice::kBulkIn, chunk, sizeof chunk, &got, timeoutMs);
            if (rc != 0) {
                *error = rc;
                return out;
            }
            ++*transfers;
            out.append(reinterpret_cast<const char*>(chunk), got);
            if (out.size() >= 12) {
                const quint32 len = quint32(quint8(out[0]) | (quint8(out[1]) << 8) | (quint8(out[2]) << 16) | (quint32(quint8(out[3])) << 24));
                if (len > quint32(cap)) {
                    *error = LIBUSB_ERROR_OVERFLOW;
                    return out;
                }
                if (quint32(out.size()) >= len)
                    return out;
            } else if (out.size() >= 4 && got < int(sizeof chunk) && quint8(out[0]) < 12) {
                *error = LIBUSB_ERROR_IO; // shorter than any container
                return out;
            }
        }
        *error = LIBUSB_ERROR_OTHER;
        return out;
    }

    Answer transact(quint16 code, const QVector<quint32>& params, const QByteArray* dataOut = nullptr, int timeoutMs = 2000)
    {
        Answer a;
        ++tid;
        if (!write(usbContainer(CommandBlock, code, tid, paramBytes(params))))
            return a;
        if (dataOut && !write(usbContainer(DataBlock, code, tid, *dataOut)))
            return a;
        for (int i = 0; i < 3; ++i) {
            int err = 0;
            const QByteArray c = readContainer(&err, &a.transfers, timeoutMs);
            a.lastError = err;
            if (err != 0) {
                a.response = c.size() < 12 ? c : QByteArray();
                return a;
            }
            const quint16 type = quint16(quint8(c[4]) | (quint8(c[5]) << 8));
            if (type == DataBlock) {
                a.data = c;
            } else if (type == ResponseBlock) {
                a.response = c;
                a.ok = true;
                return a;
            }
        }
        return a;
    }

    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    quint32 tid = 0;
    int lastWriteDone = 0;
    int lastWriteError = 0;
};

// What most tests here start from: the simulated camera on the bus and a
// host that opened it, with or without a PTP session. Fill the camera before
// opening. The members go in reverse order: the host's libusb context
// first, then the device, then the camera it serves.
struct CameraOnBus
{
    explicit CameraOnBus(const SimPersonality& personality = SimPersonality::generic()) : cam(personality) {}

    // Plugs the camera and opens it from the host; says which step failed.
    bool open()
    {
        if (!usb.start()) {
            qWarning("the simulated camera did not go on the bus");
            return false;
        }
        if (!host.init()) {
            qWarning("libusb did not start");
            return false;
        }
        if (!host.open(cam.personality().usbVendorId, cam.personality().usbProductId)) {
            qWarning("the host could not open the camera");
            return false;
        }
        return true;
    }

    // open() and OpenSession with id 1.
    bool openSession()
    {
        if (!open())
            return false;
        const quint16 answer = host.transact(0x1002, {1}).code();
        if (answer != quint16(Rc::Ok)) {
            qWarning("OpenSession answered 0x%04x", answer);
            return false;
        }
        return true;
    }

    SimCamera cam;
    SimUsbDevice usb{&cam};
    UsbHost host;
};

} // namespace

class TestSimUsb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
    }

    void enumerateAndDescribe()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        SimUsbDevice usb(&cam);
        QString error;
        QVERIFY2(usb.start(&error), qPrintable(error));
        UsbHost host;
        QVERIFY(host.init());
        libusb_device* dev = host.find(0x04B0, 0x0430);
        QVERIFY(dev);
        QCOMPARE(int(libusb_get_bus_number(dev)), 1);
        QCOMPARE(int(libusb_get_device_address(dev)), 1);
        libusb_config_descriptor* cfg = nullptr;
        QCOMPARE(libusb_get_active_config_descriptor(dev, &cfg), 0);
        QCOMPARE(int(cfg->bNumInterfaces), 1);
        const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
        QCOMPARE(int(alt.bInterfaceClass), 6);
        QCOMPARE(int(alt.bNumEndpoints), 3);
        QCOMPARE(int(alt.endpoint[0].bEndpointAddress), 0x81);
        QCOMPARE(int(alt.endpoint[0].bmAttributes & 3), int(LIBUSB_TRANSFER_TYPE_BULK));
        QCOMPARE(int(alt.endpoint[1].bEndpointAddress), 0x02);
        QCOMPARE(int(alt.endpoint[2].bEndpointAddress), 0x83);
        QCOMPARE(int(alt.endpoint[2].bmAttributes & 3), int(LIBUSB_TRANSFER_TYPE_INTERRUPT));
        libusb_free_config_descriptor(cfg);
        libusb_unref_device(dev);

        QVERIFY(host.open(0x04B0, 0x0430));
        // String descriptors travel as control transfers.
        libusb_device_descriptor dd;
        QCOMPARE(libusb_get_device_descriptor(libusb_get_device(host.handle), &dd), 0);
        unsigned char text[256] = {};
        QVERIFY(libusb_get_string_descriptor_ascii(host.handle, dd.iManufacturer, text, 255) > 0);
        QCOMPARE(QString::fromLatin1(reinterpret_cast<char*>(text)), QStringLiteral("Nikon Corporation"));
        QVERIFY(libusb_get_string_descriptor_ascii(host.handle, dd.iProduct, text, 255) > 0);
        QCOMPARE(QString::fromLatin1(reinterpret_cast<char*>(text)), QStringLiteral("D7100"));
        // The application resets the device while probing it.
        QCOMPARE(libusb_reset_device(host.handle), 0);
        QCOMPARE(libusb_set_interface_alt_setting(host.handle, 0, 0), 0);
        QVERIFY(usb.controlTransfers() >= 2);
    }

    void getDeviceInfoOverBulk()
    {
        CameraOnBus bus(SimPersonality::nikon(0x0430));
        SimCamera& cam = bus.cam;
        SimUsbDevice& usb = bus.usb;
        UsbHost& host = bus.host;
        QVERIFY(bus.open());
        const Answer a = host.transact(0x1001, {});
        QVERIFY2(a.ok, qPrintable(QString::number(a.lastError)));
        QCOMPARE(host.lastWriteDone, 12); // the OUT transfer reports what it moved
        QCOMPARE(a.code(), quint16(Rc::Ok));
        QCOMPARE(a.response.size(), 12);
        QCOMPARE(a.data.mid(12), cam.deviceInfoDataset());
        QCOMPARE(quint8(a.data[6]) | (quint8(a.data[7]) << 8), 0x1001);
        QVERIFY(a.transfers >= 2); // data and response in separate transfers
        QCOMPARE(cam.operationCodes(), QVector<quint16>{0x1001});
        QVERIFY(usb.bulkOutTransfers() >= 1);
    }

    void transactionsOverBulk()
    {
        CameraOnBus bus;
        SimCamera& cam = bus.cam;
        UsbHost& host = bus.host;
        const quint32 big = cam.addRaw(QStringLiteral("IMG_0001.RAW"), 300000, 4);
        QVERIFY(bus.openSession());

        // A data phase of many 4096-byte transfers arrives as one container.
        const Answer obj = host.transact(0x1009, {big});
        QCOMPARE(obj.code(), quint16(Rc::Ok));
        QCOMPARE(obj.data.size(), 12 + 300000);
        QCOMPARE(obj.data.mid(12), cam.objectData(big));

        // Chunked download with GetPartialObject.
        QByteArray joined;
        for (quint32 off = 0; off < 300000; off += 131072) {
            const Answer c = host.transact(0x101B, {big, off, 131072});
            QCOMPARE(c.code(), quint16(Rc::Ok));
            joined += c.data.mid(12);
        }
        QCOMPARE(joined, cam.objectData(big));

        // A data phase from the host, sent as a separate transfer.
        const QByteArray f8("\x20\x03", 2);
        QCOMPARE(host.transact(0x1016, {0x5007}, &f8).code(), quint16(Rc::Ok));
        QCOMPARE(cam.propertyValue(0x5007).toUInt(), 800u);
        QCOMPARE(cam.operationLog().last().dataOutSize, 2);

        // A response without a data phase.
        const Answer del = host.transact(0x100B, {big});
        QCOMPARE(del.code(), quint16(Rc::Ok));
        QVERIFY(del.data.isEmpty());
    }

    void eventsOnInterruptEndpoint()
    {
        CameraOnBus bus;
        SimCamera& cam = bus.cam;
        SimUsbDevice& usb = bus.usb;
        UsbHost& host = bus.host;
        QVERIFY(bus.open());
        unsigned char buf[64];
        int got = 0;
        // Nothing pending: the read times out, as a quiet camera does.
        QCOMPARE(libusb_interrupt_transfer(host.handle, SimUsbDevice::kInterruptIn, buf, sizeof buf, &got, 100), int(LIBUSB_ERROR_TIMEOUT));

        QCOMPARE(host.transact(0x1002, {1}).code(), quint16(Rc::Ok));
        QCOMPARE(host.transact(0x100E, {0, 0}).code(), quint16(Rc::Ok));
        QVector<quint16> codes;
        quint32 added = 0;
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(libusb_interrupt_transfer(host.handle, SimUsbDevice::kInterruptIn, buf, sizeof buf, &got, 500), 0);
            QCOMPARE(got, 16);
            QCOMPARE(int(buf[4]), 4); // event container
            codes.append(quint16(buf[6] | (buf[7] << 8)));
            if (i == 0)
                added = quint32(buf[12] | (buf[13] << 8) | (buf[14] << 16) | (quint32(buf[15]) << 24));
        }
        QCOMPARE(codes, (QVector<quint16>{0x4002, 0x400D}));
        QVERIFY(cam.hasObject(added));
        QVERIFY(usb.interruptTransfers() >= 3);

        // An event raised while a read is already waiting reaches that read.
        std::thread later([&cam] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cam.raiseEvent(0x400C, {0x00010001});
        });
        const int rc = libusb_interrupt_transfer(host.handle, SimUsbDevice::kInterruptIn, buf, sizeof buf, &got, 3000);
        later.join();
        QCOMPARE(rc, 0);
        QCOMPARE(got, 16);
        QCOMPARE(int(buf[6] | (buf[7] << 8)), 0x400C);
    }

    void faults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("expect");
        QTest::newRow("busy") << int(SimFault::DeviceBusy) << "busy";
        QTest::newRow("stall") << int(SimFault::Stall) << "timeout";
        QTest::newRow("short container") << int(SimFault::ShortContainer) << "short";
        QTest::newRow("zero-length container") << int(SimFault::ZeroLengthContainer) << "zero";
        QTest::newRow("oversized container") << int(SimFault::OversizedContainer) << "overflow";
        QTest::newRow("zero-length chunk") << int(SimFault::ZeroLengthChunk) << "empty";
        QTest::newRow("disconnect in data") << int(SimFault::DisconnectInData) << "gone";
        QTest::newRow("unplug") << int(SimFault::Unplug) << "gone";
    }

    void faults()
    {
        QFETCH(int, fault);
        QFETCH(QString, expect);
        CameraOnBus bus;
        SimCamera& cam = bus.cam;
        SimUsbDevice& usb = bus.usb;
        UsbHost& host = bus.host;
        const quint32 h = cam.addRaw(QStringLiteral("IMG_0001.RAW"), 50000, 8);
        QVERIFY(bus.openSession());
        cam.injectFault(SimFault(fault), 0x101B, 1);
        const Answer a = host.transact(0x101B, {h, 0, 40000}, nullptr, 500);
        if (expect == "busy") {
            QCOMPARE(a.code(), quint16(Rc::DeviceBusy));
            QVERIFY(a.data.isEmpty());
        } else if (expect == "timeout") {
            QCOMPARE(a.lastError, int(LIBUSB_ERROR_TIMEOUT));
        } else if (expect == "short") {
            QVERIFY(!a.ok);
            QCOMPARE(a.response.size(), 8);
        } else if (expect == "zero") {
            // A whole header whose length field says 0.
            QVERIFY(a.ok);
            QCOMPARE(a.response.size(), 12);
            QCOMPARE(a.response.left(4), QByteArray(4, '\0'));
        } else if (expect == "overflow") {
            // The announced length is far beyond what was sent.
            QCOMPARE(a.lastError, int(LIBUSB_ERROR_OVERFLOW));
        } else if (expect == "empty") {
            QCOMPARE(a.code(), quint16(Rc::Ok));
            QCOMPARE(a.data.size(), 12);
        } else if (expect == "gone") {
            QVERIFY(!a.ok);
            QVERIFY(lqtest::waitFor([&usb] { return !usb.isPlugged(); }, lqtest::scaled(3000), "device removed"));
            const Answer after = host.transact(0x1001, {}, nullptr, 500);
            QVERIFY(!after.ok);
            return;
        }
        if (expect == "overflow" || expect == "timeout") {
            // The rest of that transaction may still be queued: a fresh
            // session on the reset device must work.
            QCOMPARE(libusb_reset_device(host.handle), 0);
        }
        // Fail once, then succeed.
        const Answer again = host.transact(0x101B, {h, 0, 40000});
        QCOMPARE(again.code(), quint16(Rc::Ok));
        QCOMPARE(again.data.mid(12), cam.objectData(h).left(40000));
    }

    // A fault that unplugs the camera takes it off the bus by itself, while
    // the test's thread waits in a libusb transfer and then sleeps, never
    // running an event loop of its own.
    void faultUnplugsWithoutTheCallersLoop_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("unplug") << int(SimFault::Unplug);
        QTest::newRow("disconnect in data") << int(SimFault::DisconnectInData);
    }

    void faultUnplugsWithoutTheCallersLoop()
    {
        QFETCH(int, fault);
        CameraOnBus bus;
        SimCamera& cam = bus.cam;
        SimUsbDevice& usb = bus.usb;
        UsbHost& host = bus.host;
        const quint32 h = cam.addRaw(QStringLiteral("IMG_0001.RAW"), 50000, 8);
        QVERIFY(bus.openSession());
        cam.injectFault(SimFault(fault), 0x101B, 1);
        QVERIFY(!host.transact(0x101B, {h, 0, 40000}, nullptr, 500).ok);
        QElapsedTimer waited;
        waited.start();
        while (usb.isPlugged() && waited.elapsed() < lqtest::scaled(3000))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY2(!usb.isPlugged(), "the device stayed on the bus");
        QVERIFY(!host.transact(0x1001, {}, nullptr, 500).ok);
    }

    // The camera is pulled while one thread of the host runs transactions
    // on the bulk endpoints and another reads events on the same handle, as
    // our driver does. umockdev answers the requests on a worker thread of
    // its own beside the testbed's thread that unplugs: a request half
    // answered as the device went was lost (its transfer waited for ever) or
    // found a queue emptied under it. Many short rounds, the unplug landing
    // at a different point of the traffic in each.
    void unplugWhileTwoThreadsTransfer()
    {
        for (int round = 0; round < 150; ++round) {
            CameraOnBus bus;
            SimUsbDevice& usb = bus.usb;
            UsbHost& host = bus.host;
            QVERIFY(bus.openSession());
            std::atomic<bool> stop{false};
            std::thread events([&host, &stop] {
                unsigned char buf[64];
                while (!stop) {
                    int got = 0;
                    if (libusb_interrupt_transfer(host.handle, SimUsbDevice::kInterruptIn, buf, sizeof buf, &got, 20)
                        == LIBUSB_ERROR_NO_DEVICE)
                        break;
                }
            });
            std::thread puller([&usb, round] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30 + round % 3 * 10));
                usb.unplug();
            });
            for (int i = 0; i < 300 && host.transact(0x1001, {}, nullptr, 500).ok; ++i) {
            }
            stop = true;
            puller.join();
            events.join();
            QVERIFY(!usb.isPlugged());
            QVERIFY(!host.transact(0x1001, {}, nullptr, 500).ok);
        }
    }

    void gphoto2OverUsb_data();
    void gphoto2OverUsb();

    void hotplug()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        SimUsbDevice usb(&cam);
        QVERIFY(usb.start());
        UsbHost host;
        QVERIFY(host.init());
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            QSKIP("this libusb has no hot-plug support");
        struct Seen { int arrived = 0; int left = 0; } seen;
        libusb_hotplug_callback_handle cb = 0;
        auto onEvent = [](libusb_context*, libusb_device*, libusb_hotplug_event ev, void* user) -> int {
            auto* s = static_cast<Seen*>(user);
            if (ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
                ++s->arrived;
            else
                ++s->left;
            return 0;
        };
        QCOMPARE(libusb_hotplug_register_callback(host.ctx,
                     libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                     LIBUSB_HOTPLUG_NO_FLAGS, 0x04B0, 0x0430, LIBUSB_HOTPLUG_MATCH_ANY, onEvent, &seen, &cb), 0);
        auto pump = [&host] {
            timeval tv{0, 50000};
            libusb_handle_events_timeout_completed(host.ctx, &tv, nullptr);
        };
        QVERIFY(usb.unplug());
        QVERIFY(!usb.isPlugged());
        for (int i = 0; i < 60 && seen.left == 0; ++i)
            pump();
        QCOMPARE(seen.left, 1);
        QVERIFY(!host.find(0x04B0, 0x0430));
        QVERIFY(usb.plug());
        for (int i = 0; i < 60 && seen.arrived == 0; ++i)
            pump();
        QCOMPARE(seen.arrived, 1);
        // The device that came back answers again.
        QVERIFY(host.open(0x04B0, 0x0430));
        QCOMPARE(host.transact(0x1001, {}).code(), quint16(Rc::Ok));
        libusb_hotplug_deregister_callback(host.ctx, cb);
    }

    // A program closes an unplugged camera on its own threads, some time
    // after the unplug; a plug in the meantime must leave the old handle
    // answering "no device" as a kernel does, and serve only the new one.
    // The testbed used to detach and attach its handler again at the plug:
    // the old handle was then served as the new device, and a request of
    // it under way at that moment met a reset connection, on which
    // umockdev aborts the process.
    void handleKeptAcrossUnplugAndPlugGetsNoDevice()
    {
        CameraOnBus old;
        QVERIFY(old.openSession());
        QVERIFY(old.usb.unplug());
        QVERIFY(old.usb.plug());
        UsbHost fresh;
        QVERIFY(fresh.init());
        QVERIFY(fresh.open(old.cam.personality().usbVendorId, old.cam.personality().usbProductId));
        QCOMPARE(fresh.transact(0x1001, {}).code(), quint16(Rc::Ok));

        const Answer stale = old.host.transact(0x1001, {}, nullptr, 500);
        QVERIFY(!stale.ok);
        QCOMPARE(old.host.lastWriteError, int(LIBUSB_ERROR_NO_DEVICE));
        old.host.close();
        // The new handle is not disturbed by the old one's requests or close.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fresh.transact(0x1001, {}).code(), quint16(Rc::Ok));
    }
};

// gphoto2, an initiator written elsewhere, on the simulated USB bus: it is
// started as a child process and inherits the preload and the testbed.
void TestSimUsb::gphoto2OverUsb_data()
{
    QTest::addColumn<QString>("personality");
    QTest::newRow("generic") << "generic";
    QTest::newRow("nikon") << "nikon";
}

void TestSimUsb::gphoto2OverUsb()
{
    QFETCH(QString, personality);
    if (gphoto2Program().isEmpty())
        QFAIL("gphoto2 is not installed (scripts/setup installs it)");
    SimCamera cam(personality == QLatin1String("nikon") ? SimPersonality::nikon(0x0430) : SimPersonality::generic());
    const QString prefix = cam.personality().filePrefix;
    const QString rawName = prefix + QStringLiteral("0002.") + cam.personality().rawExtension;
    const quint32 jpeg = cam.addJpeg(prefix + QStringLiteral("0001.JPG"), 1600, 1066, 21);
    const quint32 raw = cam.addRaw(rawName, 1048576 * 2 + 4097, 22);
    SimUsbDevice usb(&cam);
    QVERIFY(usb.start());
    QTemporaryDir dir;
    const QStringList port{QStringLiteral("--port"), QStringLiteral("usb:001,001")};

    const Gphoto2Result detect = runGphoto2({QStringLiteral("--auto-detect")}, dir.path(), 60000);
    QVERIFY2(detect.finished && detect.exitCode == 0, qPrintable(detect.output));
    QVERIFY2(detect.output.contains(QStringLiteral("usb:001,001")), qPrintable(detect.output));

    const Gphoto2Result summary = runGphoto2(QStringList(port) << QStringLiteral("--summary"), dir.path(), 60000);
    QVERIFY2(summary.finished && summary.exitCode == 0, qPrintable(summary.output));
    QVERIFY(summary.output.contains(QStringLiteral("Manufacturer: ") + cam.personality().manufacturer));
    QVERIFY(summary.output.contains(QStringLiteral("Model: ") + cam.personality().model));

    const Gphoto2Result get = runGphoto2(QStringList(port) << QStringLiteral("--get-all-files"), dir.path(), 120000);
    QVERIFY2(get.finished && get.exitCode == 0, qPrintable(get.output));
    QFile j(QDir(dir.path()).filePath(prefix + QStringLiteral("0001.JPG")));
    QFile r(QDir(dir.path()).filePath(rawName));
    QVERIFY(j.open(QIODevice::ReadOnly) && r.open(QIODevice::ReadOnly));
    QVERIFY(j.readAll() == cam.objectData(jpeg));
    QVERIFY(r.readAll() == cam.objectData(raw));

    const Gphoto2Result shot = runGphoto2(QStringList(port) << QStringLiteral("--capture-image-and-download")
                                                            << QStringLiteral("--keep") << QStringLiteral("--filename")
                                                            << QStringLiteral("shot.jpg"),
                                          dir.path(), 60000);
    QVERIFY2(shot.finished && shot.exitCode == 0, qPrintable(shot.output));
    QCOMPARE(cam.capturedHandles().size(), 1);
    QFile s(QDir(dir.path()).filePath(QStringLiteral("shot.jpg")));
    QVERIFY(s.open(QIODevice::ReadOnly));
    QVERIFY(s.readAll() == cam.capturedData(cam.capturedHandles().first()));
}

LQ_TEST_MAIN_CORE(TestSimUsb)
#include "tst_simusb.moc"
