// The operator and channel editors of the interval program in the
// application's real window, opened from the interval-controller screen and
// driven by clicks: the interval editor with the time selector, the easing
// list, and the camera editor's options. Any QML warning fails the test.

#include "intervalwindowdriver.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicebase.h"
#include "interval/intervalchannel.h"
#include "interval/intervalchanneldialog.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerscreen.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "interval/intervaloperatordialog.h"
#include "shell/screenmanager.h"

#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>

namespace {

// Goes through the manager on each call and keeps no pointer, so the rows always work on the
// program the controller holds at that moment.
IntervalFrame* chain()
{
    return IntervalManager::instance()->intervalController()->intervalFrame();
}

// Deletes what deleteLater() has scheduled without going back to an event loop. The repeated
// passes leave room for objects whose destruction schedules further deletions.
void flushDeferredDeletes()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A null item, or one without a "text" property, gives an empty string. A missing item therefore
// shows up as a text mismatch in QCOMPARE and not as a crash.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// A camera with nothing but its interval options (not in bulb mode).
class OptionsCamera : public DslrDeviceBase
{
public:
    OptionsCamera() : DslrDeviceBase(nullptr) {}
};

} // namespace

// The rows share one window and one program. openScreen() loads the window for the first row that
// needs it, cleanup() puts the program back after each row, and cleanupTestCase() unloads the
// window at the end.
class TestIntervalEditorsView : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    // Null until openScreen() has loaded the shell, and null again after the unload. It doubles as
    // the mark that the shell is loaded.
    ScreenManager* m_window = nullptr;
    // How many messages of the shell's growing warning list earlier rows have already accounted
    // for. If two were counted before, mid(2) gives the new ones.
    int m_warningsSeen = 0;

    // Has no window until openScreen() calls setWindow(), so the lookup and click helpers below
    // belong after that call.
    lqtest::IntervalWindowDriver m_ui;

    QQuickItem* named(const char* name) const { return m_ui.named(QString::fromLatin1(name)); }
    QQuickItem* waitNamed(const char* name, const char* what) { return m_ui.waitNamed(QString::fromLatin1(name), what); }
    bool laidOut() { return m_ui.laidOut(); }
    void click(QQuickItem* target) { m_ui.click(target); }
    // Null while some other screen is current, which makes it the test for "the interval screen is
    // open" as well. It needs a loaded window.
    IntervalControllerScreen* screen() const
    {
        return qobject_cast<IntervalControllerScreen*>(m_window->currentScreen());
    }
    bool waitClosed(const char* name) { return m_ui.waitClosed(QString::fromLatin1(name)); }
    // Layout is awaited first so that the picture shows settled items. A picture that cannot be
    // saved fails the row.
    void shoot(const QString& name)
    {
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(name)));
    }

    // A failed QVERIFY in here returns from this helper alone, not from the row that called it.
    // Callers therefore ask QTest::currentTestFailed() straight afterwards.
    void openScreen()
    {
        if (!m_window) {
            QVERIFY(m_shell.load());
            m_window = m_shell.window();
            m_ui.setWindow(m_window);
        }
        // An earlier row may have left the screen open; the button is then not clicked a second
        // time.
        if (screen())
            return;
        m_window->setManagerVisible(true);
        QVERIFY(laidOut());
        QQuickItem* managerRow = named("managerRow");
        QVERIFY(managerRow);
        // Two conditions pick the button: it has a "hasIcon" property, whatever its value, and its
        // text is "IC". A plain text item with the same words lacks the property and is passed
        // over.
        QQuickItem* icButton = lqtest::findItem(managerRow, [](QQuickItem* item) {
            return item->property("hasIcon").isValid() && textOf(item) == QLatin1String("IC");
        });
        click(icButton);
        // Being the current screen is not enough: the rows search below "icUiRoot", so that item
        // has to exist too.
        QVERIFY(lqtest::waitFor([&] { return screen() && named("icUiRoot"); }, lqtest::scaled(5000),
                                "the interval-controller screen"));
        QVERIFY(laidOut());
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        m_shell.unload();
        m_window = nullptr;
    }

    // The order matters. Open editors are closed first, then the new warnings are collected, then
    // the program is reset, and the warnings are judged last, because a failing QVERIFY2 returns
    // at once and would skip the reset.
    void cleanup()
    {
        // An editor a failed row left open would stand in the next row's way.
        for (int i = 0; i < 3 && m_window; ++i) {
            // The QPointer becomes null when the button is destroyed, which is how the wait below
            // learns that the editor has gone.
            QPointer<QQuickItem> cancel = named("cancelButton");
            if (!cancel)
                break;
            // Emits the button's signal directly, so closing does not depend on the button being
            // laid out or within reach of the mouse.
            QMetaObject::invokeMethod(cancel, "clicked");
            lqtest::waitFor([&] { return cancel.isNull(); }, lqtest::scaled(5000), "an editor to close");
            flushDeferredDeletes();
        }
        // Without a loaded shell warnings() can be null, which counts as no warnings. Messages
        // raised by the reset further down come after this count and fall to the next row.
        const QStringList warnings =
            m_shell.warnings() ? m_shell.warnings()->messages().mid(m_warningsSeen) : QStringList();
        m_warningsSeen += warnings.size();
        // The program outlives the row: the first row, for one, leaves a starting interval of 5000
        // that the others must not inherit.
        for (QObject* op : chain()->operators())
            chain()->removeOperator(qobject_cast<IntervalOperator*>(op));
        chain()->setChannelValue(0, IntervalFrame::DefaultInterval);
        flushDeferredDeletes();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // The interval's row opens the channel editor; its time picked by clicks
    // in the time selector is what "Save" reports and the program takes.
    void startingIntervalPickedByClicks()
    {
        openScreen();
        QVERIFY(!QTest::currentTestFailed());
        // The object name alone does not settle which channel's row is meant, so the text is
        // compared as well.
        QQuickItem* intervalRow = lqtest::findItem(named("icUiRoot"), [](QQuickItem* item) {
            return item->objectName() == QLatin1String("channelName") && textOf(item) == QLatin1String("Interval");
        });
        click(intervalRow);
        QQuickItem* label = waitNamed("intervalEditorLabel", "the channel editor");
        QVERIFY(label);
        QCOMPARE(textOf(label), QStringLiteral("Starting interval"));
        auto* dialog = m_window->findChild<IntervalChannelDialog*>();
        QVERIFY(dialog);
        // Attached before "Save" is clicked, so the report cannot be missed.
        QSignalSpy finished(dialog, &IntervalChannelDialog::editFinished);
        QQuickItem* timeButton = named("targetIntervalBtn");
        QVERIFY(timeButton->property("showHours").toBool());
        QCOMPARE(timeButton->property("timeInMilis").toInt(), 1000);
        shoot(QStringLiteral("ic-channel-editor-interval.png"));

        click(timeButton);
        QQuickItem* up = waitNamed("secondsUp", "the time selector");
        QVERIFY(up);
        // Four steps up from 1 s give 5 s, the 5000 ms checked below.
        for (int i = 0; i < 4; ++i)
            click(up);
        click(named("setButton"));
        QVERIFY(waitClosed("setButton"));
        // Setting the time changes the value held by the editor. The program's own value is
        // compared after "Save" and the closing of the editor.
        QCOMPARE(dialog->channelValue(), qint64(5000));
        QCOMPARE(named("targetIntervalBtn")->property("timeInMilis").toInt(), 5000);

        click(named("saveButton"));
        QCOMPARE(finished.count(), 1);
        // After a save the first argument is false; the second is the channel position and the
        // third the value in milliseconds.
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QCOMPARE(finished.first().at(2).toLongLong(), qint64(5000));
        QVERIFY(waitClosed("intervalEditorLabel"));
        QCOMPARE(chain()->channelValue(0), qint64(5000));
    }

    // The operator editor of an interval ramp: its frame, the interval editor
    // with "Target interval", and the easing picked from its list by a click.
    void operatorEditorWithEasingList()
    {
        openScreen();
        QVERIFY(!QTest::currentTestFailed());
        auto* op = new IntervalOperator(chain());
        op->setTargetChannel(0);
        op->setTargetFrame(chain()->frameAt(30));
        // The arguments are a duration of 20000 ms, easing 0 (Linear) and a target of 3000 ms. The
        // channel and frame have to be set on the operator before this call.
        QVERIFY(chain()->applyOperatorEdit(op, 20000, 0, 3000));
        screen()->editOperator(op);
        QQuickItem* label = waitNamed("intervalEditorLabel", "the operator editor");
        QVERIFY(label);
        QCOMPARE(textOf(label), QStringLiteral("Target interval"));
        QCOMPARE(textOf(named("operatorFrameText")), QStringLiteral("30"));
        QCOMPARE(textOf(named("operatorChannelText")), QStringLiteral("Interval"));
        // The screen has a duration button of its own: this one is the editor's.
        QQuickItem* duration = lqtest::findNamed(named("opDialogContent"), QStringLiteral("targetDurationBtn"));
        QVERIFY(duration);
        QCOMPARE(duration->property("timeInMilis").toInt(), 20000);
        auto* dialog = m_window->findChild<IntervalOperatorDialog*>();
        QVERIFY(dialog);
        QVERIFY(!dialog->channelModel());
        QCOMPARE(textOf(named("easingButton")), QStringLiteral("Linear"));
        shoot(QStringLiteral("ic-operator-editor-interval.png"));

        click(named("easingButton"));
        // The entry's number is the QEasingCurve type: 0 Linear, 1 InQuad, 2 OutQuad, 3 InOutQuad.
        // The same 3 comes back from the dialog and from the operator.
        QQuickItem* entry = waitNamed("propertyEntry3", "the easing list");
        QVERIFY(entry);
        // Over the operator editor, whose own title stays.
        QVERIFY(lqtest::findItem(m_window->contentItem(), [](QQuickItem* item) {
            return item->objectName() == QLatin1String("titleText") && textOf(item) == QLatin1String("Easing type");
        }));
        QCOMPARE(textOf(entry), QStringLiteral("InOutQuad"));
        click(entry);
        QVERIFY(waitClosed("propertyEntry3"));
        QCOMPARE(dialog->easingType(), 3);
        QCOMPARE(textOf(named("easingButton")), QStringLiteral("InOutQuad"));

        QSignalSpy finished(dialog, &IntervalOperatorDialog::editFinished);
        click(named("saveButton"));
        QCOMPARE(finished.count(), 1);
        // Argument 4 is the easing picked from the list, argument 5 the target, which nobody
        // touched and which stays 3000.
        QCOMPARE(finished.first().at(4).toInt(), 3);
        QCOMPARE(finished.first().at(5).toLongLong(), qint64(3000));
        QVERIFY(waitClosed("operatorFrameText"));
        flushDeferredDeletes();
        // Read from the operator created above after the dialog has closed: a save changes that
        // very object and does not replace it.
        QCOMPARE(int(op->easingFunction()), 3);
    }

    // A camera out of bulb mode: the channel editor shows its two options,
    // which act at once ("Cancel" does not take them back); the operator
    // editor shows neither.
    void cameraEditorOptions()
    {
        openScreen();
        QVERIFY(!QTest::currentTestFailed());
        QPointer<OptionsCamera> camera(new OptionsCamera);
        IntervalChannel* channel = camera->intervalChannel();
        QVERIFY(channel);
        QVERIFY(chain()->addChannel(channel));
        // The position is asked for, not assumed, since it depends on the channels already in the
        // program.
        const int position = chain()->channelPosition(channel);

        screen()->editChannel(position);
        QQuickItem* capture = waitNamed("chkEnableCapture", "the camera editor");
        QVERIFY(capture);
        QVERIFY(named("chkCaptureNotification")->isVisible());
        // The bulb items exist in the editor even out of bulb mode, so visibility is tested and
        // not absence.
        QVERIFY(!named("bulbTimeLabel")->isVisible());
        QVERIFY(!named("targetBulbTimeBnt")->isVisible());
        // The check works from whatever state the camera starts in: one click has to turn it into
        // its opposite.
        const bool before = camera->icPerformCapture();
        QCOMPARE(capture->property("checked").toBool(), before);
        shoot(QStringLiteral("ic-channel-editor-camera.png"));
        click(capture);
        QCOMPARE(camera->icPerformCapture(), !before);
        QCOMPARE(capture->property("checked").toBool(), !before);
        click(named("cancelButton"));
        QVERIFY(waitClosed("chkEnableCapture"));
        QCOMPARE(camera->icPerformCapture(), !before);

        screen()->addNewOperator(uchar(position), 10);
        QVERIFY(waitNamed("operatorFrameText", "the operator editor"));
        QQuickItem* holder = named("loaderOuter");
        QVERIFY(holder);
        // Searched inside the editor's loader, so an item of the same name elsewhere in the window
        // cannot be taken for it. It has to exist and be hidden.
        QQuickItem* operatorCapture = lqtest::findNamed(holder, QStringLiteral("chkEnableCapture"));
        QVERIFY(operatorCapture);
        QVERIFY(!operatorCapture->isVisible());
        QVERIFY(!lqtest::findNamed(holder, QStringLiteral("chkCaptureNotification"))->isVisible());
        click(named("cancelButton"));
        QVERIFY(waitClosed("operatorFrameText"));

        // The channel leaves the shared program before its camera is destroyed, so the program
        // holds nothing of the camera when the next row starts.
        chain()->removeChannel(channel);
        delete camera.data();
        flushDeferredDeletes();
    }
};

LQ_TEST_MAIN(TestIntervalEditorsView)
#include "tst_intervaleditorsview.moc"
