// The depth-of-field calculator's model: its texts, the formulas against the
// standard ones over a grid of lenses, distances and circles of confusion,
// the stored inputs (also under a decimal-comma locale) and the camera it
// follows, which may go while the dialog is open.

#include "lqtest.h"

#include "calculatorfixtures.h"

#include "image/dofcalculatordialog.h"
#include "shell/dslrbuttonmodel.h"

#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QScopedPointer>

#include <atomic>
#include <cmath>
#include <memory>

using namespace calcfixtures;

namespace {

// Reads the part before the first space in the default locale, so "13,955.4545 mm" gives
// 13955.4545 and the unit is dropped. A text such as "None" parses to 0, so callers check for the
// worded results before they compare numbers.
double number(const QString& text)
{
    return QLocale().toDouble(text.section(QLatin1Char(' '), 0, 0));
}

// Waits until what the camera's thread sent before now has reached the
// dialog: a call queued there, which queues one back, comes after them.
bool noticesDelivered(DslrDeviceBase* camera, QObject* dialog)
{
    // The flag is shared by the two queued calls and the wait, so it outlives this function if the
    // wait runs out before they have run.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> target(dialog);
    QMetaObject::invokeMethod(camera, [arrived, target] {
        // The second hop sets the flag in the dialog's own thread, behind the notices already
        // queued there. Setting it in the camera's thread would show that the camera had sent
        // them, not that the dialog had handled them. If the dialog is gone the flag stays false.
        if (target)
            QMetaObject::invokeMethod(target, [arrived] { *arrived = true; }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    return lqtest::waitFor([arrived] { return arrived->load(); }, lqtest::scaled(5000), "the camera's notices");
}

} // namespace

// Tests the calculator through its public texts and signals, without a view. Most tests get a
// ready dialog from loaded(), write inputs as text and compare the result texts. Stored settings
// and open cameras outlive a single dialog, so init() clears the stored profile before each test,
// and the tests that open a camera close it themselves.
class TestDofCalculatorDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The literal texts below, such as "1,500.00", need a point for decimals and a comma between
    // thousands.
    void initTestCase() { useTestLocale(); }

    // Qt Test runs this before each data row as well as each plain test, so inputs stored by one
    // row cannot become the starting values of the next.
    void init() { forget(DslrProfile::DOFProfile); }

    void defaults()
    {
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->dialogTitle(), QStringLiteral("DOF Calculator"));
        QCOMPARE(dialog->sensoreSizeBtn()->title(), QStringLiteral("Nikon 1 series"));
        QCOMPARE(dialog->sensoreSizeBtn()->buttonType(), 10000);
        QCOMPARE(dialog->cocFormulaBtn()->title(), QStringLiteral("Modern formula"));
        QCOMPARE(dialog->cocFormulaBtn()->buttonType(), 10001);
        QCOMPARE(dialog->distanceUnitBtn()->title(), QStringLiteral("mm"));
        QCOMPARE(dialog->distanceUnitBtn()->buttonType(), 10002);
        QCOMPARE(dialog->sensorWidth(), QStringLiteral("13.20"));
        QCOMPARE(dialog->sensorHeight(), QStringLiteral("8.80"));
        QCOMPARE(dialog->cocFormulaValue(), QStringLiteral("1,500.00"));
        // The diagonal of 13.20 x 8.80 mm is 15.864 mm; divided by 1500 that is 0.010576, which is
        // rounded to three decimals and then shown with four.
        QCOMPARE(dialog->cocValue(), QStringLiteral("0.0110 mm"));
        QCOMPARE(dialog->aperture(), QStringLiteral("8.0"));
        QCOMPARE(dialog->focalLength(), QStringLiteral("35.00"));
        QCOMPARE(dialog->distance(), QStringLiteral("35.00"));
        // Worked out as f * f / (N * c) + f with the rounded circle of confusion: 35 * 35 / (8 *
        // 0.011) + 35 = 13955.4545. The unrounded 0.010576 would give another result.
        QCOMPARE(dialog->hyperFocal(), QStringLiteral("13,955.4545 mm"));
        // The distance equals the focal length: no depth of field, said
        // plainly rather than as an endless one.
        QCOMPARE(dialog->hyperFocalNear(), QStringLiteral("None"));
        QCOMPARE(dialog->hyperFocalFar(), QStringLiteral("None"));
        QCOMPARE(dialog->focusTotal(), QStringLiteral("None: distance within focal length"));
    }

    // A subject at or inside the focal length has no depth of field; just
    // beyond it the near limit lies before the far one and the total is
    // their difference.
    void distanceAgainstFocalLength_data()
    {
        QTest::addColumn<QString>("focal");
        QTest::addColumn<QString>("distance");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("depth");
        QTest::newRow("at 35 mm") << "35" << "35" << "mm" << false;
        QTest::newRow("35 mm inside 50 mm") << "50" << "35" << "mm" << false;
        // The focal length stays in millimetres while the distance is in the chosen unit, so the
        // two bare numbers must not be compared: 4 cm is 40 mm and lies inside 50 mm, and 6 cm in
        // the last row is 60 mm and lies beyond it.
        QTest::newRow("4 cm inside 50 mm") << "50" << "4" << "cm" << false;
        QTest::newRow("distance 0") << "50" << "0" << "mm" << false;
        QTest::newRow("negative distance") << "50" << "-10" << "mm" << false;
        QTest::newRow("just beyond") << "50" << "51" << "mm" << true;
        QTest::newRow("6 cm beyond 50 mm") << "50" << "6" << "cm" << true;
    }
    void distanceAgainstFocalLength()
    {
        QFETCH(QString, focal);
        QFETCH(QString, distance);
        QFETCH(QString, unit);
        QFETCH(bool, depth);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        dialog->distanceUnitBtn()->setItemIndex(unit == QLatin1String("cm") ? 1 : 0);
        dialog->setFocalLength(focal);
        dialog->setDistance(distance);
        if (!depth) {
            QCOMPARE(dialog->hyperFocalNear(), QStringLiteral("None"));
            QCOMPARE(dialog->hyperFocalFar(), QStringLiteral("None"));
            QCOMPARE(dialog->focusTotal(), QStringLiteral("None: distance within focal length"));
        } else {
            QVERIFY(dialog->hyperFocalNear().endsWith(QLatin1Char(' ') + unit));
            QVERIFY(dialog->hyperFocalFar().endsWith(QLatin1Char(' ') + unit));
            const double nearLimit = number(dialog->hyperFocalNear()), farLimit = number(dialog->hyperFocalFar());
            QVERIFY2(nearLimit < farLimit, qPrintable(dialog->hyperFocalNear() + " / " + dialog->hyperFocalFar()));
            QVERIFY(dialog->focusTotal().endsWith(QLatin1Char(' ') + unit));
            // The three texts are each rounded to four decimals and so are off by up to 0.00005
            // each. Together that can reach 0.00015, which the tolerance of 0.0002 covers.
            QVERIFY(std::fabs(number(dialog->focusTotal()) - (farLimit - nearLimit)) < 2e-4);
        }
        // The hyperfocal distance does not depend on the subject.
        QVERIFY(dialog->hyperFocal().endsWith(QLatin1Char(' ') + unit));
    }

    // Texts the view writes while it is built change nothing.
    void writesBeforeLoadIgnored()
    {
        // Built directly rather than through loaded(), so the dialog is still in the state in
        // which its setters ignore what they are given.
        DofCalculatorDialog dialog(nullptr);
        QSignalSpy results(&dialog, &DofCalculatorDialog::hyperFocalChanged);
        dialog.setAperture(QStringLiteral("2"));
        dialog.setSensorWidth(QStringLiteral("36"));
        dialog.sensoreSizeBtn()->setItemIndex(6);
        QCOMPARE(dialog.aperture(), QStringLiteral("8.0"));
        QCOMPARE(dialog.sensorWidth(), QStringLiteral("13.20"));
        // Nothing has been worked out yet, so the circle of confusion is still 0 although the
        // sensor size already shows its defaults.
        QCOMPARE(dialog.cocValue(), QStringLiteral("0.0000 mm"));
        QCOMPARE(results.count(), 0);
    }

    // Each value is the preset's diagonal over the formula's divisor, rounded to three decimals.
    // For 35 mm the diagonal is 43.27 mm: over 1500 it gives 0.0288, so 0.029, and over 1730 it
    // gives 0.0250. For Nikon 1 under Zeiss, 15.864 / 1730 = 0.00917 becomes 0.009.
    void cocPerPreset_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("formula");
        QTest::addColumn<QString>("coc");
        QTest::newRow("35 mm modern") << 6 << 0 << "0.0290 mm";
        QTest::newRow("35 mm Zeiss") << 6 << 1 << "0.0250 mm";
        QTest::newRow("Nikon 1 modern") << 0 << 0 << "0.0110 mm";
        QTest::newRow("Nikon 1 Zeiss") << 0 << 1 << "0.0090 mm";
        QTest::newRow("APS-C Nikon modern") << 4 << 0 << "0.0190 mm";
        QTest::newRow("Four Thirds Zeiss") << 1 << 1 << "0.0130 mm";
    }
    void cocPerPreset()
    {
        QFETCH(int, preset);
        QFETCH(int, formula);
        QFETCH(QString, coc);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QSignalSpy width(dialog.data(), &DofCalculatorDialog::sensorWidthChanged);
        dialog->cocFormulaBtn()->setItemIndex(formula);
        dialog->sensoreSizeBtn()->setItemIndex(preset);
        QCOMPARE(dialog->cocValue(), coc);
        QCOMPARE(dialog->cocFormulaValue(), formula ? QStringLiteral("1,730.00") : QStringLiteral("1,500.00"));
        // Preset 0 is already selected after loading, so choosing it again must not announce a new
        // width. Another preset announces it once, and the change of formula adds nothing to the
        // count.
        QCOMPARE(width.count(), preset ? 1 : 0);
    }

    // With 50 mm, f/8 and c = 0.029 the hyperfocal distance H is 2500 / 0.232 + 50 = 10825.86 mm.
    // At s = 5000 mm the near limit is H * s / (H + s - f) = 3431.1 mm and the far one H * s / (H
    // - s + f) = 9212.1 mm. At 20 m the far divisor is negative, which stands for a limit at
    // infinity.
    void worked_data()
    {
        QTest::addColumn<QString>("distance");
        QTest::addColumn<QString>("hyper");
        QTest::addColumn<QString>("nearLimit");
        QTest::addColumn<QString>("farLimit");
        QTest::addColumn<QString>("total");
        QTest::newRow("5 m") << "5" << "10.8259 m" << "3.4311 m" << "9.2121 m" << "5.7810 m";
        QTest::newRow("20 m") << "20" << "10.8259 m" << "7.0353 m" << "Infinity" << "Infinite";
    }
    void worked()
    {
        QFETCH(QString, distance);
        QFETCH(QString, hyper);
        QFETCH(QString, nearLimit);
        QFETCH(QString, farLimit);
        QFETCH(QString, total);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        dialog->sensoreSizeBtn()->setItemIndex(6);
        dialog->setFocalLength(QStringLiteral("50"));
        dialog->distanceUnitBtn()->setItemIndex(2);
        // The spy is set up after the other inputs, so it counts the distance write alone. The
        // distance starts at 35 m here, already past the hyperfocal one, so in the 20 m row the
        // far text is "Infinity" before and after; one signal is expected all the same.
        QSignalSpy far(dialog.data(), &DofCalculatorDialog::hyperFocalFarChanged);
        dialog->setDistance(distance);
        QCOMPARE(far.count(), 1);
        QCOMPARE(dialog->hyperFocal(), hyper);
        QCOMPARE(dialog->hyperFocalNear(), nearLimit);
        QCOMPARE(dialog->hyperFocalFar(), farLimit);
        QCOMPARE(dialog->focusTotal(), total);
        // A write never echoes its own text back.
        QCOMPARE(dialog->distance(), n(distance.toDouble(), 2));
    }

    // The number stays, its unit changes, the results follow in the new unit.
    void unitSwitch()
    {
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        dialog->distanceUnitBtn()->setItemIndex(2);
        QCOMPARE(dialog->distance(), QStringLiteral("35.00"));
        QCOMPARE(dialog->hyperFocal(), QStringLiteral("13.9555 m"));
        // The number 35 now means 35000 mm, and the near limit is H * s / (H + s - f), about
        // 9984.39 mm or 9.9844 m. The tolerance leaves room for the rounding to four decimals.
        QVERIFY(std::fabs(number(dialog->hyperFocalNear()) - 13955.4545 * 35000 / (13955.4545 + 35000 - 35) / 1000)
                < 1e-4);
        dialog->distanceUnitBtn()->setItemIndex(4);
        QVERIFY(dialog->hyperFocal().endsWith(QLatin1String(" ft")));
        // One foot is 304.8 mm, so 13955.4545 mm is shown as about 45.7856 ft.
        QVERIFY(std::fabs(number(dialog->hyperFocal()) - 13955.4545 / 304.8) < 1e-3);
    }

    // A divisor of 0 leaves no circle of confusion: the hyperfocal distance
    // is the focal length.
    void zeroDivisor()
    {
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        dialog->distanceUnitBtn()->setItemIndex(1);
        dialog->setCocFormulaValue(QStringLiteral("0"));
        QCOMPARE(dialog->cocValue(), QStringLiteral("0.0000 mm"));
        // With c = 0 the term f * f / (N * c) has no finite value and is left out, which leaves
        // the focal length of 35 mm, shown as 3.5 cm.
        QCOMPARE(dialog->hyperFocal(), QStringLiteral("3.5000 cm"));
    }

    // No result is worked out with an aperture of 0 or below, typed or
    // stored by an earlier run (a camera that told none once stored
    // "0.0"): the aperture and the results stay as they were.
    void apertureNotAboveZeroRefused_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("typed 0") << false << "0";
        QTest::newRow("typed 0.0") << false << "0.0";
        QTest::newRow("typed -2") << false << "-2";
        QTest::newRow("stored 0.0") << true << "0.0";
    }
    void apertureNotAboveZeroRefused()
    {
        QFETCH(bool, stored);
        QFETCH(QString, text);
        if (stored)
            store(DslrProfile::DOFProfile, {{"aperture", text}});
        // A stored aperture is read while the dialog loads, so the profile has to be written
        // before this line. A typed one goes through the setter afterwards, and the spy below
        // covers that path.
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QSignalSpy results(dialog.data(), &DofCalculatorDialog::hyperFocalChanged);
        if (!stored)
            dialog->setAperture(text);
        QCOMPARE(dialog->aperture(), QStringLiteral("8.0"));
        QCOMPARE(dialog->hyperFocal(), QStringLiteral("13,955.4545 mm"));
        QCOMPARE(results.count(), 0);
    }

    // Where the far formula divides by 0 the far limit is at infinity.
    void farLimitAtTheHyperfocalPlusFocalLength()
    {
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        // A circle of confusion of exactly 1/8 mm: 50 mm diagonal / 400.
        dialog->setSensorWidth(QStringLiteral("30"));
        dialog->setSensorHeight(QStringLiteral("40"));
        dialog->setCocFormulaValue(QStringLiteral("400"));
        dialog->setFocalLength(QStringLiteral("50"));
        QCOMPARE(dialog->cocValue(), QStringLiteral("0.1250 mm"));
        // 50 * 50 / (8 * 0.125) + 50 = 2550. The divisor 2550 - s + 50 is therefore 0 at a
        // distance of 2600 mm.
        QCOMPARE(dialog->hyperFocal(), QStringLiteral("2,550.0000 mm"));
        dialog->setDistance(QStringLiteral("2600"));
        QCOMPARE(dialog->hyperFocalFar(), QStringLiteral("Infinity"));
        QCOMPARE(dialog->focusTotal(), QStringLiteral("Infinite"));
        // One millimetre nearer the divisor is 1, so the far limit is 2550 * 2599 = 6,627,450 mm:
        // very large, but finite and shown as a number.
        dialog->setDistance(QStringLiteral("2599"));
        QVERIFY(dialog->hyperFocalFar() != QStringLiteral("Infinity"));
        QVERIFY(number(dialog->hyperFocalFar()) > 1e6);
    }

    // Against the textbook formulas, in millimetres.
    void grid()
    {
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        // With no height the diagonal equals the width, so a width of c * 1500 gives back exactly
        // the wanted circle of confusion: 16.50 mm for 0.011, 28.50 for 0.019 and 43.50 for 0.029.
        dialog->setSensorHeight(QStringLiteral("0"));
        int checked = 0;
        for (const double c : {0.011, 0.019, 0.029}) {
            dialog->setSensorWidth(n(c * 1500, 2));
            QCOMPARE(number(dialog->cocValue()), c);
            for (const double f : {14.0, 24.0, 50.0, 105.0, 200.0, 600.0}) {
                dialog->setFocalLength(n(f, 2));
                for (const double aperture : {1.4, 2.8, 5.6, 11.0, 22.0}) {
                    dialog->setAperture(n(aperture, 1));
                    const double N = double(float(aperture));
                    const double H = f * f / (N * c) + f;
                    QVERIFY(std::fabs(number(dialog->hyperFocal()) - H) <= H * 1e-4);
                    // The dialog uses H * s / (H + s - f), while the reference has H - f on top
                    // and H + s - 2 * f below. The near limits differ by a factor between 1 and 1
                    // + f / (H - f), and f / (H - f) is N * c / f. For 50 mm, f/5.6 and c = 0.029
                    // that allows 0.32 %.
                    const double tolerance = N * c / f;
                    for (const double s : {300.0, 1000.0, 3000.0, 10000.0, 30000.0, 100000.0}) {
                        // Keeps the subject clear of the focal length, where the result would be
                        // "None". This drops 300 mm for the 200 mm lens, and 300 and 1000 mm for
                        // the 600 mm one.
                        if (s <= 2 * f)
                            continue;
                        dialog->setDistance(n(s, 2));
                        const double nearRef = s * (H - f) / (H + s - 2 * f);
                        const QString tag = QStringLiteral("f %1 N %2 c %3 s %4").arg(f).arg(aperture).arg(c).arg(s);
                        QVERIFY2(std::fabs(number(dialog->hyperFocalNear()) - nearRef) <= nearRef * tolerance,
                                 qPrintable(tag));
                        // Up to half the hyperfocal distance the two far formulas stay within the
                        // same tolerance. Nearer to H their divisors H - s + f and H - s become
                        // small and the relative difference grows past it, so the far limit is not
                        // compared there.
                        if (s <= H / 2) {
                            const double farRef = s * (H - f) / (H - s);
                            QVERIFY2(std::fabs(number(dialog->hyperFocalFar()) - farRef) <= farRef * tolerance,
                                     qPrintable(tag));
                        }
                        // The dialog's far divisor turns negative beyond H + f, whereas the
                        // reference has its limit at H. Distances between the two are left without
                        // a far check.
                        if (s > H + f) {
                            QCOMPARE(dialog->hyperFocalFar(), QStringLiteral("Infinity"));
                            QCOMPARE(dialog->focusTotal(), QStringLiteral("Infinite"));
                        }
                        ++checked;
                    }
                }
            }
        }
        // The grid gives 33 pairs of lens and distance, times 5 apertures and 3 circles of
        // confusion: 495 cases. The check fails if a changed skip condition leaves the loops
        // nearly empty.
        QVERIFY(checked > 400);
    }

    // A text that is no number leaves everything as it was.
    void badInputIgnored()
    {
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QSignalSpy results(dialog.data(), &DofCalculatorDialog::hyperFocalChanged);
        // Covers an emptied field, a sign with no digits yet, letters and a doubled point, as they
        // can occur while someone is typing.
        for (const char* text : {"", "-", "abc", "1..2"})
            dialog->setAperture(QString::fromLatin1(text));
        QCOMPARE(results.count(), 0);
        QCOMPARE(dialog->hyperFocal(), QStringLiteral("13,955.4545 mm"));
    }

    // Closing stores the inputs; the next opening shows them.
    void profileRoundTrip()
    {
        QString expectedWidth;
        {
            QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
            dialog->cocFormulaBtn()->setItemIndex(1);
            dialog->sensoreSizeBtn()->setItemIndex(6);
            // Has to follow the choice of preset, which writes its own width and height. The
            // height is not typed, so it stays at the preset's 24 mm and is checked after
            // reopening.
            dialog->setSensorWidth(QStringLiteral("35.8"));
            dialog->setAperture(QStringLiteral("5.6"));
            dialog->setFocalLength(QStringLiteral("85"));
            dialog->distanceUnitBtn()->setItemIndex(2);
            dialog->setDistance(QStringLiteral("3.5"));
            expectedWidth = dialog->sensorWidth();
            dialog->dialogIsClosing();
        }
        QString name;
        const QJsonObject stored = storedSettings(DslrProfile::DOFProfile, &name);
        QCOMPARE(name, QStringLiteral("DofLast"));
        QCOMPARE(stored.keys(), QStringList({"aperture", "cocIndex", "cocValue", "distance", "focalLength",
                                             "sensorHeight", "sensorIndex", "sensorWidth", "units"}));
        // Indexes are stored as numbers and the measures as the texts shown. The measures
        // therefore depend on the locale, which decimalCommaLocale() relies on.
        for (const char* key : {"sensorIndex", "cocIndex", "units"})
            QVERIFY2(stored.value(QLatin1String(key)).isDouble(), key);
        for (const char* key : {"sensorWidth", "sensorHeight", "cocValue", "aperture", "focalLength", "distance"})
            QVERIFY2(stored.value(QLatin1String(key)).isString(), key);
        QCOMPARE(stored.value("cocIndex").toInt(), 1);
        QCOMPARE(stored.value("cocValue").toString(), n(1730, 2));
        QCOMPARE(stored.value("sensorWidth").toString(), n(35.8, 2));

        QScopedPointer<DofCalculatorDialog> again(loaded<DofCalculatorDialog>());
        // The preset keeps its name although the stored width is 35.8 mm: a typed width does not
        // change the selected preset.
        QCOMPARE(again->sensoreSizeBtn()->title(), QStringLiteral("35 mm"));
        QCOMPARE(again->cocFormulaBtn()->title(), QStringLiteral("Zeiss formula"));
        QCOMPARE(again->distanceUnitBtn()->title(), QStringLiteral("m"));
        QCOMPARE(again->sensorWidth(), expectedWidth);
        QCOMPARE(again->sensorHeight(), n(24, 2));
        QCOMPARE(again->cocFormulaValue(), n(1730, 2));
        QCOMPARE(again->aperture(), n(5.6, 1));
        QCOMPARE(again->focalLength(), n(85, 2));
        QCOMPARE(again->distance(), n(3.5, 2));
        QVERIFY(again->hyperFocal().endsWith(QLatin1String(" m")));
        // Closing again finds the same profile.
        again->dialogIsClosing();
        int count = 0;
        // Counts the index entries of this type. Closing twice must update the one entry; a second
        // entry would make it unclear which one the next opening reads.
        for (const QJsonValue& v : DslrProfileManager::instance()->loadIndex())
            count += v.toObject().value("type").toInt() == DslrProfile::DOFProfile;
        QCOMPARE(count, 1);
    }

    // The stored preset comes first, the stored width over it.
    void storedPresetThenWidth()
    {
        // Only the width is stored beside the preset, so the height expected below has to come
        // from the preset itself. Applied the other way round, the preset would overwrite the
        // stored width.
        store(DslrProfile::DOFProfile, {{"sensorIndex", 4}, {"sensorWidth", n(23.5, 2)}});
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->sensoreSizeBtn()->itemIndex(), 4);
        QCOMPARE(dialog->sensorWidth(), n(23.5, 2));
        QCOMPARE(dialog->sensorHeight(), n(15.7, 2));
    }

    // Stored indexes out of range, texts that do not parse: ignored.
    void brokenStoredSettings()
    {
        // Each bad entry is dropped on its own and leaves that input at its default; loading still
        // finishes and gives a usable dialog.
        store(DslrProfile::DOFProfile, {{"sensorIndex", 99}, {"cocIndex", -1}, {"aperture", "x"}, {"units", 17}});
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->sensoreSizeBtn()->itemIndex(), 0);
        QCOMPARE(dialog->cocFormulaBtn()->itemIndex(), 0);
        QCOMPARE(dialog->distanceUnitBtn()->itemIndex(), 0);
        QCOMPARE(dialog->aperture(), QStringLiteral("8.0"));
    }

    // Under a decimal-comma system locale the texts, the stored settings and
    // their reading back all use the comma.
    void decimalCommaLocale()
    {
        if (isLocaleChild())
            QSKIP("runs in the parent only");
        QVERIFY(runInLocale(QStringLiteral("decimalCommaChild"), "de_DE.UTF-8"));
    }
    void decimalCommaChild()
    {
        if (!isLocaleChild())
            QSKIP("runs in a child with LC_ALL=de_DE.UTF-8");
        // Confirms that the locale took effect, so that a failure below points to the dialog and
        // not to the environment.
        QCOMPARE(QLocale::system().decimalPoint(), QLatin1Char(','));
        {
            QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
            QCOMPARE(dialog->sensorWidth(), QStringLiteral("13,20"));
            QCOMPARE(dialog->cocFormulaValue(), QStringLiteral("1.500,00"));
            // The comma has to be read as the decimal sign: 50.5 * 50.5 / (0.011 * 8) + 50.5 is
            // about 29030.6136 mm.
            dialog->setFocalLength(QStringLiteral("50,5"));
            QCOMPARE(dialog->hyperFocal(),
                     QLocale::system().toString(50.5 * 50.5 / (0.011 * 8) + 50.5, 'f', 4) + QStringLiteral(" mm"));
            dialog->dialogIsClosing();
        }
        const QJsonObject stored = storedSettings(DslrProfile::DOFProfile);
        QCOMPARE(stored.value("sensorWidth").toString(), QStringLiteral("13,20"));
        QCOMPARE(stored.value("focalLength").toString(), QStringLiteral("50,50"));
        QScopedPointer<DofCalculatorDialog> again(loaded<DofCalculatorDialog>());
        QCOMPARE(again->focalLength(), QStringLiteral("50,50"));
        QCOMPARE(again->cocFormulaValue(), QStringLiteral("1.500,00"));
    }

    void nikonCamera_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("sensor");
        QTest::newRow("0x042A full frame") << 0x042A << "35 mm";
        QTest::newRow("0x043A full frame (a D5)") << 0x043A << "35 mm";
        QTest::newRow("0x0428 APS-C") << 0x0428 << "APS-C Nikon/Pentax/Sony";
    }
    // The product id selects the sensor preset. The stored aperture of 2.8 and focal length of 18
    // mm differ from the camera's values, so the checks show that the camera's values win over the
    // stored ones.
    void nikonCamera()
    {
        QFETCH(int, product);
        QFETCH(QString, sensor);
        store(DslrProfile::DOFProfile, {{"aperture", n(2.8, 1)}, {"focalLength", n(18, 2)}});
        // The f-number and the focal length are passed in hundredths: 800 is f/8 and 2400 is 24
        // mm.
        LensCamera* camera = openCamera(0x04B0, quint16(product), 0x5007, 800, 2400);
        QVERIFY(camera);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->sensoreSizeBtn()->title(), sensor);
        QCOMPARE(dialog->aperture(), QStringLiteral("8.0"));
        QCOMPARE(dialog->focalLength(), QStringLiteral("24.00"));
        QSignalSpy aperture(dialog.data(), &DofCalculatorDialog::apertureChanged);
        dial(camera, 0x5007, 560u);
        // The change comes from the camera's thread, so the new aperture is not there when dial()
        // returns and the test has to wait for the signal.
        QVERIFY(lqtest::waitFor([&] { return aperture.count() > 0; }, lqtest::scaled(5000), "aperture followed"));
        QCOMPARE(dialog->aperture(), QStringLiteral("5.6"));
        QVERIFY(closeCameras());
    }

    // The aperture as a PTP camera feeds it (its f-number worked out from
    // its aperture property): an f-number of 0 (a lens without contacts, a
    // value the driver has no f-number for) leaves the calculator's own,
    // at the start and when the camera turns to it while the dialog is
    // open; a real one is taken. The results always use an aperture above 0.
    void cameraAperture_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("code");
        QTest::addColumn<uint>("fNumber100");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Nikon, 0") << 0x04B0 << 0x5007 << 0u << "2.8";
        QTest::newRow("Canon, unknown value") << 0x04A9 << 0xD101 << 0u << "2.8";
        QTest::newRow("Nikon, f/5.6") << 0x04B0 << 0x5007 << 560u << "5.6";
        QTest::newRow("Canon, f/11") << 0x04A9 << 0xD101 << 1100u << "11.0";
    }
    // The stored 2.8 stands for the calculator's own aperture, which an f-number of 0 must leave
    // in place. The test looks at the start first and then at three turns of the open dialog's
    // camera.
    void cameraAperture()
    {
        QFETCH(int, vendor);
        QFETCH(int, code);
        QFETCH(uint, fNumber100);
        QFETCH(QString, expected);
        // Works the hyperfocal distance out again from the texts shown, so a result left over from
        // another aperture is noticed. For the Nikon f/5.6 row: 24 * 24 / (0.019 * 5.6) + 24 =
        // 5437.534 mm.
        const auto hyperfocalUses = [](DofCalculatorDialog* dialog, double aperture) {
            const double f = number(dialog->focalLength()), c = number(dialog->cocValue());
            return std::fabs(number(dialog->hyperFocal()) - (f * f / (c * aperture) + f)) < 1e-3;
        };
        store(DslrProfile::DOFProfile, {{"aperture", n(2.8, 1)}});
        LensCamera* camera = openCamera(quint16(vendor), 0x0428, quint16(code), fNumber100, 2400);
        QVERIFY(camera);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->aperture(), expected);
        QVERIFY2(hyperfocalUses(dialog.data(), number(expected)), qPrintable(dialog->hyperFocal()));

        // While the dialog is open the camera turns to f/4, to the value of
        // the row, then to f/8; every aperture the dialog shows is noted.
        QStringList shown;
        connect(dialog.data(), &DofCalculatorDialog::apertureChanged, this,
                [&] { shown << dialog->aperture(); });
        for (uint value : {400u, fNumber100, 800u}) {
            dial(camera, quint16(code), value);
            // The dialog reads the camera's value when the notice arrives;
            // each is let through before the next turn.
            QVERIFY(noticesDelivered(camera, dialog.data()));
        }
        // A turn to 0 must add nothing, so those rows expect 4.0 and 8.0, while the f/5.6 row
        // expects 4.0, 5.6 and 8.0. Comparing the whole list also catches a 0.0 that is shown for
        // a moment and then replaced.
        QStringList expectedShown{QStringLiteral("4.0")};
        if (fNumber100 != 0)
            expectedShown << expected;
        expectedShown << QStringLiteral("8.0");
        QCOMPARE(shown, expectedShown);
        dialog->dialogIsClosing();
        QVERIFY(closeCameras());
    }

    // A Canon camera: its aperture is followed, its focal length is not.
    void canonCamera()
    {
        LensCamera* camera = openCamera(0x04A9, 0x3218, 0xD101, 400, 5000);
        QVERIFY(camera);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        QCOMPARE(dialog->aperture(), QStringLiteral("4.0"));
        // The camera is opened with 5000, that is 50 mm, so the default of 35.00 shows that the
        // value was not taken over.
        QCOMPARE(dialog->focalLength(), QStringLiteral("35.00"));
        QCOMPARE(dialog->sensoreSizeBtn()->itemIndex(), 0);
        QVERIFY(closeCameras());
    }

    // The camera goes while the dialog is open, with a change still on its
    // way: the dialog lets go and touches nothing of it.
    void cameraGoesWhileOpen()
    {
        LensCamera* camera = openCamera(0x04B0, 0x042A);
        QVERIFY(camera);
        // Becomes null when the camera object is destroyed, which lets the test wait for the
        // deletion without touching the object.
        QPointer<DslrDeviceBase> watch(camera);
        QScopedPointer<DofCalculatorDialog> dialog(loaded<DofCalculatorDialog>());
        // Neither turn is waited for, so notices may still be queued when the camera is closed.
        dial(camera, 0x5007, 560u);
        dial(camera, 0x5008, 7000u);
        QVERIFY(closeCameras());
        QVERIFY(lqtest::waitFor([&] { return watch.isNull(); }, lqtest::scaled(5000), "camera deleted"));
        // Delivers what is still queued for the dialog after the camera has been deleted, the
        // moment at which using the old camera would do harm.
        QCoreApplication::processEvents();
        // Both values are right: whether the change to f/5.6 was read before the camera went
        // depends on the timing of the two threads.
        QVERIFY(dialog->aperture() == QStringLiteral("8.0") || dialog->aperture() == QStringLiteral("5.6"));
        // Typing and closing must still work with no camera left to follow.
        dialog->setAperture(QStringLiteral("11"));
        QCOMPARE(dialog->aperture(), QStringLiteral("11.0"));
        dialog->dialogIsClosing();
    }
};

// The moc file included after this holds the meta-object code for the class above; a Q_OBJECT
// class declared in a .cpp file needs it to link and to have its test slots found.
LQ_TEST_MAIN_CORE(TestDofCalculatorDialog)
#include "tst_dofcalculatordialog.moc"
