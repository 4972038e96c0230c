// The three calculator dialogs in the application's real window: typing
// recomputes, the Down key walks the inputs, the list picker selects a
// preset, the credit link reaches the URL handler, and the sun dialog shows
// the bands of a far-north November day, its position, one message per
// position error and "Calc"; laid out at the window's default size and at
// 800 x 600, every band lies only under the row it colours. A picture of
// each dialog is kept under screenshots/.

#include "../qml/layoutcheck.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "calculatorfixtures.h"
#include "gpsfixtures.h"
#include "suncalcfixtures.h"

#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "image/dofcalculatordialog.h"
#include "image/rule600dialog.h"
#include "image/suncalc.h"
#include "image/twilightdialog.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QDesktopServices>
#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>

using namespace suncalcfixtures;
using calcfixtures::forget;

class TestCalculatorViews : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // Stands in for the system's handler of web addresses.
    void openUrl(const QUrl& url) { m_opened << url; }

private:
    lqtest::ShellWindow m_shell;
    QList<QUrl> m_opened;
    QList<QPointer<gpsfixtures::FakeSource>> m_sources;
    TestClock m_clock;
    // The position sources made from now on know no last position.
    bool m_noLastPosition = false;

    ScreenManager* window() const { return m_shell.window(); }
    QQuickItem* root() const { return window()->contentItem(); }
    QQuickItem* item(const char* name) const { return lqtest::findNamed(root(), QString::fromLatin1(name)); }

    // The view of the dialog, once the shell has put it up.
    bool show(UiDialogBase* dialog)
    {
        Q_EMIT window()->showDialog(dialog);
        return lqtest::waitForLayout(window());
    }

    void click(QQuickItem* target)
    {
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    void key(int k)
    {
        QTest::keyClick(window(), Qt::Key(k));
    }

    // Replaces the text of the input that has the focus.
    void type(const QString& text)
    {
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }

    bool focusOn(const char* name)
    {
        return lqtest::waitFor(
            [&] {
                QQuickItem* it = item(name);
                return it && it->hasActiveFocus();
            },
            lqtest::scaled(3000), QStringLiteral("the focus on %1").arg(QLatin1String(name)));
    }

    bool closeAll()
    {
        QQuickItem* container = root() ? lqtest::findNamed(root(), QStringLiteral("dialogContainer")) : nullptr;
        if (!container)
            return true;
        for (QQuickItem* view : container->childItems())
            QMetaObject::invokeMethod(view, "closeDialog");
        return lqtest::waitFor([&] { return container->childItems().isEmpty(); }, lqtest::scaled(5000),
                               "the dialogs to close");
    }

    void screenshot(const QString& name)
    {
        QVERIFY(lqtest::waitForLayout(window()));
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("calc-%1.png").arg(name))));
    }

    QString text(const char* name) const
    {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }

    // The texts of every visible item under `item`.
    static QStringList visibleTexts(QQuickItem* item)
    {
        QStringList texts;
        if (!item || !item->isVisible())
            return texts;
        const QVariant text = item->property("text");
        if (text.isValid())
            texts << text.toString();
        for (QQuickItem* child : item->childItems())
            texts << visibleTexts(child);
        return texts;
    }

    bool shown(const char* name) const
    {
        QQuickItem* it = item(name);
        return it && it->isVisible();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        SunCalc::setDefaultClock(m_clock);
        SunCalc::setDefaultSourceFactory([this](QObject* parent) -> QGeoPositionInfoSource* {
            class Far : public gpsfixtures::FakeSource
            {
            public:
                using FakeSource::FakeSource;
                bool known = true;
                QGeoPositionInfo lastKnownPosition(bool = false) const override
                {
                    if (!known)
                        return QGeoPositionInfo();
                    return QGeoPositionInfo(QGeoCoordinate(80, 11), QDateTime::currentDateTimeUtc());
                }
            };
            auto* source = new Far(parent);
            source->known = !m_noLastPosition;
            m_sources << source;
            return source;
        });
        QVERIFY(m_shell.load());
        window()->setManagerVisible(false);
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        SunCalc::setDefaultClock({});
        SunCalc::setDefaultSourceFactory({});
    }

    void cleanup()
    {
        m_noLastPosition = false;
        QVERIFY(closeAll());
        window()->resize(QSize(1280, 720));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    void depthOfField()
    {
        QPointer<DofCalculatorDialog> dialog = new DofCalculatorDialog(window());
        QVERIFY(show(dialog));
        QVERIFY(focusOn("sensorSizeBtn"));
        QCOMPARE(text("lblHyperFocal"), dialog->hyperFocal());

        // The Down key walks every input and comes back.
        for (const char* next : {"txtSensorWidth", "txtSensorHeight", "cocFormulaBtn", "txtCocFormulaValue",
                                 "txtAperture", "txtFocalLength", "txtDistance", "distanceUnitBtn",
                                 "sensorSizeBtn"}) {
            key(Qt::Key_Down);
            QVERIFY(focusOn(next));
        }

        // The picker lists the presets; a pick reaches the inputs and results.
        click(item("sensorSizeBtn"));
        QVERIFY(lqtest::waitFor([&] { return item("propertyEntry6") != nullptr; }, lqtest::scaled(3000), "the picker"));
        QVERIFY(lqtest::waitForLayout(window()));
        click(item("propertyEntry6"));
        QVERIFY(lqtest::waitFor([&] { return !item("propertyEntry6"); }, lqtest::scaled(3000), "the picker to close"));
        QCOMPARE(dialog->sensoreSizeBtn()->title(), QStringLiteral("35 mm"));
        QVERIFY(lqtest::waitFor([&] { return text("txtSensorWidth") == QLatin1String("36.00"); }, lqtest::scaled(3000),
                                "the preset's width"));
        QCOMPARE(text("lblCoc"), QStringLiteral("0.0290 mm"));

        // Typing recomputes at once.
        QQuickItem* aperture = item("txtAperture");
        aperture->forceActiveFocus();
        QVERIFY(focusOn("txtAperture"));
        type(QStringLiteral("4"));
        QCOMPARE(text("txtAperture"), QStringLiteral("4"));
        QCOMPARE(dialog->aperture(), QStringLiteral("4.0"));
        QCOMPARE(text("lblHyperFocal"), QStringLiteral("10,595.3448 mm"));
        item("txtFocalLength")->forceActiveFocus();
        type(QStringLiteral("50"));
        item("txtDistance")->forceActiveFocus();
        type(QStringLiteral("5000"));
        QCOMPARE(text("lblNear"), QStringLiteral("4,067.8571 mm"));
        screenshot(QStringLiteral("dof"));
    }

    // As the calculator opens, a subject at the focal length, then one
    // inside it, reads as no depth of field: never a near limit beyond the
    // far one, never an endless total.
    void depthOfFieldInsideFocalLength()
    {
        forget(DslrProfile::DOFProfile);
        QPointer<DofCalculatorDialog> dialog = new DofCalculatorDialog(window());
        QVERIFY(show(dialog));
        QVERIFY(focusOn("sensorSizeBtn"));
        QCOMPARE(text("txtDistance"), QStringLiteral("35.00"));
        QCOMPARE(text("txtFocalLength"), QStringLiteral("35.00"));
        const auto noDepth = [&] {
            return text("lblNear") == QLatin1String("None") && text("lblFar") == QLatin1String("None")
                && text("lblTotal") == QLatin1String("None: distance within focal length");
        };
        QVERIFY2(noDepth(), qPrintable(text("lblNear") + " / " + text("lblFar") + " / " + text("lblTotal")));
        item("txtFocalLength")->forceActiveFocus();
        QVERIFY(focusOn("txtFocalLength"));
        type(QStringLiteral("50"));
        QCOMPARE(dialog->focalLength(), QStringLiteral("50.00"));
        QVERIFY2(noDepth(), qPrintable(text("lblNear") + " / " + text("lblFar") + " / " + text("lblTotal")));
        for (const char* name : {"lblNear", "lblFar", "lblTotal"})
            QVERIFY2(shown(name), name);
        screenshot(QStringLiteral("dof-inside-focal-length"));
        // A subject beyond the focal length has its limits back, near first.
        item("txtDistance")->forceActiveFocus();
        QVERIFY(focusOn("txtDistance"));
        type(QStringLiteral("5000"));
        QVERIFY(text("lblNear").endsWith(QLatin1String(" mm")) && text("lblFar").endsWith(QLatin1String(" mm")));
        QVERIFY(QLocale().toDouble(text("lblNear").section(' ', 0, 0))
                < QLocale().toDouble(text("lblFar").section(' ', 0, 0)));
    }

    void starTrails()
    {
        forget(DslrProfile::Rule600Profile);
        QPointer<Rule600Dialog> dialog = new Rule600Dialog(window());
        QVERIFY(show(dialog));
        QVERIFY(focusOn("sensorSizeBtn"));
        QCOMPARE(text("lblRule600"), QStringLiteral("12.22"));
        // A first opening has a picture size and so a time by every rule.
        QCOMPARE(text("txtImageWidth"), QStringLiteral("6000"));
        QCOMPARE(text("txtImageHeight"), QStringLiteral("4000"));
        QCOMPARE(text("lblReal"), QStringLiteral("1.68"));
        QCOMPARE(text("lblNpf"), QStringLiteral("9.11"));
        for (const char* next : {"txtSensorWidth", "txtSensorHeight", "txtAperture", "txtFocalLength",
                                 "txtImageWidth", "txtImageHeight", "sensorSizeBtn"}) {
            key(Qt::Key_Down);
            QVERIFY(focusOn(next));
        }
        click(item("sensorSizeBtn"));
        QVERIFY(lqtest::waitFor([&] { return item("propertyEntry6") != nullptr; }, lqtest::scaled(3000), "the picker"));
        QVERIFY(lqtest::waitForLayout(window()));
        click(item("propertyEntry6"));
        // The preset's width reaches the result through the input's write-back.
        QVERIFY(lqtest::waitFor([&] { return text("lblRule600") == QLatin1String("33.33"); }, lqtest::scaled(3000),
                                "the 35 mm result"));
        item("txtImageWidth")->forceActiveFocus();
        type(QStringLiteral("6000"));
        QCOMPARE(text("lblNpf"), dialog->npfValue());
        QCOMPARE(text("lblReal"), QStringLiteral("4.58"));

        // The credit link reaches the handler of web addresses.
        QQuickItem* credit = item("lblCredit");
        QVERIFY(credit);
        QVERIFY(lqtest::waitForLayout(window()));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          credit->mapToScene(QPointF(10, credit->height() / 4)).toPoint());
        QVERIFY(lqtest::waitFor([&] { return !m_opened.isEmpty(); }, lqtest::scaled(3000), "the link opened"));
        QCOMPARE(m_opened.first().scheme(), QStringLiteral("https"));
        screenshot(QStringLiteral("rule600"));
    }

    // Latitude 80 in late November: only the dark twilights, noon shown.
    void sunFarNorth()
    {
        ZoneScope zone("Europe/Berlin");
        m_clock.set(QDateTime(QDate(2017, 11, 20), QTime(12, 0), Qt::UTC));
        QPointer<TwilightDialog> dialog = new TwilightDialog(window());
        QVERIFY(show(dialog));
        QCOMPARE(dialog->getTimeString(0), QStringLiteral("N/A"));
        auto* sun = qobject_cast<SunCalc*>(dialog->sunCalc());
        QVERIFY(sun);
        QCOMPARE(dialog->getTimeString(sun->dayHigh()),
                 QDateTime::fromMSecsSinceEpoch(qint64(sun->dayHigh())).toString("HH:mm"));
        QVERIFY(shown("lblAstronomicalDawn") && shown("lblAstronomicalDusk"));
        QVERIFY(!text("lblAstronomicalDawn").contains("N/A"));
        QVERIFY(!text("lblAstronomicalDusk").contains("N/A"));
        QVERIFY(shown("lblNauticalDawn") && text("lblNauticalDawn").endsWith(" - N/A"));
        QVERIFY(shown("lblNauticalDusk") && text("lblNauticalDusk").startsWith("N/A - "));
        for (const char* hidden : {"lblBlueHourDawn", "lblBlueHourDusk", "lblBlueDawn", "lblBlueDusk", "lblGoldDawn",
                                   "lblGoldDusk", "lblDayDawn", "lblDayDusk"})
            QVERIFY2(!shown(hidden), hidden);
        QCOMPARE(text("lblDayHigh"), QStringLiteral("Sun top ") + dialog->getTimeString(sun->dayHigh()));
        QCOMPARE(text("lblPosition"), QStringLiteral("Latitude: 80.00\nLongitude: 11.00"));
        screenshot(QStringLiteral("sun-north"));

        // A position error: one message, the dialog stays with its times.
        QSignalSpy messages(window(), &ScreenManager::doDisplayMessage);
        QVERIFY(!m_sources.isEmpty() && m_sources.last());
        const int sourcesBefore = m_sources.size();
        m_sources.last()->fail();
        QCOMPARE(messages.count(), 1);
        auto* message = messages.first().first().value<QObject*>();
        QVERIFY(message);
        QCOMPARE(message->property("message").toString(), QStringLiteral("Unable to acquire GPS location"));
        QVERIFY(dialog);
        QVERIFY(shown("lblNauticalDawn"));

        QMetaObject::invokeMethod(message, "acceptMessage");
        QVERIFY(lqtest::waitForLayout(window()));

        // "Calc" starts again: a new request, the times at once.
        click(item("btnRecalc"));
        QCOMPARE(m_sources.size(), sourcesBefore + 1);
        QVERIFY(sun->hasValidTimes());
        QVERIFY(shown("lblNauticalDawn"));
        QCOMPARE(messages.count(), 1);
    }

    // No position known and none coming: the dialog says so and shows no
    // time, no NaN.
    void sunWithoutPosition()
    {
        ZoneScope zone("Europe/Berlin");
        m_clock.set(QDateTime(QDate(2017, 11, 20), QTime(12, 0), Qt::UTC));
        m_noLastPosition = true;
        QPointer<TwilightDialog> dialog = new TwilightDialog(window());
        QVERIFY(show(dialog));
        auto* sun = qobject_cast<SunCalc*>(dialog->sunCalc());
        QVERIFY(sun);
        QVERIFY(!sun->hasValidTimes());
        QCOMPARE(text("lblPosition"), QStringLiteral("Position unknown:\nno sun times without a location"));
        for (const char* hidden : {"lblAstronomicalDawn", "lblAstronomicalDusk", "lblNauticalDawn", "lblNauticalDusk",
                                   "lblBlueHourDawn", "lblBlueHourDusk", "lblBlueDawn", "lblBlueDusk", "lblGoldDawn",
                                   "lblGoldDusk", "lblDayDawn", "lblDayDusk", "lblDayHigh"})
            QVERIFY2(!shown(hidden), hidden);
        const QStringList shownTexts = visibleTexts(root());
        QVERIFY2(!shownTexts.join('|').contains(QLatin1String("NaN")), qPrintable(shownTexts.join('|')));
        screenshot(QStringLiteral("sun-no-position"));

        // "Calc" without a position still shows none; the fix brings the times.
        click(item("btnRecalc"));
        QVERIFY(!sun->hasValidTimes());
        QVERIFY(!shown("lblDayHigh"));
        m_sources.last()->deliver(QGeoCoordinate(48, 11));
        QVERIFY(lqtest::waitFor([&] { return shown("lblBlueDawn"); }, lqtest::scaled(3000), "the times of the fix"));
        QCOMPARE(text("lblBlueDawn"), QStringLiteral("06:56 - 07:31"));
        QCOMPARE(text("lblPosition"), QStringLiteral("Latitude: 48.00\nLongitude: 11.00"));
        QVERIFY(shown("lblDayHigh"));
    }

    // The sun dialog with every row shown, at the window's default size and
    // at 800 x 600: each coloured band lies beneath the labels of its own
    // rows only (the blue hour's middle beneath no time), every label of a
    // row lies on the row's band, and no two controls lie on each other.
    void sunBandsKeepToTheirRows_data() { layoutcheck::addWindowSizes(); }
    void sunBandsKeepToTheirRows()
    {
        QFETCH(QSize, size);
        ZoneScope zone("Europe/Berlin");
        m_clock.set(QDateTime(QDate(2017, 11, 20), QTime(12, 0), Qt::UTC));
        window()->resize(size);
        QVERIFY(lqtest::waitFor([&] { return window()->contentItem()->size() == QSizeF(size); }, lqtest::scaled(5000),
                                "the window's new size"));
        QPointer<TwilightDialog> dialog = new TwilightDialog(window());
        m_sources.last()->deliver(QGeoCoordinate(48, 11));
        QVERIFY(show(dialog));
        QVERIFY(shown("lblBlueDawn") && shown("lblBlueHourDawn"));
        screenshot(QStringLiteral("sun-bands-%1x%2").arg(size.width()).arg(size.height()));

        // The labels of each band's rows, which it is drawn beneath.
        const QStringList night{"lblNight", "lblDawnTimes", "lblDuskTimes"};
        const QStringList astronomical{"lblAstronomical", "lblAstronomicalDawn", "lblAstronomicalDusk"};
        const QStringList nautical{"lblNautical", "lblNauticalDawn", "lblNauticalDusk"};
        const QStringList blue{"lblBlue", "lblBlueHourDawn", "lblBlueHourDusk"};
        const QStringList civil{"lblCivil", "lblBlueDawn", "lblBlueDusk"};
        const QStringList gold{"lblGold", "lblGoldDawn", "lblGoldDusk"};
        const QStringList day{"lblDay", "lblDayDawn", "lblDayDusk", "lblDayHigh"};
        const QList<QPair<QString, QStringList>> bands{{"bandNight", night},
                                                        {"bandAstronomical", astronomical},
                                                        {"bandNautical", nautical},
                                                        {"bandBlueCivil", blue + civil},
                                                        // The blue hour's middle: between the times.
                                                        {"bandBlue", {"lblBlue"}},
                                                        {"bandGold", gold},
                                                        {"bandDay", day}};
        QQuickItem* view = item("sunFlickable");
        QVERIFY(view);
        QList<QQuickItem*> controls;
        layoutcheck::collect(view, controls);
        QStringList findings = layoutcheck::check(view, window());
        for (const auto& band : bands) {
            QQuickItem* rect = item(qPrintable(band.first));
            QVERIFY2(rect, qPrintable(band.first));
            const QRectF area = layoutcheck::sceneRect(rect);
            for (QQuickItem* control : qAsConst(controls)) {
                const QString name = control->objectName();
                const QRectF on = area & layoutcheck::sceneRect(control);
                if (!band.second.contains(name) && on.width() > 1 && on.height() > 1)
                    findings << QStringLiteral("%1 covers %2").arg(band.first, layoutcheck::describe(control));
            }
            // A row's labels on its band; the night's is as black as the
            // dialog, and its headers "Dawn times" and "Dusk times" may
            // stand lower than its title.
            if (band.first == QLatin1String("bandBlue") || band.first == QLatin1String("bandNight"))
                continue;
            for (const QString& name : band.second) {
                QQuickItem* label = item(qPrintable(name));
                QVERIFY2(label, qPrintable(name));
                const QRectF rectOfLabel = layoutcheck::sceneRect(label);
                if (label->isVisible()
                    && (rectOfLabel.top() < area.top() - 0.5 || rectOfLabel.bottom() > area.bottom() + 0.5))
                    findings << QStringLiteral("%1 lies off its band %2").arg(layoutcheck::describe(label), band.first);
            }
        }
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    // A place with the full day, for the picture.
    void sunMidLatitude()
    {
        ZoneScope zone("Europe/Berlin");
        m_clock.set(QDateTime(QDate(2017, 11, 20), QTime(12, 0), Qt::UTC));
        QPointer<TwilightDialog> dialog = new TwilightDialog(window());
        auto* sun = qobject_cast<SunCalc*>(dialog->sunCalc());
        m_sources.last()->deliver(QGeoCoordinate(48, 11));
        QVERIFY(show(dialog));
        QCOMPARE(text("lblBlueDawn"), QStringLiteral("06:56 - 07:31"));
        QCOMPARE(text("lblGoldDusk"), dialog->getTimeString(sun->goldenHour()) + " - 16:35");
        QCOMPARE(text("lblPosition"), QStringLiteral("Latitude: 48.00\nLongitude: 11.00"));
        screenshot(QStringLiteral("sun"));
    }
};

LQ_TEST_MAIN(TestCalculatorViews)
#include "tst_calculatorviews.moc"
