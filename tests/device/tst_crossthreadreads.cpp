// Values of a camera that the GUI thread (or the relay server, or a download
// job) reads while the camera's "dslr device worker" thread writes them.
// The window reads them through the meta-object, as QML bindings do, and
// through the getters, as the button models do; each row reads both.
// Strings, variants, lists and tracking pointers share their data through a
// reference count: a copy taken while the other thread assigns can take a
// reference to data that is just being freed, and under AddressSanitizer
// that ends the test with a use after free or a double free. Each row lets
// the device thread rewrite one such value many times while this thread
// reads it as fast as it can; the reads must only ever see whole values.

#include "lqtest.h"
#include "../ptp/ptpbytes.h"

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "image/dslrimageprogress.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashtable.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpproperty.h"

#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

using namespace ptpbytes;

namespace {

// How long the device thread keeps rewriting one value, and at most how
// many times. The race needs many rounds to show; no result depends on
// how many there were.
constexpr int kWriteBudgetMs = 1000;
constexpr int kMaxRounds = 2000000;

// A text that lives on the heap, different in every round.
QString roundText(const char* what, int round)
{
    return QStringLiteral("%1 %2 of the camera on the device thread").arg(QLatin1String(what)).arg(round);
}

// The getter's copy and the one a QML binding would take.
bool textReadsStartWith(const QObject* object, const char* property, const QString& getterCopy, const char* prefix)
{
    const QString bound = object->property(property).toString();
    return getterCopy.startsWith(QLatin1String(prefix)) && bound.startsWith(QLatin1String(prefix));
}

// A DeviceInfo dataset whose lists and texts change with the round.
QByteArray deviceInfoBytes(int round)
{
    QList<quint16> operations { 0x1001, 0x1002, 0x100E };
    for (int i = 0; i < 1 + round % 7; ++i)
        operations.append(quint16(0x9000 + i));
    const QByteArray payload = u16(100) + u32(0x0A) + u16(100) + str(QStringLiteral("vendor")) + u16(0)
        + u16array(operations) + u16array({ 0x4002 }) + u16array({ 0x5001, quint16(0xD000 + round % 5) })
        + u16array({}) + u16array({ 0x3801 }) + str(QStringLiteral("Maker %1").arg(round))
        + str(QStringLiteral("Model %1").arg(round)) + str(QStringLiteral("1.0")) + str(QString::number(round));
    return data(payload);
}

// A DevicePropDesc of a text property whose value and allowed values change
// with the round; every third round is cut short, so the error text changes
// too.
QByteArray textPropertyBytes(int round)
{
    const QString current = QStringLiteral("value %1").arg(round);
    QByteArray desc = u16(0xD001) + u16(0xFFFF) + u8(1) + str(QStringLiteral("default")) + str(current) + u8(2)
        + u16(3) + str(current) + str(QStringLiteral("other %1").arg(round)) + str(QStringLiteral("third"));
    if (round % 3 == 2)
        desc.chop(5);
    return data(desc, 0x1014);
}

// One flash whose name changes with the round, as 0x9415 brings it.
QByteArray flashListBytes(int round)
{
    const QByteArray name = u16(0x1001) + u16(0xFFFF) + u8(0) + str(QStringLiteral("flash %1").arg(round))
        + str(QStringLiteral("flash %1").arg(round)) + u8(0);
    return data(u32(1) + u32(7) + u32(1) + name, 0x9415);
}

} // namespace

class TestCrossThreadReads : public QObject
{
    Q_OBJECT
private:
    QPointer<PtpDeviceBase> m_device;

private slots:
    void init()
    {
        // A PTP camera without a transport: nothing reaches a camera, every
        // value below is written the way the drivers write it.
        auto* device = new PtpDeviceBase(nullptr);
        m_device = device;
        new ThreadWorker(QStringLiteral("dslr device worker"), device);
    }

    void cleanup()
    {
        if (m_device)
            m_device->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return m_device.isNull(); }, lqtest::scaled(10000),
                                QStringLiteral("the camera's deletion on its thread")));
    }

    void readsWhileTheDeviceThreadWrites_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("vendor name") << "vendorName";
        QTest::newRow("product name") << "productName";
        QTest::newRow("serial number") << "deviceSerial";
        QTest::newRow("remaining images") << "remainingFreeImages";
        QTest::newRow("image progress") << "imageProgress";
        QTest::newRow("DeviceInfo") << "deviceInfo";
        QTest::newRow("property description") << "property";
        QTest::newRow("flash name") << "flash";
    }

    void readsWhileTheDeviceThreadWrites()
    {
        QFETCH(QString, value);
        PtpDeviceBase* device = m_device.data();
        QVERIFY(device);

        // What the device thread writes in round i, and what this thread
        // reads; objects both sides use live until both are done.
        std::function<void(int)> write;
        std::function<bool()> read;
        auto property = std::make_shared<PtpProperty>(device, 0xD001);
        auto flashes = std::make_shared<NikonFlashTable>(device);
        auto progress = std::make_shared<DslrImageProgress>();
        if (value == QLatin1String("vendorName")) {
            write = [device](int i) { device->setVendorName(roundText("vendor", i)); };
            read = [device] { return textReadsStartWith(device, "vendorName", device->vendorName(), "vendor"); };
            write(0);
        } else if (value == QLatin1String("productName")) {
            write = [device](int i) { device->setProductName(roundText("product", i)); };
            read = [device] { return textReadsStartWith(device, "productName", device->productName(), "product"); };
            write(0);
        } else if (value == QLatin1String("deviceSerial")) {
            write = [device](int i) { device->setDeviceSerial(roundText("serial", i)); };
            read = [device] { return textReadsStartWith(device, "deviceSerial", device->deviceSerial(), "serial"); };
            write(0);
        } else if (value == QLatin1String("remainingFreeImages")) {
            write = [device](int i) { device->setRemainingFreeImages(roundText("[images]", i)); };
            read = [device] {
                return textReadsStartWith(device, "remainingFreeImages", device->remainingFreeImages(), "[images]");
            };
            write(0);
        } else if (value == QLatin1String("imageProgress")) {
            write = [device, progress](int i) { device->setImageProgress(i % 2 ? progress.get() : nullptr); };
            read = [device, progress] {
                DslrImageProgress* seen = device->imageProgress();
                return !seen || seen == progress.get();
            };
        } else if (value == QLatin1String("deviceInfo")) {
            write = [device](int i) {
                DslrBuffer buffer(deviceInfoBytes(i));
                PtpDeviceInfo fresh;
                if (fresh.parse(&buffer))
                    device->deviceInfo()->assign(fresh);
                device->deviceInfo()->addOperation(quint16(0x9100 + i % 3));
            };
            read = [device] {
                return device->isOperationSupported(0x1001) && !device->isOperationSupported(0x1234)
                    && device->deviceInfo()->model().startsWith(QLatin1String("Model"))
                    && device->deviceInfo()->operations().contains(0x100E);
            };
            write(0);
        } else if (value == QLatin1String("property")) {
            write = [property](int i) {
                DslrBuffer buffer(textPropertyBytes(i));
                property->readDescription(&buffer);
            };
            read = [property] {
                const QVariant current = property->currentValue();
                const QVariantList values = property->values();
                const QString error = property->errorString();
                return current.toString().startsWith(QLatin1String("value")) && values.size() <= 3
                    && (error.isEmpty() || error.startsWith(QLatin1String("DevicePropDesc")));
            };
            write(0);
        } else if (value == QLatin1String("flash")) {
            write = [flashes](int i) {
                DslrBuffer buffer(flashListBytes(i));
                flashes->readFlashList(&buffer);
            };
            read = [flashes] {
                NikonFlash* flash = flashes->flash(7);
                return flash && textReadsStartWith(flash, "name", flash->name(), "flash");
            };
            write(0);
        } else {
            QFAIL("unknown row");
        }

        std::atomic<bool> done { false };
        std::atomic<int> rounds { 0 };
        const bool posted = QMetaObject::invokeMethod(
            device,
            [&] {
                QElapsedTimer clock;
                clock.start();
                int i = 1;
                for (; i <= kMaxRounds && clock.elapsed() < kWriteBudgetMs; ++i)
                    write(i);
                rounds = i;
                done = true;
            },
            Qt::QueuedConnection);
        QVERIFY(posted);

        // Until the writer is done: the loop waits for nothing but it, and
        // the writer stops by itself.
        int reads = 0;
        int wrong = 0;
        while (!done.load()) {
            if (!read())
                ++wrong;
            ++reads;
        }
        qInfo("%s: %d writes, %d reads", qPrintable(value), rounds.load(), reads);
        QCOMPARE(wrong, 0);
        QVERIFY(read());
    }
};

LQ_TEST_MAIN_CORE(TestCrossThreadReads)
#include "tst_crossthreadreads.moc"
