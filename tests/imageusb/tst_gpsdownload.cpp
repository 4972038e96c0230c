// A picture downloaded from the simulated USB camera (generic PTP camera on
// the umockdev testbed) is tagged with the position of a GPS receiver on a
// pseudo-terminal, reached through Qt's serial NMEA source as a USB receiver
// would be. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "signallog.h"

#include "../image/exiffixtures.h"
#include "../image/gpsfixtures.h"
#include "../image/gpsreadback.h"

#include "core/dslrsettings.h"
#include "image/dslrgpshelper.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <pty.h>
#include <unistd.h>

using namespace lqsim;

// Runs one complete download in which a JPEG offered by a simulated USB camera is saved and then
// tagged from NMEA sentences written into a pseudo-terminal. The serial port variable and the
// settings come first, then the GPS helper, the camera and the device run; after that a timer
// feeds the receiver while the download proceeds. The helper's filesTagged signal marks the point
// where the saved file can be read back, by two independent tools for the tags and by OpenCV for
// the pixels.
class TestGpsDownload : public QObject
{
    Q_OBJECT

private slots:
    // A failed check here makes Qt Test skip the test function, so a missing mock environment or
    // tool is reported once with its reason.
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        QVERIFY2(gpsreadback::toolsPresent(), "exiv2 and exiftool are needed (scripts/setup installs them)");
        DslrImageManager::instance();
    }

    void downloadCarriesReceiverPosition()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        // Must be set before the GPS helper is created below, because Qt's serial NMEA plugin
        // takes its port from this variable.
        qputenv("QT_NMEA_SERIAL_PORT", name);

        QTemporaryDir saveDir;
        QVERIFY(saveDir.isValid());
        lqtest::prepareCameraSettings(saveDir.path());
        DslrSettings::instance()->setImageAddGpsInfo(true);
        DslrGpsHelper* gps = gpsfixtures::withPositionPlugins([] { return DslrGpsHelper::instance(); });
        QVERIFY(gps->positionSource());
        // Proves that the position will come from the pseudo-terminal and not from another
        // positioning plugin on the machine.
        QCOMPARE(gps->positionSource()->sourceName(), QStringLiteral("serialnmea"));
        // Attached before the download starts, so that the signal cannot be missed.
        lqtest::SignalLog tagged(gps, &DslrGpsHelper::filesTagged);

        // A camera JPEG with its own EXIF.
        QTemporaryDir work;
        const QString source = work.filePath("camera.jpg");
        QVERIFY(exiffixtures::makeJpeg(source, 320, 240, false));
        const QByteArray original = exiffixtures::readFile(source);

        // Declared before the USB device that points to it, so it is destroyed after that device.
        SimCamera camera(SimPersonality::generic());
        const quint32 handle = camera.addObject(QStringLiteral("DSC_0007.JPG"), original, 0x3801);
        SimUsbDevice usb(&camera);
        QString error;
        QVERIFY2(usb.start(&error), qPrintable(error));
        PtpCommunicatorUsb* transport =
            lqtest::openUsbTransport(camera.personality().usbVendorId, camera.personality().usbProductId);
        QVERIFY(transport);
        auto* device = new PtpDeviceBase(transport);
        QPointer<PtpDeviceBase> guard(device);
        lqtest::CameraRun run;
        QVERIFY(run.start(device, 20000, QStringLiteral("the camera to initialise")));

        // The receiver talks all the time, as a real one does.
        const QByteArray sentences = gpsfixtures::fix(48.8583, -2.2945, -12.345);
        QTimer receiver;
        // The negation uses the result of write, since a plain cast to void does not silence GCC's
        // unused-result warning.
        connect(&receiver, &QTimer::timeout, [&] { (void)!::write(master, sentences.constData(), size_t(sentences.size())); });
        receiver.start(100);

        DslrImageObject object;
        object.setObjectId(handle);
        object.setStoreId(1);
        device->downloadImageObject(&object);
        const QString path = QDir(saveDir.path()).filePath(QStringLiteral("DSC_0007.JPG"));
        QVERIFY(lqtest::waitFor([&] { return !tagged.isEmpty(); }, lqtest::scaled(30000),
                                QStringLiteral("the downloaded file to be tagged")));
        receiver.stop();
        QCOMPARE(tagged.at(0).at(0).toStringList(), QStringList({path}));

        // Seconds are cut, not rounded: 48.8583 gives 51.498 minutes, then 29.88 seconds, stored
        // as 29. Likewise 2.2945 gives 17.67 minutes and 40.2 seconds, stored as 40. The minus
        // sign survives only as the reference W.
        const auto raw = gpsreadback::exiv2Tags(path, false);
        QCOMPARE(raw.value("GPSLatitudeRef").value, QStringLiteral("N"));
        QCOMPARE(raw.value("GPSLatitude").value, QStringLiteral("48/1 51/1 29/1"));
        QCOMPARE(raw.value("GPSLongitudeRef").value, QStringLiteral("W"));
        QCOMPARE(raw.value("GPSLongitude").value, QStringLiteral("2/1 17/1 40/1"));
        // Reference 1 means below sea level, so the altitude itself is stored positive: 12.345
        // becomes 1234/100.
        QCOMPARE(raw.value("GPSAltitudeRef").value, QStringLiteral("1"));
        QCOMPARE(raw.value("GPSAltitude").value, QStringLiteral("1234/100"));
        const auto tool = gpsreadback::exiftoolTags(path);
        QCOMPARE(tool.value("GPSLatitude"), QStringLiteral("48 deg 51' 29.00\""));
        QCOMPARE(tool.value("GPSLongitudeRef"), QStringLiteral("West"));
        // The picture itself came through untouched.
        cv::Mat fromCamera = cv::imdecode(cv::Mat(1, original.size(), CV_8U, const_cast<char*>(original.constData())), cv::IMREAD_COLOR);
        cv::Mat downloaded = cv::imread(exiffixtures::local(path), cv::IMREAD_COLOR);
        QVERIFY(!downloaded.empty());
        // Tagging changes the file's bytes, so decoded pixels are compared; a largest difference
        // of 0 means every channel value matches.
        QCOMPARE(cv::norm(fromCamera, downloaded, cv::NORM_INF), 0.0);

        QVERIFY(run.stop());
        DslrSettings::instance()->setImageAddGpsInfo(false);
        delete gps;
        qunsetenv("QT_NMEA_SERIAL_PORT");
        ::close(slave);
        ::close(master);
    }
};

LQ_TEST_MAIN(TestGpsDownload)
#include "tst_gpsdownload.moc"
