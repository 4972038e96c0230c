// The interval-timer dialog in the application's real window over the
// intervalometer of a camera on its own thread: "Start" in bulb mode, and
// when the camera turns to bulb with the dialog open, the frame-count
// field, the time texts of the interval button and the status, the ramping
// buttons' enabling, Escape closing the dialog while the run goes on, and
// its layout at the window's sizes. A picture of the dialog in each state
// is kept under screenshots/.

#include "../qml/layoutcheck.h"
#include "camerathreadfixture.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "automation/dslrintervaltimer.h"
#include "automation/intervaltimerdialog.h"
#include "shell/screenmanager.h"

#include <QQuickItem>

// The window is loaded once and shared by all the tests, while the camera is opened anew for each.
// What a test leaves behind in the window or on the timer, such as another size, an open dialog or
// a run, is therefore undone in cleanup().
class TestIntervalTimerDialogView : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    CameraThreadFixture m_fx;
    // Not owned by the test: the dialog is deleted when it closes, and the pointer then turns null
    // by itself. running() uses this to see that the dialog is gone.
    QPointer<IntervalTimerDialog> m_dialog;

    ScreenManager* window() const { return m_shell.window(); }
    // Searches the window again on every call, because the dialog's items come and go. The result
    // is null when there is no such item; tests that follow it unchecked rely on show() having
    // succeeded.
    QQuickItem* item(const char* name) const
    {
        return lqtest::findNamed(window()->contentItem(), QString::fromLatin1(name));
    }
    DslrIntervalTimer* timer() const { return m_fx.camera()->intervalTimer(); }

    // Hands the dialog to the window by emitting the window's own signal, then waits until the
    // content exists and its layout has settled. Until then the positions that click() works out
    // could still change.
    bool show()
    {
        m_dialog = new IntervalTimerDialog(window(), m_fx.camera());
        Q_EMIT window()->showDialog(m_dialog.data());
        return lqtest::waitFor([this] { return item("intervalTimerContent") != nullptr; }, lqtest::scaled(5000),
                               QStringLiteral("the dialog's view"))
            && lqtest::waitForLayout(window());
    }
    // A missing item reads as disabled. isEnabled() also takes the parents into account, so an
    // item in a disabled group is reported as disabled too.
    bool enabled(const char* name) const
    {
        QQuickItem* it = item(name);
        return it && it->isEnabled();
    }
    // For items that carry an object in their "button" property: the text is read from that
    // object. The "<missing>" makes a failed comparison tell an absent item from a wrong text.
    QString buttonText(const char* name) const
    {
        QQuickItem* it = item(name);
        QObject* button = it ? it->property("button").value<QObject*>() : nullptr;
        return button ? button->property("text").toString() : QStringLiteral("<missing>");
    }
    // Reads the item's own text property, where buttonText() goes through the button object. An
    // item without such a property gives an empty string, and an absent item "<missing>".
    QString text(const char* name) const
    {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QStringLiteral("<missing>");
    }
    // Sends a mouse click to the middle of the item in window coordinates, so it takes the way of
    // a user's click and has no effect on a disabled button. The target must not be null and must
    // have its final position.
    void click(QQuickItem* target)
    {
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    // Waits for the layout first, so that the picture does not show a half-arranged dialog. A
    // failed QVERIFY leaves just this helper: the calling test is marked as failed but runs on.
    void screenshot(const QString& name)
    {
        QVERIFY(lqtest::waitForLayout(window()));
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("intervaltimer-%1.png").arg(name))));
    }
    // Asks each view in the container to close itself and waits until the container is empty.
    // childItems() returns a copy of the list, so views that leave during the loop do not disturb
    // it. No container means that there is nothing to close.
    bool closeAll()
    {
        QQuickItem* container = lqtest::findNamed(window()->contentItem(), QStringLiteral("dialogContainer"));
        if (!container)
            return true;
        for (QQuickItem* view : container->childItems())
            QMetaObject::invokeMethod(view, "closeDialog");
        return lqtest::waitFor([&] { return container->childItems().isEmpty(); }, lqtest::scaled(5000),
                               "the dialogs to close");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        window()->setManagerVisible(false);
    }
    void init()
    {
        QVERIFY(m_fx.open());
        // The expected texts, such as "0m : 2s. 0", rest on this interval. The frame count of 0
        // below means a run without end, so a run started by a test goes on until cleanup() stops
        // it.
        timer()->setInterval(2000);
        timer()->setFrameCount(0);
    }
    void cleanup()
    {
        // layoutFitsTheWindow() leaves the shared window at another size, and the next test
        // expects this one.
        window()->resize(1280, 720);
        // A run outlives its dialog, so it is stopped here, while the camera is still there to be
        // asked. The camera is checked first because init() may have failed to open one.
        if (m_fx.camera() && timer()->isStarted()) {
            timer()->stopTimer();
            QVERIFY(lqtest::waitFor([this] { return !timer()->isStarted(); }, lqtest::scaled(5000), "the run over"));
        }
        // The dialogs close before the camera does, as their views show its timer's values.
        QVERIFY(closeAll());
        QVERIFY(m_fx.close());
    }

    void idle()
    {
        QVERIFY(show());
        QCOMPARE(buttonText("intervalBtn"), QStringLiteral("0m : 2s. 0"));
        QVERIFY(enabled("startBtn"));
        QVERIFY(!enabled("stopBtn"));
        QVERIFY(!enabled("pauseBtn"));
        // Easing and ramping belong to a run: running() finds this button enabled once the timer
        // has started.
        QVERIFY(!enabled("easingBtn"));
        QVERIFY(!enabled("startRampBtn"));
        // movieGrid and statusGrid take turns: the calculator shows while the timer is idle, the
        // status during a run.
        QVERIFY(item("movieGrid")->isVisible());
        QVERIFY(!item("statusGrid")->isVisible());
        QVERIFY(!item("bulbTimeBtn")->isVisible());
        m_dialog->setMovieTime(10000);
        QVERIFY(lqtest::waitFor([this] { return text("requiredFramesText") == "250"; }, lqtest::scaled(3000),
                                "250 frames"));
        // 250 frames x 2 s are 500 s, which is 8 minutes and 20 seconds.
        QCOMPARE(text("captureDurationText"), QStringLiteral("0h : 8m : 20s"));
        screenshot("idle");
    }

    // Each row pairs the keys typed with the count that must reach the timer. Letters are refused,
    // so that row ends with the 0 that init() has set.
    void frameCountField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<uint>("frames");
        QTest::newRow("12") << "12" << 12u;
        QTest::newRow("letters") << "ab" << 0u;
        QTest::newRow("100000") << "100000" << 10000u;
    }
    void frameCountField()
    {
        QFETCH(QString, typed);
        QFETCH(uint, frames);
        QVERIFY(show());
        QQuickItem* field = item("frameCountInput");
        click(field);
        // Keys sent to the window go to the item that has the focus, so typing before this would
        // miss the field.
        QVERIFY(lqtest::waitFor([&] { return field->hasActiveFocus(); }, lqtest::scaled(3000), "the field focused"));
        // Selects and deletes the shown count first; otherwise the typed digits would be added to
        // it.
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window(), Qt::Key_Backspace);
        // One key at a time, so that the field has to accept or refuse each character as it would
        // for a user.
        for (const QChar c : typed)
            QTest::keyClick(window(), c.toLatin1());
        // The sixth digit of 100000 is refused: the field keeps 10000.
        QVERIFY(lqtest::waitFor([&] { return timer()->frameCount() == frames; }, lqtest::scaled(3000),
                                QStringLiteral("%1 frames").arg(frames)));
    }

    void bulbMode()
    {
        // Tells the timer alone, on its own thread and before the dialog exists.
        // bulbModeWhileOpen() goes through the camera instead.
        m_fx.onCamera([&] { timer()->onIsBulbEnabledChanged(true); });
        // 0 stands for no bulb time chosen yet, which keeps Start disabled in bulb mode.
        timer()->setBulbStartTime(0);
        QVERIFY(show());
        QVERIFY(item("bulbTimeBtn")->isVisible());
        QVERIFY(!enabled("startBtn"));
        m_dialog->setBulbTime(500);
        QVERIFY(lqtest::waitFor([this] { return enabled("startBtn"); }, lqtest::scaled(3000), "Start enabled"));
        QCOMPARE(buttonText("bulbTimeBtn"), QStringLiteral("0m : 0s. 500"));
    }

    // The camera turns to bulb while the dialog is open: Start waits for a
    // bulb time, and a click on it meanwhile starts nothing.
    void bulbModeWhileOpen()
    {
        timer()->setBulbStartTime(0);
        QVERIFY(show());
        // Outside bulb mode the bulb time of 0 does not matter, so Start is enabled.
        QVERIFY(enabled("startBtn"));
        QVERIFY(!item("bulbTimeBtn")->isVisible());
        m_fx.onCamera([&] { m_fx.camera()->setIsBulbModeEnabled(true); });
        QVERIFY(lqtest::waitFor([this] { return !enabled("startBtn") && item("bulbTimeBtn")->isVisible(); },
                                lqtest::scaled(3000), "Start disabled and the bulb time shown"));
        // The bulb time button that has just appeared can push other controls aside, so the click
        // waits until the positions are final.
        QVERIFY(lqtest::waitForLayout(window()));
        click(item("startBtn"));
        // Whatever the click asked of the timer has run on the camera's thread.
        m_fx.onCamera([] {});
        // Flushes both directions: the empty call above has let the camera's thread finish, this
        // handles what it sent back, and the next empty call waits for whatever that set off
        // there. Without these steps the checks below could pass simply because a start was still
        // under way.
        QCoreApplication::processEvents();
        m_fx.onCamera([] {});
        QVERIFY(!timer()->isStarted());
        QVERIFY(!m_dialog->isStarted());
        m_dialog->setBulbTime(500);
        QVERIFY(lqtest::waitFor([this] { return enabled("startBtn"); }, lqtest::scaled(3000), "Start enabled"));
        QCOMPARE(buttonText("bulbTimeBtn"), QStringLiteral("0m : 0s. 500"));
    }

    void running()
    {
        QVERIFY(show());
        click(item("startBtn"));
        QVERIFY(lqtest::waitFor([this] { return item("statusGrid")->isVisible(); }, lqtest::scaled(5000),
                                "the status"));
        QVERIFY(!item("movieGrid")->isVisible());
        // The frame count and the interval cannot be edited while a run is on; the shutter
        // interval's box stays in reach.
        QVERIFY(!enabled("frameCountInput"));
        QVERIFY(!enabled("intervalBtn"));
        QVERIFY(enabled("shutterIntervalChk"));
        QVERIFY(enabled("stopBtn"));
        QVERIFY(enabled("easingBtn"));
        QVERIFY(enabled("rampDurationBtn"));
        // No duration or interval for the ramping has been set yet, so it cannot start, and none
        // is under way that could be stopped.
        QVERIFY(!enabled("startRampBtn"));
        QVERIFY(!enabled("stopRampBtn"));
        QVERIFY(lqtest::waitFor([this] { return text("statusIntervalText") == "0m : 2s. 0"; }, lqtest::scaled(5000),
                                "the interval in the status"));
        // Gives the timer an elapsed time instead of waiting for one. 3723004 ms are 1 h
        // (3600000), 2 m (120000), 3 s (3000) and 4 ms; the last part is written as it is, without
        // leading zeros.
        timer()->publishTotalElapsed(3723004);
        QVERIFY(lqtest::waitFor([this] { return text("statusElapsedText") == "1h : 2m : 3s. 4"; },
                                lqtest::scaled(5000), "the elapsed time"));
        // With a duration of 60 s and an interval of 5 s in place, startRampBtn has what it was
        // waiting for.
        m_dialog->setIntervalRampingDuration(60000);
        m_dialog->setIntervalRampingInterval(5000);
        QVERIFY(lqtest::waitFor([this] { return enabled("startRampBtn"); }, lqtest::scaled(3000),
                                "ramping can start"));
        click(item("pauseBtn"));
        // This button has its caption in its own text property, so it is read with text() and not
        // with buttonText().
        QVERIFY(lqtest::waitFor([this] { return text("pauseBtn") == "Resume"; },
                                lqtest::scaled(3000), "Resume"));
        // Taken during the pause, so the picture shows the button as "Resume".
        screenshot("running");
        click(item("pauseBtn"));
        QVERIFY(lqtest::waitFor([this] { return text("pauseBtn") == "Pause"; }, lqtest::scaled(3000), "Pause"));
        // Escape closes the dialog; the run goes on.
        QTest::keyClick(window(), Qt::Key_Escape);
        // The pointer turns null when the dialog object is deleted, so this waits for more than
        // the view disappearing.
        QVERIFY(lqtest::waitFor([this] { return !m_dialog; }, lqtest::scaled(5000), "the dialog gone"));
        // The run belongs to the camera's timer and not to the dialog. cleanup() stops it.
        QVERIFY(timer()->isStarted());
    }

    // Laid out at the window's sizes (and, in the density runs, on denser
    // displays), idle, in bulb mode with its extra row, and running: every
    // control lies whole in the window, apart from the others, and a column
    // too long for the dialog shows that it scrolls.
    void layoutFitsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("state");
        // Two sizes in three states give six rows, with names such as "800x600 bulb".
        for (const QSize& size : {QSize(1280, 720), QSize(800, 600)}) {
            for (const char* state : {"idle", "bulb", "running"}) {
                const QString name = QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(state);
                QTest::newRow(qPrintable(name)) << size << QString::fromLatin1(state);
            }
        }
    }
    void layoutFitsTheWindow()
    {
        QFETCH(QSize, size);
        QFETCH(QString, state);
        window()->resize(size);
        // A resize is a request to the window system; the size is compared until the request has
        // been carried out.
        QVERIFY(lqtest::waitFor([&] { return window()->size() == size; }, lqtest::scaled(5000), "the window's size"));
        if (state == QLatin1String("bulb"))
            m_fx.onCamera([&] { m_fx.camera()->setIsBulbModeEnabled(true); });
        QVERIFY(show());
        if (state == QLatin1String("bulb"))
            QVERIFY(lqtest::waitFor([this] { return item("bulbTimeBtn")->isVisible(); }, lqtest::scaled(3000),
                                    "the bulb time shown"));
        if (state == QLatin1String("running")) {
            click(item("startBtn"));
            QVERIFY(lqtest::waitFor([this] { return item("statusGrid")->isVisible(); }, lqtest::scaled(5000),
                                    "the status"));
        }
        // Taken before the checks, so that a layout that fails them leaves its picture behind.
        screenshot(QStringLiteral("layout-%1-%2x%3").arg(state).arg(size.width()).arg(size.height()));
        QQuickItem* view = item("intervalTimerContent");
        QVERIFY(view);
        // The findings of all the checks are collected and reported together, one to a line, so
        // that the first one does not hide the rest.
        QStringList findings = layoutcheck::check(view, window());
        // The list holds every item below the view; the loop picks out the flickables. They are
        // recognised by class name because QQuickFlickable is a private class of Qt Quick. Hidden
        // ones are left out.
        const QList<QQuickItem*> flickables = view->findChildren<QQuickItem*>();
        for (QQuickItem* flickable : flickables) {
            if (flickable->inherits("QQuickFlickable") && layoutcheck::shown(flickable))
                findings << layoutcheck::unreachable(flickable);
        }
        findings << layoutcheck::unmarkedScrolling(view, view);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }
};

LQ_TEST_MAIN(TestIntervalTimerDialogView)
#include "tst_intervaltimerdialogview.moc"
