// The two photographers' calculators over the simulated camera on the USB
// testbed: a Nikon camera of each sensor format gives its preset, aperture
// and focal length, a turn of the camera's aperture reaches both open
// calculators, and unplugging the camera while they are open leaves them
// working on their own numbers. A camera of another maker gives only what
// its driver reports as aperture.

#include "camerarun.h"
#include "lqtest.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "image/dofcalculatordialog.h"
#include "image/dslrimagemanager.h"
#include "image/rule600dialog.h"
#include "shell/dslrbuttonmodel.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QLocale>
#include <QScopedPointer>
#include <QSignalSpy>

using namespace lqsim;

class TestCalculatorsUsb : public QObject
{
    Q_OBJECT

private:
    static void forgetProfiles()
    {
        for (const auto type : {DslrProfile::DOFProfile, DslrProfile::Rule600Profile}) {
            DslrProfile found;
            while (DslrProfileManager::instance()->findProfile(type, QStringLiteral("0"), &found))
                DslrProfileManager::instance()->removeProfile(&found);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DslrImageManager::instance();
    }

    void camera_data()
    {
        QTest::addColumn<bool>("nikon");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("dofSensor");
        QTest::addColumn<QString>("starSensor");
        const QString full = QStringLiteral("35 mm"), dx = QStringLiteral("APS-C Nikon/Pentax/Sony");
        QTest::newRow("Nikon 0x042A") << true << 0x042A << full << full;
        QTest::newRow("Nikon 0x043A (a D5: full frame in both)") << true << 0x043A << full << full;
        QTest::newRow("Nikon 0x0426") << true << 0x0426 << full << full;
        QTest::newRow("Nikon 0x0428") << true << 0x0428 << dx << dx;
        QTest::newRow("generic") << false << 0 << "Nikon 1 series" << "Nikon 1 series";
    }
    void camera()
    {
        QFETCH(bool, nikon);
        QFETCH(int, product);
        QFETCH(QString, dofSensor);
        QFETCH(QString, starSensor);
        forgetProfiles();

        SimPersonality personality = nikon ? SimPersonality::nikon(quint16(product)) : SimPersonality::generic();
        if (!nikon)
            personality.usbVendorId = 0x04DA; // a maker whose driver serves the generic camera
        SimCamera camera(personality);
        SimUsbDevice usb(&camera);
        QString error;
        QVERIFY2(usb.start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"));
        DslrDeviceBase* device = manager->activeDevice();

        QScopedPointer<DofCalculatorDialog> dof(new DofCalculatorDialog(nullptr));
        QScopedPointer<Rule600Dialog> star(new Rule600Dialog(nullptr));
        dof->uiLoaded();
        star->uiLoaded();
        QCOMPARE(dof->sensoreSizeBtn()->title(), dofSensor);
        QCOMPARE(star->sensorSizeBtn()->title(), starSensor);
        const QString firstAperture = QLocale().toString(device->fNumber(), 'f', 1);
        QCOMPARE(dof->aperture(), firstAperture);
        QCOMPARE(star->aperture(), firstAperture);
        // The photographer turns the aperture ring.
        QSignalSpy dofAperture(dof.data(), &DofCalculatorDialog::apertureChanged);
        QSignalSpy starAperture(star.data(), &Rule600Dialog::apertureChanged);
        QVERIFY(camera.setPropertyValue(0x5007, 800u));
        QVERIFY(lqtest::waitFor([&] { return !dofAperture.isEmpty() && !starAperture.isEmpty(); },
                                lqtest::scaled(10000), "the new aperture in both calculators"));
        QCOMPARE(dof->aperture(), QLocale().toString(device->fNumber(), 'f', 1));
        QCOMPARE(star->aperture(), dof->aperture());
        if (nikon) {
            // The simulated lens stands at 50 mm.
            QCOMPARE(dof->focalLength(), QStringLiteral("50.00"));
            QCOMPARE(star->focalLength(), QStringLiteral("50.00"));
            QCOMPARE(firstAperture, QStringLiteral("5.6"));
            QCOMPARE(dof->aperture(), QStringLiteral("8.0"));
            QVERIFY(camera.setPropertyValue(0x5007, 560u));
            QVERIFY(lqtest::waitFor([&] { return dof->aperture() == QLatin1String("5.6"); }, lqtest::scaled(10000),
                                    "f/5.6 again"));
        } else {
            // Not a Nikon: neither the focal length nor the sensor is taken.
            QCOMPARE(dof->focalLength(), QStringLiteral("35.00"));
            QCOMPARE(star->focalLength(), QStringLiteral("18.00"));
        }

        // Unplugged while both are open: they let go and keep working.
        QVERIFY(usb.unplug());
        QVERIFY(lqtest::waitForCamerasGone(manager));
        QCoreApplication::processEvents();
        dof->setFocalLength(QStringLiteral("100"));
        star->setFocalLength(QStringLiteral("100"));
        star->setSensorWidth(QStringLiteral("36"));
        QCOMPARE(star->rule600Value(), QStringLiteral("6.00"));
        QVERIFY(dof->hyperFocal().endsWith(QLatin1String(" mm")));
        dof->dialogIsClosing();
        star->dialogIsClosing();
        usb.stop();
    }
};

LQ_TEST_MAIN_CORE(TestCalculatorsUsb)
#include "tst_calculatorsusb.moc"
