// The camera button model's presses and reactions over a camera that records
// what it was asked: every press, hold, repeat, list choice and operation of
// the model leads to one thing that can be seen (a request the camera got,
// an option value, the panel shown, a screen or dialog the window was given,
// a message), the bulb and delay time selections with the screen's busy
// state, the busy bits, live view and movie mode, the panels the sequence
// engines open, image review and the last picture, and the Nikon buttons that
// follow another button's value.

#include "lqtest.h"

#include "camerafakes.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrskystacking.h"
#include "automation/intervaltimerdialog.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/imagecommentdialog.h"
#include "camera/imageselectordialog.h"
#include "camera/nikonflashdialog.h"
#include "camera/nikonwbtunedialog.h"
#include "core/dslrresourcemanager.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"
#include "shell/screenmanager.h"

#include <QImage>
#include <QPointer>
#include <QScopeGuard>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace camtest;

namespace {

// Vendor numbers for the fake cameras. Rows that need no maker's own buttons use kPanasonic; the
// bracketing rows use kNikon, whose property 0x500E they set.
constexpr quint16 kCanon = 0x04A9;
constexpr quint16 kNikon = 0x04B0;
constexpr quint16 kPanasonic = 0x04DA;

// Typed as int to match the "capabilities" column. Focus buttons also need live view, so kLvFocus
// holds both capabilities.
constexpr int kLv = CapLiveview;
constexpr int kLvFocus = CapLiveview | CapFocusMovement;

// A screen of a given kind, standing in for the camera screen or the gallery
// as the window's current screen. The gallery stand-in records what it was
// told to show.
class StandInScreen : public UiScreenBase
{
    Q_OBJECT
public:
    // The base gets the same QML name whatever the type is. What the model reacts to in
    // imageReview() is the number returned by screenType().
    StandInScreen(QObject* parent, int type)
        : UiScreenBase(parent, QStringLiteral("DeviceScreen.qml"))
        , m_type(type)
    {
    }
    int screenType() const override { return m_type; }
    // Q_INVOKABLE makes the method reachable by name through the meta-object, so it can be called
    // without knowing this class.
    Q_INVOKABLE void galleryItemClicked(DslrImageObject* image, bool isShift)
    {
        shown << image;
        shift = isShift;
    }
    QList<DslrImageObject*> shown;
    // Starts as true so that the test can tell a call that passed false from no call at all.
    bool shift = true;

private:
    const int m_type;
};

} // namespace

// One camera and its model, with what the window was asked to show.
struct Rig
{
    // The rig owns the camera but not the model, which has the window as its parent. cleanup()
    // deletes the model first, while the camera it points to still exists.
    std::unique_ptr<RecordingCamera> camera;
    QPointer<DslrDeviceButtons> model;
    // Screens and dialogs are held through QPointer because they may be deleted elsewhere during a
    // test. A vanished one reads as null and is skipped by the searches below.
    QList<QPointer<QObject>> screens;
    QList<QPointer<QObject>> dialogs;
    QStringList messages;

    // A null title accepts any title, for dialogs whose title the row does not care about. An
    // empty but non-null string would still have to match. The class name is compared exactly, so
    // a derived dialog does not count.
    bool hasDialog(const char* className, const QString& title) const
    {
        for (const auto& dialog : dialogs) {
            auto* d = qobject_cast<UiDialogBase*>(dialog.data());
            if (d && QLatin1String(d->metaObject()->className()) == QLatin1String(className)
                && (title.isNull() || d->dialogTitle() == title))
                return true;
        }
        return false;
    }
    bool hasScreen(const char* className) const
    {
        for (const auto& screen : screens) {
            if (screen && QLatin1String(screen->metaObject()->className()) == QLatin1String(className))
                return true;
        }
        return false;
    }
    DslrDeviceSettings* options() const { return camera->deviceSettings(); }
    // Null when the model is gone or has no button of that type. The helpers below test for it and
    // so report a missing button as a failure with its number.
    DslrButtonModel* button(int type) const { return model ? model->getDslrButton(type) : nullptr; }
};

using Action = std::function<void(Rig&)>;
using DialogFactory = std::function<UiDialogBase*()>;
// The function types are stored in QTest columns, which work through QVariant, so each of them has
// to be declared as a metatype.
Q_DECLARE_METATYPE(DialogFactory)
using Check = std::function<bool(Rig&)>;
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Check)

namespace {

// The button is looked up when the action runs, since the rows are built before any rig exists.
// QVERIFY2 inside the lambda leaves just the lambda, so the test that runs an action has to ask
// currentTestFailed() afterwards.
Action press(int type)
{
    return [type](Rig& rig) {
        DslrButtonModel* btn = rig.button(type);
        QVERIFY2(btn, qPrintable(QStringLiteral("no button %1").arg(type)));
        btn->performButtonPress();
    };
}

// Same lookup as press(), but for holding the button, which leads to other results: holding 9
// clears the capture delay where a press opens the selection.
Action longPress(int type)
{
    return [type](Rig& rig) {
        DslrButtonModel* btn = rig.button(type);
        QVERIFY2(btn, qPrintable(QStringLiteral("no button %1").arg(type)));
        btn->performButtonLongPress();
    };
}

// Used for the focus buttons, which keep working while they are held down. For other buttons a
// repeat is expected to do nothing.
Action repeatPress(int type)
{
    return [type](Rig& rig) {
        DslrButtonModel* btn = rig.button(type);
        QVERIFY2(btn, qPrintable(QStringLiteral("no button %1").arg(type)));
        btn->performButtonRepeatPress();
    };
}

// Chooses by the entry's position in the list, not by the option's value: choose(39, 2) picks the
// third grid entry, which stores the value 1.
Action choose(int type, int index)
{
    return [type, index](Rig& rig) {
        DslrButtonModel* btn = rig.button(type);
        QVERIFY2(btn, qPrintable(QStringLiteral("no button %1").arg(type)));
        btn->setItemIndex(index);
    };
}

// For the model's methods that have no button of their own. The model is used without a test, so
// it has to be alive when the action runs; a closed camera is no problem.
Action invoke(const std::function<void(DslrDeviceButtons&)>& call)
{
    return [call](Rig& rig) { call(*rig.model); };
}

Action noSetup()
{
    return [](Rig&) {};
}

// A Nikon camera in aperture priority: custom bracketing steps the exposure
// compensation, so it can be switched on.
void bracketable(Rig& rig)
{
    // 0x500E comes from the role properties, so the rows need not list it. The value is reported
    // as if the camera had changed it, not written through the model.
    auto* mode = qobject_cast<FakeProperty*>(rig.camera->dslrProperty(0x500E));
    QVERIFY(mode);
    mode->report(3u);
}

Action bracketingOn()
{
    return [](Rig& rig) {
        bracketable(rig);
        // The mode has to be reported before this, or bracketing would not switch on. Switching it
        // on also opens panel 3, which is the starting point for the rows that press 14 a second
        // time.
        rig.camera->switchCustomMode(1);
        QVERIFY(rig.camera->customBracketing()->isEnabled());
    };
}

// Sets the checked state directly without running an engine, so a row can test how a press reacts
// to an active mode at little cost.
Action checkButton(int type)
{
    return [type](Rig& rig) {
        QVERIFY(rig.button(type));
        rig.button(type)->setIsChecked(true);
    };
}

// Runs both in order on the same rig. The second one runs even if a check in the first has failed;
// the failure stays recorded for the test.
Action then(const Action& a, const Action& b)
{
    return [a, b](Rig& rig) {
        a(rig);
        b(rig);
    };
}

Action osdTo(int mode)
{
    return [mode](Rig& rig) { rig.model->setOsdMode(mode); };
}

// The line has to be equal as a whole, but other requests may stand beside it. "capture 0"
// therefore also proves that no AF was asked, since that would read "capture 0 af".
Check called(const QString& line)
{
    return [line](Rig& rig) { return rig.camera->calls.contains(line); };
}

Check osd(int mode)
{
    return [mode](Rig& rig) { return rig.model->osdMode() == mode; };
}

Check dialog(const char* className, const QString& title)
{
    return [className, title](Rig& rig) { return rig.hasDialog(className, title); };
}

Check screen(const char* className)
{
    return [className](Rig& rig) { return rig.hasScreen(className); };
}

// Reads the option by its property name, so what is compared is the stored value and not the
// button's display of it. Rows give the value in the option's type, such as qint64(0) for the
// delay.
Check option(const char* name, const QVariant& value)
{
    return [name, value](Rig& rig) { return rig.options()->property(name) == value; };
}

// Goes through the meta-object like a QML binding, so it also proves that the value is available
// as a property under this name.
Check modelIs(const char* name, const QVariant& value)
{
    return [name, value](Rig& rig) { return rig.model->property(name) == value; };
}

// Both conditions have to hold at the same moment, and the second is not asked while the first
// fails.
Check both(const Check& a, const Check& b)
{
    return [a, b](Rig& rig) { return a(rig) && b(rig); };
}

// A missing button gives false for either state, so "not checked" can't pass just because the
// button does not exist.
Check checkedIs(int type, bool checked)
{
    return [type, checked](Rig& rig) { return rig.button(type) && rig.button(type)->isChecked() == checked; };
}

// Nothing reached the camera, the window or the panel.
Check nothing()
{
    // The model has to exist, as its panel is read. actionHasOneObservable() clears the camera's
    // calls after the setup but not the screens, dialogs and messages, so a setup for this check
    // must not open any.
    return [](Rig& rig) {
        return rig.camera->calls.isEmpty() && rig.screens.isEmpty() && rig.dialogs.isEmpty()
            && rig.messages.isEmpty() && rig.model->osdMode() == DslrDeviceButtons::OSD_NONE;
    };
}

} // namespace

// One window serves the whole run, while init() and cleanup() give each row fresh recording and
// take its rig apart. Most tests call makeRig(), act on the model and compare what the camera, the
// window or the options received. Only the dialog view test works without a rig.
class TestDslrDeviceButtonsPress : public QObject
{
    Q_OBJECT

private:
    ScreenManager* m_window = nullptr;
    // Null between tests. The recording lambdas ask for that before they store anything.
    std::unique_ptr<Rig> m_rig;
    // Gives the pictures a directory of their own that goes away with the test object.
    QTemporaryDir m_pictures;

    // A camera of that maker with the role properties, those extra codes
    // and operations, active in the device manager, and its model.
    Rig& makeRig(quint16 vendor, int capabilities, const QList<int>& codes = {}, const QList<int>& operations = {})
    {
        m_rig.reset(new Rig);
        Rig& rig = *m_rig;
        rig.camera.reset(new RecordingCamera(vendor, capabilities));
        // Properties and operations are complete before initialize(), and the camera is
        // initialized, registered and active before the model is built. A test that needs an
        // option at construction time can't use this helper, because the model is made right here.
        rig.camera->addRoleProperties();
        for (int code : codes)
            rig.camera->addProperty(quint16(code));
        for (int op : operations)
            rig.camera->operations.insert(quint16(op));
        rig.camera->initialize();
        DslrImageManager::instance()->registerCamera(rig.camera->deviceId(), QStringLiteral("Recording camera"));
        DslrDeviceManager::instance()->setActiveDevice(rig.camera.get());
        // The window is the parent, not the camera, so the model would outlive the rig if
        // cleanup() did not delete it. The reference returned is valid until then.
        rig.model = new DslrDeviceButtons(m_window, rig.camera.get());
        return rig;
    }

    DslrImageObject* history() const { return m_rig->model->cameraHistoryFolder(); }

    // A picture in the camera's history, as a download puts it there.
    DslrImageObject* addHistoryPicture(const QString& name, const QDateTime& date)
    {
        // Only the path is handed over; no file is written. The date decides which picture is the
        // newest, and the file name ending tells raw, JPEG and movie apart.
        return history()->addHistoryImage(m_pictures.filePath(name), date,
                                          DslrImageManager::instance()->localImagesId());
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void actionHasOneObservable_data();
    void actionHasOneObservable();
    void constructionSendsNothing_data();
    void constructionSendsNothing();
    void pressAfterCameraWentDoesNothing_data();
    void pressAfterCameraWentDoesNothing();
    void canonPropertiesPanelAsksOncePerOpening();
    void captureOpensBulbSelectorOnlyWhenAllHold_data();
    void captureOpensBulbSelectorOnlyWhenAllHold();
    void bulbSelectionCancelClearsBoth();
    void chosenBulbTimeCapturesOnceOnThisCamera();
    void busyBitDuringSelectionKeepsScreenBusy();
    void delaySelectionSetsOption();
    void negativeTimesFromQmlAreRefused();
    void busyBitsReachTheFlags();
    void otherBusyBitsTouchOnlyBusy_data();
    void otherBusyBitsTouchOnlyBusy();
    void liveviewStopResetsLvUiMode();
    void movieLiveviewSwapsStrip_data();
    void movieLiveviewSwapsStrip();
    void optionMirrorFallsBackToFirstEntry();
    void enginesOpenAndCloseTheirPanels_data();
    void enginesOpenAndCloseTheirPanels();
    void imageReview_data();
    void imageReview();
    void lastCapture_data();
    void lastCapture();
    void nikonDependentButtons_data();
    void nikonDependentButtons();
    void nikonBracketingEndsCustomBracketing();
    void ghostPictureReachesCameraAsPath();
    void dialogViewsShowTheirTitle_data();
    void dialogViewsShowTheirTitle();
};

// A window has to exist before the first init() connects to its signals. A failure here stops the
// whole run, as QtTest then skips the test functions.
void TestDslrDeviceButtonsPress::initTestCase()
{
    QVERIFY(m_pictures.isValid());
    m_window = new ScreenManager;
    QVERIFY(DslrResourceManager::instance()->loadProperties());
}

void TestDslrDeviceButtonsPress::cleanupTestCase()
{
    delete m_window;
    m_window = nullptr;
}

void TestDslrDeviceButtonsPress::init()
{
    // The overlay, the settings and the device manager are shared by the whole program. Tests
    // change them and do not restore them, so the known state is set here before each row, not
    // after it.
    m_window->setManagerVisible(false);
    DslrSettings::instance()->setImageReview(true);
    DslrSettings::instance()->setShowCaptureHistory(true);
    DslrDeviceManager::instance()->setSynchronizedCapture(false);
    // Whatever the window is asked to show, the rig keeps.
    connect(m_window, &ScreenManager::showScreen, this, [this](UiButtonBase* s) {
        // Signals are connected before the rig exists, so one that arrives without a rig is
        // dropped.
        if (m_rig)
            m_rig->screens << QPointer<QObject>(s);
    });
    connect(m_window, &ScreenManager::showDialog, this, [this](UiButtonBase* d) {
        if (m_rig)
            m_rig->dialogs << QPointer<QObject>(d);
    });
    connect(m_window, &ScreenManager::doDisplayMessage, this, [this](QObject* m) {
        if (m_rig)
            m_rig->messages << qobject_cast<MessageModel*>(m)->message();
        // The receiver frees the message. This happens later through the event loop, because the
        // sender may still be using the object while the signal is delivered, and it happens
        // whether or not a rig took the text.
        m->deleteLater();
    });
}

void TestDslrDeviceButtonsPress::cleanup()
{
    // Disconnected first, so that nothing shown while the rig is taken apart is added to the lists
    // being walked below.
    disconnect(m_window, nullptr, this, nullptr);
    if (m_rig) {
        // The screens first: the window routes dialogs to the current one.
        for (const auto& s : qAsConst(m_rig->screens))
            delete s.data();
        for (const auto& d : qAsConst(m_rig->dialogs))
            delete d.data();
        // The model goes before the camera. Deleting null is fine here, for a test whose model is
        // already gone.
        delete m_rig->model.data();
        if (m_rig->camera->intervalTimer())
            m_rig->camera->intervalTimer()->setIsStarted(false);
        // The manager has to forget the camera before reset() destroys it, or it would keep a
        // pointer to a dead object into the next test.
        DslrDeviceManager::instance()->setActiveDevice(nullptr);
        m_rig.reset();
    }
    // Messages and other objects given to deleteLater() are removed now, so they don't disappear
    // in the middle of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------------------

void TestDslrDeviceButtonsPress::actionHasOneObservable_data()
{
    // Each row prepares a rig with "setup", does one "action" and polls one "check". "codes" are
    // property codes added to the role properties that each camera gets.
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<int>("capabilities");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<Action>("setup");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Check>("check");

    const QList<int> none;
    // The parameters turn lambdas into Action and Check. A bare lambda streamed into a row would
    // have its own type and not match the column, which is why rows that use newRow directly wrap
    // theirs.
    auto row = [&](const char* name, quint16 vendor, int caps, const QList<int>& codes, const Action& setup,
                   const Action& action, const Check& check) {
        QTest::newRow(name) << vendor << caps << codes << setup << action << check;
    };

    // Presses.
    QTest::newRow("press 0: overlay shows") << kPanasonic << 0 << none << noSetup() << press(0)
                                            << Check([this](Rig&) { return m_window->managerVisible(); });
    row("press 3: capture", kPanasonic, 0, none, noSetup(), press(3), called("capture 0"));
    // The setup changes two options and both show up in one request: the bulb time as its number
    // and AF as the word after it.
    row("press 3: capture with the last bulb time and AF", kPanasonic, 0, none,
        [](Rig& r) { r.options()->setLastBulbTime(2500); r.options()->setAfBeforeCapture(true); }, press(3),
        called("capture 2500 af"));
    row("press 4: AF", kPanasonic, 0, none, noSetup(), press(4), called("af 1"));
    row("press 5: live view on", kPanasonic, kLv, none, noSetup(), press(5), called("liveview 1"));
    row("press 6: movie mode", kNikon, kLv | CapMovie, none, noSetup(), press(6), called("movieMode 1"));
    row("press 7: host mode", kPanasonic, CapHostMode, none, noSetup(), press(7), called("hostMode 1"));
    row("press 8: movie recording", kNikon, kLv | CapMovie, none, noSetup(), press(8), called("movie start"));
    // The camera itself is idle here. It is the open selection that makes the screen busy.
    row("press 9: delay selection", kPanasonic, 0, none, noSetup(), press(9),
        both(modelIs("inCaptureDelaySelect", true), modelIs("isDeviceBusy", true)));
    row("press 11: camera gallery", kPanasonic, 0, none, noSetup(), press(11), screen("ImageGalleryScreen"));
    // A text in lrtRequirements says why the camera is not ready. The press then gives one message
    // containing that text and opens no screen; the next row leaves it as it is and gets the
    // screen.
    row("press 13: not ready for LRTimelapse", kPanasonic, 0, none,
        [](Rig& r) { r.camera->lrtRequirements = QStringLiteral("Set the camera to M"); }, press(13),
        [](Rig& r) {
            return r.messages == QStringList{QStringLiteral("Can't enter LRTimelapse screen\n\nSet the camera to M")}
                && r.screens.isEmpty();
        });
    row("press 13: LRTimelapse screen", kPanasonic, 0, none, noSetup(), press(13), screen("LrTimelapseScreen"));
    // The setup just puts the camera into a mode where bracketing is possible. The press itself
    // switches it on, which checks the button and opens panel 3.
    row("press 14: bracketing on opens its panel", kNikon, 0, none, Action(bracketable), press(14),
        both(osd(3), checkedIs(14, true)));
    // The setup has already opened panel 3, so this press closes it. Bracketing goes on, as the
    // checked state shows; ending it takes a long press.
    row("press 14 again: panel closes", kNikon, 0, none, bracketingOn(), press(14), both(osd(0), checkedIs(14, true)));
    // With another panel in front the same press brings panel 3 back and does not close anything.
    row("press 14 on another panel: reopens", kNikon, 0, none, then(bracketingOn(), osdTo(1)), press(14), osd(3));
    // The sky and focus stacking engines report themselves through the
    // button's checked state.
    row("press 15 while on: its panel", kPanasonic, 0, none, checkButton(15), press(15), osd(4));
    row("press 15 while on with its panel: closes", kPanasonic, 0, none, then(checkButton(15), osdTo(4)), press(15),
        osd(0));
    // Bracketing serves as the witness: pressing 15 while it is off has to end other modes first,
    // even if its own engine does not start on this camera.
    row("press 15 while off: the other modes end", kNikon, 0, none, bracketingOn(), press(15),
        [](Rig& r) { return !r.camera->customBracketing()->isEnabled(); });
    row("press 16 while on: its panel", kPanasonic, kLvFocus, none, checkButton(16), press(16), osd(5));
    // Unlike a second press on 14, which only closes the panel, this one ends the running modes
    // too.
    row("press 16 while on with its panel: all modes off", kNikon, kLvFocus, none,
        then(bracketingOn(), then(checkButton(16), osdTo(5))), press(16),
        [](Rig& r) { return !r.camera->customBracketing()->isEnabled(); });
    row("press 16 while off: the other modes end", kNikon, kLvFocus, none, bracketingOn(), press(16),
        [](Rig& r) { return !r.camera->customBracketing()->isEnabled(); });
    row("press 17: interval timer", kPanasonic, 0, none, noSetup(), press(17),
        dialog("IntervalTimerDialog", QStringLiteral("Interval timer")));
    row("press 18: DOF calculator", kPanasonic, 0, none, noSetup(), press(18),
        dialog("DofCalculatorDialog", QStringLiteral("DOF Calculator")));
    row("press 19: star trails", kPanasonic, 0, none, noSetup(), press(19),
        dialog("Rule600Dialog", QStringLiteral("Star Trail Calculator")));
    row("press 20: level", kPanasonic, CapAngleLevel, none, noSetup(), press(20), both(osd(2), checkedIs(20, true)));
    row("press 21: comment", kPanasonic, 0, none, noSetup(), press(21),
        dialog("ImageCommentDialog", QStringLiteral("Image comment")));
    row("press 22: history", kPanasonic, 0, none, noSetup(), press(22), both(osd(1), checkedIs(22, true)));
    row("press 22 again: closes", kPanasonic, 0, none, press(22), press(22), osd(0));
    // Counterpart of the Canon row below: the panel opens on both, but a Nikon camera must receive
    // no request for it.
    row("press 23: properties, no write on Nikon", kNikon, 0, none, noSetup(), press(23),
        [](Rig& r) { return r.model->osdMode() == 6 && r.camera->calls.isEmpty(); });
    // arg() prints the number in decimal, so 0xFFFF0002 has to appear in the recorded line as
    // 4294901762.
    row("press 23: properties, Canon asks for its flash settings", kCanon, 0, {0xD1CB}, noSetup(), press(23),
        both(osd(6), called(QStringLiteral("write 0xd1cb %1 0").arg(0xFFFF0002u))));
    // The model makes no button 24 on a machine without audio input, so the setup adds it and the
    // row does not need a microphone.
    row("press 24: audio trigger", kPanasonic, 0, none,
        [](Rig& r) { r.model->addIconButton(24, QStringLiteral("microphone.png")); }, press(24),
        dialog("AudioCaptureDialog", QStringLiteral("Audio initiated capture")));
    // The icon shows where the next press leads: the camera picture while the live-view column is
    // shown, the live-view picture otherwise.
    row("press 26: live-view column", kPanasonic, 0, none, noSetup(), press(26),
        [](Rig& r) {
            return r.model->lvUiMode() && r.button(26)->iconPath() == QLatin1String("qrc:/images/images/camera.png");
        });
    row("press 26 twice: camera column", kPanasonic, 0, none, press(26), press(26),
        [](Rig& r) {
            return !r.model->lvUiMode() && r.button(26)->iconPath() == QLatin1String("qrc:/images/images/lv.png");
        });
    row("press 28: full screen", kPanasonic, 0, none, noSetup(), press(28), modelIs("isLvFullScreen", true));
    // The option is first set to false so that true afterwards is a change made by the press and
    // not a stored default.
    row("press 29: overlay option", kPanasonic, kLv, none, [](Rig& r) { r.options()->setShowLvOsd(false); },
        press(29), option("showLvOsd", true));
    row("press 30: ghost picker", kPanasonic, kLv, none, noSetup(), press(30),
        dialog("ImageSelectorDialog", QStringLiteral("Select LV Ghost Image")));
    // The same button that opens the picker removes an active ghost, and then no dialog may
    // appear.
    row("press 30 with a ghost: ghost off", kPanasonic, kLv, none,
        [](Rig& r) { r.camera->setIsLvGhostEnabled(true); }, press(30),
        [](Rig& r) { return !r.camera->isLvGhostEnabled() && r.dialogs.isEmpty(); });
    row("press 31: restart recording", kNikon, kLv | CapMovie, none,
        [](Rig& r) { r.options()->setRestartMovieRecording(false); }, press(31),
        both(option("restartMovieRecording", true), checkedIs(31, true)));
    row("press 32: crop list", kPanasonic, kLv, none, noSetup(), press(32),
        dialog("PropertyDialog", QStringLiteral("Live view croping mode")));
    row("press 33: cross-hair list", kPanasonic, kLv, none, noSetup(), press(33),
        dialog("PropertyDialog", QStringLiteral("Live view cross hair mode")));
    row("press 38: aspect-ratio list", kPanasonic, kLv, none, noSetup(), press(38),
        dialog("PropertyDialog", QStringLiteral("Live view aspect ratio")));
    row("press 39: grid list", kPanasonic, kLv, none, noSetup(), press(39),
        dialog("PropertyDialog", QStringLiteral("Live view grid mode")));
    row("press 40: flip list", kPanasonic, kLv, none, noSetup(), press(40),
        dialog("PropertyDialog", QStringLiteral("Live view flip mode")));
    row("press 41: histogram list", kPanasonic, kLv, none, noSetup(), press(41),
        dialog("PropertyDialog", QStringLiteral("Live view histogram mode")));
    row("press 49: centre-zoom list", kPanasonic, kLv, none, noSetup(), press(49),
        dialog("PropertyDialog", QStringLiteral("Live view center zoom mode")));
    row("press 34: BLV", kPanasonic, kLv, none, noSetup(), press(34), [](Rig& r) { return r.camera->isBlvEnabled(); });
    // The first number is a zoom value and the second a step. Zooming in or out sends 0 with a
    // step of 1 or -1, while choosing a Canon entry sends a value with step 0, such as "zoom 5 0".
    row("press 35: zoom out", kPanasonic, kLv, none, noSetup(), press(35), called("zoom 0 -1"));
    row("press 37: zoom in", kPanasonic, kLv, none, noSetup(), press(37), called("zoom 0 1"));
    row("press 36 with quick zoom: change", kPanasonic, kLv, none,
        [](Rig& r) { r.options()->setIsLvQuickZoomEnabled(true); }, press(36), called("quickZoom change"));
    // Whether 36 changes the quick zoom or opens the zoom list depends on the option, so both rows
    // set it explicitly.
    row("press 36 without quick zoom: the zoom list", kCanon, kLv, none,
        [](Rig& r) { r.options()->setIsLvQuickZoomEnabled(false); }, press(36),
        dialog("PropertyDialog", QStringLiteral("Live view zoom")));
    row("press 42: filter picker", kPanasonic, kLv, none, [](Rig& r) { r.options()->setLvFilterMode(3); }, press(42),
        both(modelIs("isLvFilterSelection", true), modelIs("isLvColorFilterSelection", false)));
    // Filter 10 is the one that uses colour maps, so the colour picker opens together with the
    // filter picker; with filter 3 it stays closed.
    row("press 42 with filter 10: colour picker too", kPanasonic, kLv, none,
        [](Rig& r) { r.options()->setLvFilterMode(10); }, press(42),
        both(modelIs("isLvFilterSelection", true), modelIs("isLvColorFilterSelection", true)));
    // The setup calls press(42) at once on the rig, which opens both pickers, so that the second
    // press has something to close.
    row("press 42 twice: both pickers close", kPanasonic, kLv, none,
        [](Rig& r) { r.options()->setLvFilterMode(10); press(42)(r); }, press(42),
        both(modelIs("isLvFilterSelection", false), modelIs("isLvColorFilterSelection", false)));
    // The first number is the direction, 1 for near and 2 for far. The second is the step: 0xffff
    // small, 0xfffe medium, 0xfffd large. The six buttons are shared out between these press rows
    // and the repeat rows further down.
    row("press 44: focus near, medium", kPanasonic, kLvFocus, none, noSetup(), press(44), called("focus 1 0xfffe"));
    row("press 45: focus near, small", kPanasonic, kLvFocus, none, noSetup(), press(45), called("focus 1 0xffff"));
    row("press 47: focus far, medium", kPanasonic, kLvFocus, none, noSetup(), press(47), called("focus 2 0xfffe"));
    row("press 50: white-balance tune", kNikon, 0, none, noSetup(), press(50),
        dialog("NikonWbTuneDialog", QStringLiteral("Nikon White Balance fine tune")));
    row("press 323: wireless flash", kNikon, 0, {0x500C, 0xD1E2},
        [this](Rig& r) {
            // The flash button comes with the wireless-flash operation.
            r.camera->operations.insert(0x9414);
            // makeRig() built the model before the operation was there, and a row has no column
            // for operations. The model is therefore replaced by one that finds 0x9414 when it is
            // constructed.
            delete r.model.data();
            r.model = new DslrDeviceButtons(m_window, r.camera.get());
        },
        press(323), dialog("NikonFlashDialog", QStringLiteral("Nikon flash settings")));
    // The panel entry's number gives the option: 10003 - 10000 = 3 for the filter, and in the next
    // row 10025 - 10020 = 5 for the colour map.
    row("press 10003: filter from the panel", kPanasonic, kLv, none, noSetup(), press(10003),
        option("lvFilterMode", 3));
    row("press 10025: colour map from the panel", kPanasonic, kLv, none, noSetup(), press(10025),
        option("lvColorFilterMode", 5));
    // Focus points are counted from 0 in the request, so button 60 asks for point 0 and 61 for
    // point 1.
    row("press 60: move to focus point 1", kPanasonic, kLvFocus, none, noSetup(), press(60),
        called("focusPoint move 0"));
    row("press 61: move to focus point 2", kPanasonic, kLvFocus, none, noSetup(), press(61),
        called("focusPoint move 1"));
    // The null title lets any PropertyDialog pass, since the title is not the point of this row.
    row("press 80: Nikon live-view property", kNikon, kLv, {0xD1AD}, noSetup(), press(80),
        dialog("PropertyDialog", QString()));
    // Asks for exactly one dialog, which a search with dialog() would not notice if two were
    // opened.
    row("press 100: shutter speed values", kPanasonic, 0, none, noSetup(), press(100),
        [](Rig& r) {
            return r.dialogs.size() == 1
                && QLatin1String(r.dialogs.first()->metaObject()->className()) == QLatin1String("PropertyDialog");
        });
    row("press 107: display only", kPanasonic, 0, none, noSetup(), press(107), nothing());
    row("press 109: display only", kPanasonic, 0, none, noSetup(), press(109), nothing());

    // Long presses.
    row("hold 3: capture to SDRAM", kPanasonic, 0, none, [](Rig& r) { r.options()->setCaptureToSdram(false); },
        longPress(3), option("captureToSdram", true));
    // The press on 4 focuses at once, while holding it switches the option for later captures. The
    // option starts as false so that the change can be seen.
    row("hold 4: AF before capture", kPanasonic, 0, none, [](Rig& r) { r.options()->setAfBeforeCapture(false); },
        longPress(4), both(option("afBeforeCapture", true), checkedIs(4, true)));
    // Starting from 5000, holding the button sets the delay to 0 without opening the selection,
    // and the button is unchecked with it.
    row("hold 9: no capture delay", kPanasonic, 0, none, [](Rig& r) { r.options()->setCaptureDelayTime(5000); },
        longPress(9), both(option("captureDelayTime", qint64(0)), checkedIs(9, false)));
    // Holding 14 ends bracketing and closes its panel, whereas a short press leaves it running.
    row("hold 14: bracketing off", kNikon, 0, none, bracketingOn(), longPress(14),
        [](Rig& r) { return !r.camera->customBracketing()->isEnabled() && r.model->osdMode() == 0; });
    row("hold 36: quick zoom toggles", kPanasonic, kLv, none, noSetup(), longPress(36), called("quickZoom toggle"));
    // Holding stores the current point and a short press moves to the stored one; both use the
    // same index.
    row("hold 60: remember focus point 1", kPanasonic, kLvFocus, none, noSetup(), longPress(60),
        called("focusPoint remember 0"));
    row("hold on a display-only button does nothing", kPanasonic, 0, none, noSetup(), longPress(107), nothing());

    // Repeats.
    row("repeat 43: focus near, large", kPanasonic, kLvFocus, none, noSetup(), repeatPress(43),
        called("focus 1 0xfffd"));
    row("repeat 46: focus far, small", kPanasonic, kLvFocus, none, noSetup(), repeatPress(46),
        called("focus 2 0xffff"));
    row("repeat 48: focus far, large", kPanasonic, kLvFocus, none, noSetup(), repeatPress(48),
        called("focus 2 0xfffd"));
    // Button 3 reacts to a press and to holding, so this shows that a held capture button does not
    // shoot again and again.
    row("repeat on another button does nothing", kPanasonic, kLvFocus, none, noSetup(), repeatPress(3), nothing());

    // List choices.
    row("choice 32: crop by index, checked", kPanasonic, kLv, none, noSetup(), choose(32, 2),
        both(option("lvCropingMode", 2), checkedIs(32, true)));
    // The setup chooses entry 2 first. Entry 0 is then a real change that has to clear both the
    // option and the checked state.
    row("choice 32 back to off: unchecked", kPanasonic, kLv, none, choose(32, 2), choose(32, 0),
        both(option("lvCropingMode", 0), checkedIs(32, false)));
    row("choice 33: cross hair by index, checked", kPanasonic, kLv, none, noSetup(), choose(33, 3),
        both(option("lvCrossMode", 3), checkedIs(33, true)));
    // The list position 2 is stored as the ratio 1.5 and not as an index, unlike the crop and
    // cross-hair lists, where 2 stays 2 and 3 stays 3.
    row("choice 38: aspect ratio as a double", kPanasonic, kLv, none, noSetup(), choose(38, 2),
        both(option("lvArDisplayValue", 1.5), checkedIs(38, true)));
    // The grid stores the entry's value: position 2 holds the value 1.
    row("choice 39: grid by value", kPanasonic, kLv, none, noSetup(), choose(39, 2),
        both(option("lvGridDisplayMode", 1), checkedIs(39, true)));
    row("choice 40: flip by value", kPanasonic, kLv, none, noSetup(), choose(40, 3), option("lvFlipMode", 3));
    row("choice 41: histogram by index", kPanasonic, kLv, none, noSetup(), choose(41, 2), option("lvHistogramMode", 2));
    row("choice 49: centre zoom by index", kPanasonic, kLv, none, noSetup(), choose(49, 4),
        option("lvCenterZoomMode", 4));
    // 106 and 36 are two lists over the same zoom, so choosing in one has to move the other to the
    // same entry without a second choice.
    row("choice 106: Canon zoom 5x moves 36 too", kCanon, kLv, none, noSetup(), choose(106, 1),
        both(called("zoom 5 0"), [](Rig& r) { return r.button(36)->itemIndex() == 1; }));
    row("choice 106: Canon zoom 10x", kCanon, kLv, none, noSetup(), choose(106, 2), called("zoom 10 0"));
    row("choice 208: mirror-up delay", kCanon, kLv | CapMirrorUp, none, noSetup(), choose(208, 2),
        option("mirrorUpDelay", 2));

    // Operations the view calls.
    row("performAf", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.performAf(); }),
        called("af 1"));
    // The setup marks live view as running, so the toggle has to ask for 0, where the press on 5
    // with live view off asked for 1.
    row("startStopLiveView while on", kPanasonic, kLvFocus, none,
        [](Rig& r) { r.camera->setIsLiveviewStarted(true); },
        invoke([](DslrDeviceButtons& m) { m.startStopLiveView(); }), called("liveview 0"));
    row("startStopMovieRec while recording", kNikon, kLv | CapMovie, none,
        [](Rig& r) { r.camera->setIsMovieRecordingStarted(true); },
        invoke([](DslrDeviceButtons& m) { m.startStopMovieRec(); }), called("movie stop"));
    row("stopBulbCapture", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.stopBulbCapture(); }),
        called("stopBulb"));
    row("cancelMirrorUpCapture", kPanasonic, 0, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.cancelMirrorUpCapture(); }), called("cancelMirrorUp"));
    row("stopContinuousCapture", kPanasonic, 0, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.stopContinuousCapture(); }), called("stopContinuous"));
    // The second half of a mirror-up capture needs the same bulb time as the first, so the request
    // carries the stored 4000.
    row("continueMirrorUpCapture with the last bulb time", kPanasonic, 0, none,
        [](Rig& r) { r.options()->setLastBulbTime(4000); },
        invoke([](DslrDeviceButtons& m) { m.continueMirrorUpCapture(); }), called("capture 4000"));
    // These rows list no codes: the five properties that are stepped come from
    // addRoleProperties(). Each row expects a write to its own property.
    row("incDecShutter", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.incDecShutter(1); }),
        called("write 0x500d 1 0"));
    row("incDecAperture", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.incDecAperture(1); }),
        called("write 0x5007 1 0"));
    row("incDecIso", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.incDecIso(1); }),
        called("write 0x500f 1 0"));
    row("incDecWb", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.incDecWb(1); }),
        called("write 0x5005 1 0"));
    row("incDecExpCor", kPanasonic, 0, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.incDecExpCor(1); }),
        called("write 0x5010 1 0"));
    row("lvZoomInOut", kPanasonic, kLv, none, noSetup(), invoke([](DslrDeviceButtons& m) { m.lvZoomInOut(false); }),
        called("zoom 0 -1"));
    row("rememberFocusPoint", kPanasonic, kLvFocus, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.rememberFocusPoint(1); }), called("focusPoint remember 1"));
    row("moveToFocusPoint", kPanasonic, kLvFocus, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.moveToFocusPoint(0); }), called("focusPoint move 0"));
    // The camera has live view but no focus movement. The method can still be called from the view
    // and must then send nothing.
    row("rememberFocusPoint without focus points", kPanasonic, kLv, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.rememberFocusPoint(0); }), nothing());
    row("displayFlashExp on Nikon", kNikon, 0, {0xD126}, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.displayFlashExp(); }), dialog("PropertyDialog", QString()));
    row("displayFlashExp elsewhere", kPanasonic, 0, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.displayFlashExp(); }), nothing());
    row("togglePropertiesOsd", kPanasonic, 0, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.togglePropertiesOsd(); }), osd(6));
    // The toggle closes whatever panel is open and does not switch from panel 2 to panel 6.
    // Opening the properties from there takes two calls.
    row("togglePropertiesOsd on another panel closes it", kPanasonic, 0, none, [](Rig& r) { r.model->setOsdMode(2); },
        invoke([](DslrDeviceButtons& m) { m.togglePropertiesOsd(); }), osd(0));
    row("historyImageClicked(null)", kPanasonic, 0, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.historyImageClicked(nullptr); }), nothing());
    // Choosing filter 10 is not the end of the choice, as a colour map may follow, so the pickers
    // stay open. The row below shows that any other choice, here 2, closes both.
    row("setLvFilter(10) opens the colour picker", kPanasonic, kLv, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.setIsLvFilterSelection(true); m.setLvFilter(10); }),
        both(option("lvFilterMode", 10), both(modelIs("isLvFilterSelection", true), modelIs("isLvColorFilterSelection", true))));
    row("setLvFilter(2) closes both pickers", kPanasonic, kLv, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.setIsLvFilterSelection(true); m.setLvFilter(2); }),
        both(option("lvFilterMode", 2), both(modelIs("isLvFilterSelection", false), modelIs("isLvColorFilterSelection", false))));
    // The filter is set to 10 first because the colour maps belong to it. Picking a map completes
    // the choice.
    row("setLvColorFilter closes both pickers", kPanasonic, kLv, none, noSetup(),
        invoke([](DslrDeviceButtons& m) { m.setLvFilter(10); m.setIsLvFilterSelection(true); m.setLvColorFilter(4); }),
        both(option("lvColorFilterMode", 4), both(modelIs("isLvFilterSelection", false), modelIs("isLvColorFilterSelection", false))));
}

void TestDslrDeviceButtonsPress::actionHasOneObservable()
{
    QFETCH(quint16, vendor);
    QFETCH(int, capabilities);
    QFETCH(QList<int>, codes);
    QFETCH(Action, setup);
    QFETCH(Action, action);
    QFETCH(Check, check);

    // The order matters: requests made by the setup are cleared before the action, so the check
    // sees only what the action caused.
    Rig& rig = makeRig(vendor, capabilities, codes);
    setup(rig);
    // A failed QVERIFY in the setup leaves just the setup's lambda, so the test has to stop itself
    // here and after the action.
    if (QTest::currentTestFailed())
        return;
    rig.camera->calls.clear();
    action(rig);
    if (QTest::currentTestFailed())
        return;
    // The check is polled while events run, because a request may reach the camera through a
    // queued call.
    QTRY_VERIFY_WITH_TIMEOUT(check(rig), lqtest::scaled(5000));
}

void TestDslrDeviceButtonsPress::constructionSendsNothing_data()
{
    QTest::addColumn<quint16>("vendor");
    QTest::newRow("Canon") << kCanon;
    QTest::newRow("Nikon") << kNikon;
    QTest::newRow("other") << kPanasonic;
}

void TestDslrDeviceButtonsPress::constructionSendsNothing()
{
    // The rig is built by hand here because the option must be set between initialize() and the
    // construction of the model, which makeRig() does in one go.
    QFETCH(quint16, vendor);
    // The lists take their entries from the current values; an aspect
    // ratio no entry has stays in the options.
    m_rig.reset(new Rig);
    Rig& rig = *m_rig;
    rig.camera.reset(new RecordingCamera(vendor, kLv | CapMirrorUp | CapMovie));
    rig.camera->addRoleProperties();
    rig.camera->initialize();
    // No list entry has the ratio 3.7. The button has to fall back to its first entry, and doing
    // so must not write that entry's value over the option.
    rig.options()->setLvArDisplayValue(3.7);
    rig.model = new DslrDeviceButtons(m_window, rig.camera.get());
    // A request queued by the constructor would arrive now, before the calls are compared with an
    // empty list.
    QCoreApplication::processEvents();
    QCOMPARE(rig.camera->calls, QStringList());
    QCOMPARE(rig.options()->lvArDisplayValue(), 3.7);
    QCOMPARE(rig.button(38)->itemIndex(), 0);
}

// The actions cover a press, a hold and direct calls. Each of them does something visible with a
// camera, so doing nothing here is due to the missing camera.
void TestDslrDeviceButtonsPress::pressAfterCameraWentDoesNothing_data()
{
    QTest::addColumn<Action>("action");
    QTest::newRow("press 3") << press(3);
    QTest::newRow("press 11") << press(11);
    QTest::newRow("press 14") << press(14);
    QTest::newRow("press 22") << press(22);
    QTest::newRow("press 100") << press(100);
    QTest::newRow("hold 4") << longPress(4);
    QTest::newRow("performCapture") << invoke([](DslrDeviceButtons& m) { m.performCapture(); });
    QTest::newRow("setBulbTime") << invoke([](DslrDeviceButtons& m) { m.setBulbTime(1000); });
    QTest::newRow("togglePropertiesOsd") << invoke([](DslrDeviceButtons& m) { m.togglePropertiesOsd(); });
    QTest::newRow("incDecShutter") << invoke([](DslrDeviceButtons& m) { m.incDecShutter(1); });
    QTest::newRow("last capture") << invoke([](DslrDeviceButtons& m) { m.openLastCapture(); });
}

void TestDslrDeviceButtonsPress::pressAfterCameraWentDoesNothing()
{
    QFETCH(Action, action);
    Rig& rig = makeRig(kPanasonic, 0);
    // The camera reports its close: the model lets go of it.
    rig.model->onDeviceClosed(rig.camera.get());
    QVERIFY(!rig.model->device());
    const bool afBefore = rig.options()->afBeforeCapture();
    action(rig);
    QCoreApplication::processEvents();
    QVERIFY(nothing()(rig));
    // Holding 4 would switch this option, and that is no request to the camera, so nothing() alone
    // would not see it.
    QCOMPARE(rig.options()->afBeforeCapture(), afBefore);
}

void TestDslrDeviceButtonsPress::canonPropertiesPanelAsksOncePerOpening()
{
    Rig& rig = makeRig(kCanon, 0, {0xD1CB});
    // The panel is opened and closed twice, once through the button and once through the method.
    // The exact list of two writes proves that each opening asks once and that closing asks
    // nothing.
    rig.camera->calls.clear();
    const QString write = QStringLiteral("write 0xd1cb %1 0").arg(0xFFFF0002u);
    press(23)(rig);
    QCOMPARE(rig.model->osdMode(), 6);
    press(23)(rig);
    QCOMPARE(rig.model->osdMode(), 0);
    rig.model->togglePropertiesOsd();
    QCOMPARE(rig.model->osdMode(), 6);
    rig.model->togglePropertiesOsd();
    QCOMPARE(rig.model->osdMode(), 0);
    QCOMPARE(rig.camera->calls, (QStringList{write, write}));
}

// ---------------------------------------------------------------------------
// Time selections

void TestDslrDeviceButtonsPress::captureOpensBulbSelectorOnlyWhenAllHold_data()
{
    // The first row meets the conditions, and each of the others breaks one of them. A new
    // condition for the selector needs a row here.
    QTest::addColumn<Action>("setup");
    QTest::addColumn<bool>("opens");
    QTest::newRow("bulb mode, nothing else") << noSetup() << true;
    QTest::newRow("not in bulb mode") << Action([](Rig& r) { r.camera->setIsBulbModeEnabled(false); }) << false;
    QTest::newRow("mirror up") << Action([](Rig& r) { r.camera->setIsMirrorUp(true); }) << false;
    QTest::newRow("custom bracketing enabled") << bracketingOn() << false;
    QTest::newRow("interval timer started") << Action([](Rig& r) { r.camera->intervalTimer()->setIsStarted(true); })
                                            << false;
}

void TestDslrDeviceButtonsPress::captureOpensBulbSelectorOnlyWhenAllHold()
{
    QFETCH(Action, setup);
    QFETCH(bool, opens);
    Rig& rig = makeRig(kNikon, 0);
    rig.camera->setIsBulbModeEnabled(true);
    // 1500 marks the capture that is sent without a selection, so it can be told from a capture
    // without a bulb time.
    rig.options()->setLastBulbTime(1500);
    setup(rig);
    if (QTest::currentTestFailed())
        return;
    // The setup may have made the camera do something, for instance when a sequence starts, and
    // that must not count as the capture.
    rig.camera->calls.clear();
    rig.model->performCapture();
    QCOMPARE(rig.model->inBulbTimeSelect(), opens);
    // Busy for the selection, or for the capture the camera is making.
    QCOMPARE(rig.model->isDeviceBusy(), opens || rig.camera->busyStatus() != 0);
    if (opens) {
        // While the selection is open the camera must not have been asked for anything; the
        // capture waits for the chosen time.
        QVERIFY(rig.camera->calls.isEmpty());
        return;
    }
    // Otherwise the capture goes through the device manager with the last
    // bulb time (a sequence's engine may shoot its own first step).
    if (!rig.camera->customBracketing()->isEnabled())
        QTRY_VERIFY_WITH_TIMEOUT(rig.camera->calls.contains(QStringLiteral("capture 1500")), lqtest::scaled(5000));
}

void TestDslrDeviceButtonsPress::bulbSelectionCancelClearsBoth()
{
    Rig& rig = makeRig(kPanasonic, 0);
    rig.camera->setIsBulbModeEnabled(true);
    // The spies are made before the selection opens, so the 2 below means one change when it opens
    // and one when it is cancelled.
    QSignalSpy busy(rig.model.data(), &DslrDeviceButtons::isDeviceBusyChanged);
    QSignalSpy select(rig.model.data(), &DslrDeviceButtons::inBulbTimeSelectChanged);
    rig.model->performCapture();
    QVERIFY(rig.model->inBulbTimeSelect() && rig.model->isDeviceBusy());
    rig.model->cancelBulbTimeSelect();
    QVERIFY(!rig.model->inBulbTimeSelect());
    QVERIFY(!rig.model->isDeviceBusy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(select.count(), 2);
    // A second cancel changes nothing.
    rig.model->cancelBulbTimeSelect();
    // Cancelling without an open selection must not send a signal, or the view would react to a
    // change that did not happen.
    QCOMPARE(select.count(), 2);
    QVERIFY(rig.camera->calls.isEmpty());
}

void TestDslrDeviceButtonsPress::chosenBulbTimeCapturesOnceOnThisCamera()
{
    // Another camera is the active one and capture is synchronised: a
    // capture through the manager would reach both.
    RecordingCamera other(kPanasonic, 0);
    other.addRoleProperties();
    other.initialize();
    Rig& rig = makeRig(kPanasonic, 0);
    rig.camera->setIsBulbModeEnabled(true);
    DslrDeviceManager::instance()->setSynchronizedCapture(true);
    // makeRig() made the rig's own camera the active one, so the other camera has to be set after
    // it.
    DslrDeviceManager::instance()->setActiveDevice(&other);
    // The manager must not point at the other camera once it is gone.
    auto release = qScopeGuard([] { DslrDeviceManager::instance()->setActiveDevice(nullptr); });

    rig.model->performCapture();
    QVERIFY(rig.model->inBulbTimeSelect());
    // The chosen time goes straight to the camera that opened the selection, without the manager,
    // and is remembered as the last bulb time.
    rig.model->setBulbTime(30000);
    QVERIFY(!rig.model->inBulbTimeSelect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->calls, QStringList{QStringLiteral("capture 30000")}, lqtest::scaled(5000));
    QCoreApplication::processEvents();
    // The wait above ends at the first match, so the size is checked again after another round of
    // events, in case a second capture follows.
    QCOMPARE(rig.camera->calls.size(), 1);
    QVERIFY(other.calls.isEmpty());
    QCOMPARE(rig.options()->lastBulbTime(), qint64(30000));
}

void TestDslrDeviceButtonsPress::busyBitDuringSelectionKeepsScreenBusy()
{
    Rig& rig = makeRig(kPanasonic, 0);
    rig.camera->setIsBulbModeEnabled(true);
    rig.model->performCapture();
    QVERIFY(rig.model->isDeviceBusy());
    // A capture of the interval controller starts while the user chooses.
    rig.camera->setBusyStatusBits(DslrDeviceBase::BUSY_CAPTURE);
    // The screen is busy when a selection is open or a busy bit is set. Closing the selection
    // removes one reason, and the capture bit still holds the other until it is cleared.
    rig.model->cancelBulbTimeSelect();
    QVERIFY(!rig.model->inBulbTimeSelect());
    QVERIFY(rig.model->isDeviceBusy());
    QVERIFY(rig.model->isCapturing());
    rig.camera->clearBusyStatusBits(DslrDeviceBase::BUSY_CAPTURE);
    QVERIFY(!rig.model->isDeviceBusy());

    // And the other way round: the camera gets free while a selection is open.
    press(9)(rig);
    // The bit is set and cleared while the delay selection is open. The camera's return to idle
    // must neither end the busy state nor close the selection.
    rig.camera->setBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    rig.camera->clearBusyStatusBits(DslrDeviceBase::BUSY_DOWNLOAD);
    QVERIFY(rig.model->inCaptureDelaySelect());
    QVERIFY(rig.model->isDeviceBusy());
}

void TestDslrDeviceButtonsPress::delaySelectionSetsOption()
{
    Rig& rig = makeRig(kPanasonic, 0);
    press(9)(rig);
    QVERIFY(rig.model->inCaptureDelaySelect());
    // Setting the time closes the selection, stores the option and checks the button, all without
    // a request to the camera.
    rig.model->setCaptureDelayTime(7000);
    QVERIFY(!rig.model->inCaptureDelaySelect());
    QVERIFY(!rig.model->isDeviceBusy());
    QCOMPARE(rig.options()->captureDelayTime(), qint64(7000));
    QVERIFY(rig.button(9)->isChecked());
    QCOMPARE(rig.model->captureDelayTime(), quint64(7000));
    press(9)(rig);
    // Cancelling leaves the 7000 stored before, as it ends the selection without choosing
    // anything.
    rig.model->cancelCaptureDelaySelect();
    QVERIFY(!rig.model->isDeviceBusy());
    QCOMPARE(rig.options()->captureDelayTime(), qint64(7000));
}

void TestDslrDeviceButtonsPress::negativeTimesFromQmlAreRefused()
{
    Rig& rig = makeRig(kPanasonic, 0);
    rig.camera->setIsBulbModeEnabled(true);
    // A known delay other than the rejected one, so that a refused call can be told from one that
    // stored 0.
    rig.options()->setCaptureDelayTime(3000);
    QQmlEngine engine;
    // Collects warnings from the start, since a value refused without an error could still leave a
    // warning behind.
    lqtest::QmlWarnings warnings(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("buttons"), rig.model.data());

    rig.model->performCapture();
    QVERIFY(rig.model->inBulbTimeSelect());
    // The calls are made as QML expressions because the conversion of a JavaScript number to the
    // method's parameter is part of what is tested; a call from C++ would skip it.
    QQmlExpression bulb(engine.rootContext(), nullptr, QStringLiteral("buttons.setBulbTime(-1)"));
    bulb.evaluate();
    QVERIFY(!bulb.hasError());
    QCoreApplication::processEvents();
    // Nothing shot, no huge bulb stored; the selection is still there to
    // choose a real time or cancel.
    QVERIFY(rig.camera->calls.isEmpty());
    QVERIFY(rig.model->inBulbTimeSelect());
    QCOMPARE(rig.options()->lastBulbTime(), qint64(0));
    rig.model->cancelBulbTimeSelect();

    press(9)(rig);
    QQmlExpression delay(engine.rootContext(), nullptr, QStringLiteral("buttons.setCaptureDelayTime(-5)"));
    delay.evaluate();
    QVERIFY(!delay.hasError());
    QCOMPARE(rig.options()->captureDelayTime(), qint64(3000));
    QVERIFY(rig.model->inCaptureDelaySelect());

    // A real time from QML goes through whole.
    QQmlExpression real(engine.rootContext(), nullptr, QStringLiteral("buttons.setCaptureDelayTime(8589934592)"));
    // 8589934592 is 2 to the power of 33. Cut down to 32 bits it would become 0, so the comparison
    // shows that the value is not narrowed on its way.
    real.evaluate();
    QCOMPARE(rig.options()->captureDelayTime(), qint64(8589934592LL));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
    // Nothing running: the clocks read 0, never a wrapped huge value.
    QCOMPARE(rig.model->captureDelayRemainTime(), quint64(0));
    QCOMPARE(rig.model->movieRecElapsedTime(), quint64(0));
}

// ---------------------------------------------------------------------------
// Reactions

void TestDslrDeviceButtonsPress::busyBitsReachTheFlags()
{
    Rig& rig = makeRig(kPanasonic, 0);
    DslrDeviceButtons& m = *rig.model;
    QSignalSpy capturing(&m, &DslrDeviceButtons::isCapturingChanged);
    // 0x9 is 0x1 and 0x8 together, capture and download. Both flags must come on from one change,
    // and clearing 0x1 must leave the other alone.
    rig.camera->setBusyStatusBits(0x9);
    QVERIFY(m.isDeviceBusy() && m.isCapturing() && m.isDownloadingImage());
    rig.camera->clearBusyStatusBits(0x1);
    QVERIFY(m.isDeviceBusy() && !m.isCapturing() && m.isDownloadingImage());
    rig.camera->clearBusyStatusBits(0x8);
    QVERIFY(!m.isDeviceBusy() && !m.isCapturing() && !m.isDownloadingImage());
    // On with the first change and off with the second. The third change, which clears the
    // download, must not signal the capture flag again.
    QCOMPARE(capturing.count(), 2);

    // The flag is kept by its property name so that the loop can read it through the meta-object
    // and print it when a check fails.
    struct Bit
    {
        uint mask;
        const char* flag;
    };
    const Bit bits[] = {{0x2, "isBulbCapturing"},        {0x4, "inCaptureDelay"},
                        {0x20, "isPerformingCustBkt"},   {0x80, "isPerformingContinuousCapture"},
                        {0x200, "isStartingLv"},          {0x400, "isPerformingSkyStacking"},
                        {0x800, "isPerformingFocusStacking"}, {0x1000, "isPerformingMirrorUp"}};
    // The bits are set one at a time and cleared before the next. The busy flag therefore has to
    // follow each bit by itself.
    for (const Bit& bit : bits) {
        rig.camera->setBusyStatusBits(bit.mask);
        QVERIFY2(m.property(bit.flag).toBool() && m.isDeviceBusy(), bit.flag);
        rig.camera->clearBusyStatusBits(bit.mask);
        QVERIFY2(!m.property(bit.flag).toBool() && !m.isDeviceBusy(), bit.flag);
    }
}

// These bits have no flag of their own in the model; they count only for isDeviceBusy.
void TestDslrDeviceButtonsPress::otherBusyBitsTouchOnlyBusy_data()
{
    QTest::addColumn<uint>("bit");
    QTest::newRow("0x10") << 0x10u;
    QTest::newRow("0x40") << 0x40u;
    QTest::newRow("0x100") << 0x100u;
}

void TestDslrDeviceButtonsPress::otherBusyBitsTouchOnlyBusy()
{
    QFETCH(uint, bit);
    Rig& rig = makeRig(kPanasonic, 0);
    DslrDeviceButtons& m = *rig.model;
    QList<QSignalSpy*> spies;
    const QMetaObject* meta = m.metaObject();
    // Starting at propertyOffset() leaves out the properties of the base classes. A property added
    // to the model later is watched without a change here.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        // The "2" is the mark that the SIGNAL() macro puts before a signature, and QSignalSpy
        // expects it. The spies are kept by pointer because QObjects can't be copied into a list.
        if (p.hasNotifySignal() && QByteArray(p.name()) != "isDeviceBusy")
            spies << new QSignalSpy(&m, QByteArray("2") + p.notifySignal().methodSignature());
    }
    rig.camera->setBusyStatusBits(bit);
    QVERIFY(m.isDeviceBusy());
    rig.camera->clearBusyStatusBits(bit);
    QVERIFY(!m.isDeviceBusy());
    for (QSignalSpy* spy : spies) {
        QVERIFY2(spy->isEmpty(), spy->signal().constData());
        delete spy;
    }
}

void TestDslrDeviceButtonsPress::liveviewStopResetsLvUiMode()
{
    Rig& rig = makeRig(kPanasonic, kLv);
    // Starting live view shows the categories 5, 6, 10 and 11. Category 12 stays hidden, as it
    // also needs filter 10, which is set at the end.
    rig.camera->setIsLiveviewStarted(true);
    for (int id : {5, 6, 10, 11})
        QVERIFY2(rig.model->getCategory(id)->isVisible(), qPrintable(QString::number(id)));
    QVERIFY(!rig.model->getCategory(12)->isVisible());
    press(26)(rig);
    QVERIFY(rig.model->lvUiMode());
    // Nothing but live view stopping happens here. The model has to leave the live-view column by
    // itself and put the icon back, or the user would be left on an empty column.
    rig.camera->setIsLiveviewStarted(false);
    QVERIFY(!rig.model->lvUiMode());
    QCOMPARE(rig.button(26)->iconPath(), QStringLiteral("qrc:/images/images/lv.png"));
    for (int id : {5, 6, 10, 11, 12})
        QVERIFY2(!rig.model->getCategory(id)->isVisible(), qPrintable(QString::number(id)));
    // Filter 10 with live view: the colour maps show too.
    rig.options()->setLvFilterMode(10);
    rig.camera->setIsLiveviewStarted(true);
    QVERIFY(rig.model->getCategory(12)->isVisible());
}

void TestDslrDeviceButtonsPress::movieLiveviewSwapsStrip_data()
{
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QList<int>>("movieStrip");
    QTest::newRow("Nikon") << kNikon << QList<int>{0xD1A8, 0xD1A9, 0xD1AA, 0xD1AB, 0xD23A}
                           << QList<int>{110, 111, 112, 113, 114};
    QTest::newRow("Canon") << kCanon << QList<int>{} << QList<int>{100, 101, 102, 103, 104};
}

void TestDslrDeviceButtonsPress::movieLiveviewSwapsStrip()
{
    QFETCH(quint16, vendor);
    QFETCH(QList<int>, codes);
    QFETCH(QList<int>, movieStrip);
    Rig& rig = makeRig(vendor, kLv | CapMovie, codes);
    // Reads the five role getters in screen order; -1 stands for an empty slot, so a missing
    // button shows up in the comparison.
    auto strip = [&rig] {
        QList<int> types;
        for (DslrButtonModel* btn : {rig.model->shutterBtn(), rig.model->apertureBtn(), rig.model->isoBtn(),
                                     rig.model->expCompBtn(), rig.model->wbBtn()})
            types << (btn ? btn->buttonType() : -1);
        return types;
    };
    const QList<int> still = {100, 101, 102, 103, 104};
    QCOMPARE(strip(), still);
    // Movie mode alone is not enough, and neither is live view alone: the strip changes only while
    // both are on. Each of the two is then switched off in turn to see it change back.
    rig.camera->setIsLiveviewMovieMode(true);
    QCOMPARE(strip(), still); // live view is off
    rig.camera->setIsLiveviewStarted(true);
    QCOMPARE(strip(), movieStrip);
    QVERIFY(rig.button(8)->isVisible());
    rig.camera->setIsLiveviewMovieMode(false);
    QCOMPARE(strip(), still);
    rig.camera->setIsLiveviewMovieMode(true);
    rig.camera->setIsLiveviewStarted(false);
    QCOMPARE(strip(), still);
    // The record button follows the same condition as the strip, so it is hidden again once live
    // view has stopped.
    QVERIFY(!rig.button(8)->isVisible());
}

void TestDslrDeviceButtonsPress::optionMirrorFallsBackToFirstEntry()
{
    Rig& rig = makeRig(kPanasonic, kLv);
    rig.options()->setLvGridDisplayMode(4);
    QCOMPARE(rig.button(39)->itemIndex(), 4);
    QVERIFY(rig.button(39)->isChecked());
    // A value no entry has: the off entry, not checked.
    rig.options()->setLvFlipMode(3);
    // Value 3 was set just before, so the button has to come back from a checked entry to the
    // first one and not merely stay where it began.
    rig.options()->setLvFlipMode(9);
    QCOMPARE(rig.button(40)->itemIndex(), 0);
    QVERIFY(!rig.button(40)->isChecked());
    rig.options()->setLvArDisplayValue(1.25);
    // The ratio is searched by value: 1.25 stands at position 5, while 3.7 is found nowhere and
    // gives position 0.
    QCOMPARE(rig.button(38)->itemIndex(), 5);
    rig.options()->setLvArDisplayValue(3.7);
    QCOMPARE(rig.button(38)->itemIndex(), 0);
    QVERIFY(!rig.button(38)->isChecked());
    // Showing the off entry does not write it into the options.
    QCOMPARE(rig.options()->lvArDisplayValue(), 3.7);
}

void TestDslrDeviceButtonsPress::enginesOpenAndCloseTheirPanels_data()
{
    // Custom bracketing is really switched on and off. For focus stacking the engine's signal is
    // sent by hand, so the engine does not have to run.
    QTest::addColumn<Action>("on");
    QTest::addColumn<Action>("off");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("panel");
    QTest::newRow("custom bracketing") << bracketingOn()
                                       << Action([](Rig& r) { r.camera->switchCustomMode(0); }) << 14 << 3;
    QTest::newRow("focus stacking")
        << Action([](Rig& r) { emit r.camera->focusStacking()->isEnabledChanged(true); })
        << Action([](Rig& r) { emit r.camera->focusStacking()->isEnabledChanged(false); }) << 16 << 5;
}

void TestDslrDeviceButtonsPress::enginesOpenAndCloseTheirPanels()
{
    QFETCH(Action, on);
    QFETCH(Action, off);
    QFETCH(int, button);
    QFETCH(int, panel);
    Rig& rig = makeRig(kNikon, kLvFocus);
    // After switching on, the panel and the button's checked state follow the engine, and both go
    // back when it ends.
    on(rig);
    QCOMPARE(rig.model->osdMode(), panel);
    QVERIFY(rig.button(button)->isChecked());
    off(rig);
    QCOMPARE(rig.model->osdMode(), 0);
    QVERIFY(!rig.button(button)->isChecked());
    // Off while another panel is shown: that panel stays.
    on(rig);
    // The user has moved to panel 1 in the meantime. The engine's end may close just its own
    // panel, so 1 has to stay.
    rig.model->setOsdMode(1);
    off(rig);
    QCOMPARE(rig.model->osdMode(), 1);
}

// ---------------------------------------------------------------------------
// Image review and the last picture

void TestDslrDeviceButtonsPress::imageReview_data()
{
    QTest::addColumn<int>("currentScreen");
    QTest::addColumn<QString>("file");
    QTest::addColumn<Action>("setup");
    // "gallery" the gallery on screen shows it, "new" a new gallery opens on
    // it, "history" the history panel opens, "none" nothing happens.
    QTest::addColumn<QString>("expected");

    // Kept as int, since the column holds int and not the enum.
    const int camera = UiButtonBase::SCREEN_DEVICE;
    const int gallery = UiButtonBase::SCREEN_IMAGE_GALLERY;
    QTest::newRow("JPEG, camera screen") << camera << "a.jpg" << noSetup() << "new";
    QTest::newRow("JPEG, gallery current") << gallery << "a.jpg" << noSetup() << "gallery";
    QTest::newRow("JPEG, another screen") << int(UiButtonBase::SCREEN_NMX) << "a.jpg" << noSetup() << "none";
    QTest::newRow("raw of a raw-plus-JPEG pair") << camera << "a.nef" << noSetup() << "none";
    // A raw file is shown only if the camera makes nothing else. Otherwise the JPEG of the same
    // shot is the one to show, so the row above expects nothing.
    QTest::newRow("raw of a raw-only camera") << camera << "a.nef"
                                              << Action([](Rig& r) { r.camera->rawOnly = true; }) << "new";
    QTest::newRow("movie") << camera << "a.mov" << noSetup() << "none";
    // During an interval run a gallery would come up with each picture, so the history panel is
    // opened in its place.
    QTest::newRow("interval run: history instead") << camera << "a.jpg"
        << Action([](Rig& r) { r.camera->intervalTimer()->setIsStarted(true); }) << "history";
    QTest::newRow("review off: history") << camera << "a.jpg"
        << Action([](Rig&) { DslrSettings::instance()->setImageReview(false); }) << "history";
    QTest::newRow("review and history off: nothing") << camera << "a.jpg"
        << Action([](Rig&) {
               // The two settings are shared by the whole program; init() sets both back to true
               // for the next row.
               DslrSettings::instance()->setImageReview(false);
               DslrSettings::instance()->setShowCaptureHistory(false);
           })
        << "none";
    // The device manager has no active camera here, so a picture from this one must not change the
    // screen.
    QTest::newRow("not the active camera") << camera << "a.jpg"
        << Action([](Rig&) { DslrDeviceManager::instance()->setActiveDevice(nullptr); }) << "none";
}

void TestDslrDeviceButtonsPress::imageReview()
{
    QFETCH(int, currentScreen);
    QFETCH(QString, file);
    QFETCH(Action, setup);
    QFETCH(QString, expected);

    Rig& rig = makeRig(kNikon, 0);
    std::unique_ptr<StandInScreen> current(new StandInScreen(m_window, currentScreen));
    m_window->openScreen(current.get());
    rig.screens.clear();
    setup(rig);
    // Adding the picture to the history is the event under test: the model reacts to it during
    // this call, and the checks follow without waiting.
    DslrImageObject* image = addHistoryPicture(file, QDateTime::currentDateTime());
    QVERIFY(image);

    if (expected == QLatin1String("new")) {
        QCOMPARE(rig.screens.size(), 1);
        QCOMPARE(QLatin1String(rig.screens.first()->metaObject()->className()), QLatin1String("ImageGalleryScreen"));
        QVERIFY(current->shown.isEmpty());
    } else if (expected == QLatin1String("gallery")) {
        QVERIFY(rig.screens.isEmpty());
        QCOMPARE(current->shown, QList<DslrImageObject*>{image});
        // The member starts as true, so false proves that the gallery was called with a plain
        // click and without shift.
        QVERIFY(!current->shift);
    } else {
        QVERIFY(rig.screens.isEmpty());
        QVERIFY(current->shown.isEmpty());
    }
    QCOMPARE(rig.model->osdMode(), expected == QLatin1String("history") ? 1 : 0);
}

void TestDslrDeviceButtonsPress::lastCapture_data()
{
    // One list entry is one moment. Names joined by '|' are added one after the other with the
    // same time, as happens with a raw file and its JPEG.
    QTest::addColumn<QStringList>("files"); // oldest first; a pair shares its time
    QTest::addColumn<QString>("opened");     // empty: nothing opens

    QTest::newRow("'..' only") << QStringList() << QString();
    QTest::newRow("one JPEG") << QStringList{"DSC_0001.JPG"} << "DSC_0001.JPG";
    // This row and the next add the same pair in both orders. The JPEG has to win either way, so
    // the choice can't depend on which file arrived last.
    QTest::newRow("raw then its JPEG") << QStringList{"DSC_0002.NEF|DSC_0002.JPG"} << "DSC_0002.JPG";
    QTest::newRow("JPEG then its raw") << QStringList{"DSC_0002.JPG|DSC_0002.NEF"} << "DSC_0002.JPG";
    QTest::newRow("pair, names differ in case") << QStringList{"dsc_0003.nef|DSC_0003.jpg"} << "DSC_0003.jpg";
    // The JPEG has another name and is older, so it is no partner for the raw file, and the newest
    // picture is opened although it is raw.
    QTest::newRow("raw beside another name's JPEG") << QStringList{"DSC_0004.JPG", "DSC_0005.NEF"} << "DSC_0005.NEF";
    QTest::newRow("raw only") << QStringList{"DSC_0006.NEF"} << "DSC_0006.NEF";
    QTest::newRow("newest wins") << QStringList{"DSC_0007.JPG", "DSC_0008.JPG"} << "DSC_0008.JPG";
}

void TestDslrDeviceButtonsPress::lastCapture()
{
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    // With review and history off, adding the pictures opens nothing. The one screen counted at
    // the end then comes from the press on 12.
    DslrSettings::instance()->setImageReview(false);
    DslrSettings::instance()->setShowCaptureHistory(false);
    Rig& rig = makeRig(kPanasonic, 0);
    QDateTime time = QDateTime::currentDateTime().addSecs(-100);
    QHash<QString, DslrImageObject*> byName;
    for (const QString& entry : files) {
        // Each entry is one second later than the one before and all of them lie in the past, so
        // the last entry is the newest.
        time = time.addSecs(1);
        for (const QString& name : entry.split(QLatin1Char('|')))
            byName.insert(name, addHistoryPicture(name, time));
    }
    // The folder starts with its parent entry, which is no picture. lastCaptureImage() has to pass
    // over it, and answers null when nothing else is there.
    QVERIFY(history()->itemList().first()->isParentFolder());
    QCOMPARE(rig.model->lastCaptureImage(), opened.isEmpty() ? nullptr : byName.value(opened));
    press(12)(rig);
    if (opened.isEmpty()) {
        QVERIFY(rig.screens.isEmpty());
        return;
    }
    QCOMPARE(rig.screens.size(), 1);
    QCOMPARE(QLatin1String(rig.screens.first()->metaObject()->className()), QLatin1String("ImageGalleryScreen"));
}

// ---------------------------------------------------------------------------
// Nikon buttons that follow another one

void TestDslrDeviceButtonsPress::nikonDependentButtons_data()
{
    // "trigger" is the button whose value changes and "code" the camera property behind it. The
    // program decides about 116, 117, 121 and the ISO group, the release mode about 119 and 174.
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("value");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("hidden");

    QTest::newRow("program 0x8018: scene") << 115 << 0x500E << 0x8018u << QList<int>{116, 128}
                                           << QList<int>{124, 125, 126, 127, 117, 121};
    QTest::newRow("program 0x8019") << 115 << 0x500E << 0x8019u << QList<int>{117, 124} << QList<int>{116, 128, 121};
    QTest::newRow("program 2") << 115 << 0x500E << 2u << QList<int>{121, 124} << QList<int>{116, 117, 128};
    QTest::newRow("release 2") << 118 << 0x5013 << 2u << QList<int>{119, 174} << QList<int>{};
    QTest::newRow("release 0x8010") << 118 << 0x5013 << 0x8010u << QList<int>{119, 174} << QList<int>{};
    QTest::newRow("release 0x8018") << 118 << 0x5013 << 0x8018u << QList<int>{119, 174} << QList<int>{};
    QTest::newRow("release 1") << 118 << 0x5013 << 1u << QList<int>{} << QList<int>{119, 174};
}

void TestDslrDeviceButtonsPress::nikonDependentButtons()
{
    QFETCH(int, trigger);
    QFETCH(int, code);
    QFETCH(uint, value);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, hidden);

    // The camera needs the properties of the dependent buttons, since the loops below follow the
    // button pointers without a null test.
    Rig& rig = makeRig(kNikon, 0,
                       {0xD0F9, 0xD037, 0x5013, 0x5018, 0xD069, 0xD109, 0xD054, 0xD183, 0xD164, 0xD1F4, 0xD16A});
    // The value comes from the camera; the button reports the change.
    auto* property = qobject_cast<FakeProperty*>(rig.camera->dslrProperty(quint16(code)));
    QVERIFY(property);
    // The model already exists when the value changes, so this tests the reaction to a change. The
    // states at construction are tested in the other camera button test.
    property->report(QVariant(value));
    QVERIFY(rig.button(trigger));
    for (int type : shown)
        QVERIFY2(rig.button(type)->isVisible(), qPrintable(QString::number(type)));
    for (int type : hidden)
        QVERIFY2(!rig.button(type)->isVisible(), qPrintable(QString::number(type)));
}

void TestDslrDeviceButtonsPress::nikonBracketingEndsCustomBracketing()
{
    Rig& rig = makeRig(kNikon, 0, {0xD0C0, 0xD054, 0xD183});
    // Bracketing is on and its panel open before either property changes, so both effects can be
    // watched: auto ISO must leave it running, and the camera's own bracketing must end it.
    bracketingOn()(rig);
    QCOMPARE(rig.model->osdMode(), 3);
    // Auto ISO on: its buttons show and it is checked.
    qobject_cast<FakeProperty*>(rig.camera->dslrProperty(0xD054))->report(1u);
    QVERIFY(rig.button(124)->isChecked());
    QVERIFY(rig.button(125)->isVisible());
    QVERIFY(rig.camera->customBracketing()->isEnabled());
    // The camera's own bracketing on: the custom bracketing ends.
    qobject_cast<FakeProperty*>(rig.camera->dslrProperty(0xD0C0))->report(1u);
    QVERIFY(rig.button(159)->isChecked());
    // The button is checked at once, while the end of custom bracketing may come a little later,
    // so it is waited for. The panel has to be closed by then.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.camera->customBracketing()->isEnabled(), lqtest::scaled(5000));
    QCOMPARE(rig.model->osdMode(), 0);
}

void TestDslrDeviceButtonsPress::ghostPictureReachesCameraAsPath()
{
    Rig& rig = makeRig(kPanasonic, kLv);
    const QString path = m_pictures.filePath(QStringLiteral("ghost.jpg"));
    // A real picture file is written here, because the ghost is enabled only after the camera has
    // been given a path it can load.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(path, "JPG"));

    press(30)(rig);
    QCOMPARE(rig.dialogs.size(), 1);
    auto* picker = qobject_cast<ImageSelectorDialog*>(rig.dialogs.first().data());
    QVERIFY(picker);
    // The number passed to the picker when it was opened for a ghost image; the picture picker row
    // of the dialog test uses the same one.
    QCOMPARE(picker->imageFilter(), 1);
    // A picture node of a folder that is refreshed (and so freed) at once.
    auto* folder = new DslrImageObject;
    DslrImageObject* node = folder->createChild(QUuid::createUuid(), DslrImageObject::OBJ_IMAGE);
    node->setFilePath(path);
    picker->imageClicked(node);
    // The node is a child of the folder and goes with it. The model must therefore have taken the
    // file path during imageClicked(); a pointer kept for later would be dead by now.
    delete folder;
    QTRY_VERIFY_WITH_TIMEOUT(rig.camera->isLvGhostEnabled(), lqtest::scaled(10000));
    QTRY_VERIFY_WITH_TIMEOUT(rig.button(30)->isChecked(), lqtest::scaled(5000));
}

void TestDslrDeviceButtonsPress::dialogViewsShowTheirTitle_data()
{
    // The row keeps a function and not a dialog, so each dialog is made only when its row runs.
    // The lambdas are wrapped in DialogFactory to match the column type.
    QTest::addColumn<DialogFactory>("factory");
    QTest::addColumn<QString>("title");
    QTest::newRow("white-balance tune") << DialogFactory([] { return new NikonWbTuneDialog(nullptr); })
                                        << "Nikon White Balance fine tune";
    QTest::newRow("comment") << DialogFactory([] { return new ImageCommentDialog(nullptr); }) << "Image comment";
    QTest::newRow("wireless flash") << DialogFactory([] { return new NikonFlashDialog(nullptr); })
                                    << "Nikon flash settings";
    QTest::newRow("picture picker")
        << DialogFactory([] { return new ImageSelectorDialog(nullptr, QStringLiteral("Select LV Ghost Image"), 1); })
        << "Select LV Ghost Image";
    QTest::newRow("interval timer") << DialogFactory([] { return new IntervalTimerDialog(nullptr); })
                                    << "Interval timer";
}

void TestDslrDeviceButtonsPress::dialogViewsShowTheirTitle()
{
    QFETCH(DialogFactory, factory);
    QFETCH(QString, title);
    // The view the window makes for the dialog: loads without a warning,
    // shows the title and goes, with its model, when the model closes.
    QQmlEngine engine;
    lqtest::QmlWarnings warnings(&engine);
    // Created without a window, as the test loads the view itself. The QPointer shows at the end
    // whether the dialog has deleted itself.
    QPointer<UiDialogBase> model(factory());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/qml/dialog/") + model->uiPath()));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Creation is split in two so that dialogModel is set before the bindings are evaluated. With
    // create() they would first run without a model and could cause warnings, which this test
    // counts as failures.
    QObject* object = component.beginCreate(engine.rootContext());
    QVERIFY(object);
    object->setProperty("dialogModel", QVariant::fromValue<QObject*>(model.data()));
    component.completeCreate();
    // QML may destroy an object only if the JavaScript side owns it, and this one was made from
    // C++. The parent set below keeps the garbage collector from taking it while it is still in
    // use.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    QQuickItem container;
    container.setSize(QSizeF(800, 480));
    QPointer<QQuickItem> view(qobject_cast<QQuickItem*>(object));
    QVERIFY(view);
    view->setParentItem(&container);
    view->setParent(&container);
    bool shown = false;
    // The title may be in any item of the view, so each child with a "text" property is compared.
    // Items without one give an empty string and don't match.
    for (QQuickItem* item : view->findChildren<QQuickItem*>())
        shown = shown || item->property("text").toString() == title;
    QVERIFY(shown);
    model->closeDialog();
    // One round may not be enough: an object that goes can schedule the deletion of another. A few
    // rounds let the view and the model both disappear without waiting on a timer.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!view);
    QVERIFY(!model);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
}

// The .moc file included after this line is needed because classes with Q_OBJECT are declared in
// this source file and not in a header.
LQ_TEST_MAIN(TestDslrDeviceButtonsPress)
#include "tst_dslrdevicebuttonspress.moc"
