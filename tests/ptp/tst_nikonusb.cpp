// The Nikon driver over the real USB transport (libusb on the umockdev
// testbed) against the simulated Nikon camera: the session without the
// Wi-Fi reads, events from the interrupt endpoint for a camera without a
// poll operation, and a buffer-memory picture downloaded under the counter
// name. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "usbcamerafixture.h"

#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorusb.h"
#include "core/dslrsettings.h"

#include "simcamera.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>

using namespace lqsim;

using lqtest::fileBytes;

// Runs each test against a freshly prepared simulated camera and judges the driver from two sides:
// what the camera logged or holds, and what the driver then reports. The fixture sets up the
// process once and the camera around each test. Every test calls open() first, which builds the
// driver on the transport it is given, and then waits for results that arrive asynchronously.
class TestNikonUsb : public QObject
{
    Q_OBJECT
private:
    lqtest::UsbCameraFixture m_fx;
    // Filled in by the callback of open(), so it is null until a test has opened a camera; a
    // QPointer also turns null when the device is destroyed.
    QPointer<PtpDeviceNikon> m_device;

    bool open(const SimPersonality& personality)
    {
        return m_fx.open(personality, [this](PtpCommunicatorUsb* transport) {
            m_device = new PtpDeviceNikon(transport);
            return m_device.data();
        });
    }

private slots:
    void initTestCase() { QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper"); }
    void init() { QVERIFY(m_fx.init()); }
    void cleanup() { QVERIFY(m_fx.cleanup()); }

    void sessionAndBufferCapture()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        const QVector<quint16> codes = m_fx.camera()->operationCodes();
        // More than three operations must be logged, so the session has gone on past the opening
        // sequence compared next.
        QVERIFY(codes.size() > 3);
        QCOMPARE(codes.mid(0, 3), QVector<quint16>({0x1003, 0x1002, 0x1001}));
        QCOMPARE(m_fx.camera()->operationCount(0x9504), 0);
        QCOMPARE(m_device->eventOperation(), quint16(0x941C));
        QCOMPARE(m_device->nikonFlashCount(), 1);
        QCOMPARE(m_device->nikonFlashGroupCount(), 8);

        PtpCommand capture(0x90C0);
        capture.addParam(0xFFFFFFFF);
        // execute() and isResponseOk() are checked separately: the command has to go through and
        // the camera has to accept it before a captured handle is looked up.
        QVERIFY(m_device->communicator()->execute(&capture));
        QVERIFY(capture.isResponseOk());
        const quint32 handle = m_fx.camera()->capturedHandles().last();
        const QString path = QDir(m_fx.saveFolder()).filePath(QStringLiteral("Dslr0001.JPG"));
        // Compares the whole content, so a file that is absent or only partly written keeps the
        // wait going.
        QVERIFY(lqtest::waitFor([&] { return fileBytes(path) == m_fx.camera()->capturedData(handle); },
                                lqtest::scaled(15000), QStringLiteral("Dslr0001.JPG with the picture")));
        QCOMPARE(DslrSettings::instance()->nextImageNumber(false), 2);
    }

    void eventsFromTheInterruptEndpoint()
    {
        // Neither poll operation: events come from the interrupt endpoint,
        // with their first parameter only.
        SimPersonality p = SimPersonality::nikon(0x0430);
        // Both have to go before open(), because the camera is built from this personality.
        p.operations.removeAll(0x941C);
        p.operations.removeAll(0x90C7);
        p.vendorEventPoll = false;
        QVERIFY(open(p));
        QCOMPARE(m_device->eventOperation(), quint16(0));
        // The counts below start here, leaving out whatever opening the session sent.
        m_fx.camera()->clearLog();
        m_fx.camera()->raiseEvent(0xC122, {1, 0x1003});
        // The 1 is the event's first parameter, handed on as the parameter of the read.
        QVERIFY(lqtest::waitFor([&] { return operationCount(m_fx.camera()->operationLog(), 0x9415, {1}) == 1; },
                                lqtest::scaled(5000), QStringLiteral("the flash to be read again")));
        m_fx.camera()->setPropertyValue(0xD1F1, 0);
        QVERIFY(lqtest::waitFor([&] { return m_device->remainingFreeImages() == QLatin1String("[E]"); },
                                lqtest::scaled(5000), QStringLiteral("the remaining-images text")));
        QCOMPARE(m_fx.camera()->operationCount(0x941C) + m_fx.camera()->operationCount(0x90C7), 0);
    }
};

LQ_TEST_MAIN_CORE(TestNikonUsb)
#include "tst_nikonusb.moc"
