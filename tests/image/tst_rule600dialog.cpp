// The star-trail calculator's model: the three rules' numbers, the inputs
// that change no result, the stored inputs (also under a decimal-comma
// locale) and the Nikon camera it follows.

#include "lqtest.h"

#include "calculatorfixtures.h"

#include "image/rule600dialog.h"
#include "shell/dslrbuttonmodel.h"

#include <QJsonObject>
#include <QLocale>
#include <QScopedPointer>

#include <cmath>

using namespace calcfixtures;

// Drives the star-trail calculator's model without a view, through its text properties, its sensor
// size button and its stored profile. Most tests take a dialog from loaded, change inputs through
// the setters and compare the results as formatted text. Closing a dialog with dialogIsClosing
// writes its inputs to the profile, and the next loaded dialog starts from them. Tests with a
// camera open it before loading the dialog, so that its values are there at load, and close it
// again afterwards.
class TestRule600Dialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Numbers are compared as text, decimal separator included, so the locale must be settled
    // before any dialog formats one.
    void initTestCase() { useTestLocale(); }

    // The stored profile outlives a dialog. Without clearing it, the inputs kept by one test would
    // replace the defaults the next one expects.
    void init() { forget(DslrProfile::Rule600Profile); }

    void defaults()
    {
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        QCOMPARE(dialog->dialogTitle(), QStringLiteral("Star Trail Calculator"));
        QCOMPARE(dialog->sensorSizeBtn()->title(), QStringLiteral("Nikon 1 series"));
        QCOMPARE(dialog->sensorSizeBtn()->buttonType(), 10100);
        QCOMPARE(dialog->sensorSizeBtn()->dialogTitle(), QStringLiteral("Sensor size"));
        QCOMPARE(dialog->sensorWidth(), QStringLiteral("13.20"));
        QCOMPARE(dialog->sensorHeight(), QStringLiteral("8.80"));
        QCOMPARE(dialog->aperture(), QStringLiteral("2.8"));
        QCOMPARE(dialog->focalLength(), QStringLiteral("18.00"));
        // A common picture size until the user gives one: every rule has a
        // time from the first opening, none is infinite.
        QCOMPARE(dialog->imageWidth(), QStringLiteral("6000"));
        QCOMPARE(dialog->imageHeight(), QStringLiteral("4000"));
        // 600 over the focal length scaled to a 36 mm wide sensor: 600 / (18 x 36 / 13.2) = 12.22
        // s.
        QCOMPARE(dialog->rule600Value(), QStringLiteral("12.22"));
        // Pitch 13.2 mm / 6000 = 2.2 um: 0.0022 / (18 / 13750) s and
        // (35 x 2.8 + 30 x 2.2) / 18 s.
        QCOMPARE(dialog->realValue(), QStringLiteral("1.68"));
        QCOMPARE(dialog->npfValue(), QStringLiteral("9.11"));
    }

    // An image size of 0 or less, typed or stored by an earlier version
    // whose picture size started at 0, is no size: the results keep a
    // finite time.
    void imageSizeNotPositive_data()
    {
        QTest::addColumn<QString>("width");
        QTest::newRow("0") << "0";
        QTest::newRow("negative") << "-5232";
    }
    void imageSizeNotPositive()
    {
        QFETCH(QString, width);
        // The text an infinite time would have, made with the same locale and two decimals as the
        // results, so that the comparison below is like with like.
        const QString infinite = QLocale().toString(qInf(), 'f', 2);
        {
            QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
            // A valid width other than the default 6000 goes first: a refused entry must keep the
            // last good value, not fall back to the default.
            dialog->setImageWidth(QStringLiteral("5232"));
            dialog->setImageWidth(width);
            QCOMPARE(dialog->imageWidth(), QStringLiteral("5232"));
            QCOMPARE(dialog->realValue(), QStringLiteral("1.93"));
            QCOMPARE(dialog->npfValue(), QStringLiteral("9.65"));
            dialog->setImageHeight(width);
            QCOMPARE(dialog->imageHeight(), QStringLiteral("4000"));
        }
        // Bad stored values have no earlier good one to keep, so here the defaults return: 6000 x
        // 4000, and with them the NPF time of 9.11 s.
        store(DslrProfile::Rule600Profile, QJsonObject{{"imageWidth", width}, {"imageHeight", width}});
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        QCOMPARE(dialog->imageWidth(), QStringLiteral("6000"));
        QCOMPARE(dialog->imageHeight(), QStringLiteral("4000"));
        QVERIFY(dialog->realValue() != infinite && !dialog->realValue().startsWith(QLatin1Char('-')));
        QCOMPARE(dialog->npfValue(), QStringLiteral("9.11"));
    }

    // A dialog made directly, not through loaded, ignores its setters and its preset button: the
    // inputs stay at their defaults and the result stays at 0.00 until loading.
    void beforeLoadNothing()
    {
        Rule600Dialog dialog(nullptr);
        dialog.setFocalLength(QStringLiteral("50"));
        dialog.sensorSizeBtn()->setItemIndex(6);
        QCOMPARE(dialog.focalLength(), QStringLiteral("18.00"));
        QCOMPARE(dialog.sensorWidth(), QStringLiteral("13.20"));
        QCOMPARE(dialog.rule600Value(), QStringLiteral("0.00"));
    }

    // The numbers of the three rules.
    void rules()
    {
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        QSignalSpy npf(dialog.data(), &Rule600Dialog::npfValueChanged);
        dialog->setImageWidth(QStringLiteral("5232"));
        // One accepted input announces the new result exactly once.
        QCOMPARE(npf.count(), 1);
        QCOMPARE(dialog->npfValue(), QStringLiteral("9.65"));
        QCOMPARE(dialog->realValue(), QStringLiteral("1.93"));
        QCOMPARE(dialog->rule600Value(), QStringLiteral("12.22"));
        // The published NPF rule: (35 N + 30 p) / f, p the pitch in micrometres.
        const double pitch = 13.2 / 5232 * 1000;
        // Worked out here independently of the model: the pitch is 2.523 um, so (98 + 75.69) / 18
        // = 9.649. The tolerance is half of the last digit shown.
        QVERIFY(std::fabs((35 * 2.8 + 30 * pitch) / 18 - 9.65) < 0.005);
        // A preset reaches the results through the view's write-back.
        dialog->sensorSizeBtn()->setItemIndex(6);
        QCOMPARE(dialog->sensorWidth(), QStringLiteral("36.00"));
        QCOMPARE(dialog->sensorHeight(), QStringLiteral("24.00"));
        // The same text is set again on purpose: the preset has already changed the property, and
        // this call brings it into the calculation. At 36 mm wide the scale is 1, so 600 / 18 =
        // 33.33 s.
        dialog->setSensorWidth(dialog->sensorWidth());
        QCOMPARE(dialog->rule600Value(), QStringLiteral("33.33"));
    }

    // Two kinds of input: those refused (zero, negative, not a number, not a whole pixel count)
    // and the heights, which none of the three rules uses.
    void inputsThatChangeNothing_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("focal length 0") << "focalLength" << "0";
        QTest::newRow("negative focal length") << "focalLength" << "-5";
        QTest::newRow("sensor height") << "sensorHeight" << "20";
        QTest::newRow("image height") << "imageHeight" << "4000";
        QTest::newRow("no number") << "aperture" << "-";
        QTest::newRow("fractional image width") << "imageWidth" << "12.5";
    }
    void inputsThatChangeNothing()
    {
        QFETCH(QString, which);
        QFETCH(QString, text);
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        dialog->setImageWidth(QStringLiteral("5232"));
        // The spies are made after the image width is set, since that change does signal a new
        // result and would be counted.
        QSignalSpy r600(dialog.data(), &Rule600Dialog::rule600ValueChanged);
        QSignalSpy real(dialog.data(), &Rule600Dialog::realValueChanged);
        // setProperty returns true when the property exists and the text was handed to its setter,
        // even if the setter then ignores it. A false here means a misspelt name in the data rows.
        QVERIFY(dialog->setProperty(qPrintable(which), text));
        QCOMPARE(r600.count() + real.count(), 0);
        QCOMPARE(dialog->rule600Value(), QStringLiteral("12.22"));
        QCOMPARE(dialog->realValue(), QStringLiteral("1.93"));
        QCOMPARE(dialog->npfValue(), QStringLiteral("9.65"));
    }

    void profileRoundTrip()
    {
        {
            QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
            dialog->sensorSizeBtn()->setItemIndex(6);
            // Differs from the 24.00 of the preset, so that reloading shows whether restoring the
            // index overwrites a height edited by hand.
            dialog->setSensorHeight(QStringLiteral("23.9"));
            dialog->setFocalLength(QStringLiteral("14"));
            dialog->setAperture(QStringLiteral("1.8"));
            dialog->setImageWidth(QStringLiteral("6048"));
            dialog->setImageHeight(QStringLiteral("4024"));
            dialog->dialogIsClosing();
        }
        const QJsonObject stored = storedSettings(DslrProfile::Rule600Profile);
        // QJsonObject gives its keys in alphabetical order. The whole list is compared, so an
        // input added to the profile must be added here too; aperture is absent because it is not
        // stored.
        QCOMPARE(stored.keys(), QStringList({"focalLength", "imageHeight", "imageWidth", "sensorHeight",
                                             "sensorIndex", "sensorWidth"}));
        // The storage format is checked by type: the preset index is a number, the other inputs
        // are the text as displayed.
        QVERIFY(stored.value("sensorIndex").isDouble());
        for (const char* key : {"sensorWidth", "sensorHeight", "focalLength", "imageWidth", "imageHeight"})
            QVERIFY2(stored.value(QLatin1String(key)).isString(), key);
        QCOMPARE(stored.value("imageWidth").toString(), QStringLiteral("6048"));

        QScopedPointer<Rule600Dialog> again(loaded<Rule600Dialog>());
        QCOMPARE(again->sensorSizeBtn()->title(), QStringLiteral("35 mm"));
        QCOMPARE(again->sensorWidth(), QStringLiteral("36.00"));
        QCOMPARE(again->sensorHeight(), QStringLiteral("23.90"));
        QCOMPARE(again->focalLength(), QStringLiteral("14.00"));
        QCOMPARE(again->imageWidth(), QStringLiteral("6048"));
        QCOMPARE(again->imageHeight(), QStringLiteral("4024"));
        QCOMPARE(again->aperture(), QStringLiteral("2.8")); // not kept
        // 600 / 14 = 42.86 holds only if the restored 36 mm width and 14 mm focal length both
        // reached the calculation during loading.
        QCOMPARE(again->rule600Value(), QStringLiteral("42.86"));
    }

    void decimalCommaLocale()
    {
        if (isLocaleChild())
            QSKIP("runs in the parent only");
        // The slot to run is named by a string, so renaming decimalCommaChild means changing it
        // here as well.
        QVERIFY(runInLocale(QStringLiteral("decimalCommaChild"), "de_DE.UTF-8"));
    }
    void decimalCommaChild()
    {
        if (!isLocaleChild())
            QSKIP("runs in a child with LC_ALL=de_DE.UTF-8");
        {
            QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
            QCOMPARE(dialog->sensorWidth(), QStringLiteral("13,20"));
            dialog->setFocalLength(QStringLiteral("24,5"));
            dialog->setImageWidth(QStringLiteral("5232"));
            // 600 / (24.5 x 36 / 13.2) = 8.98. Reading the comma wrongly, as 24 or 245, would give
            // 9.17 or 0.90.
            QCOMPARE(dialog->rule600Value(), QStringLiteral("8,98"));
            dialog->dialogIsClosing();
        }
        const QJsonObject stored = storedSettings(DslrProfile::Rule600Profile);
        // The profile keeps the locale's own text, comma included, so loading has to parse it by
        // the same rules.
        QCOMPARE(stored.value("sensorWidth").toString(), QStringLiteral("13,20"));
        QCOMPARE(stored.value("focalLength").toString(), QStringLiteral("24,50"));
        QScopedPointer<Rule600Dialog> again(loaded<Rule600Dialog>());
        QCOMPARE(again->focalLength(), QStringLiteral("24,50"));
        QCOMPARE(again->imageWidth(), QStringLiteral("5232"));
        QCOMPARE(again->rule600Value(), QStringLiteral("8,98"));
    }

    void nikonCamera_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("preset");
        QTest::newRow("0x0426 full frame") << 0x0426 << 6;
        QTest::newRow("0x0428 APS-C") << 0x0428 << 4;
        QTest::newRow("0x043A full frame") << 0x043A << 6;
        QTest::newRow("0x042A full frame") << 0x042A << 6;
    }
    void nikonCamera()
    {
        QFETCH(int, product);
        QFETCH(int, preset);
        // The camera reports in hundredths: 400 becomes aperture 4.0 and 2400 becomes a focal
        // length of 24.00 mm.
        LensCamera* camera = openCamera(0x04B0, quint16(product), 0x5007, 400, 2400);
        QVERIFY(camera);
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        QCOMPARE(dialog->sensorSizeBtn()->itemIndex(), preset);
        QCOMPARE(dialog->focalLength(), QStringLiteral("24.00"));
        QCOMPARE(dialog->aperture(), QStringLiteral("4.0"));
        dialog->setImageWidth(QStringLiteral("6000"));
        const QString before = dialog->npfValue();
        QSignalSpy aperture(dialog.data(), &Rule600Dialog::apertureChanged);
        dial(camera, 0x5007, 560u);
        // The camera's change does not arrive within the dial call, so the test waits for the
        // signal before reading the new aperture.
        QVERIFY(lqtest::waitFor([&] { return aperture.count() > 0; }, lqtest::scaled(5000), "aperture followed"));
        QCOMPARE(dialog->aperture(), QStringLiteral("5.6"));
        dialog->setAperture(dialog->aperture()); // the view's write-back
        // Going from 4.0 to 5.6 adds 35 x 1.6 / 24, about 2.3 s, to the NPF time; the other inputs
        // are unchanged.
        QVERIFY(dialog->npfValue() != before);
        QVERIFY(closeCameras());
    }

    // Stored preset 4 and a stored width; a camera that selects preset 4
    // again leaves the stored width.
    void storedWidthWithTheSamePreset()
    {
        store(DslrProfile::Rule600Profile, {{"sensorIndex", 4}, {"sensorWidth", n(23.5, 2)}});
        LensCamera* camera = openCamera(0x04B0, 0x0428);
        QVERIFY(camera);
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        QCOMPARE(dialog->sensorSizeBtn()->itemIndex(), 4);
        // The index alone cannot tell whether the store or the camera set it, since both say 4.
        // The width is what shows that the stored value survived.
        QCOMPARE(dialog->sensorWidth(), QStringLiteral("23.50"));
        QVERIFY(closeCameras());
    }

    void cameraGoesWhileOpen()
    {
        LensCamera* camera = openCamera(0x04B0, 0x0426);
        QVERIFY(camera);
        QPointer<DslrDeviceBase> watch(camera);
        QScopedPointer<Rule600Dialog> dialog(loaded<Rule600Dialog>());
        // Values are changed right before closing, so that news of them may still be on its way
        // when the camera goes.
        dial(camera, 0x5008, 1400u);
        dial(camera, 0x5007, 560u);
        QVERIFY(closeCameras());
        // The QPointer turns null when the camera object is destroyed. Only then do the steps
        // below show that the dialog works without it.
        QVERIFY(lqtest::waitFor([&] { return watch.isNull(); }, lqtest::scaled(5000), "camera deleted"));
        QCoreApplication::processEvents();
        dialog->setFocalLength(QStringLiteral("50"));
        // 600 / 50 = 12.00: the full-frame width chosen from the camera stays in use after it has
        // gone.
        QCOMPARE(dialog->rule600Value(), QStringLiteral("12.00"));
        // Closing, which stores the inputs, must also work with no camera left.
        dialog->dialogIsClosing();
    }
};

LQ_TEST_MAIN_CORE(TestRule600Dialog)
#include "tst_rule600dialog.moc"
