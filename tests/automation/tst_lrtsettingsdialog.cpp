/*
 * Drives the settings dialog with real mouse events in a loaded application window and checks both
 * ends: the engine's values and the properties of the named QML items. initTestCase() builds the
 * chain of camera, buttons, screen model and dialog once, and the slots share it. They run in
 * declaration order and build on the state left before them, for instance automatic direction
 * still being off when its test starts. Changes that reach the items through the window are
 * awaited with a time limit, while engine values are often compared straight after a click.
 */
#include "lqtest.h"
#include "shellwindow.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtimelapsescreen.h"
#include "automation/lrtsettingsdialog.h"
#include "camera/dslrdevicebuttons.h"
#include "lrtfakecamera.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

// The exposure-ramping settings dialog in the application's window, bound to
// a ramping screen model over a recording camera: the direction controls
// follow the automatic direction, the percentage steps (and keeps stepping
// while held), the aperture box follows the ramping state, and the three
// list buttons show the engine's values.
class TestLrtSettingsDialog : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    std::unique_ptr<LrtFakeCamera> m_camera;
    // QPointers turn null by themselves when their object is deleted elsewhere, which the check of
    // m_dialog in cleanupTestCase() relies on.
    QPointer<DslrDeviceButtons> m_buttons;
    QPointer<LrTimelapseScreen> m_screen;
    QPointer<LrtSettingsDialog> m_dialog;

    ScreenManager* window() const { return m_shell.window(); }
    // Searches afresh on each call and gives null while no such item exists; the waits for the
    // dialog to open and close depend on that.
    QQuickItem* item(const char* name) const
    {
        return lqtest::findNamed(window()->contentItem(), QString::fromLatin1(name));
    }
    void click(QQuickItem* target)
    {
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre(target));
    }
    // Scene coordinates equal window coordinates in a QQuickWindow, so the point can go straight
    // to the mouse functions. It is only right once the layout has settled.
    static QPoint centre(QQuickItem* target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    DslrLrTimelapse* engine() const { return m_camera->lrTimelapse(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        window()->setManagerVisible(false);
        LrtFakeCamera::forgetLastProfiles();
        m_camera.reset(new LrtFakeCamera(0x04B0, LrtLists::nikon()));
        m_camera->initialize();
        QVERIFY(m_camera->lrTimelapse());
        m_buttons = new DslrDeviceButtons(window(), m_camera.get());
        m_screen = new LrTimelapseScreen(window());
        // The screen model gets its buttons and engine before the dialog is built on it, so the
        // dialog's items find an engine from the start.
        m_screen->setDeviceButtons(m_buttons);
        m_screen->bindEngine(engine());
        m_dialog = new LrtSettingsDialog(window(), m_screen);
        QCOMPARE(m_dialog->dialogTitle(), QStringLiteral("LRTimelapse settings"));
        QCOMPARE(m_dialog->lrtScreen(), m_screen.data());
        Q_EMIT window()->showDialog(m_dialog);
        // The dialog's items needn't exist when the signal returns, so one of its buttons serves
        // as the sign that it has loaded.
        QVERIFY(lqtest::waitFor([&] { return item("rpMinusBtn") != nullptr; }, lqtest::scaled(5000), "the dialog"));
        QVERIFY(lqtest::waitForLayout(window()));
    }

    void cleanupTestCase()
    {
        if (m_dialog)
            m_dialog->closeDialog();
        // The items must be gone before the screen, the buttons and the camera they show are
        // deleted, in the reverse order of their making.
        QVERIFY(lqtest::waitFor([&] { return !item("rpMinusBtn"); }, lqtest::scaled(5000), "the dialog to close"));
        delete m_screen;
        delete m_buttons;
        if (m_camera)
            m_camera->closeDevice(false);
        m_camera.reset();
    }

    void listButtonsShowTheEngine()
    {
        QVERIFY(engine()->isLrtMode());
        QCOMPARE(item("poolSizeBtn")->property("text").toString(), QStringLiteral("3 avg."));
        // The label is one more than the stored count: the start value 2 reads "3 frame", and
        // setting 1 below gives "2 frame".
        QCOMPARE(item("correctionFrameCountBtn")->property("text").toString(), QStringLiteral("3 frame"));
        QCOMPARE(item("evStepBtn")->property("text").toString(), QStringLiteral("0.33 EV"));
        // Third steps: six entries.
        QCOMPARE(m_screen->lrtEvStepBtn()->itemIndex(), 0);
        // The step counts thirds of a stop, so 3 reads "1.00 EV", and 1, the entry at index 0,
        // reads "0.33 EV".
        engine()->setLrtEvStep(3);
        QVERIFY(lqtest::waitFor([&] { return item("evStepBtn")->property("text").toString() == "1.00 EV"; },
                                lqtest::scaled(3000), "the EV step"));
        engine()->setCorrectionFrameCount(1);
        QVERIFY(lqtest::waitFor(
            [&] { return item("correctionFrameCountBtn")->property("text").toString() == "2 frame"; },
            lqtest::scaled(3000), "the frame count"));
        // Picking an entry reaches the engine.
        m_screen->avgPoolSizeBtn()->setItemIndex(2);
        QCOMPARE(engine()->poolSize(), 2);
        QCOMPARE(item("poolSizeBtn")->property("text").toString(), QStringLiteral("5 avg."));
        QCOMPARE(item("noteLabel")->property("text").toString(),
                 QStringLiteral("Note: You can turn on live view in order to prevent the aperture from flickering.  "
                                "You will have to use qLQB's intervalometer then."));
    }

    void directionControlsFollowAutoDirection()
    {
        QVERIFY(!engine()->autoDirectionEnabled());
        for (const char* name : {"rpMinusBtn", "reverseCorrectionBtn", "rpPlusBtn"})
            QVERIFY2(!item(name)->isEnabled(), name);
        // The check box stays usable while the other three are off, since it is what switches them
        // on.
        QVERIFY(item("reverseCorrectionCheck")->isEnabled());
        QCOMPARE(item("reverseCorrectionBtn")->property("text").toString(), QStringLiteral("Auto Direction( 40% )"));

        click(item("reverseCorrectionCheck"));
        QVERIFY(lqtest::waitFor([&] { return engine()->autoDirectionEnabled(); }, lqtest::scaled(3000),
                                "auto direction on"));
        QVERIFY(lqtest::waitFor([&] { return item("rpMinusBtn")->isEnabled(); }, lqtest::scaled(3000), "enabled"));
        QVERIFY(item("reverseCorrectionCheck")->property("checked").toBool());
        // Clicks aim at computed positions, so the layout has to be at rest before the next one.
        QVERIFY(lqtest::waitForLayout(window()));

        click(item("rpMinusBtn"));
        // One click is one percent: 40 becomes 39, and "+" brings it back to 40 for the held press
        // below.
        QCOMPARE(engine()->reversePercentage(), 39.0);
        QVERIFY(lqtest::waitFor(
            [&] { return item("reverseCorrectionBtn")->property("text").toString() == "Auto Direction( 39% )"; },
            lqtest::scaled(3000), "the new percentage"));
        click(item("rpPlusBtn"));
        QCOMPARE(engine()->reversePercentage(), 40.0);

        // Held, "-" keeps counting down.
        QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, centre(item("rpMinusBtn")));
        // A lone press would stop at 39, so reaching 36 takes four steps and proves the repeat.
        // The test is "at most", because further steps can come before the wait looks again.
        QVERIFY(lqtest::waitFor([&] { return engine()->reversePercentage() <= 36.0; }, lqtest::scaled(10000),
                                "repeated steps"));
        // Without the release the button would go on stepping and the following click would start
        // with the mouse already down.
        QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, centre(item("rpMinusBtn")));

        // The middle button flips the reversal and shows it.
        QVERIFY(!item("reverseCorrectionBtn")->property("isChecked").toBool());
        click(item("reverseCorrectionBtn"));
        QVERIFY(engine()->reverseCorrection());
        QVERIFY(lqtest::waitFor([&] { return item("reverseCorrectionBtn")->property("isChecked").toBool(); },
                                lqtest::scaled(3000), "checked"));
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("lrt-settings.png"))));
    }

    void apertureBoxOffWhileRamping()
    {
        QVERIFY(item("useApertureCheckBox")->isEnabled());
        click(item("useApertureCheckBox"));
        QVERIFY(engine()->useAperture());
        QVERIFY(lqtest::waitFor([&] { return item("useApertureCheckBox")->property("checked").toBool(); },
                                lqtest::scaled(3000), "checked"));
        // The reference is in place before ramping starts, as in a real run, where the ramp has a
        // brightness to hold.
        engine()->setReferencePoint(100.0);
        engine()->setIsLrtAutoEnabled(true);
        QVERIFY(lqtest::waitFor([&] { return !item("useApertureCheckBox")->isEnabled(); }, lqtest::scaled(3000),
                                "disabled while ramping"));
        // Disabling only locks the box; the choice made before the ramp must still show.
        QVERIFY(item("useApertureCheckBox")->property("checked").toBool());
        engine()->setIsLrtAutoEnabled(false);
        QVERIFY(lqtest::waitFor([&] { return item("useApertureCheckBox")->isEnabled(); }, lqtest::scaled(3000),
                                "enabled again"));
    }
};

LQ_TEST_MAIN(TestLrtSettingsDialog)
#include "tst_lrtsettingsdialog.moc"
