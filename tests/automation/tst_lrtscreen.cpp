// The exposure-ramping screen model over recording cameras in the
// application's window: its fifteen buttons (kind, titles, dialog titles,
// value lists and the engine positions they start at), the EV-step lists of
// third, half and full steps, the frame-check and direction buttons following
// the engine, a loaded profile moving the list buttons, the values shown
// without an engine, the night-time compensation steps, the GPS failure
// message, the region clipped to the picture, and how the screen follows the
// active camera (none, one that is not ramping, one that is) and a camera
// that closes under it.

#include "lqtest.h"
#include "shellwindow.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtimelapsescreen.h"
#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicemanager.h"
#include "lrtfakecamera.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/dslrlistitem.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>

#include <cmath>

namespace {

// A recording camera whose exposure step the test chooses and which may
// lack its shutter-speed property.
class StepCamera : public LrtFakeCamera
{
public:
    // The base camera is fed the Nikon value lists, so the rows that compare against camera
    // buttons 100, 101 and 102 have real lists behind them.
    StepCamera(double step, bool withShutter = true)
        : LrtFakeCamera(0x04B0, LrtLists::nikon())
        , m_step(step)
        , m_withShutter(withShutter)
    {
    }
    // Sets how finely the screen divides its EV-step list: the lists expected below run up to 2
    // EV, so 0.5 gives four entries and 1.0 gives two.
    double evStepValue() const override { return m_step; }
    // A null property stands for a camera without shutter control; the screen then has no camera
    // shutter button to pass through and no list for its slowest-shutter button.
    DslrPropertyBase* shutterSpeedProperty() const override { return m_withShutter ? shutter : nullptr; }

private:
    double m_step;
    bool m_withShutter;
};

// Reads the titles through the meta-object, so the entries need no common C++ type. A null button
// gives an empty list, which would compare equal to an expected empty one; callers that need real
// entries have to check for that themselves.
QStringList titlesOf(const DslrButtonModel* button)
{
    QStringList titles;
    if (!button)
        return titles;
    // An entry lacking a title still adds an empty string, so positions in the result match the
    // button's item indexes and can be used with at(index).
    for (QObject* entry : button->propertyDisplayValues())
        titles << entry->property("title").toString();
    return titles;
}

// Gives the empty list its type, because a bare {} cannot be streamed into a test data row.
QStringList none()
{
    return {};
}

} // namespace

// One window serves the whole run, while cameras and screens belong to a single test. Qt Test
// calls cleanup() after each data row as well as after each plain test, so every row starts with
// no cameras, the camera screen shown and the overlay hidden.
class TestLrtScreen : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    // The cameras are not deleted by the tests. Each pointer turns null when its camera is
    // destroyed after closing, and cleanup() waits for exactly that.
    QList<QPointer<DslrDeviceBase>> m_cameras;
    // A screen opened in the window goes with its view, so this may turn null during a test. A
    // screen that was never shown stays until cleanup() deletes it.
    QPointer<LrTimelapseScreen> m_screen;

    ScreenManager* window() const { return m_shell.window(); }
    DslrDeviceManager* manager() const { return DslrDeviceManager::instance(); }

    // A camera opened through the device manager, which makes it active.
    StepCamera* openCamera(double step = 1.0 / 3.0, bool withShutter = true)
    {
        // The camera is noted in m_cameras before it is handed over, so cleanup() closes it even
        // when the wait below runs out.
        auto* camera = new StepCamera(step, withShutter);
        m_cameras << camera;
        manager()->onDslrDeviceCraeted(camera);
        // Returns null on a timeout, since QVERIFY cannot be used in a function that returns a
        // value. Callers must check the result before using it.
        if (!lqtest::waitFor([&] { return manager()->activeDevice() == camera; }, lqtest::scaled(20000),
                             "the camera to become active"))
            return nullptr;
        return camera;
    }
    // The screen shown in the window for the active camera, as the camera
    // screen's button opens it.
    bool showScreen()
    {
        // The screen shown before goes with its view; until then its model
        // still follows the active camera.
        QPointer<UiScreenBase> previous = window()->currentScreen();
        // The previous screen is remembered before this line, because openScreen() replaces what
        // currentScreen() returns.
        m_screen = new LrTimelapseScreen(window());
        window()->openScreen(m_screen);
        // Waits for four things: the new model is alive, has its engine, has its renderer, and the
        // old screen is destroyed. Without the last one, a change of active camera in the test
        // could be answered by two screens at once.
        return lqtest::waitFor(
            [&] { return m_screen && m_screen->lrTimelapse() && m_screen->imageRenderer() && !previous; },
            lqtest::scaled(20000), "the screen bound to the camera");
    }
    // A screen model bound without a view (no renderer).
    LrTimelapseScreen* bareScreen(DslrDeviceBase* camera)
    {
        // This screen is never passed to openScreen(), so it does not become the current one and
        // cleanup() deletes it. Call this once per test, as m_screen remembers only the latest
        // screen.
        m_screen = new LrTimelapseScreen(window());
        m_screen->setDeviceButtons(window()->getDeviceButtons(camera->deviceId()));
        // Binding alone puts the engine into ramping mode, which buttons() checks with
        // isLrtMode(); the ramping itself stays off until setIsLrtAutoEnabled(true).
        m_screen->bindEngine(camera->lrTimelapse());
        return m_screen;
    }
    static void startRamping(DslrDeviceBase* camera)
    {
        // The reference point is set first, so ramping is switched on with a non-zero reference
        // already in place.
        camera->lrTimelapse()->setReferencePoint(100.0);
        camera->lrTimelapse()->setIsLrtAutoEnabled(true);
    }
    // Checks the window's screen type and also looks for the QML item, because the type alone does
    // not show that the view has been built.
    bool deviceScreenShown()
    {
        return lqtest::waitFor(
            [&] {
                return window()->currentScreenType() == UiButtonBase::SCREEN_DEVICE
                    && lqtest::findNamed(window()->contentItem(), QStringLiteral("deviceScreen"));
            },
            lqtest::scaled(20000), "the camera screen");
    }

private Q_SLOTS:
    // The stored profiles are dropped here and again after each test, since the expected start
    // positions are the engine's defaults and not values left by an earlier camera.
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        LrtFakeCamera::forgetLastProfiles();
    }

    void cleanup()
    {
        // Only a screen that is not on display is deleted here; the one on display is replaced
        // further down and goes with its view.
        if (m_screen && window()->currentScreen() != m_screen)
            delete m_screen;
        for (const QPointer<DslrDeviceBase>& camera : qAsConst(m_cameras)) {
            if (camera) {
                // Ramping is switched off before closing, so the camera leaves in the ordinary
                // way; closing in the middle of ramping has its own test.
                camera->lrTimelapse()->setIsLrtAutoEnabled(false);
                camera->closeDevice(false);
            }
        }
        // Closing does not destroy a camera at once, so the event loop has to run until every
        // pointer is null. Otherwise a dying camera could still change the active device during
        // the next test.
        QVERIFY(lqtest::waitFor(
            [&] {
                for (const QPointer<DslrDeviceBase>& camera : qAsConst(m_cameras)) {
                    if (camera)
                        return false;
                }
                return true;
            },
            lqtest::scaled(30000), "the cameras to go"));
        m_cameras.clear();
        // Opens a fresh camera screen whatever the test left behind, so that the next test does
        // not start from a ramping screen.
        window()->openScreen(new DeviceScreen(window()));
        QVERIFY(deviceScreenShown());
        // Hidden last, because losing the active camera brings the overlay up. Tests such as
        // withoutEngine() rely on finding it hidden.
        window()->setManagerVisible(false);
        LrtFakeCamera::forgetLastProfiles();
    }

    // An index of -1 means that nothing is selected, and it is checked. The title "*" and the
    // index -2 are only fillers in the "camera N" rows, where the expected values come from the
    // engine and the camera's button instead.
    void buttons_data()
    {
        QTest::addColumn<bool>("withShutter");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("textual");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("dialogTitle");
        // Entries; "camera N" stands for a copy of camera button N's list.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("index");

        const QStringList direction{"Sunset", "Sunrise"};
        // The titles run one ahead of the engine's count: count 1 is "2 frame" at index 0, so the
        // default count 2 is "3 frame" at index 1.
        const QStringList frames{"2 frame", "3 frame", "4 frame", "5 frame", "6 frame"};
        const QStringList pool{"OFF", "3 avg.", "5 avg."};
        const QStringList evThirds{"0.33 EV", "0.67 EV", "1.00 EV", "1.33 EV", "1.67 EV", "2.00 EV"};
        // The engine's defaults on this Nikon: the longest exposure and the
        // highest ISO, widest and smallest aperture at the ends of the lists
        // (the bulb codes are never chosen), EV step 1, pool 1, count 2.
        QTest::newRow("1000 capture sample") << true << 1000 << true << "Capture sample" << "" << none() << -1;
        QTest::newRow("1001 direction") << true << 1001 << true << "Sunset" << "Auto Holy Grail Direction"
                                        << direction << 0;
        QTest::newRow("1002 slowest shutter") << true << 1002 << true << "*" << "Slowest Shutter Speed"
                                              << QStringList{"camera 100"} << -2;
        // With no shutter list to copy, the button has a single title, no dialog title and nothing
        // to select. The empty entries send this row down the plain comparison branch.
        QTest::newRow("1002 camera without shutter") << false << 1002 << true << "4\"" << "" << none() << -1;
        QTest::newRow("1003 max ISO") << true << 1003 << true << "*" << "Max ISO value" << QStringList{"camera 102"}
                                      << -2;
        QTest::newRow("1004 min ISO") << true << 1004 << true << "*" << "Min ISO value" << QStringList{"camera 102"}
                                      << -2;
        QTest::newRow("1005 wide aperture") << true << 1005 << true << "*" << "Wide Aperture"
                                            << QStringList{"camera 101"} << -2;
        QTest::newRow("1006 small aperture") << true << 1006 << true << "*" << "Small Aperture"
                                             << QStringList{"camera 101"} << -2;
        QTest::newRow("1007 interval timer") << true << 1007 << false << "" << "" << none() << -1;
        QTest::newRow("1008 profiles") << true << 1008 << false << "" << "" << none() << -1;
        QTest::newRow("1009 settings") << true << 1009 << true << "Settings" << "" << none() << -1;
        // The engine's EV step counts from 1 and the list from 0, so the default step 1 is index
        // 0.
        QTest::newRow("1010 EV step") << true << 1010 << true << "0.33 EV" << "Ev Step" << evThirds << 0;
        QTest::newRow("1011 frame check") << true << 1011 << true << "3 frame" << "Frame check count" << frames << 1;
        QTest::newRow("1012 pool") << true << 1012 << true << "3 avg." << "Averages Pool Size" << pool << 1;
        QTest::newRow("1013 moco") << true << 1013 << true << "MOCO" << "" << none() << -1;
        QTest::newRow("1014 new sequence") << true << 1014 << true << "New sequence" << "" << none() << -1;
    }

    void buttons()
    {
        QFETCH(bool, withShutter);
        QFETCH(int, type);
        QFETCH(bool, textual);
        QFETCH(QString, title);
        QFETCH(QString, dialogTitle);
        QFETCH(QStringList, entries);
        QFETCH(int, index);

        StepCamera* camera = openCamera(1.0 / 3.0, withShutter);
        QVERIFY(camera);
        LrTimelapseScreen* screen = bareScreen(camera);
        DslrLrTimelapse* engine = camera->lrTimelapse();
        QVERIFY(engine->isLrtMode());

        // Created in this order, all without a category.
        QList<int> order;
        for (DslrButtonModel* button : screen->buttonList())
            order << button->buttonType();
        // This is the order of creation and not numeric order: 1013 comes before 1010. A new
        // button has to be added here at its place in the sequence.
        QCOMPARE(order, (QList<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1013, 1010, 1011,
                                    1012, 1014}));
        QVERIFY(screen->categoryList().isEmpty());

        DslrButtonModel* button = screen->getDslrButton(type);
        QVERIFY(button);
        QCOMPARE(button->isTextual(), textual);
        if (!textual) {
            // Only 1007 and 1008 are rows with textual set to false, so two icons cover this
            // branch.
            const QString icon = type == 1007 ? "timelapse.png" : "profiles.png";
            QCOMPARE(button->iconPath(), "qrc:/images/images/" + icon);
        }
        QCOMPARE(button->dialogTitle(), dialogTitle);

        const QString cameraPrefix = QStringLiteral("camera ");
        // The prefix is seven characters long, so mid(7) turns "camera 102" into button type 102.
        if (entries.size() == 1 && entries.first().startsWith(cameraPrefix)) {
            // A copy of the camera button's list, at the engine's position.
            DslrButtonModel* source = screen->deviceButtons()->getDslrButton(entries.first().mid(7).toInt());
            QVERIFY(source);
            // Two empty lists would compare equal, so the source must be shown to have entries
            // before the copy is compared with it.
            QVERIFY(!titlesOf(source).isEmpty());
            QCOMPARE(titlesOf(button), titlesOf(source));
            // Picks the engine's index that belongs to the button type; the last branch serves
            // 1006, the only "camera" row left.
            const int engineIndex = type == 1002   ? engine->slowestShutterIndex()
                                    : type == 1003 ? engine->maxIsoIndex()
                                    : type == 1004 ? engine->minIsoIndex()
                                    : type == 1005 ? engine->wideApertureIndex()
                                                   : engine->smallApertureIndex();
            // The at() calls below need a valid position, so an unset index has to end the test
            // here.
            QVERIFY(engineIndex >= 0);
            QCOMPARE(button->itemIndex(), engineIndex);
            QCOMPARE(button->title(), titlesOf(source).at(engineIndex));
            // The copied entries must carry the camera's values and not just its titles, since a
            // matching title could hide a wrong value.
            QCOMPARE(button->propertyValueAt(engineIndex), source->propertyValueAt(engineIndex));
        } else {
            QCOMPARE(button->title(), title);
            QCOMPARE(titlesOf(button), entries);
            QCOMPARE(button->itemIndex(), index);
            // Frame-check entries carry the engine's count, so index 0 holds 1; entries of the
            // other fixed lists carry their own index. EV-step entries therefore hold 0 to 5,
            // although the engine's steps run from 1 to 6.
            for (int i = 0; i < entries.size(); ++i)
                QCOMPARE(button->propertyValueAt(i).toInt(), type == 1011 ? i + 1 : i);
        }

        // The camera's own buttons are passed through.
        QCOMPARE(screen->shutterBtn(), withShutter ? screen->deviceButtons()->getDslrButton(100) : nullptr);
        QCOMPARE(screen->apertureBtn(), screen->deviceButtons()->getDslrButton(101));
        QCOMPARE(screen->isoBtn(), screen->deviceButtons()->getDslrButton(102));
        QCOMPARE(screen->lvBtn(), screen->deviceButtons()->getDslrButton(5));
    }

    void evStepEntries_data()
    {
        QTest::addColumn<double>("step");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("third") << 1.0 / 3.0
                               << QStringList{"0.33 EV", "0.67 EV", "1.00 EV", "1.33 EV", "1.67 EV", "2.00 EV"};
        QTest::newRow("half") << 0.5 << QStringList{"0.50 EV", "1.00 EV", "1.50 EV", "2.00 EV"};
        QTest::newRow("full") << 1.0 << QStringList{"1.00 EV", "2.00 EV"};
    }

    void evStepEntries()
    {
        QFETCH(double, step);
        QFETCH(QStringList, entries);
        StepCamera* camera = openCamera(step);
        QVERIFY(camera);
        LrTimelapseScreen* screen = bareScreen(camera);
        QCOMPARE(titlesOf(screen->lrtEvStepBtn()), entries);
        // Picking an entry sets the step one above its index; the engine's
        // later step moves the button.
        screen->lrtEvStepBtn()->setDslrPropertyValue(entries.size() - 1);
        // With half steps the list has four entries: picking index 3 must give engine step 4,
        // which is 4 x 0.5 = 2 EV.
        QCOMPARE(camera->lrTimelapse()->lrtEvStep(), entries.size());
        camera->lrTimelapse()->setLrtEvStep(1);
        QCOMPARE(screen->lrtEvStepBtn()->title(), entries.first());
    }

    // The frame-check and direction buttons follow the engine's later
    // reports, as the other list buttons do.
    void frameCheckAndDirectionFollowTheEngine()
    {
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        LrTimelapseScreen* screen = bareScreen(camera);
        DslrLrTimelapse* engine = camera->lrTimelapse();
        QCOMPARE(engine->correctionFrameCount(), 2);
        QCOMPARE(screen->frameCheckBtn()->title(), QStringLiteral("3 frame"));
        // The argument is the position in the list, not the frame count: position 0 holds the
        // value 1, which the engine then reports.
        screen->frameCheckBtn()->setDslrPropertyValue(0);
        QCOMPARE(engine->correctionFrameCount(), 1);
        QCOMPARE(screen->frameCheckBtn()->title(), QStringLiteral("2 frame"));
        // The spy is created after the button's own change, so it counts only the signal caused by
        // the engine call below. Count 4 sits at index 3, titled "5 frame".
        QSignalSpy counts(screen, &LrTimelapseScreen::correctionFrameCountChanged);
        engine->setCorrectionFrameCount(4);
        QCOMPARE(screen->frameCheckBtn()->title(), QStringLiteral("5 frame"));
        QCOMPARE(counts.count(), 1);
        QCOMPARE(screen->correctionFrameCount(), 4);

        QCOMPARE(screen->lrtDirectionBtn()->title(), QStringLiteral("Sunset"));
        screen->lrtDirectionBtn()->setDslrPropertyValue(1);
        QCOMPARE(engine->lrtAutoDirection(), int(LRT_SUNRISE));
        QCOMPARE(screen->lrtDirection(), 1);
        // Here too the spy starts after the pick, so the single signal expected comes from the
        // engine going back to sunset.
        QSignalSpy directions(screen, &LrTimelapseScreen::lrtDirectionChanged);
        engine->setLrtAutoDirection(LRT_SUNSET);
        QCOMPARE(screen->lrtDirectionBtn()->title(), QStringLiteral("Sunset"));
        QCOMPARE(directions.count(), 1);
    }

    // A profile read into the engine (as the profiles dialog loads one)
    // moves the limit, EV-step and pool buttons.
    void loadedProfileMovesTheButtons()
    {
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        LrTimelapseScreen* screen = bareScreen(camera);
        DslrLrTimelapse* engine = camera->lrTimelapse();
        QJsonObject profile;
        // Starting from the engine's own output gives readSettings() a complete profile, in which
        // only the values under test are replaced.
        QVERIFY(engine->writeSettings(profile, false));
        // toObject() returns a copy, so the changed settings must be put back into the profile
        // before it is read.
        QJsonObject settings = profile.value(QStringLiteral("lrtSettings")).toObject();
        settings.insert(QStringLiteral("slowestShutter"), 10);
        settings.insert(QStringLiteral("maxIso"), 5);
        settings.insert(QStringLiteral("minIso"), 2);
        settings.insert(QStringLiteral("wideAperture"), 1);
        settings.insert(QStringLiteral("smallAperture"), 6);
        settings.insert(QStringLiteral("evStep"), 3);
        settings.insert(QStringLiteral("poolSize"), 2);
        settings.insert(QStringLiteral("direction"), 1);
        settings.insert(QStringLiteral("correctionFrameCount"), 3);
        profile.insert(QStringLiteral("lrtSettings"), settings);
        QVERIFY(engine->readSettings(profile, false));

        const struct
        {
            // The expected index follows each setting's own counting: EV step 3 and frame count 3
            // both land on index 2, while pool size 2 and the limits are used as indexes directly.
            DslrButtonModel* button;
            int index;
        } expected[] = {{screen->slowestShutterBtn(), 10}, {screen->maxIsoBtn(), 5},  {screen->minIsoBtn(), 2},
                        {screen->wideApertureBtn(), 1},    {screen->smallApertureBtn(), 6}, {screen->lrtEvStepBtn(), 2},
                        {screen->avgPoolSizeBtn(), 2},     {screen->lrtDirectionBtn(), 1}, {screen->frameCheckBtn(), 2}};
        for (const auto& row : expected) {
            QCOMPARE(row.button->itemIndex(), row.index);
            QCOMPARE(row.button->title(), titlesOf(row.button).at(row.index));
        }
        // Compares with the camera's own shutter list, because the loop above checks the titles
        // only against the button's own entries.
        QCOMPARE(screen->slowestShutterBtn()->title(), titlesOf(screen->deviceButtons()->getDslrButton(100)).at(10));
        // Step 3 on a camera with third steps is 3 x 1/3 = 1 EV.
        QCOMPARE(screen->lrtEvStepBtn()->title(), QStringLiteral("1.00 EV"));
        QCOMPARE(screen->avgPoolSizeBtn()->title(), QStringLiteral("5 avg."));
    }

    // Without an engine: the fixed values, setters and commands do nothing.
    void withoutEngine()
    {
        // This one lives on the stack and leaves m_screen null, so cleanup() does not try to
        // delete it.
        LrTimelapseScreen screen(window());
        QCOMPARE(screen.screenType(), int(UiButtonBase::SCREEN_LRTIMELAPSE));
        QCOMPARE(screen.uiPath(), QStringLiteral("LrTimelapseScreen.qml"));
        QVERIFY(!screen.isLrtAutoEnabled());
        QVERIFY(!screen.displayNextJpg());
        QVERIFY(!screen.displayAlwaysJpg());
        QCOMPARE(screen.referencePoint(), 0.0);
        QCOMPARE(screen.ntcReference(), 0.0);
        QCOMPARE(screen.calculatedAverage(), 0.0);
        QCOMPARE(screen.currentFrame(), 1);
        QCOMPARE(screen.correctionFrameCount(), 1);
        QCOMPARE(screen.frameCount(), 0);
        QCOMPARE(screen.elapsedTime(), 0ull);
        QCOMPARE(screen.lastCaptureTime(), QString());
        QVERIFY(!screen.reverseCorrection());
        QVERIFY(!screen.autoDirectionEnabled());
        QCOMPARE(screen.reversePercentage(), 0.0);
        QVERIFY(!screen.useAperture());
        QCOMPARE(screen.histogramMode(), 0);
        QCOMPARE(screen.regionHistogramMode(), 0);
        QVERIFY(!screen.regionEnabled());
        QCOMPARE(screen.lrtDirection(), 0);
        QVERIFY(!screen.autoNightTimeComp());
        QCOMPARE(screen.nightTimeCompFactor(), 2.0);
        QCOMPARE(screen.ntcStatusTxt(), QString());
        QVERIFY(!screen.captureSampleBtn());
        QVERIFY(!screen.shutterBtn());
        QVERIFY(!screen.lvBtn());

        screen.setIsLrtAutoEnabled(true);
        // The value differs from the fixed 2.0 on purpose: reading 2.0 again further down shows
        // that neither this call nor the steps after it were kept.
        screen.setNightTimeCompFactor(5.0);
        screen.incNightTimeComp();
        screen.decNightTimeComp();
        screen.incShutter();
        screen.setReferenceNow();
        // With an engine, closing shows either the overlay or the camera screen. Without one the
        // overlay must stay hidden, which is checked below.
        screen.closeLrTimelapseScreen();
        screen.clearRegion();
        QVERIFY(screen.setRegion(0, 0, 10, 10).isEmpty());
        QVERIFY(!screen.isLrtAutoEnabled());
        QCOMPARE(screen.nightTimeCompFactor(), 2.0);
        QVERIFY(!window()->managerVisible());

        // The screen's own two values work without one.
        QSignalSpy full(&screen, &LrTimelapseScreen::isFullScreenChanged);
        screen.setIsFullScreen(true);
        // The second call sets the same value and must not emit again, hence the single signal
        // expected.
        screen.setIsFullScreen(true);
        QVERIFY(screen.isFullScreen());
        QCOMPARE(full.count(), 1);
    }

    // One step is 0.1. Decreasing acts only on a factor above 0, so 0.05 still drops to -0.05 but
    // 0 and -0.3 stay put; increasing also works from below zero.
    void nightTimeCompSteps_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("increase");
        QTest::addColumn<double>("expected");
        QTest::newRow("dec at 0 stays") << 0.0 << false << 0.0;
        QTest::newRow("dec at -0.3 stays") << -0.3 << false << -0.3;
        QTest::newRow("dec at 0.05 goes below 0") << 0.05 << false << -0.05;
        QTest::newRow("dec at 2") << 2.0 << false << 1.9;
        QTest::newRow("inc at 2") << 2.0 << true << 2.1;
        QTest::newRow("inc at -0.05") << -0.05 << true << 0.05;
    }

    void nightTimeCompSteps()
    {
        QFETCH(double, factor);
        QFETCH(bool, increase);
        QFETCH(double, expected);
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        LrTimelapseScreen* screen = bareScreen(camera);
        screen->setNightTimeCompFactor(factor);
        QCOMPARE(screen->nightTimeCompFactor(), factor);
        if (increase)
            screen->incNightTimeComp();
        else
            screen->decNightTimeComp();
        // The decimal tenths have no exact binary form, so the result is compared within a small
        // tolerance.
        QVERIFY2(std::abs(screen->nightTimeCompFactor() - expected) < 1e-9,
                 qPrintable(QString::number(screen->nightTimeCompFactor())));
        // A factor that is not positive never makes the reference
        // infinite or negative.
        camera->lrTimelapse()->setReferencePoint(80.0);
        // Run for each row, this covers the factors that end at 0, -0.05 and -0.3 as well as the
        // positive ones.
        const double ntc = camera->lrTimelapse()->updateNtcReference();
        QVERIFY(std::isfinite(ntc));
        QVERIFY(ntc >= 0.0);
    }

    void gpsError_data()
    {
        QTest::addColumn<bool>("compensation");
        QTest::newRow("compensation on") << true;
        QTest::newRow("compensation off") << false;
    }

    void gpsError()
    {
        QFETCH(bool, compensation);
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        LrTimelapseScreen* screen = bareScreen(camera);
        DslrLrTimelapse* engine = camera->lrTimelapse();
        // Set after binding, so it holds whatever the engine started with; the message is wanted
        // only if compensation was on at the time of the failure.
        engine->setIsAutoNightTimeComp(compensation);
        // The sun calculator may itself have failed already; only what the
        // screen shows from now on counts.
        QCoreApplication::processEvents();
        QSignalSpy messages(window(), &ScreenManager::doDisplayMessage);
        emit engine->gpsError();
        QCOMPARE(messages.count(), compensation ? 1 : 0);
        // Compensation has to be off after a failure in both rows: the failure switches it off in
        // the first, and it was never on in the second.
        QVERIFY(!screen->autoNightTimeComp());
        if (compensation) {
            // Takes the first argument of the first emission; the cast shows that it really is a
            // message model before its fields are read.
            auto* message = qobject_cast<MessageModel*>(messages.first().first().value<QObject*>());
            QVERIFY(message);
            QCOMPARE(message->message(), QStringLiteral("Unable to acquire GPS location"));
            QCOMPARE(message->buttonMask(), 2);
            QVERIFY(message->canCancel());
            QCOMPARE(message->timeout(), 0ull);
            // Answers the message, so that it is not left waiting when the next row runs.
            message->acceptMessage();
        }
    }

    void clipToImage_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("expected");
        // A 600 x 400 picture.
        QTest::newRow("inside") << QRectF(10, 20, 100, 50) << QRectF(10, 20, 100, 50);
        // The left and top edges round down and the right and bottom edges round up: 10.4 to 109.6
        // becomes 10 to 110, and 20.6 to 69.7 becomes 20 to 70.
        QTest::newRow("fractions widen to whole pixels") << QRectF(10.4, 20.6, 99.2, 49.1) << QRectF(10, 20, 100, 50);
        // The part outside is cut off and not shifted in: x runs from -30 to 20, so 0 to 20
        // remains, and y from -10 to 30 leaves 0 to 30.
        QTest::newRow("over the left and top") << QRectF(-30, -10, 50, 40) << QRectF(0, 0, 20, 30);
        QTest::newRow("over the right and bottom") << QRectF(550, 380, 100, 100) << QRectF(550, 380, 50, 20);
        // A rectangle dragged up and to the left is turned round first: 110 - 100 = 10 and 70 - 50
        // = 20 give the corner.
        QTest::newRow("negative size") << QRectF(110, 70, -100, -50) << QRectF(10, 20, 100, 50);
        QTest::newRow("left of the picture") << QRectF(-50, 10, 20, 20) << QRectF();
        // A top edge at 400 lies just past the last row of a picture 400 high, so nothing is left.
        QTest::newRow("below the picture") << QRectF(10, 400, 20, 20) << QRectF();
        QTest::newRow("no width") << QRectF(10, 10, 0, 20) << QRectF();
        QTest::newRow("not a number") << QRectF(qQNaN(), 10, 20, 20) << QRectF();
        QTest::newRow("infinite") << QRectF(0, 0, qInf(), 20) << QRectF();
    }

    void clipToImage()
    {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, expected);
        QCOMPARE(LrTimelapseScreen::clipToImage(rect, 600, 400), expected);
        // A picture without width has no room for a region, whatever rectangle is given.
        QVERIFY(LrTimelapseScreen::clipToImage(rect, 0, 400).isEmpty());
    }

    // The active camera goes: the overlay comes and the camera screen
    // replaces this one.
    void activeCameraToNone()
    {
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        QVERIFY(showScreen());
        // Hidden first, so that finding it visible below can only come from the camera going.
        window()->setManagerVisible(false);
        manager()->setActiveDevice(nullptr);
        // Checked without waiting: the overlay must already be up when setActiveDevice() returns,
        // while the camera screen may take some time to load.
        QVERIFY(window()->managerVisible());
        QVERIFY(deviceScreenShown());
        // The camera left ramping mode with the screen.
        QVERIFY(!camera->lrTimelapse()->isLrtMode());
        QVERIFY(lqtest::waitFor([&] { return m_screen.isNull(); }, lqtest::scaled(20000), "the model to go"));
    }

    void activeCameraNotRamping()
    {
        StepCamera* first = openCamera();
        QVERIFY(first);
        StepCamera* second = openCamera();
        QVERIFY(second);
        QVERIFY(showScreen());
        QCOMPARE(m_screen->lrTimelapse(), second->lrTimelapse());
        // The second camera was opened last and is therefore the active one; switching back to an
        // idle first camera leaves the ramping screen. A camera is still active, so the overlay
        // stays hidden, unlike when none is left.
        manager()->setActiveDevice(first);
        QVERIFY(deviceScreenShown());
        QVERIFY(!window()->managerVisible());
        QVERIFY(!second->lrTimelapse()->isLrtMode());
        QVERIFY(!first->lrTimelapse()->isLrtMode());
    }

    void activeCameraRamping()
    {
        // The two cameras use different EV steps, so the length of the list tells which one the
        // screen was built for: four entries for this one and six for the second.
        StepCamera* first = openCamera(0.5);
        QVERIFY(first);
        StepCamera* second = openCamera();
        QVERIFY(second);
        QVERIFY(showScreen());
        QPointer<DslrButtonModel> oldButton = m_screen->captureSampleBtn();
        QCOMPARE(titlesOf(m_screen->lrtEvStepBtn()).size(), 6);
        // Must come before the switch: a camera that is already ramping is what keeps this screen
        // open.
        startRamping(first);
        QSignalSpy rebuilt(m_screen, &LrTimelapseScreen::slowestShutterBtnChanged);
        manager()->setActiveDevice(first);
        // Still this screen, now on the first camera's engine and buttons.
        QCOMPARE(window()->currentScreen(), m_screen.data());
        QCOMPARE(m_screen->lrTimelapse(), first->lrTimelapse());
        QVERIFY(!m_screen->deviceChanging());
        QVERIFY(first->lrTimelapse()->isLrtMode());
        QVERIFY(!second->lrTimelapse()->isLrtMode());
        QVERIFY(m_screen->isLrtAutoEnabled());
        // The buttons must be rebuilt exactly once per switch; a second signal would mean that the
        // screen had been bound twice.
        QCOMPARE(rebuilt.count(), 1);
        // The old buttons are not destroyed during the switch itself, so the event loop has to run
        // before the pointer turns null.
        QVERIFY(lqtest::waitFor([&] { return oldButton.isNull(); }, lqtest::scaled(20000), "the old buttons to go"));
        QCOMPARE(m_screen->deviceButtons()->device(), first);
        QCOMPARE(titlesOf(m_screen->lrtEvStepBtn()).size(), 4);
        QCOMPARE(m_screen->shutterBtn(), m_screen->deviceButtons()->getDslrButton(100));
        QCOMPARE(titlesOf(m_screen->slowestShutterBtn()), titlesOf(m_screen->shutterBtn()));
    }

    // Closing: while ramping only the overlay comes; otherwise the camera
    // screen, with the engine out of ramping mode.
    void closeRules()
    {
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        QVERIFY(showScreen());
        window()->setManagerVisible(false);
        startRamping(camera);
        m_screen->closeLrTimelapseScreen();
        QVERIFY(window()->managerVisible());
        QCOMPARE(window()->currentScreen(), m_screen.data());
        // Ramping goes on behind the overlay, so the engine must not have left its mode.
        QVERIFY(camera->lrTimelapse()->isLrtMode());

        window()->setManagerVisible(false);
        // Ramping is stopped through the screen's own setter, after which the same close call has
        // to take the other path.
        m_screen->setIsLrtAutoEnabled(false);
        m_screen->closeLrTimelapseScreen();
        QVERIFY(deviceScreenShown());
        QVERIFY(!window()->managerVisible());
        QVERIFY(!camera->lrTimelapse()->isLrtMode());
    }

    // The camera closes (unplugged) while the screen is open: the camera
    // screen comes, and nothing the screen held is used after it went.
    void cameraClosesUnderTheScreen()
    {
        StepCamera* camera = openCamera();
        QVERIFY(camera);
        QVERIFY(showScreen());
        startRamping(camera);
        // Taken before closing, because the plain camera pointer must not be used once the object
        // is gone.
        QPointer<DslrDeviceBase> guard(camera);
        // Ramping is still on at this point, so the engine goes away while the screen is following
        // it.
        camera->closeDevice(false);
        QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(30000), "the camera to go"));
        QVERIFY(deviceScreenShown());
        // No camera is left to be active, so the overlay comes up together with the camera screen.
        QVERIFY(window()->managerVisible());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc file has to be
// included after it; without that the test would not link.
LQ_TEST_MAIN(TestLrtScreen)
#include "tst_lrtscreen.moc"
