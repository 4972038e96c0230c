// The camera button model in the application's real window with the simulated
// Nikon on the USB testbed: what a press and a key of the camera screen send
// to the camera, as its operation log shows, and what comes back (the
// host-mode icon, the busy flags of a capture, the picture in the history
// and its review). Keys are sent to the window as a keyboard would send
// them. Pictures of the window are kept under screenshots/. Runs under
// umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrpropertybase.h"
#include "image/dslrimageobject.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"
#include "shell/uidialogbase.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QKeyEvent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

// LeakSanitizer looks this hook up by its plain name when the program runs, so it needs C linkage
// and must stay outside the anonymous namespace below; otherwise the runtime would not find it and
// the suppressions would have no effect.
extern "C" const char* __lsan_default_suppressions()
{
    // One "leak:" pattern stands on each line. A leak is left out of the report when a frame of
    // its allocation stack matches by function, source file or module name, so a broad pattern
    // here would also hide leaks of the tests.
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

// The camera logs a property write under this one operation code whatever the property is; the
// property's own code is the first parameter, which is what writesOf() filters on.
constexpr quint16 kOpSetDevicePropValue = 0x1016;
constexpr quint16 kOpInitiateCapture = 0x100E;
constexpr quint16 kOpCaptureInSdram = 0x90C0;
constexpr quint16 kOpCaptureInMedia = 0x9207;
constexpr quint16 kOpAutofocus = 0x90C1;
constexpr quint16 kOpHostMode = 0x90C2;
constexpr quint16 kOpStartLiveView = 0x9201;
constexpr quint16 kOpStartMovie = 0x920A;
constexpr quint16 kOpMfDrive = 0x9204;

// Turns one log entry into text for logExcerpt(). Code and response are padded to four hex digits,
// parameters are not: code 0x100E with parameters 0 and 16 and response 0x2001 gives "0x100e(0x0,
// 0x10) -> 0x2001".
QString describe(const SimOpRecord& op)
{
    QStringList params;
    for (quint32 p : op.params)
        params << QStringLiteral("0x%1").arg(p, 0, 16);
    return QStringLiteral("0x%1(%2) -> 0x%3").arg(op.code, 4, 16, QLatin1Char('0')).arg(params.join(", ")).arg(op.response, 4, 16, QLatin1Char('0'));
}

} // namespace

class TestCameraButtonsUsb : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the USB device, which holds a raw pointer to the
    // simulated camera, goes before that camera, and the window goes last. Keep this order: it
    // covers a run in which cleanupTestCase() returns early.
    lqtest::ShellWindow m_shell;
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimUsbDevice> m_usb;
    QTemporaryDir m_saveDir;
    // Both are owned elsewhere. QPointer turns null when the object is deleted, so an unplugged
    // camera leaves a null here and not a dangling pointer. initTestCase() fills them and the
    // later slots share them.
    QPointer<DslrDeviceButtons> m_buttons;
    QPointer<DslrDeviceBase> m_device;

    ScreenManager* window() const { return m_shell.window(); }
    // Null when the current screen is of another type, for example before the camera screen is up,
    // so a wait has to test this result before it goes on to deviceButtons().
    DeviceScreen* cameraScreen() const { return qobject_cast<DeviceScreen*>(window()->currentScreen()); }

    // A failing QVERIFY returns from this helper alone: the test is marked as failed, but the slot
    // that called it carries on with its next line.
    void saveScreenshot(const QString& name)
    {
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("buttons-%1.png").arg(name))));
    }

    // Sums the three capture operations, so a test can ask for "one more picture" without fixing
    // which of them the driver chooses. The total runs over the whole session, so callers take it
    // before a press and compare with that number plus one.
    int captures() const
    {
        return m_camera->operationCount(kOpInitiateCapture) + m_camera->operationCount(kOpCaptureInSdram)
            + m_camera->operationCount(kOpCaptureInMedia);
    }

    // The property writes the camera got for that code.
    int writesOf(quint16 code) const
    {
        // Matches the first parameter and leaves the response alone, so a write the camera refused
        // counts as well. The parameter check comes before first(), which must not be called on an
        // empty list.
        int n = 0;
        for (const SimOpRecord& op : m_camera->operationLog()) {
            if (op.code == kOpSetDevicePropValue && !op.params.isEmpty() && op.params.first() == code)
                ++n;
        }
        return n;
    }

    // Prints what the camera received since a press and checks nothing. The caller passes the log
    // size it read before the press, which is the index of the first entry that follows: with 40
    // entries logged before, printing starts at index 40.
    void logExcerpt(const QString& what, int from)
    {
        // Works on one copy of the log, so the size and the entries in the loop belong together
        // even if the camera logs further operations meanwhile.
        const QVector<SimOpRecord> log = m_camera->operationLog();
        QStringList lines;
        for (int i = from; i < log.size(); ++i) {
            // The event polls say nothing about the press.
            if (log.at(i).code == 0x90C7 || log.at(i).code == 0x90C8 || log.at(i).code == 0x941C)
                continue;
            lines << describe(log.at(i));
        }
        qInfo().noquote() << what << ":" << lines.join(QStringLiteral("; "));
    }

    // Delivers one key event straight to the window. sendEvent() returns after the handlers have
    // run, which is why the event may live on the stack and why some tests check the result on the
    // next line without a wait.
    void key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false,
             quint32 scanCode = 0)
    {
        QKeyEvent event(type, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
        QGuiApplication::sendEvent(window(), &event);
    }
    // The modifiers are just flags on this key's two events; no modifier key is pressed. For a
    // real chord the caller sends it around the tap: Control pressed, tap of Left with
    // ControlModifier, Control released.
    void tap(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        key(QEvent::KeyPress, k, modifiers);
        key(QEvent::KeyRelease, k, modifiers);
    }
    // Clicks the middle of an item and reports failure for a null or hidden one, so callers wrap
    // it in QVERIFY. The layout has to settle first or the position would be stale; the wait
    // afterwards lets the effects of the click be laid out before the caller looks.
    bool click(QQuickItem* target)
    {
        if (!target || !target->isVisible() || !lqtest::waitForLayout(window()))
            return false;
        // Mouse events take window coordinates, so the item's centre is mapped to the scene: an
        // unscaled 40 by 20 item at (100, 50) is clicked at (120, 60).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return lqtest::waitForLayout(window());
    }

private Q_SLOTS:
    // Runs once before the tests, which share its window and camera and run in the order they are
    // declared. If a check fails here, QtTest skips the test slots but still calls
    // cleanupTestCase().
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        // Registers the pointer type under the name used in signal signatures, so that it can
        // travel as an argument through queued connections.
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        QVERIFY(m_saveDir.isValid());
        // The settings, with the temporary folder as the place to save, are made before the window
        // is loaded, so that the shell starts with them and not with whatever the machine has
        // stored.
        lqtest::prepareCameraSettings(m_saveDir.path());
        DslrSettings::instance()->setConnectAll(false);
        QVERIFY(m_shell.load());

        // The USB device keeps working with the camera object it is given here, so the camera has
        // to be created first and outlive it.
        m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
        m_usb.reset(new SimUsbDevice(m_camera.get()));
        QString error;
        QVERIFY2(m_usb->start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        // Three stages follow one another: discovery reports ready, the search for USB cameras is
        // started, and the camera is opened. Each is waited for because the result arrives later
        // than the call that leads to it.
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"));
        m_device = manager->activeDevice();
        // An active device does not mean that the screen already shows it, so the binding has a
        // wait of its own. The test for cameraScreen() comes first since the cast is null while
        // another screen is current.
        QVERIFY(lqtest::waitFor([&] { return cameraScreen() && cameraScreen()->deviceButtons(); }, lqtest::scaled(5000),
                                "the screen to bind the camera"));
        m_buttons = cameraScreen()->deviceButtons();
        // The overlay has to be hidden at the start: keysOfTheScreen() later takes its appearance
        // as the proof that Escape works.
        QVERIFY(!window()->managerVisible());
    }

    // Called even after a failed initTestCase(), hence the test of m_usb. The camera is unplugged
    // and its departure awaited while the window is still loaded, so the regular closing path
    // runs; then come the window, the USB device and last the camera it points to.
    void cleanupTestCase()
    {
        if (m_usb) {
            QVERIFY(m_usb->unplug());
            QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        }
        // Checked after the unplugging and before unload(), so warnings raised while the camera
        // goes away fail the run too.
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
        m_shell.unload();
        m_usb.reset();
        m_camera.reset();
    }

    // Takes the button bound to 0xD100 and sets another entry of its list, as the dialog would.
    // The size check makes sure that index 2 exists, since it may be chosen below.
    void chosenValueIsWritten()
    {
        DslrButtonModel* shutter = m_buttons->getDslrButton(100);
        QVERIFY(shutter);
        QCOMPARE(shutter->dslrProperty()->propertyCode(), quint16(0xD100));
        QVERIFY(shutter->valueList().size() > 2);
        const int from = m_camera->operationLog().size();
        // Picks an entry that differs from the present one, so that there is a change to write:
        // from index 1 it goes to 2, from 0 or 5 it goes to 1.
        const int index = shutter->itemIndex() == 1 ? 2 : 1;
        // What the value dialog does with the chosen entry.
        shutter->setDslrPropertyValue(index);
        QVERIFY(lqtest::waitFor([&] { return writesOf(0xD100) > 0; }, lqtest::scaled(10000), "the shutter write"));
        logExcerpt(QStringLiteral("value chosen for 0xD100"), from);
    }

    // Presses button 7 and follows the round trip: exactly one more host-mode operation, then a
    // button state opposite to the one before. The test does not press again, so the slots after
    // it must not count on a particular mode.
    void hostModePressFollowsCamera()
    {
        DslrButtonModel* hostMode = m_buttons->getDslrButton(7);
        QVERIFY(hostMode);
        const bool before = m_device->isHostModeEnabled();
        const int sent = m_camera->operationCount(kOpHostMode);
        const int from = m_camera->operationLog().size();
        hostMode->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpHostMode) == sent + 1; },
                                lqtest::scaled(10000), "the host-mode operation"));
        // A wait of its own, because the logged operation shows what the camera got, while the
        // button changes once the new mode has come back to the window.
        QVERIFY(lqtest::waitFor([&] { return hostMode->isChecked() == !before; }, lqtest::scaled(10000),
                                "the button to follow"));
        // The expected icon follows from the mode before the press: with host mode off before, the
        // button must now show hostmode.png, otherwise cameramode.png.
        QCOMPARE(hostMode->iconPath(), !before ? QStringLiteral("qrc:/images/images/hostmode.png")
                                              : QStringLiteral("qrc:/images/images/cameramode.png"));
        logExcerpt(QStringLiteral("press 7"), from);
        saveScreenshot(QStringLiteral("hostmode"));
    }

    // Sets review off, history on and the display mode to 0, so that the later change to 1 can
    // come from nothing but the capture.
    void captureWithoutReviewShowsHistory()
    {
        DslrSettings::instance()->setImageReview(false);
        DslrSettings::instance()->setShowCaptureHistory(true);
        m_buttons->setOsdMode(0);
        // The spies have to exist before the press; a flag that goes on and off quickly would
        // leave no trace for a test that reads it afterwards.
        QSignalSpy capturing(m_buttons.data(), &DslrDeviceButtons::isCapturingChanged);
        QSignalSpy downloading(m_buttons.data(), &DslrDeviceButtons::isDownloadingImageChanged);
        DslrImageObject* history = m_buttons->cameraHistoryFolder();
        QVERIFY(history);
        const int pictures = history->itemList().size();
        const int shots = captures();
        const int from = m_camera->operationLog().size();
        m_buttons->getDslrButton(3)->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return captures() == shots + 1; }, lqtest::scaled(10000), "the capture"));
        QVERIFY(lqtest::waitFor([&] { return history->itemList().size() > pictures; }, lqtest::scaled(20000),
                                "the picture in the history"));
        // Busy 0x1 on and off again. This driver leaves a picture taken to
        // the card there (only a picture in the buffer memory comes over, with
        // busy 0x8), so the download flag moves only when one came.
        QVERIFY(lqtest::waitFor([&] { return capturing.count() >= 2; }, lqtest::scaled(20000),
                                "the capture flag on and off"));
        // An on must be matched by an off, so the number of changes is even: 0 when no picture
        // came over, 2 when one did. An odd count would mean a flag left on.
        QVERIFY(downloading.count() % 2 == 0);
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));
        // Mode 1 is reached without a call from the test, as the effect of the history setting. It
        // is put back to 0 at the end for the tests that follow.
        QCOMPARE(m_buttons->osdMode(), 1);
        logExcerpt(QStringLiteral("press 3, review off"), from);
        saveScreenshot(QStringLiteral("history"));
        m_buttons->setOsdMode(0);
    }

    // Walks through the key bindings one after another on the same screen. Each step starts from a
    // fresh count and an empty dialog list, and waits for a free camera after a capture, because
    // the next key would otherwise meet a busy one.
    void keysOfTheScreen()
    {
        DslrSettings::instance()->setImageReview(false);
        DslrSettings::instance()->setShowCaptureHistory(false);
        DeviceScreen* screen = cameraScreen();
        QVERIFY(screen);
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));
        QSignalSpy dialogs(screen, &UiScreenBase::showDialog);
        // Gives null while no dialog has been asked for, so it serves directly as a wait
        // condition. The spy stores the pointer and not the dialog, so it must be read before the
        // dialog is closed.
        auto lastDialog = [&]() -> UiDialogBase* {
            return dialogs.isEmpty() ? nullptr : qvariant_cast<UiDialogBase*>(dialogs.last().first());
        };
        // Closes what was recorded and empties the list, so that a later isEmpty() speaks of the
        // next key alone. qAsConst keeps the loop from detaching the list.
        auto closeDialogs = [&] {
            for (const QList<QVariant>& args : qAsConst(dialogs)) {
                if (UiDialogBase* d = qvariant_cast<UiDialogBase*>(args.first()))
                    d->closeDialog();
            }
            dialogs.clear();
        };

        // Enter: a capture.
        int shots = captures();
        tap(Qt::Key_Return);
        QVERIFY(lqtest::waitFor([&] { return captures() == shots + 1; }, lqtest::scaled(10000), "Enter's capture"));
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));

        // F3 / F4: the shutter speed one step each way.
        const int shutterWrites = writesOf(0xD100);
        tap(Qt::Key_F3);
        tap(Qt::Key_F4);
        QVERIFY(lqtest::waitFor([&] { return writesOf(0xD100) == shutterWrites + 2; }, lqtest::scaled(10000),
                                "two shutter steps"));

        // Shift tapped: the exposure-compensation dialog.
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QVERIFY(lqtest::waitFor([&] { return lastDialog(); }, lqtest::scaled(5000), "a dialog for Shift"));
        // The class is compared by name, which needs no header of the dialog. The title then tells
        // which button the dialog belongs to, since different buttons may share this class.
        QCOMPARE(QLatin1String(lastDialog()->metaObject()->className()), QLatin1String("PropertyDialog"));
        QCOMPARE(lastDialog()->dialogTitle(), m_buttons->expCompBtn()->dialogTitle());
        saveScreenshot(QStringLiteral("shift-dialog"));
        closeDialogs();

        // Shift held: the internal flash compensation (302).
        QVERIFY(m_buttons->getDslrButton(302));
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        // The auto-repeat press is the one difference from the tapped Shift above, and it alone
        // makes the result the dialog of button 302.
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, true);
        key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QVERIFY(lqtest::waitFor([&] { return lastDialog(); }, lqtest::scaled(5000), "a dialog for held Shift"));
        QCOMPARE(lastDialog()->dialogTitle(), m_buttons->getDslrButton(302)->dialogTitle());
        closeDialogs();

        // Shift+F3: ISO one step down, and no dialog when Shift goes.
        const int isoWrites = writesOf(0x500F);
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        // A key used while Shift is down makes Shift a modifier, so its release must not count as
        // a tap. F3 then writes 0x500F and not the shutter property.
        tap(Qt::Key_F3, Qt::ShiftModifier);
        key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QVERIFY(lqtest::waitFor([&] { return writesOf(0x500F) == isoWrites + 1; }, lqtest::scaled(10000),
                                "the ISO step"));
        // Lets events that are already queued run before the list is checked, or a dialog request
        // still on its way would be missed.
        QCoreApplication::processEvents();
        QVERIFY(dialogs.isEmpty());

        // Right Alt of another platform (scan code 312) and the Control
        // release that follows: one AF operation reaches the camera, no
        // capture, no ISO dialog.
        const int afs = m_camera->operationCount(kOpAutofocus);
        shots = captures();
        key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, false, 312);
        key(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, false, 312);
        key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpAutofocus) == afs + 1; },
                                lqtest::scaled(10000), "the AF operation"));
        QVERIFY(lqtest::waitFor([&] { return !m_device->isPerformingAf() && !m_buttons->isDeviceBusy(); },
                                lqtest::scaled(20000), "the AF run to end"));
        // The first wait ended as soon as the count reached one more. Only now that the AF run is
        // over can a second operation, from the Control release for instance, be ruled out.
        QCOMPARE(m_camera->operationCount(kOpAutofocus), afs + 1);
        QCOMPARE(captures(), shots);
        QVERIFY(dialogs.isEmpty());
        // A plain Alt is a capture.
        tap(Qt::Key_Alt);
        QVERIFY(lqtest::waitFor([&] { return captures() == shots + 1; }, lqtest::scaled(10000), "Alt's capture"));
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));

        // Control+Left: live view.
        const int lvStarts = m_camera->operationCount(kOpStartLiveView);
        // Control goes down and up around the tap, as with a real chord. Its release must not
        // count as a tap of Control, which the empty dialog list confirms.
        key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        tap(Qt::Key_Left, Qt::ControlModifier);
        key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpStartLiveView) == lvStarts + 1; },
                                lqtest::scaled(10000), "the live-view start"));
        QVERIFY(dialogs.isEmpty());
        // The result is a condition here and not a check: the movie steps need a running live view
        // and are passed over when it is not reported on.
        if (lqtest::waitFor([&] { return m_buttons->isLiveviewStarted(); }, lqtest::scaled(10000), "live view on")) {
            saveScreenshot(QStringLiteral("liveview"));
            // Enter in live view: the movie, not a picture.
            shots = captures();
            const int movies = m_camera->operationCount(kOpStartMovie);
            tap(Qt::Key_Enter);
            QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpStartMovie) == movies + 1; },
                                    lqtest::scaled(10000), "the movie start"));
            QVERIFY(lqtest::waitFor([&] { return m_device->isMovieRecordingStarted(); }, lqtest::scaled(10000),
                                    "the recording to be reported"));
            QCOMPARE(captures(), shots);
            // Both calls are toggles. The recording is ended before live view, so the next test
            // finds neither running.
            m_buttons->startStopMovieRec();
            m_buttons->startStopLiveView();
            QVERIFY(lqtest::waitFor([&] { return !m_buttons->isLiveviewStarted(); }, lqtest::scaled(10000),
                                    "live view off"));
        }

        // Escape: the device-manager overlay.
        tap(Qt::Key_Escape);
        QVERIFY(window()->managerVisible());
        saveScreenshot(QStringLiteral("overlay"));
        window()->setManagerVisible(false);
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // The live-view controls as the shown window draws them: the REC and
    // Remain labels, the filter and colour-map pickers (a click picks the
    // entry), full screen with its return button, and the manual-focus row
    // with its keys and a press that drives the lens.
    void liveViewControlsInTheShownWindow()
    {
        DslrSettings::instance()->setImageReview(false);
        DslrSettings::instance()->setShowCaptureHistory(false);
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));
        // Looks the item up afresh on each call and gives null when there is none, so no pointer
        // is kept to an item the window may have recreated meanwhile.
        auto item = [&](const char* name) {
            return lqtest::findNamed(window()->contentItem(), QString::fromLatin1(name));
        };
        // isVisible() also takes the parents into account, so an item in a hidden column counts as
        // not shown. A missing item does too: !shown() means "absent or hidden".
        auto shown = [&](const char* name) {
            QQuickItem* found = item(name);
            return found && found->isVisible();
        };
        QSignalSpy dialogs(cameraScreen(), &UiScreenBase::showDialog);
        // The call is a toggle, so it is made only when live view is off; with live view running
        // it would stop it.
        if (!m_buttons->isLiveviewStarted())
            m_buttons->startStopLiveView();
        QVERIFY(lqtest::waitFor([&] { return m_buttons->isLiveviewStarted(); }, lqtest::scaled(10000), "live view on"));
        m_buttons->setLvUiMode(true);
        QVERIFY(lqtest::waitForLayout(window()));

        // Remain shows while the camera reports a remaining time; REC while
        // a movie records.
        QCOMPARE(shown("lvRemainLabel"), m_buttons->lvRemain() > 0);
        QVERIFY(!shown("recLabel"));
        const int movies = m_camera->operationCount(kOpStartMovie);
        m_buttons->startStopMovieRec();
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpStartMovie) == movies + 1; },
                                lqtest::scaled(10000), "the movie start"));
        // shown() is tested before the text is read, since item() may give null until the label
        // exists. Both must hold at once: the label on the screen and its text in the recording
        // form.
        QVERIFY(lqtest::waitFor([&] {
            return shown("recLabel") && item("recLabel")->property("text").toString().startsWith(QLatin1String("REC: "));
        }, lqtest::scaled(10000), "the REC label with the recording's time"));
        saveScreenshot(QStringLiteral("recording"));
        m_buttons->startStopMovieRec();
        QVERIFY(lqtest::waitFor([&] { return !shown("recLabel"); }, lqtest::scaled(10000), "the REC label to go"));

        // The pickers: a click on an entry picks it and checks it.
        struct Picker { const char* name; const char* flag; const char* value; };
        for (const Picker& picker : {Picker{"filterPicker", "isLvFilterSelection", "lvFilter"},
                                     Picker{"colorFilterPicker", "isLvColorFilterSelection", "lvColorFilter"}}) {
            QVERIFY(!shown(picker.name));
            m_buttons->setProperty(picker.flag, true);
            QVERIFY(lqtest::waitFor([&] { return shown(picker.name); }, lqtest::scaled(5000), picker.name));
            QList<QQuickItem*> entries;
            // The search serves as a walk: the callback answers false for each candidate, so no
            // match ends it and the visible entries are collected. An entry is known by having a
            // hasIcon property, whatever its value.
            lqtest::findItem(item(picker.name), [&](QQuickItem* candidate) {
                if (candidate->property("hasIcon").isValid() && candidate->isVisible())
                    entries << candidate;
                return false;
            });
            QVERIFY2(entries.size() >= 2, picker.name);
            // Without this the click on the second entry would prove nothing, as the value might
            // have been 1 from the start.
            QVERIFY(m_buttons->property(picker.value).toInt() != 1);
            QVERIFY(click(entries.at(1)));
            QCOMPARE(m_buttons->property(picker.value).toInt(), 1);
            QVERIFY(entries.at(1)->property("isChecked").toBool());
            QVERIFY(!entries.at(0)->property("isChecked").toBool());
            saveScreenshot(QString::fromLatin1(picker.name));
            // The choice goes back to 0 before the picker is closed, so the next picker and the
            // later pictures start without it.
            m_buttons->setProperty(picker.value, 0);
            m_buttons->setProperty(picker.flag, false);
            QVERIFY(lqtest::waitFor([&] { return !shown(picker.name); }, lqtest::scaled(5000), "the picker to go"));
        }

        // Full screen: the columns and the strip go, the picture fills the
        // window, and the return button brings the layout back.
        m_buttons->setIsLvFullScreen(true);
        QVERIFY(lqtest::waitFor([&] { return shown("fullScreenReturn"); }, lqtest::scaled(5000), "the return button"));
        QVERIFY(lqtest::waitForLayout(window()));
        QVERIFY(!shown("leftColumn"));
        QVERIFY(!shown("rightColumn"));
        QVERIFY(!shown("bottomDisplay"));
        QQuickItem* area = item("liveviewArea");
        QVERIFY(area);
        // Compares position as well as size in scene coordinates: in a window of 1280 by 800 the
        // area must be exactly (0, 0, 1280, 800). The layout wait above is needed, as the sizes
        // may still be moving when the button appears.
        QCOMPARE(area->mapRectToScene(QRectF(0, 0, area->width(), area->height())),
                 QRectF(0, 0, window()->width(), window()->height()));
        saveScreenshot(QStringLiteral("fullscreen"));
        QVERIFY(click(item("fullScreenReturn")));
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isLvFullScreen() && shown("bottomDisplay"); },
                                lqtest::scaled(5000), "the layout back"));
        QVERIFY(!shown("fullScreenReturn"));

        // Manual focus: the row shows while the camera focuses by hand;
        // Control+Right takes the keys there, Left and Right step through
        // its buttons (wrapping), Control+Right in the row gives the keys
        // back, and a press of a focus button drives the lens.
        QVERIFY(m_buttons->hasLvFocus());
        // The setter runs in the device's own thread, and the blocking connection returns after it
        // has finished. It would deadlock if the device lived in the thread of this test.
        QVERIFY(QMetaObject::invokeMethod(m_device.data(), [this] { m_device->setIsLvManualFocusEnabled(true); },
                                          Qt::BlockingQueuedConnection));
        QVERIFY(lqtest::waitFor([&] { return shown("focusRow") && shown("focusPointColumn"); }, lqtest::scaled(5000),
                                "the manual-focus row"));
        QList<QQuickItem*> focusButtons;
        // Collects the row's buttons in the same way as the picker entries, here known by their
        // btnModel property. Two at least are needed for the stepping below.
        lqtest::findItem(item("focusRow"), [&](QQuickItem* candidate) {
            if (candidate->property("btnModel").isValid())
                focusButtons << candidate;
            return false;
        });
        QVERIFY(focusButtons.size() >= 2);
        auto focusIndex = [&] { return area->property("focusBtnIndex").toInt(); };
        QCOMPARE(focusIndex(), 0);
        key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        tap(Qt::Key_Right, Qt::ControlModifier);
        key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QVERIFY(area->property("isManualFocusing").toBool());
        QVERIFY(focusButtons.first()->hasActiveFocus());
        tap(Qt::Key_Right);
        QCOMPARE(focusIndex(), 1);
        QVERIFY(focusButtons.at(1)->hasActiveFocus());
        // From index 1 the first Left leads to 0 and the second wraps to the last button: with 4
        // buttons, 1, 0, 3.
        tap(Qt::Key_Left);
        tap(Qt::Key_Left);
        QCOMPARE(focusIndex(), focusButtons.size() - 1);
        key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        tap(Qt::Key_Right, Qt::ControlModifier);
        key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QVERIFY(!area->property("isManualFocusing").toBool());
        QVERIFY(dialogs.isEmpty());
        // More than before is enough, since the number of drive operations for one press is not
        // part of the check.
        const int drives = m_camera->operationCount(kOpMfDrive);
        QVERIFY(click(focusButtons.first()));
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpMfDrive) > drives; }, lqtest::scaled(10000),
                                "the lens driven"));
        saveScreenshot(QStringLiteral("manualfocus"));
        QVERIFY(QMetaObject::invokeMethod(m_device.data(), [this] { m_device->setIsLvManualFocusEnabled(false); },
                                          Qt::BlockingQueuedConnection));
        QVERIFY(lqtest::waitFor([&] { return !shown("focusRow"); }, lqtest::scaled(5000), "the row to go"));

        // Ends with the live-view layout off, live view stopped and the camera free, which the
        // capture of the next test relies on.
        m_buttons->setLvUiMode(false);
        m_buttons->startStopLiveView();
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isLiveviewStarted(); }, lqtest::scaled(10000),
                                "live view off"));
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // Stands last because the review replaces the camera screen, after which cameraScreen() would
    // give null. It also leaves the review setting on.
    void captureIsOpenedForReview()
    {
        DslrSettings::instance()->setImageReview(true);
        QVERIFY(lqtest::waitFor([&] { return !m_buttons->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"));
        QSignalSpy screens(window(), &ScreenManager::showScreen);
        const int shots = captures();
        const int from = m_camera->operationLog().size();
        m_buttons->getDslrButton(3)->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return captures() == shots + 1; }, lqtest::scaled(10000), "the capture"));
        QVERIFY(lqtest::waitFor([&] { return !screens.isEmpty(); }, lqtest::scaled(20000), "the review"));
        // The cast gives null if the signal's first argument is of another type, so it is checked
        // before use. The class is again compared by name, without the header of the gallery.
        auto* gallery = qvariant_cast<UiButtonBase*>(screens.last().first());
        QVERIFY(gallery);
        QCOMPARE(QLatin1String(gallery->metaObject()->className()), QLatin1String("ImageGalleryScreen"));
        logExcerpt(QStringLiteral("press 3, review on"), from);
        saveScreenshot(QStringLiteral("review"));
    }
};

// Since the class with Q_OBJECT sits in a .cpp file, its moc output has to be included below,
// after the full class definition.
LQ_TEST_MAIN(TestCameraButtonsUsb)
#include "tst_camerabuttonsusb.moc"
