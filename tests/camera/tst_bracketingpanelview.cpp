// The custom-bracketing panel in a shown window over the camera's own
// bracketing engine: the steps of the series coloured by their position (read
// from the window's pixels), a step left out turning silver and not shot, the
// bulb controls only in the camera's bulb mode, the times chosen in the time
// buttons' dialogs reaching the engine, the separate EV step relabelling its
// button, the key chain to the right, and a camera that goes while the panel
// is shown leaving it empty without a QML error. Pictures go to
// screenshots/panel-bracketing-*.png.

#include "panelviewfixture.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "camera/custbracketingmodel.h"

using panelview::PanelCamera;

namespace {

const QColor kGreen("green");
const QColor kAccent("#FF9800");
const QColor kLightGreen("lightgreen");
const QColor kSilver("silver");

} // namespace

class TestBracketingPanelView : public QObject
{
    Q_OBJECT

private:
    panelview::PanelFixture m_fx;

    DslrCustomBracketing* engine() const { return m_fx.camera()->customBracketing(); }
    CustBracketingModel* model() const
    {
        return qobject_cast<CustBracketingModel*>(m_fx.buttons()->custBracketingModel());
    }
    QQuickItem* named(const QString& name) const { return m_fx.named(name); }
    int stepsShown() const
    {
        int count = 0;
        while (named(QStringLiteral("bktStepLabel%1").arg(count)))
            ++count;
        return count;
    }

    // The camera in manual mode with bracketing chosen: a series of two
    // under, the reference and two over steps, one EV apart, around 1/60 s.
    bool openPanel()
    {
        if (!m_fx.openCamera())
            return false;
        m_fx.camera()->switchCustomMode(1);
        if (!engine()->isEnabled() || engine()->series().size() != 5)
            return false;
        if (!m_fx.showPanel(QStringLiteral("CustBracketingOsdComponent")))
            return false;
        return lqtest::waitFor([this] { return stepsShown() == 5; }, lqtest::scaled(5000), "five steps shown")
               && m_fx.layout();
    }

    // The colour the pixels of a step's text show: the one of the four step
    // colours with the most pixels in the label.
    QString stepColour(const QImage& image, int index) const
    {
        QQuickItem* label = named(QStringLiteral("bktStepLabel%1").arg(index));
        const QList<QPair<QString, QColor>> colours = {
            {"green", kGreen}, {"accent", kAccent}, {"lightgreen", kLightGreen}, {"silver", kSilver}};
        QString best;
        int bestCount = 0;
        for (const auto& colour : colours) {
            const int count = panelview::PanelFixture::countColour(image, label, colour.second);
            if (count > bestCount) {
                best = colour.first;
                bestCount = count;
            }
        }
        // A handful of pixels is an edge, not a text.
        return bestCount >= 8 ? best : QString();
    }
    QStringList stepColours() const
    {
        const QImage image = m_fx.grab();
        QStringList out;
        for (int i = 0; i < stepsShown(); ++i)
            out << stepColour(image, i);
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.initWindow()); }
    void cleanupTestCase() { m_fx.closeWindow(); }
    void cleanup()
    {
        const QStringList warnings = m_fx.cleanup();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void stepsColouredByPosition()
    {
        QVERIFY(openPanel());
        QCOMPARE(named(QStringLiteral("panelTitle"))->property("text").toString(), QStringLiteral("Custom Bracketing"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(named(QStringLiteral("bktStepLabel%1").arg(i))->property("text").toString(),
                     model()->values().at(i)->displayValue());
        QCOMPARE(stepColours(), (QStringList{"green", "green", "accent", "lightgreen", "lightgreen"}));
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bracketing.png")));

        // Three under: the fourth step is the reference now.
        model()->underCountBtn()->setItemIndex(3);
        QVERIFY(lqtest::waitFor([this] { return stepsShown() == 6; }, lqtest::scaled(5000), "six steps shown"));
        QVERIFY(m_fx.layout());
        QCOMPARE(stepColours(), (QStringList{"green", "green", "green", "accent", "lightgreen", "lightgreen"}));
    }

    // The camera at 1/2500 s, two steps of one EV asked for on each side:
    // its list ends at 1/4000 s, so the series holds one under-exposed step.
    // The accent marks the value the series is planned around, 1/2500 s,
    // not the step at the position of the under count.
    void referenceMarkedWhereTheListEnds()
    {
        if (!m_fx.openCamera())
            QFAIL("no camera");
        m_fx.camera()->shutter->setCurrent(FakeCamera::indexOf(1 / 2500.0));
        m_fx.camera()->switchCustomMode(1);
        QVERIFY(engine()->isEnabled());
        QCOMPARE(engine()->series().size(), 4);
        QVERIFY(m_fx.showPanel(QStringLiteral("CustBracketingOsdComponent")));
        QVERIFY(lqtest::waitFor([this] { return stepsShown() == 4; }, lqtest::scaled(5000), "four steps shown"));
        QVERIFY(m_fx.layout());
        QCOMPARE(model()->referenceIndex(), 1);
        QCOMPARE(model()->values().at(1)->propertyValue(), QVariant(FakeCamera::indexOf(1 / 2500.0)));
        QCOMPARE(stepColours(), (QStringList{"green", "accent", "lightgreen", "lightgreen"}));
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bracketing-list-end.png")));
    }

    // The step's box is unticked: its text turns silver, the engine's step
    // is left out, and a capture shoots the four others only.
    void untickedStepIsSilverAndNotShot()
    {
        QVERIFY(openPanel());
        const QVariant leftOut = engine()->series().at(1)->propertyValue();
        QVERIFY(m_fx.click(named(QStringLiteral("performCaptureChk1"))));
        QVERIFY(m_fx.layout());
        QVERIFY(!engine()->series().at(1)->doPerformCapture());
        QVERIFY(!model()->values().at(1)->doPerformCapture());
        QVERIFY(!named(QStringLiteral("performCaptureChk1"))->property("checked").toBool());
        QCOMPARE(stepColours(), (QStringList{"green", "silver", "accent", "lightgreen", "lightgreen"}));
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bracketing-unticked.png")));

        m_fx.camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return m_fx.camera()->releases().size() >= 4; }, lqtest::scaled(5000),
                                "four releases"));
        QVERIFY(lqtest::waitFor([this] { return !engine()->isStarted(); }, lqtest::scaled(5000), "the series end"));
        QCOMPARE(m_fx.camera()->releases().size(), 4);
        for (const FakeCamera::Release& release : m_fx.camera()->releases())
            QVERIFY(release.shutter != leftOut);

        // The series start rebuilt the steps: the panel's copies keep the
        // step left out. Ticked again, it is shot in the next series.
        QVERIFY(lqtest::waitFor([this] { return model()->values().size() == 5; }, lqtest::scaled(5000),
                                "the series copied after the run"));
        QVERIFY(m_fx.layout());
        QVERIFY(!model()->values().at(1)->doPerformCapture());
        QCOMPARE(stepColours().value(1), QStringLiteral("silver"));
        QVERIFY(m_fx.click(named(QStringLiteral("performCaptureChk1"))));
        QVERIFY(engine()->series().at(1)->doPerformCapture());
        QVERIFY(m_fx.layout());
        QCOMPARE(stepColours().value(1), QStringLiteral("green"));
    }

    void bulbControlsOnlyInBulbMode()
    {
        QVERIFY(openPanel());
        const QStringList bulbOnly = {"bulbTimeLabel", "bulbTimeSelector", "useBulbChk"};
        for (const QString& name : bulbOnly)
            QVERIFY2(!named(name)->isVisible(), qPrintable(name));
        m_fx.camera()->setIsBulbModeEnabled(true);
        QVERIFY(m_fx.layout());
        for (const QString& name : bulbOnly)
            QVERIFY2(named(name)->isVisible(), qPrintable(name));
        QCOMPARE(named(QStringLiteral("useBulbChk"))->property("text").toString(),
                 QStringLiteral("Use BULB for shutter longer then 1 second"));
        // The engine's initial bulb value, 30 s, in milliseconds.
        QCOMPARE(named(QStringLiteral("bulbTimeSelector"))->property("timeInMilis").toInt(), 30000);
        QVERIFY(named(QStringLiteral("useBulbChk"))->property("checked").toBool());
        QVERIFY(m_fx.click(named(QStringLiteral("useBulbChk"))));
        QVERIFY(!engine()->useBulbForLongerShutter());
        QVERIFY(!named(QStringLiteral("useBulbChk"))->property("checked").toBool());
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bracketing-bulb.png")));

        m_fx.camera()->setIsBulbModeEnabled(false);
        QVERIFY(m_fx.layout());
        for (const QString& name : bulbOnly)
            QVERIFY2(!named(name)->isVisible(), qPrintable(name));
    }

    // A time chosen in a time button's dialog arrives as the button's
    // timeSelected; the engine takes it in its own unit and the button shows it.
    void chosenTimesReachEngine_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<quint64>("ms");
        QTest::newRow("bulb 45 s") << "bulbTimeSelector" << quint64(45000);
        QTest::newRow("bulb 1.5 s") << "bulbTimeSelector" << quint64(1500);
        QTest::newRow("delay 5 s") << "bktDelaySelector" << quint64(5000);
    }
    void chosenTimesReachEngine()
    {
        QFETCH(QString, button);
        QFETCH(quint64, ms);
        QVERIFY(openPanel());
        m_fx.camera()->setIsBulbModeEnabled(true);
        QQuickItem* timeButton = named(button);
        QVERIFY(timeButton);
        QVERIFY(QMetaObject::invokeMethod(timeButton, "onDialogTimeSelected", Q_ARG(quint64, ms)));
        if (button == QLatin1String("bulbTimeSelector"))
            QCOMPARE(engine()->initialBulbValue(), ms / 1000.0);
        else
            QCOMPARE(engine()->bracketingDelay(), qint64(ms));
        QCOMPARE(timeButton->property("timeInMilis").toULongLong(), ms);
    }

    void separateEvStepShowsOverButton()
    {
        QVERIFY(openPanel());
        QQuickItem* label = named(QStringLiteral("evStepLabel"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("BKT\nEV\nstep"));
        QVERIFY(!named(QStringLiteral("btnOverEvStep"))->isVisible());
        QVERIFY(!named(QStringLiteral("overEvStepLabel"))->isVisible());
        QCOMPARE(named(QStringLiteral("useSeparateEvStepChk"))->property("text").toString(),
                 QStringLiteral("Use separate EV step for under/over images"));
        QVERIFY(m_fx.click(named(QStringLiteral("useSeparateEvStepChk"))));
        QVERIFY(engine()->useSeparateEvStep());
        QCOMPARE(label->property("text").toString(), QStringLiteral("Under\nBKT\nEV\nstep"));
        QVERIFY(named(QStringLiteral("btnOverEvStep"))->isVisible());
        QVERIFY(named(QStringLiteral("overEvStepLabel"))->isVisible());
        QVERIFY(m_fx.layout());
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bracketing-separate.png")));
    }

    // Right goes along the buttons and back to the first; a hidden button
    // is passed over.
    void rightKeyChain_data()
    {
        QTest::addColumn<bool>("separate");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("one EV step") << false
                                     << QStringList{"btnOverCount", "btnEvStep", "btnBktDirection", "btnBktProfile",
                                                    "custBktEnabledBtn"};
        QTest::newRow("separate EV steps")
            << true
            << QStringList{"btnOverCount", "btnEvStep", "btnOverEvStep", "btnBktDirection", "btnBktProfile",
                           "custBktEnabledBtn"};
    }
    void rightKeyChain()
    {
        QFETCH(bool, separate);
        QFETCH(QStringList, chain);
        QVERIFY(openPanel());
        model()->setUseSeparateEvStep(separate);
        QVERIFY(m_fx.layout());
        QQuickItem* first = named(QStringLiteral("btnUnderCount"));
        first->forceActiveFocus();
        QVERIFY(first->hasActiveFocus());
        QStringList visited;
        for (int i = 0; i < chain.size(); ++i) {
            m_fx.window()->tap(Qt::Key_Right);
            QQuickItem* focused = m_fx.quickWindow()->activeFocusItem();
            // The focus lands on the button's own scope or an item inside it.
            while (focused && focused->objectName().isEmpty())
                focused = focused->parentItem();
            visited << (focused ? focused->objectName() : QString());
        }
        QCOMPARE(visited, chain);
    }

    // The camera goes while the panel is shown: the panel empties, with no
    // QML error, and a click on what is left reaches nothing.
    void cameraGoneLeavesEmptyPanel()
    {
        QVERIFY(openPanel());
        m_fx.camera()->setIsBulbModeEnabled(true);
        QVERIFY(m_fx.layout());
        m_fx.unplug();
        QVERIFY(m_fx.layout());
        QCOMPARE(stepsShown(), 0);
        for (const char* name : {"btnUnderCount", "btnOverCount", "btnEvStep", "btnBktProfile", "bulbTimeSelector",
                                 "useBulbChk"})
            QVERIFY2(!named(QLatin1String(name))->isVisible(), name);
        QVERIFY(named(QStringLiteral("useSeparateEvStepChk"))->isVisible());
        QVERIFY(m_fx.click(named(QStringLiteral("useSeparateEvStepChk"))));
        QCOMPARE(named(QStringLiteral("bktDelaySelector"))->property("timeInMilis").toInt(), 0);
        QVERIFY(m_fx.layout());
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bracketing-empty.png")));
    }
};

LQ_TEST_MAIN(TestBracketingPanelView)
#include "tst_bracketingpanelview.moc"
