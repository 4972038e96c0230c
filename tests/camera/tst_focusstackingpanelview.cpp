// The focus-stacking panel in a shown window over the camera's own
// focus-stacking engine: the step controls of each kind of camera, never
// both; "-" under the frame count held down counting to 1 and staying there;
// a delay chosen in the time button's dialog reaching the engine and shown on
// the button; the direction and end-point buttons on their models; and a
// camera that goes while the panel is shown leaving empty texts, buttons
// without a model and a time of 0, without a QML error. Pictures go to
// screenshots/panel-focus*.png.

#include "panelviewfixture.h"

#include "automation/dslrfocusstacking.h"
#include "camera/focusstackingosdmodel.h"

#include <QSignalSpy>

namespace {

const QStringList kStepControls = {"focusStepDownBtn", "focusStepLabel", "focusStepUpBtn", "focusStepBtn"};

} // namespace

class TestFocusStackingPanelView : public QObject
{
    Q_OBJECT

private:
    panelview::PanelFixture m_fx;

    DslrFocusStacking* engine() const { return m_fx.camera()->focusStacking(); }
    FocusStackingOsdModel* model() const
    {
        return qobject_cast<FocusStackingOsdModel*>(m_fx.buttons()->focusStackingModel());
    }
    QQuickItem* named(const char* name) const { return m_fx.named(QLatin1String(name)); }
    QString textOf(const char* name) const { return named(name)->property("text").toString(); }
    QObject* btnModelOf(const char* name) const { return qvariant_cast<QObject*>(named(name)->property("btnModel")); }
    QStringList shownStepControls() const
    {
        QStringList shown;
        for (const QString& name : kStepControls) {
            if (m_fx.named(name)->isVisible())
                shown << name;
        }
        return shown;
    }
    bool open(bool focusStep)
    {
        return m_fx.openCamera(focusStep) && m_fx.showPanel(QStringLiteral("FocusStackingOsdComponent"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.initWindow()); }
    void cleanupTestCase() { m_fx.closeWindow(); }
    void cleanup()
    {
        const QStringList warnings = m_fx.cleanup();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void stepControlsOfEachCamera_data()
    {
        QTest::addColumn<bool>("focusStep");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("free lens steps") << true << QStringList{"focusStepDownBtn", "focusStepLabel", "focusStepUpBtn"};
        QTest::newRow("step sizes") << false << QStringList{"focusStepBtn"};
    }
    void stepControlsOfEachCamera()
    {
        QFETCH(bool, focusStep);
        QFETCH(QStringList, shown);
        QVERIFY(open(focusStep));
        QCOMPARE(shownStepControls(), shown);
        QCOMPARE(btnModelOf("focusDirectionBtn"), static_cast<QObject*>(model()->focusDirectionBtn()));
        QCOMPARE(btnModelOf("focusStartBtn"), static_cast<QObject*>(model()->focusStartBtn()));
        QCOMPARE(btnModelOf("focusEndBtn"), static_cast<QObject*>(model()->focusEndBtn()));
        QCOMPARE(textOf("frameCountLabel"), QString::number(engine()->frameCount()));
        if (focusStep) {
            engine()->setFocusStep(10);
            QCOMPARE(textOf("focusStepLabel"), QStringLiteral("10"));
            QVERIFY(m_fx.click(named("focusStepUpBtn")));
            QCOMPARE(engine()->focusStep(), 11);
            QCOMPARE(textOf("focusStepLabel"), QStringLiteral("11"));
            QVERIFY(m_fx.click(named("focusStepDownBtn")));
            QVERIFY(m_fx.click(named("focusStepDownBtn")));
            QCOMPARE(engine()->focusStep(), 9);
        } else {
            model()->focusStepBtn()->setItemIndex(1);
            QCOMPARE(engine()->focusStep(), 2);
            QCOMPARE(qvariant_cast<QObject*>(named("focusStepBtn")->property("btnModel"))->property("title").toString(),
                     QStringLiteral("Medium"));
        }
        QVERIFY(m_fx.layout());
        QVERIFY(m_fx.saveShot(focusStep ? QStringLiteral("panel-focus-steps.png") : QStringLiteral("panel-focus.png")));
    }

    // "-" held down repeats; the count stops at the engine's minimum.
    void frameCountHeldDownStopsAtOne()
    {
        QVERIFY(open(false));
        engine()->incDecFrameCount(4 - engine()->frameCount());
        QCOMPARE(textOf("frameCountLabel"), QStringLiteral("4"));
        QQuickItem* minus = named("frameCountDownBtn");
        QSignalSpy repeats(minus, SIGNAL(repeatClick()));
        const QPoint at = qmlharness::Window::centre(minus);
        QTest::mousePress(m_fx.quickWindow(), Qt::LeftButton, Qt::NoModifier, at);
        // Held well past the repeats that reach 1.
        QVERIFY(lqtest::waitFor([&] { return repeats.count() >= 6; }, lqtest::scaled(10000), "six repeats"));
        QTest::mouseRelease(m_fx.quickWindow(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(engine()->frameCount(), 1);
        QCOMPARE(textOf("frameCountLabel"), QStringLiteral("1"));
        QVERIFY(m_fx.click(named("frameCountUpBtn")));
        QCOMPARE(engine()->frameCount(), 2);
    }

    void chosenDelayReachesEngine()
    {
        QVERIFY(open(false));
        QQuickItem* delay = named("focusDelaySelector");
        QCOMPARE(delay->property("timeInMilis").toInt(), int(engine()->delay()));
        QVERIFY(QMetaObject::invokeMethod(delay, "onDialogTimeSelected", Q_ARG(quint64, quint64(7000))));
        QCOMPARE(engine()->delay(), qint64(7000));
        QCOMPARE(model()->focusDelay(), qint64(7000));
        QCOMPARE(delay->property("timeInMilis").toInt(), 7000);
        QCOMPARE(qvariant_cast<QObject*>(delay->property("button"))->property("text").toString(),
                 QStringLiteral("0m : 7s"));
    }

    void cameraGoneLeavesEmptyPanel()
    {
        QVERIFY(open(true));
        engine()->setDelay(3000);
        m_fx.unplug();
        QVERIFY(m_fx.layout());
        QCOMPARE(textOf("frameCountLabel"), QString());
        QCOMPARE(textOf("focusStepLabel"), QString());
        QCOMPARE(shownStepControls(), QStringList());
        for (const char* name : {"focusDirectionBtn", "focusStartBtn", "focusEndBtn", "focusStepBtn"}) {
            QVERIFY2(!btnModelOf(name), name);
            QVERIFY2(!named(name)->isVisible(), name);
        }
        QCOMPARE(named("focusDelaySelector")->property("timeInMilis").toInt(), 0);
        // Nothing to act on: a click changes nothing and reports no error.
        QVERIFY(m_fx.click(named("frameCountDownBtn")));
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-focus-empty.png")));
    }
};

LQ_TEST_MAIN(TestFocusStackingPanelView)
#include "tst_focusstackingpanelview.moc"
