// The motor, program and camera panels of the NMX screen in the application's
// real window, over the simulated controller on the real serial link. Every
// click is checked in the simulator's request log and model, and every
// displayed change is awaited, as the panels only request and show what the
// controller reports back. Pictures of the screen and of a motor panel in
// each display mode are kept under screenshots/. Any QML warning fails.

#include "lqtest.h"
#include "shellwindow.h"

#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxcameramodel.h"
#include "moco/nmxmotormodel.h"
#include "moco/nmxscreen.h"
#include "shell/screenmanager.h"

#include "nmxtestbus.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QScopeGuard>

#include <functional>
#include <memory>
#include <optional>

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its fixed C name, hence the extern "C". Each line of the
    // string is one pattern, matched against the function, source file or library names in a
    // leak's allocation stack. A pattern hides every leak whose stack passes through that library,
    // so keep the list short.
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

using E = NmxTestBus;

// A null item and an item without a text property both read as an empty string, so the result of a
// failed lookup can be passed straight in: a comparison with a non-empty text then fails instead
// of crashing.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// Mouse events are sent in window coordinates, so the middle of the item is mapped to the scene
// and rounded to a whole pixel. The item must not be null; click() checks that before it gets
// here.
QPoint centre(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Visible as shown: the item and all its parents.
bool shown(QQuickItem* item)
{
    // A null item never enters the loop and comes out false at the end, so a name that finds
    // nothing counts as not shown.
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible())
            return false;
    }
    return item != nullptr;
}

// Qt Quick's isEnabled() is the effective state: an item below a disabled parent reports false
// although its own flag is still set. That is how a button is seen as disabled when the whole
// panel around it is. Null counts as disabled.
bool enabledAsShown(QQuickItem* item)
{
    return item && item->isEnabled();
}

} // namespace

// One bus, one window and one screen serve all the test functions, which Qt Test runs in the order
// they are declared. State carries over: the values set in initTestCase() are the expected ones
// further down, and tests that change a mode, a travel or a panel property put it back before they
// end. Adding or moving a test means checking what it leaves behind for the next.
class TestNmxPanels : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of the window, so it is destroyed after it; the screen in that window is
    // built on this bus's device.
    NmxTestBus m_bus;
    lqtest::ShellWindow m_shell;
    // Borrowed from m_shell, which has to stay loaded as long as this is used.
    ScreenManager* m_window = nullptr;
    // The window is handed this screen in openScreen(); the QPointer turns null should the screen
    // be deleted elsewhere.
    QPointer<NmxScreen> m_screen;
    // How many warnings earlier rows have already accounted for, so that cleanup() looks only at
    // the new ones.
    int m_warningsSeen = 0;

    // The request log at the first change of a watched button's state.
    std::optional<QStringList> m_logAtChange;

    // Called before item geometry is turned into window coordinates, for a click or a picture; a
    // position read during a pending layout would point at the wrong place.
    bool laidOut() { return lqtest::waitForLayout(m_window); }
    // Passes a null root through as null, so a lookup inside a panel that was not found fails in
    // the check that uses it and not here.
    QQuickItem* in(QQuickItem* root, const char* name) const
    {
        return root ? lqtest::findNamed(root, QString::fromLatin1(name)) : nullptr;
    }
    // True means only that the click was sent. Neither visibility nor the enabled state is looked
    // at, so callers prove the effect through the request log or the model. The centre is computed
    // after the layout wait, not before it.
    bool click(QQuickItem* item)
    {
        if (!item || !laidOut())
            return false;
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre(item));
        return true;
    }
    // Indices are the motor addresses used in the request log: 2 is pan, 3 is tilt and everything
    // else, in practice 1, is the slider. The simulator's array counts from zero, so motor 1 here
    // is c.motors[0] there.
    NmxMotorModel* motor(int index) const
    {
        QObject* model = index == 2 ? m_screen->panMotorModel()
                         : index == 3 ? m_screen->tiltMotorModel() : m_screen->sliderMotorModel();
        return qobject_cast<NmxMotorModel*>(model);
    }
    NmxCameraModel* camera() const { return qobject_cast<NmxCameraModel*>(m_screen->nmxCameraModel()); }
    // The motor panel on the screen that shows this motor.
    QQuickItem* motorPanel(int index) const
    {
        QObject* model = motor(index);
        // The motor panels share one object name, so the panel is told apart by the model it is
        // bound to. The result is null until a panel with that model exists, which initTestCase()
        // uses as its sign that the screen is ready.
        return lqtest::findItem(m_window->contentItem(), [&](QQuickItem* item) {
            return item->objectName() == QLatin1String("nmxMotorPanel")
                && item->property("nmxMotor").value<QObject*>() == model;
        });
    }
    QQuickItem* named(const char* name) const { return in(m_window->contentItem(), name); }
    // The text is read afresh on each try, because a label changes only once the controller's
    // answer has come through the model. A null item reads as empty, so waiting for a non-empty
    // text on it runs into the timeout.
    bool waitText(QQuickItem* item, const QString& text, const char* what)
    {
        return lqtest::waitFor([&] { return textOf(item) == text; }, lqtest::scaled(10000),
                               QStringLiteral("%1: \"%2\" (now \"%3\")").arg(QLatin1String(what), text, textOf(item)));
    }
    // Searches everything logged since the last clearLog() for one whole entry, payload included.
    // Clear the log before the action under test if the same entry could already be there, or an
    // old request will satisfy the wait.
    bool waitLogged(const QString& entry)
    {
        return lqtest::waitFor([&] { return m_bus.log().contains(entry); }, lqtest::scaled(10000),
                               QStringLiteral("%1 in the request log").arg(entry));
    }
    // Runs the reader inside withController() and copies the result out, so nothing refers to the
    // simulator's state afterwards. T has to be named at the call, since it cannot be deduced from
    // a lambda passed as a std::function.
    template <class T>
    T simValue(const std::function<T(NmxSimController&)>& read)
    {
        T value{};
        m_bus.sim().withController([&](NmxSimController& c) { value = read(c); });
        return value;
    }
    // Requests posted to the controller's thread run in order: once this
    // marker query has been answered, everything asked before it has been.
    bool drain()
    {
        // Clearing first makes sure the marker found is the one asked for here. The call logs a
        // voltage query and then a current query, and the wait is for the second. Both entries
        // stay in the log, so callers that examine it next clear it again.
        m_bus.clearLog();
        m_screen->updateVoltageAndCurrent();
        return lqtest::waitFor([&] { return m_bus.log().contains(E::entry(0, MocoDeviceNmx::QueryCurrent)); },
                               lqtest::scaled(10000), "the marker query");
    }
    // QVERIFY in a helper returns from the helper only: a failure is recorded against the running
    // test, but the caller goes on with its next line.
    void shoot(const QString& name)
    {
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(name)));
    }
    void shootItem(QQuickItem* item, const QString& name)
    {
        QVERIFY(laidOut());
        // toAlignedRect() rounds outwards, so fractional edges of the item are not cut off. copy()
        // counts in image pixels, which equal the scene's units at a device pixel ratio of 1.
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        QVERIFY(m_window->grabWindow().copy(area).save(lqtest::screenshotPath(name)));
    }

public Q_SLOTS:
    // Connected directly to the notify signal of a button's checked state.
    void recordLogAtChange()
    {
        // Only the first change since the last reset() is kept, since that is the earliest moment
        // the view showed anything new. The slot is public because Qt Test takes private slots for
        // test functions and would run this one as a test.
        if (!m_logAtChange)
            m_logAtChange = m_bus.log();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.start([](NmxSimController& c) {
            c.programMode = 0;
            // The common start values make the first row for each setting in stripButtons() a real
            // change: microstep 4 to 8, easing 1 to 2, direction 1 to 0.
            for (NmxSimController::Motor& m : c.motors) {
                m.microstep = 4;
                m.direction = 1;
                m.easing = 1;
            }
            NmxSimController::Motor& slider = c.motors[0];
            slider.position = -1234;
            slider.programStart = -1500;
            slider.programEnd = 25000;
            // Only the slider is given a travel here. Its four profile parts add up to 100 + 300 +
            // 200 + 50 = 650 steps and so fit into the 1000, and the lead-in lies at 100 / 1000 =
            // 0.1 of the graph, where handleReleaseWritesTheMotor() expects to pick it up.
            slider.travel = 1000;
            slider.leadin = 100;
            slider.accel = 300;
            slider.decel = 200;
            slider.leadout = 50;
            c.camera.triggerTime = 100;
            c.camera.focusTime = 200;
            c.camera.exposureDelay = 300;
            c.camera.intervalTime = 2000;
        }));
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        m_screen = new NmxScreen(m_window, m_bus.nmx());
        m_window->openScreen(m_screen);
        QVERIFY(lqtest::waitFor([&] { return named("nmxRoot") && motorPanel(1); }, lqtest::scaled(10000),
                                "the NMX screen with its motor panels"));
        // The screen can be up before the controller has answered. One motor value and one camera
        // value are awaited, so that the first test does not compare labels with the models'
        // initial values.
        QVERIFY(lqtest::waitFor([&] { return motor(1)->travelValue() == 1000 && camera()->intervalTime() == 2000; },
                                lqtest::scaled(10000), "the controller's values on the models"));
        // The device-manager bar would cover the panels' tops; the screen
        // with three motor panels and a joystick row is taller than the
        // default window.
        m_window->setManagerVisible(false);
        // Clicks go to window coordinates, so a button beyond the window's edge could not be hit.
        // The layout has to settle at the new size before the first test measures anything.
        m_window->resize(1900, 1060);
        QVERIFY(laidOut());
    }

    // Runs after every test function and every data row, failed ones included, but not after
    // initTestCase(). Warnings raised while the window was loading are therefore charged to the
    // first test.
    void cleanup()
    {
        const QStringList warnings =
            m_shell.warnings() ? m_shell.warnings()->messages().mid(m_warningsSeen) : QStringList();
        // Counted before the check that may return, so a warning fails the row in which it
        // appeared and not all the rows after it as well.
        m_warningsSeen += warnings.size();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // The window with its screen goes first, since the screen works on the device that belongs to
    // the bus.
    void cleanupTestCase()
    {
        m_shell.unload();
        m_bus.closeBus();
    }

    void screenWithThePanelsFilled()
    {
        QQuickItem* panel = motorPanel(1);
        QVERIFY(panel);
        QCOMPARE(textOf(in(panel, "nmxMotorTitle")), motor(1)->motorName());
        // Without this the title comparison above would also pass with both sides empty.
        QVERIFY(!motor(1)->motorName().isEmpty());
        // Positions are the motor's raw step counts.
        QVERIFY(waitText(in(panel, "motorCurrentValue"), QStringLiteral("-1234"), "current position"));
        QCOMPARE(textOf(in(panel, "motorStartValue")), QStringLiteral("-1500"));
        QCOMPARE(textOf(in(panel, "motorEndValue")), QStringLiteral("25000"));
        // In SMS mode the profile values are plain step counts.
        QCOMPARE(textOf(in(panel, "leadInValue")), QStringLiteral("100"));
        QCOMPARE(textOf(in(panel, "accelValue")), QStringLiteral("300"));
        QCOMPARE(textOf(in(panel, "decelValue")), QStringLiteral("200"));
        QCOMPARE(textOf(in(panel, "leadOutValue")), QStringLiteral("50"));
        // The exposure is trigger, focus and delay together: 100 + 200 + 300 = 600 ms, shown as
        // seconds and milliseconds after the minutes. The buffer is what remains of the interval:
        // 2000 - 600 = 1400 ms.
        QCOMPARE(textOf(named("exposureValue")), QStringLiteral("0:0.600"));
        QCOMPARE(textOf(named("bufferValue")), QStringLiteral("0:1.400"));
        QCOMPARE(textOf(named("framesLabel")), QStringLiteral("Frames"));
        QVERIFY(shown(named("framesValue")));
        // A motor of no travel has its graph area disabled.
        QVERIFY(enabledAsShown(in(panel, "motorGraphArea")));
        QVERIFY(!enabledAsShown(in(motorPanel(2), "motorGraphArea")));
        shoot(QStringLiteral("nmx-screen-panels.png"));
    }

    void motorSectionsPerMode_data()
    {
        // Names under "visible" must be found and shown. Names under "hidden" may be missing
        // altogether or merely invisible, so the test does not depend on whether a section is left
        // out or only hidden.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("hidden");
        const QStringList all = {"nmxMotorHeader", "motorMoveRow", "motorGraphArea", "easingButton1",
                                 "microstepButton8", "motorSleepButton", "motorPositionGrid"};
        QTest::newRow("screen") << 0 << false << all << QStringList();
        QTest::newRow("channel editor")
            << 1 << false
            << QStringList({"nmxMotorHeader", "microstepButton8", "motorSleepButton", "motorDirectionButton",
                            "motorPositionGrid"})
            << QStringList({"motorMoveRow", "motorGraphArea", "easingButton1"});
        QTest::newRow("operator editor")
            << 2 << false << QStringList({"nmxMotorHeader", "motorPositionGrid"})
            << QStringList({"motorMoveRow", "motorGraphArea", "easingButton1", "microstepButton8",
                            "motorSleepButton"});
        // A folded panel still shows its header, move row and positions. The fold button is listed
        // in this row alone, because it is the one row that sets allowFolding.
        QTest::newRow("screen, folded")
            << 0 << true << QStringList({"nmxMotorHeader", "motorMoveRow", "motorPositionGrid", "nmxMotorFold"})
            << QStringList({"motorGraphArea", "microstepButton8", "motorSleepButton"});
    }

    void motorSectionsPerMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, folded);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, hidden);
        QQuickItem* panel = motorPanel(1);
        QVERIFY(panel);
        panel->setProperty("displayMode", mode);
        panel->setProperty("allowFolding", folded);
        QVERIFY(laidOut());
        // Folding goes through the button as a user would do it, not by writing isFolded, so this
        // also checks that the button works once allowFolding is set.
        if (folded) {
            QVERIFY(click(in(panel, "nmxMotorFold")));
            QVERIFY(panel->property("isFolded").toBool());
        }
        for (const QString& name : visible)
            QVERIFY2(shown(lqtest::findNamed(panel, name)), qPrintable(name));
        for (const QString& name : hidden) {
            QQuickItem* item = lqtest::findNamed(panel, name);
            QVERIFY2(!item || !shown(item), qPrintable(name));
        }
        // Folding sends nothing and the joystick stays as its host set it.
        QVERIFY(!shown(in(panel, "nmxMotorJoystick")));
        // The mode and the fold state make up the name, so that the two rows of mode 0 do not
        // overwrite each other: nmx-motor-panel-mode0.png and nmx-motor-panel-mode0-folded.png.
        shootItem(panel, QStringLiteral("nmx-motor-panel-mode%1%2.png").arg(mode).arg(folded ? "-folded" : ""));
        // Unfolded again while the button is still offered. The rows share one panel, and the
        // tests that follow need its graph and button strip.
        if (folded) {
            QVERIFY(click(in(panel, "nmxMotorFold")));
            QVERIFY(!panel->property("isFolded").toBool());
        }
        panel->setProperty("displayMode", 0);
        panel->setProperty("allowFolding", false);
    }

    // Each button asks the motor; its checked state follows the read-back.
    void stripButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("command");
        QTest::addColumn<quint8>("query");
        QTest::addColumn<QByteArray>("checkedProperty");
        QTest::addColumn<int>("expected");
        // The order of the rows matters. stripButtons() demands that the checked state really
        // changes, so each row starts from what the one before left: microstep 4, 8, 16, easing 1,
        // 2, 3, then sleep on and off, direction 1, 0, 1. "awake" run alone would put the motor to
        // sleep instead, since the button toggles.
        QTest::newRow("microstep 8") << "microstepButton8" << E::entry(1, MocoNmxMotor::CmdMicrostep, E::u8(8))
                                     << quint8(MocoNmxMotor::QueryMicrostep) << QByteArray("microstepValue") << 8;
        QTest::newRow("microstep 16") << "microstepButton16" << E::entry(1, MocoNmxMotor::CmdMicrostep, E::u8(16))
                                      << quint8(MocoNmxMotor::QueryMicrostep) << QByteArray("microstepValue") << 16;
        QTest::newRow("eased in") << "easingButton2" << E::entry(1, MocoNmxMotor::CmdEasing, E::u8(2))
                                  << quint8(MocoNmxMotor::QueryEasing) << QByteArray("easingMode") << 2;
        QTest::newRow("eased out") << "easingButton3" << E::entry(1, MocoNmxMotor::CmdEasing, E::u8(3))
                                   << quint8(MocoNmxMotor::QueryEasing) << QByteArray("easingMode") << 3;
        QTest::newRow("sleep") << "motorSleepButton" << E::entry(1, MocoNmxMotor::CmdSleep, E::u8(1))
                               << quint8(MocoNmxMotor::QuerySleep) << QByteArray("motorSleep") << 1;
        QTest::newRow("awake") << "motorSleepButton" << E::entry(1, MocoNmxMotor::CmdSleep, E::u8(0))
                               << quint8(MocoNmxMotor::QuerySleep) << QByteArray("motorSleep") << 0;
        QTest::newRow("direction 0") << "motorDirectionButton" << E::entry(1, MocoNmxMotor::CmdDirection, E::u8(0))
                                     << quint8(MocoNmxMotor::QueryDirection) << QByteArray("direction") << 0;
        QTest::newRow("direction 1") << "motorDirectionButton" << E::entry(1, MocoNmxMotor::CmdDirection, E::u8(1))
                                     << quint8(MocoNmxMotor::QueryDirection) << QByteArray("direction") << 1;
    }

    void stripButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, command);
        QFETCH(quint8, query);
        QFETCH(QByteArray, checkedProperty);
        QFETCH(int, expected);
        QQuickItem* panel = motorPanel(1);
        QQuickItem* item = lqtest::findNamed(panel, button);
        QVERIFY(shown(item));
        // The strip is narrower than its buttons: bring this one into view.
        QQuickItem* strip = in(panel, "motorButtonStrip");
        const qreal contentWidth = strip->property("contentWidth").toReal();
        // Mapped to the strip's content item and not to the strip, so the value does not depend on
        // how far the strip is scrolled at the moment.
        const qreal right = item->mapToItem(strip->property("contentItem").value<QQuickItem*>(),
                                            QPointF(item->width(), 0)).x();
        // Scrolls until the button's right edge meets the strip's, kept within the scroll range.
        // With a strip 200 wide and content of 500, a button ending at 350 gives 150; one ending
        // at 120 gives -80, which becomes 0; one ending at 500 gives 300, the furthest position.
        strip->setProperty("contentX", qMax<qreal>(0, qMin(contentWidth - strip->width(), right - strip->width())));
        // Read-backs still under way from the row before could be the same query as this row's and
        // would upset the order check below. They are let through first, and then they and the
        // marker are dropped from the log.
        QVERIFY(drain());
        m_bus.clearLog();
        // Nothing shown changes before the controller has answered: the
        // request log as it stands when the button's checked state changes
        // must already hold the command and the read-back after it.
        const QMetaProperty checked = item->metaObject()->property(item->metaObject()->indexOfProperty("isChecked"));
        QVERIFY(checked.hasNotifySignal());
        // The row before left its own snapshot here; as only an empty one is filled, it would be
        // kept and judged again.
        m_logAtChange.reset();
        // The property is looked up by name at run time, so the signal and the slot are joined as
        // meta-methods. The direct connection takes the log inside the signal's emission; a queued
        // one would run later, when the answer might have arrived in the meantime and hidden a
        // change that came too early.
        const QMetaObject::Connection watch =
            connect(item, checked.notifySignal(), this,
                    metaObject()->method(metaObject()->indexOfSlot("recordLogAtChange()")), Qt::DirectConnection);
        // The button outlives the row, so the connection is undone on every way out, a failed
        // check included. Otherwise it would go on recording in later rows.
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });
        QVERIFY(click(item));
        QVERIFY(waitLogged(command));
        QVERIFY(lqtest::waitFor([&] { return motor(1)->property(checkedProperty).toInt() == expected; },
                                lqtest::scaled(10000), QString::fromLatin1(checkedProperty)));
        const QStringList log = m_bus.log();
        // indexOf() gives -1 for an entry that is not there, and the command is known to be
        // logged, so a missing read-back fails here just like one that came before the command.
        QVERIFY2(log.indexOf(E::entry(1, query)) > log.indexOf(command), qPrintable(log.join(QLatin1String(" | "))));
        // Sleep and direction are toggles whose checked state is the value itself: "direction 0"
        // must end unchecked. Microstep and easing buttons each stand for one value, so the one
        // clicked must end checked whatever its number is.
        const bool checkedNow = button.startsWith(QLatin1String("motorDirection")) || button == "motorSleepButton"
                                    ? expected != 0 : true;
        QVERIFY(lqtest::waitFor([&] { return item->property("isChecked").toBool() == checkedNow; },
                                lqtest::scaled(5000), "the button's checked state"));
        // An empty snapshot means that the checked state did not change at all during the row, in
        // which case the order check below would have nothing to look at.
        QVERIFY(m_logAtChange.has_value());
        QVERIFY2(m_logAtChange->contains(command)
                     && m_logAtChange->indexOf(E::entry(1, query)) > m_logAtChange->indexOf(command),
                 qPrintable(m_logAtChange->join(QLatin1String(" | "))));
        // The other buttons of the group are not checked.
        if (button.startsWith(QLatin1String("microstep"))) {
            for (int v : {4, 8, 16})
                QCOMPARE(lqtest::findNamed(panel, QStringLiteral("microstepButton%1").arg(v))->property("isChecked")
                             .toBool(), v == expected);
        }
    }

    // The positioning buttons move the motor; the current position follows.
    void positioningButtons()
    {
        QQuickItem* panel = motorPanel(1);
        m_bus.clearLog();
        // The slider stands at -1234 and its program start is -1500, so the label has to change
        // for the wait below to succeed.
        QVERIFY(click(in(panel, "motorToStartButton")));
        QVERIFY(waitLogged(E::entry(1, MocoNmxMotor::CmdToProgramStart)));
        QVERIFY(waitText(in(panel, "motorCurrentValue"), QStringLiteral("-1500"), "current position at the start"));
        QVERIFY(lqtest::waitFor([&] { return !motor(1)->isMotorRunning(); }, lqtest::scaled(10000), "standing"));
        // The screen disables its panels while the controller is busy.
        QVERIFY(lqtest::waitFor([&] { return enabledAsShown(in(panel, "motorToEndButton")); }, lqtest::scaled(10000),
                                "the positioning buttons enabled"));
        // The motor is standing by now; the stop button still has to send its command, as it does
        // not depend on the running state.
        m_bus.clearLog();
        QVERIFY(click(in(panel, "motorStopButton")));
        QVERIFY(waitLogged(E::entry(1, MocoNmxMotor::CmdStop)));
    }

    void positioningDisabledWhileRunning()
    {
        QQuickItem* panel = motorPanel(1);
        // A move of 60 s outlasts the waits below, so the running state cannot be missed. It is
        // set before the click that starts the move, and goes to 0 again once the motor has been
        // stopped.
        m_bus.sim().withController([](NmxSimController& c) { c.moveTimeMs = 60000; });
        QVERIFY(click(in(panel, "motorToEndButton")));
        QVERIFY(lqtest::waitFor([&] { return motor(1)->isMotorRunning(); }, lqtest::scaled(10000), "running"));
        for (const char* name : {"motorStartHereButton", "motorToStartButton", "motorToEndButton",
                                 "motorEndHereButton"})
            QVERIFY2(lqtest::waitFor([&] { return !enabledAsShown(in(panel, name)); }, lqtest::scaled(5000), name),
                     name);
        // Stop has to stay usable during the move, or the click below could not cut it short.
        QVERIFY(enabledAsShown(in(panel, "motorStopButton")));
        m_bus.clearLog();
        QVERIFY(click(in(panel, "motorStopButton")));
        QVERIFY(waitLogged(E::entry(1, MocoNmxMotor::CmdStop)));
        QVERIFY(lqtest::waitFor([&] { return !motor(1)->isMotorRunning(); }, lqtest::scaled(10000), "stopped"));
        m_bus.sim().withController([](NmxSimController& c) { c.moveTimeMs = 0; });
        QVERIFY(lqtest::waitFor([&] { return enabledAsShown(in(panel, "motorToEndButton")); }, lqtest::scaled(5000),
                                "the positioning buttons back"));
    }

    // The knob writes its share of the half track: 100 at the right end, -100
    // at the left, 0 within 1 % of the middle, nothing in the overshoot.
    void joystickKnob()
    {
        QQuickItem* panel = motorPanel(1);
        panel->setProperty("joystickVisible", true);
        QVERIFY(laidOut());
        QQuickItem* row = in(panel, "nmxMotorJoystick");
        QVERIFY(shown(row));
        QQuickItem* knob = in(row, "handler");
        QVERIFY(knob);
        // At rest the knob's x equals centerX, so the track reaches from 0 to 2 * centerX and a
        // position x stands for (x - centerX) / centerX * 100.
        const int centerX = row->property("centerX").toInt();
        // The dead-zone check needs a whole pixel strictly within 1 % of the middle. At centerX
        // 100 there is none: 100 / 200 + 1 = 1 is not below 1.0.
        QVERIFY(centerX > 100);
        QCOMPARE(int(knob->x()), centerX);
        // qFuzzyCompare() works relative to the size of its arguments and is of no use against 0,
        // so both sides are shifted by 1: an expected 0 becomes 1 compared with 1, and -100
        // becomes -99.
        auto value = [&](float expected, const char* what) {
            return lqtest::waitFor([&] { return qFuzzyCompare(motor(1)->joystickValue() + 1.0f, expected + 1.0f); },
                                   lqtest::scaled(10000), QStringLiteral("%1: %2 (knob at %3 of %4, value %5)")
                                       .arg(QLatin1String(what)).arg(expected).arg(knob->x()).arg(centerX)
                                       .arg(motor(1)->joystickValue()));
        };
        // Follows the pointer through the whole test. The guard below reads it by reference, so an
        // early release happens where the mouse really is.
        QPoint mouse = centre(knob);
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, mouse);
        // A failed check must not leave the button down for the rows after.
        bool released = false;
        auto release = qScopeGuard([&] {
            if (!released)
                QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, mouse);
        });
        // The press alone must switch joystick mode on, before the knob has moved.
        QVERIFY(waitLogged(E::entry(0, MocoDeviceNmx::CmdJoystickMode, E::u8(1))));
        // A drag takes hold on the move after the one that left the press;
        // from then on the knob follows the mouse.
        QTest::mouseMove(m_window, mouse += QPoint(1, 0));
        QTest::mouseMove(m_window, mouse += QPoint(1, 0));
        // Moves the mouse by the distance the knob still has to go, not to an absolute place, so
        // the pixels lost before the drag took hold do not matter. With the knob at 301 and a
        // target of 450 the mouse moves by 149. The result tells whether the knob got there
        // exactly.
        auto knobTo = [&](int x) {
            QTest::mouseMove(m_window, mouse += QPoint(x - int(knob->x()), 0));
            return int(knob->x()) == x;
        };
        QVERIFY(knobTo(centerX + centerX / 2));
        // The half is taken in whole pixels first, just as the knob was placed: with centerX 301
        // it is 150 / 301 * 100 = 49.83 and not 50.
        QVERIFY(value(float(double(centerX / 2) / centerX * 100.0), "half way right"));
        QVERIFY(knobTo(2 * centerX));
        QVERIFY(value(100.0f, "the right end: 100"));
        // Within 1 % of the middle: 0.
        QVERIFY(knobTo(centerX + centerX / 200 + 1));
        // Checks the test's own position: with centerX 300 the offset is 300 / 200 + 1 = 2 pixels,
        // below the limit of 3.0. Without a dead zone the value there would be 0.67, so the 0
        // expected next cannot come from rounding.
        QVERIFY(centerX / 200 + 1 < centerX / 100.0);
        QVERIFY(value(0.0f, "near the middle: 0"));
        QVERIFY(knobTo(0));
        QVERIFY(value(-100.0f, "the left end: -100"));
        // In the overshoot nothing more is written.
        QVERIFY(knobTo(-3));
        // That nothing is written cannot be waited for, so the requests posted so far are let
        // through first. At centerX 300 a value written at -3 would be -101, which the comparison
        // tells from the -100 of the left end.
        QVERIFY(drain());
        QCOMPARE(motor(1)->joystickValue(), -100.0f);
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, mouse);
        // Set before the next checks, so that a failure in them does not send a second release.
        released = true;
        QVERIFY(value(0.0f, "back at rest: 0"));
        QVERIFY(lqtest::waitFor([&] { return !row->property("joystickMoving").toBool(); }, lqtest::scaled(5000),
                                "the knob at rest"));
        QCOMPARE(int(knob->x()), centerX);
        // Joystick mode is switched off again after the release, the counterpart of the command
        // awaited after the press.
        QVERIFY(waitLogged(E::entry(0, MocoDeviceNmx::CmdJoystickMode, E::u8(0))));
        panel->setProperty("joystickVisible", false);
    }

    // A released handle writes the truncated share of the travel; the handle
    // settles where the motor's read-back puts it.
    void handleReleaseWritesTheMotor()
    {
        QQuickItem* panel = motorPanel(1);
        QQuickItem* graph = in(panel, "motorGraph");
        QQuickItem* handle = in(panel, "motorLeadInHandle");
        QVERIFY(graph && handle);
        // The lead-in of 100 steps over a travel of 1000. The drag distance below is worked out
        // from this starting point.
        QVERIFY(lqtest::waitFor([&] { return qFuzzyCompare(graph->property("leadIn").toDouble(), 0.1); },
                                lqtest::scaled(10000), "lead-in at 0.1"));
        // The middle of the handle marks the value, not its left edge, so half its width is added
        // wherever its position is turned into a share of the graph.
        const double half = handle->width() / 2;
        QCOMPARE(handle->x() + half, 0.1 * graph->width());
        const QPoint from = centre(handle);
        // A tenth of the graph's width, which aims the handle at about 0.2, or 200 steps.
        const int dx = int(0.1 * graph->width());
        m_bus.clearLog();
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, from);
        // Several moves, because a drag takes hold only after the first ones. The pixels lost that
        // way leave the handle short of the mouse, so the expected value comes from the handle
        // itself and is only required to lie between 150 and 250.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(m_window, from + QPoint(dx * i / 4, 0));
        // Read before the release: afterwards the motor's read-back moves the handle to the stored
        // value.
        const double fraction = (handle->x() + half) / graph->width();
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
        // Truncated, not rounded: a share of 0.1987 gives 198 steps. After the read-back the
        // handle must then stand at 0.198 of the width, a little left of where it was let go,
        // which the last check looks for.
        const quint32 expected = quint32(1000 * fraction);
        QVERIFY2(expected > 150 && expected < 250, qPrintable(QString::number(expected)));
        QVERIFY(waitLogged(E::entry(1, MocoNmxMotor::CmdLeadin, E::u32(expected))));
        QVERIFY(lqtest::waitFor([&] { return simValue<quint32>([](NmxSimController& c) { return c.motors[0].leadin; })
                                             == expected; },
                                lqtest::scaled(10000), "the simulator's lead-in"));
        QVERIFY(waitText(in(panel, "leadInValue"), QString::number(expected), "the lead-in value"));
        QVERIFY(lqtest::waitFor([&] { return qAbs(handle->x() + half - expected / 1000.0 * graph->width()) < 1e-6; },
                                lqtest::scaled(5000), "the handle on the stored value"));
    }

    // The value labels show times outside SMS mode.
    void profileValuesAsTimes()
    {
        QQuickItem* panel = motorPanel(1);
        m_screen->setProgramMode(1);
        QVERIFY(lqtest::waitFor([&] { return m_screen->programMode() == 1; }, lqtest::scaled(10000), "mode 1"));
        // An acceleration of 1500 would be longer than the slider's travel of 1000, so the travel
        // is raised along with it. Outside SMS mode the number is read as milliseconds, and 1500
        // shows as 0:1.5.
        m_bus.sim().withController([](NmxSimController& c) { c.motors[0].travel = 60000; c.motors[0].accel = 1500; });
        motor(1)->setTravelValue(60000);
        motor(1)->setProgramAccel(1500);
        QVERIFY(waitText(in(panel, "accelValue"), QStringLiteral("0:1.5"), "accel as a time"));
        // Mode, travel and acceleration go back to the values from initTestCase(); the same label
        // then shows 300 as a plain count again.
        m_screen->setProgramMode(0);
        QVERIFY(lqtest::waitFor([&] { return m_screen->programMode() == 0; }, lqtest::scaled(10000), "mode 0"));
        motor(1)->setTravelValue(1000);
        motor(1)->setProgramAccel(300);
        QVERIFY(waitText(in(panel, "accelValue"), QStringLiteral("300"), "accel as steps"));
    }

    // Running disables the settings and play and shows the progress, which
    // is asked for again and again; paused keeps asking; stopped stops.
    void programRunButtons()
    {
        QQuickItem* program = named("nmxProgram");
        QVERIFY(program);
        // The timer is not a visual item, so it is looked up among the QObject children and not in
        // the item tree like the buttons.
        QObject* timer = program->findChild<QObject*>(QStringLiteral("programProgressTimer"));
        QVERIFY(timer);
        QQuickItem* play = in(program, "programPlayButton");
        QQuickItem* pause = in(program, "programPauseButton");
        QQuickItem* stop = in(program, "programStopButton");
        QQuickItem* bar = in(program, "programProgressBar");
        // Status 0 is stopped, 1 running and 2 paused. Stop stays enabled in all three; play is
        // off only while running, and pause is on only then.
        QCOMPARE(m_screen->programStatus(), 0);
        QVERIFY(play->isEnabled() && !pause->isEnabled() && stop->isEnabled());
        QVERIFY(in(program, "programModeGrid")->isEnabled());
        QVERIFY(!shown(bar));
        QVERIFY(!timer->property("running").toBool());

        // The simulated program ends by itself after its duration: made
        // longer than any slow machine takes for the checks below, so the
        // pause always finds it running. The test stops it itself.
        quint32 duration = 0;
        m_bus.sim().withController([&](NmxSimController& c) {
            duration = c.programDurationMs;
            c.programDurationMs = 3600000;
        });
        // Guards run in reverse order of their creation, so the one made after the click stops the
        // program first and the short duration comes back only when nothing is running any more.
        auto restoreDuration = qScopeGuard(
            [&] { m_bus.sim().withController([&](NmxSimController& c) { c.programDurationMs = duration; }); });
        m_bus.clearLog();
        QVERIFY(click(play));
        // A failed check must not leave the program running for the rows
        // after: the screen disables its panels meanwhile.
        auto stopped = qScopeGuard([&] {
            m_screen->setProgramStatus(0);
            // This guard also runs when the test passes, with the status already 0. Waiting for
            // isBusy() as well keeps the next test from finding the panels still disabled.
            lqtest::waitFor([&] { return m_screen->programStatus() == 0 && !m_screen->isBusy(); },
                            lqtest::scaled(10000), "the program stopped");
        });
        QVERIFY(waitLogged(E::entry(0, MocoDeviceNmx::CmdStart)));
        // The model reads through to the controller; the view follows its
        // change signal, which comes queued.
        QVERIFY(lqtest::waitFor([&] { return m_screen->programStatus() == 1; }, lqtest::scaled(10000), "running"));
        QVERIFY(lqtest::waitFor([&] { return !play->isEnabled() && pause->isEnabled() && stop->isEnabled(); },
                                lqtest::scaled(5000), "pause and stop only"));
        QVERIFY(!in(program, "programModeGrid")->isEnabled());
        QVERIFY(!in(program, "programSettingsGrid")->isEnabled());
        QVERIFY(timer->property("running").toBool());
        QVERIFY(shown(bar));
        // Counts the progress queries since the last clearLog() and wants at least one status
        // query beside them, since the status is how the view learns that the program has ended or
        // paused.
        auto polls = [&](int count) {
            return lqtest::waitFor([&] {
                return m_bus.log().count(E::entry(0, MocoDeviceNmx::QueryProgramProgress)) >= count
                    && m_bus.log().contains(E::entry(0, MocoDeviceNmx::QueryProgramStatus));
            }, lqtest::scaled(15000), QStringLiteral("%1 progress queries").arg(count));
        };
        // One query could be a single request made at the start; the second shows that the timer
        // repeats.
        QVERIFY(polls(2));
        QVERIFY(lqtest::waitFor([&] { return bar->property("progress").toInt() == m_screen->programProgress(); },
                                lqtest::scaled(5000), "the bar at the program's progress"));
        shoot(QStringLiteral("nmx-screen-running.png"));

        QVERIFY(click(pause));
        QVERIFY(lqtest::waitFor([&] { return m_screen->programStatus() == 2; }, lqtest::scaled(10000), "paused"));
        QVERIFY(lqtest::waitFor([&] { return play->isEnabled() && !pause->isEnabled() && stop->isEnabled(); },
                                lqtest::scaled(5000), "play and stop only"));
        // Paused is not stopped: the settings stay locked until the status is back at 0.
        QVERIFY(!in(program, "programModeGrid")->isEnabled());
        // The queries from the running phase are dropped, so that the one awaited next must have
        // been sent after the pause.
        m_bus.clearLog();
        QVERIFY(polls(1));

        QVERIFY(click(stop));
        QVERIFY(waitLogged(E::entry(0, MocoDeviceNmx::CmdStop)));
        QVERIFY(lqtest::waitFor([&] { return m_screen->programStatus() == 0; }, lqtest::scaled(10000), "stopped"));
        QVERIFY(lqtest::waitFor([&] { return !timer->property("running").toBool(); }, lqtest::scaled(5000),
                                "the polling to stop"));
        QVERIFY(!shown(bar));
        QVERIFY(play->isEnabled() && !pause->isEnabled());
        QVERIFY(lqtest::waitFor([&] { return in(program, "programModeGrid")->isEnabled(); }, lqtest::scaled(10000),
                                "the settings back"));
    }

    void programModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("frames");
        QTest::addColumn<bool>("pingPong");
        // Mode 0 is set at this point, so each row but "video again" changes it. That row clicks
        // the box already ticked, and the last one brings the controller back to SMS.
        QTest::newRow("continuous") << 1 << false << false;
        QTest::newRow("video") << 2 << false << true;
        QTest::newRow("video again") << 2 << false << true;
        QTest::newRow("SMS") << 0 << true << false;
    }

    // The three modes read as they are spelt.
    void programModeTitles()
    {
        QStringList texts;
        // Walks the visible items depth first and picks up every text property, whatever the
        // item's type or object name. It is a std::function so that it can call itself. An
        // invisible item ends its branch, so hidden texts are not collected.
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            const QVariant text = item->property("text");
            if (text.isValid())
                texts << text.toString();
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(named("nmxProgram"));
        for (const char* title : {"Timelapse\nSMS", "Timelapse\nContinuous", "Video"})
            QVERIFY2(texts.contains(QLatin1String(title)), qPrintable(texts.join('|')));
    }

    // A click writes its own mode, the ticked one too; the boxes follow the
    // controller.
    void programModes()
    {
        QFETCH(int, mode);
        QFETCH(bool, frames);
        QFETCH(bool, pingPong);
        QQuickItem* program = named("nmxProgram");
        // The screen disables the settings while the controller is busy, and a click on a disabled
        // box would be lost.
        QVERIFY(lqtest::waitFor([&] { return in(program, "programModeGrid")->isEnabled(); }, lqtest::scaled(10000),
                                "the settings enabled"));
        QVERIFY(drain());
        m_bus.clearLog();
        QVERIFY(click(lqtest::findNamed(program, QStringLiteral("programModeCheck%1").arg(mode))));
        // For "video again" the mode and the tick are right before the click, so this log entry
        // alone shows that the click did anything. The drain and clear above keep the previous
        // row's identical command from being taken for it.
        QVERIFY(waitLogged(E::entry(0, MocoDeviceNmx::CmdProgramMode, E::u8(quint8(mode)))));
        QVERIFY(lqtest::waitFor([&] { return m_screen->programMode() == mode; }, lqtest::scaled(10000), "the mode"));
        QVERIFY(lqtest::waitFor([&] {
            return lqtest::findNamed(program, QStringLiteral("programModeCheck%1").arg(mode))->property("checked")
                .toBool();
        }, lqtest::scaled(5000), "the box ticked"));
        // Exactly one box may be ticked, so the two others are checked as well.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(lqtest::findNamed(program, QStringLiteral("programModeCheck%1").arg(i))->property("checked")
                         .toBool(), i == mode);
        }
        QCOMPARE(shown(in(program, "framesLabel")), frames);
        QCOMPARE(shown(in(program, "framesValue")), frames);
        QCOMPARE(shown(in(program, "pingPongLabel")), pingPong);
        QCOMPARE(shown(in(program, "pingPongCheck")), pingPong);
    }

    void durationWithHours()
    {
        // 90 * 60 * 1000 = 5400000 ms, or one hour, 30 minutes and no seconds; the zero seconds
        // are still shown.
        m_screen->setDuration(90 * 60 * 1000);
        QQuickItem* duration = named("durationButton");
        QVERIFY(duration);
        // The named item is a wrapper; the text sits on the inner button that it offers through
        // its "button" property.
        QQuickItem* inner = duration->property("button").value<QQuickItem*>();
        QVERIFY(waitText(inner, QStringLiteral("1h : 30m : 0s"), "the duration"));
    }

    void cameraSectionsPerMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("hidden");
        QTest::newRow("screen") << 0 << false
                                << QStringList({"nmxCameraHeader", "cameraTimingGrid", "exposeNowButton",
                                                "triggerTimeButton", "focusTimeButton", "exposureDelayButton",
                                                "focusWShutterCheck", "mirrorUpCheck"})
                                << QStringList();
        // The channel editor keeps the focus and delay times and the two check boxes but not the
        // trigger time, which goes with the header and the timing grid.
        QTest::newRow("channel editor")
            << 1 << false
            << QStringList({"focusTimeButton", "exposureDelayButton", "focusWShutterCheck", "mirrorUpCheck"})
            << QStringList({"nmxCameraHeader", "cameraTimingGrid", "exposeNowButton", "triggerTimeButton"});
        // No section is left in this mode, so the list of visible names is empty and only the
        // hidden ones are checked.
        QTest::newRow("operator editor")
            << 2 << false << QStringList()
            << QStringList({"nmxCameraHeader", "cameraTimingGrid", "exposeNowButton", "triggerTimeButton",
                            "focusTimeButton", "exposureDelayButton", "focusWShutterCheck", "mirrorUpCheck"});
        QTest::newRow("screen, folded")
            << 0 << true << QStringList({"nmxCameraHeader", "nmxCameraFold", "cameraTimingGrid", "exposeNowButton"})
            << QStringList({"triggerTimeButton", "focusTimeButton", "exposureDelayButton", "focusWShutterCheck",
                            "mirrorUpCheck"});
    }

    void cameraSectionsPerMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, folded);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, hidden);
        QQuickItem* panel = named("nmxCamera");
        QVERIFY(panel);
        panel->setProperty("displayMode", mode);
        panel->setProperty("allowFolding", folded);
        // The camera panel is folded by a click on its header, unlike the motor panel with its
        // separate fold button. The comparison that follows also makes sure that a row without
        // folding starts unfolded.
        if (folded)
            QVERIFY(click(in(panel, "nmxCameraHeader")));
        QCOMPARE(panel->property("isFolded").toBool(), folded);
        for (const QString& name : visible)
            QVERIFY2(shown(lqtest::findNamed(panel, name)), qPrintable(name));
        for (const QString& name : hidden)
            QVERIFY2(!shown(lqtest::findNamed(panel, name)), qPrintable(name));
        // Unfolded while folding is still allowed, then set back, since the rows share the one
        // panel.
        if (folded) {
            QVERIFY(click(in(panel, "nmxCameraHeader")));
            QVERIFY(!panel->property("isFolded").toBool());
        }
        panel->setProperty("displayMode", 0);
        panel->setProperty("allowFolding", false);
    }

    // The buffer is the interval less the exposure, negative when shorter.
    void negativeBuffer()
    {
        // The exposure stays at 600 ms, so the buffer is 500 - 600 = -100 ms. The label puts the
        // sign in front of the milliseconds, after the zero minutes and seconds.
        camera()->setIntervalTime(500);
        QVERIFY(lqtest::waitFor([&] { return camera()->intervalTime() == 500; }, lqtest::scaled(10000), "500 ms"));
        QVERIFY(waitText(named("bufferValue"), QStringLiteral("0:0.-100"), "a negative buffer"));
        QCOMPARE(textOf(named("exposureValue")), QStringLiteral("0:0.600"));
        camera()->setIntervalTime(2000);
        QVERIFY(waitText(named("bufferValue"), QStringLiteral("0:1.400"), "the buffer back"));
    }

    void exposeNow()
    {
        const quint16 before = simValue<quint16>([](NmxSimController& c) { return c.camera.currentShots; });
        m_bus.clearLog();
        QVERIFY(click(named("exposeNowButton")));
        QVERIFY(waitLogged(E::entry(4, MocoNmxCamera::CmdExposeNow)));
        // before + 1 is an int in C++, so it is cast back to 16 bits to compare like with like; at
        // 65535 both sides would wrap to 0.
        QCOMPARE(simValue<quint16>([](NmxSimController& c) { return c.camera.currentShots; }), quint16(before + 1));
    }

    // A chosen focus time or delay that does not fit 16 bits goes out as the
    // longest one, not wrapped (70000 would be 4464).
    void longTimesAreClamped_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<quint64>("chosen");
        QTest::addColumn<quint16>("sent");
        // 65535 is the largest 16-bit value. The later 65535 row checks that the limit itself
        // passes unchanged, and 250 and 300 that ordinary times are left alone. A wrapped 120000
        // would come out as 54464.
        QTest::newRow("focus 70000") << "focusTimeButton" << quint64(70000) << quint16(65535);
        QTest::newRow("delay 120000") << "exposureDelayButton" << quint64(120000) << quint16(65535);
        QTest::newRow("focus 65535") << "focusTimeButton" << quint64(65535) << quint16(65535);
        QTest::newRow("focus 250") << "focusTimeButton" << quint64(250) << quint16(250);
        QTest::newRow("delay 300") << "exposureDelayButton" << quint64(300) << quint16(300);
    }

    void longTimesAreClamped()
    {
        QFETCH(QString, button);
        QFETCH(quint64, chosen);
        QFETCH(quint16, sent);
        QQuickItem* item = lqtest::findNamed(named("nmxCamera"), button);
        QVERIFY(item);
        const bool focus = button.startsWith(QLatin1String("focus"));
        m_bus.clearLog();
        // Calls timeSelected by name, as if a time had been chosen, so no time has to be picked by
        // mouse. The argument type has to match the declared one, or the call is refused and
        // returns false.
        QVERIFY(QMetaObject::invokeMethod(item, "timeSelected", Q_ARG(quint64, chosen)));
        QVERIFY(waitLogged(E::entry(4, focus ? MocoNmxCamera::CmdFocusTime : MocoNmxCamera::CmdExposureDelay,
                                    E::u16(sent))));
        // The time is followed all the way round: stored in the simulator, read back into the
        // model and, in the next wait, shown on the button. For "focus 65535" the value is already
        // stored by an earlier row, so there the log entry is what proves the sending.
        QVERIFY(lqtest::waitFor([&] {
            return simValue<quint16>([&](NmxSimController& c) {
                       return focus ? c.camera.focusTime : c.camera.exposureDelay;
                   }) == sent
                && (focus ? camera()->focusTime() : camera()->exposureDelay()) == sent;
        }, lqtest::scaled(10000), "the stored time"));
        QVERIFY(lqtest::waitFor([&] { return item->property("timeInMilis").toInt() == sent; }, lqtest::scaled(5000),
                                "the button showing it"));
    }

    void motorPanelWithoutAModel()
    {
        QQmlComponent component(m_shell.engine(), QUrl(QStringLiteral("qrc:/qml/qml/nmx/NmxMotor.qml")));
        // The test owns the panel. setParentItem() below gives it a place in the window but no
        // owner, so it is deleted when this function returns and leaves the scene with it.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* panel = qobject_cast<QQuickItem*>(object.get());
        // As the newest child it lies above its siblings of equal z, so the clicks below reach
        // this panel and not the screen beneath it.
        panel->setParentItem(m_window->contentItem());
        QVERIFY(laidOut());
        QCOMPARE(textOf(in(panel, "nmxMotorTitle")), QStringLiteral("NMX Motor"));
        for (const char* name : {"motorStartHereButton", "motorToStartButton", "motorToEndButton",
                                 "motorEndHereButton", "motorGraphArea"})
            QVERIFY2(!enabledAsShown(in(panel, name)), name);
        for (const char* name : {"motorCurrentValue", "motorStartValue", "motorEndValue", "leadInValue"})
            QVERIFY2(textOf(in(panel, name)).isEmpty(), name);
        // Clicks have nothing to ask.
        QVERIFY(drain());
        m_bus.clearLog();
        for (const char* name : {"motorStopButton", "easingButton2", "microstepButton8", "motorSleepButton"})
            QVERIFY(click(in(panel, name)));
        QVERIFY(drain());
        // The voltage and current queries are the two that drain() itself causes, in this order.
        QCOMPARE(m_bus.log(), QStringList({E::entry(0, MocoDeviceNmx::QueryVoltage),
                                           E::entry(0, MocoDeviceNmx::QueryCurrent)}));
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so moc's output is
// included here, after the class it refers to.
LQ_TEST_MAIN(TestNmxPanels)
#include "tst_nmxpanels.moc"
