// The capture-busy overlay in a shown window. Over the button model of a
// camera made by the test: the sections that the camera's busy bits show, in
// their fixed order, the download line with the real progress object, and
// the buttons that reach the camera; a step held for the save folder shows
// its way on above its sequence's Stop. Over a stand-in for the button model
// (the same names, values the test chooses): the running times, the
// bracketing step, the sky-stacking lines, the buttons that go to the
// sequence models, and the refresh timers that ask nothing while their line
// is hidden. Over the camera's own sky- and focus-stacking engines: a run
// held in its wait shows its section, and Stop ends it without another
// frame. Pictures go to screenshots/busy-*.png.

#include "../qml/sentencecheck.h"
#include "lqtest.h"

#include "../qml/qmlharness.h"
#include "shellwindow.h"
#include "camerafakes.h"

#include "automation/dslrfocusstacking.h"
#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrresourcemanager.h"
#include "image/dslrimageprogress.h"

#include <QPointer>
#include <QQuickWindow>
#include <QRegularExpression>

#include <memory>

using namespace camtest;

namespace {

// The names that shownSections() looks for. A section missing here would never be reported, so a
// new one in the overlay has to be added; the order in the array has no effect on the result.
const char* const kSections[] = {"sequenceHeldItem", "inCaptureItem", "continuousCaptureItem", "inBulbCaptureItem", "inMirrorUpItem",
                                 "inCaptureDelayItem", "isPerformingCustBktItem", "skyBusyItem",
                                 "focusStackBusyItem", "imgDownloadBusyColumn"};

// The button model as the overlay sees it, with values the test sets and a
// log of the calls it receives; `polls` counts the time reads.
const char* const kStandIn = R"QML(
import QtQuick 2.4
QtObject {
    id: fake
    property bool isCapturing: false
    property bool isBulbCapturing: false
    property bool inCaptureDelay: false
    property bool isDownloadingImage: false
    property bool isPerformingCustBkt: false
    property bool isPerformingContinuousCapture: false
    property bool isPerformingSkyStacking: false
    property bool isPerformingFocusStacking: false
    property bool isPerformingMirrorUp: false
    property bool isSequenceHeld: false
    property string sequenceHeldReason: ""
    property real bulbTime: 0
    property real delayTime: 0
    property int polls: 0
    property string log: ""
    property QtObject imgProgress: QtObject {
        property string progressTitle: ""
        property real progress: 0
    }
    property QtObject bkt: QtObject {
        property int currentIndex: 0
        property int count: 0
        property string orderValue: "-"
        property bool isStepDelayed: false
        property real stepDelay: 0
        function currentOrderValue() { return orderValue }
        function stepDelayRemainTime() { fake.polls++; return stepDelay }
        function stopCustBkt() { fake.log += "stopCustBkt;" }
    }
    property QtObject sky: QtObject {
        property bool isStarted: false
        property bool isPauseTimerStarted: false
        property int currentItem: 0
        property int currentCount: 0
        property int currentItemCount: 0
        property var items: []
        property real remain: 0
        function itemsCount() { return items.length }
        function pauseRemain() { fake.polls++; return remain }
        function togglePause() { fake.log += "togglePause;" }
        function stopSkyStacking() { fake.log += "stopSkyStacking;" }
    }
    property QtObject focus: QtObject {
        function stopFocusStacking() { fake.log += "stopFocusStacking;" }
    }
    function bulbElapsedTime() { polls++; return bulbTime }
    function captureDelayRemainTime() { polls++; return delayTime }
    function custBracketingModel() { return bkt }
    function skyStackingModel() { return sky }
    function focusStackingModel() { return focus }
    function stopContinuousCapture() { log += "stopContinuousCapture;" }
    function stopBulbCapture() { log += "stopBulbCapture;" }
    function continueMirrorUpCapture() { log += "continueMirrorUpCapture;" }
    function cancelMirrorUpCapture() { log += "cancelMirrorUpCapture;" }
    function cancelCaptureDelay() { log += "cancelCaptureDelay;" }
    function goOnWithHeldSequence() { log += "goOnWithHeldSequence;" }
}
)QML";

} // namespace

class TestCaptureBusyView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qmlharness::Window> m_window;
    std::unique_ptr<lqtest::QmlWarnings> m_warnings;
    std::unique_ptr<RecordingCamera> m_camera;
    std::unique_ptr<DslrDeviceButtons> m_buttons;
    QPointer<QQuickItem> m_overlay;
    QPointer<QObject> m_fake;

    QQuickItem* named(const char* name) const { return lqtest::findNamed(m_overlay, QLatin1String(name)); }
    // Does not check for null: the name must exist in the overlay. A property that is not there
    // reads as an empty string.
    QString textOf(const char* name) const { return named(name)->property("text").toString(); }

    // Returns true only when the overlay was made and its first layout is done, so positions and
    // heights can be read straight afterwards. A null argument is allowed and gives an overlay
    // without a camera.
    bool show(QObject* deviceButtons)
    {
        m_overlay = m_window->make(QStringLiteral("CaptureBusyComponent { x: 100; y: 10; width: 400 }"),
                                   {{QStringLiteral("deviceButtons"), QVariant::fromValue<QObject*>(deviceButtons)}});
        return m_overlay && lqtest::waitForLayout(&m_window->window());
    }
    QObject* standIn()
    {
        QQmlComponent component(&m_window->engine());
        // The text is compiled from memory. The address only gives it a name for messages and a
        // base for relative paths; no such resource has to exist.
        component.setData(kStandIn, QUrl(QStringLiteral("qrc:/test/StandIn.qml")));
        m_fake = component.create();
        if (!m_fake)
            qWarning() << component.errors();
        else
            m_fake->setParent(m_window->root());
        // Null when the text does not compile, with the errors written as a warning first, so the
        // caller's QVERIFY stops the test with the reason in the log.
        return m_fake;
    }
    QObject* fakePart(const char* name) const { return qvariant_cast<QObject*>(m_fake->property(name)); }

    // The sections shown, top to bottom.
    QStringList shownSections() const
    {
        QList<QQuickItem*> shown;
        for (const char* name : kSections) {
            QQuickItem* section = named(name);
            // Visibility includes the parents, so a section inside a hidden item does not count,
            // even if its own flag is on.
            if (section && section->isVisible())
                shown << section;
        }
        // The order is taken from the y positions and not from kSections, so a section laid out in
        // the wrong place shows up as a wrong list. The layout must be finished before this is
        // called.
        std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        QStringList names;
        for (QQuickItem* section : shown)
            names << section->objectName();
        return names;
    }

    // Sends a real mouse click to the window at the button's centre, so a button that is covered
    // or not yet laid out would not react. A failed check returns only from this helper; the
    // calling test runs on, already marked as failed.
    void click(const char* name)
    {
        QQuickItem* btn = named(name);
        QVERIFY2(btn && btn->isVisible(), name);
        QTest::mouseClick(&m_window->window(), Qt::LeftButton, Qt::NoModifier, qmlharness::Window::centre(btn));
    }
    void saveShot(const QString& name)
    {
        QVERIFY(m_window->window().grabWindow().save(lqtest::screenshotPath(QStringLiteral("busy-%1.png").arg(name))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DslrResourceManager::instance()->loadProperties());
        m_window.reset(new qmlharness::Window);
        QVERIFY(m_window->ready());
        m_window->window().setColor(QColor("#455A64"));
        // Needs the engine of the window, hence made last here and released first in
        // cleanupTestCase().
        m_warnings.reset(new lqtest::QmlWarnings(&m_window->engine()));
    }

    void cleanupTestCase()
    {
        m_warnings.reset();
        m_window.reset();
    }

    void init()
    {
        // Each test and each data row gets a new camera, so its list of calls holds nothing from
        // an earlier click. The camera comes before the buttons, which keep working on it.
        m_camera.reset(new RecordingCamera(0x04B0, CapMirrorUp));
        m_camera->addRoleProperties();
        m_camera->initialize();
        m_buttons.reset(new DslrDeviceButtons(nullptr, m_camera.get()));
    }

    void cleanup()
    {
        // Applies to every test in the class: a QML warning fails the test even if all its own
        // checks passed.
        QVERIFY2(m_warnings->isEmpty(), qPrintable(m_warnings->messages().join('\n')));
        delete m_overlay.data();
        delete m_fake.data();
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        // The buttons were built on the camera, so they are released before it.
        m_buttons.reset();
        m_camera.reset();
    }

    void sectionsFollowBusyBits_data()
    {
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QStringList>("sections");
        QTest::newRow("0x1 capture") << 0x1u << QStringList{"inCaptureItem"};
        // The bits add up: 0x1 shows the capture section and 0x2 the bulb section, so 0x3 shows
        // both, while the next row shows that 0x2 does not bring the capture section along.
        QTest::newRow("0x1|0x2 bulb: two sections") << 0x3u << QStringList{"inCaptureItem", "inBulbCaptureItem"};
        QTest::newRow("0x2 alone: one") << 0x2u << QStringList{"inBulbCaptureItem"};
        QTest::newRow("0x200 alone: none") << 0x200u << QStringList{};
        // For sky stacking the bit is not enough: its model must also have started. Here it has
        // not, so the list stays empty.
        QTest::newRow("0x400 sky, model not started: none") << 0x400u << QStringList{};
        QTest::newRow("0x80 continuous") << 0x80u << QStringList{"continuousCaptureItem"};
        QTest::newRow("0x1000 mirror up") << 0x1000u << QStringList{"inMirrorUpItem"};
        QTest::newRow("0x4 delay") << 0x4u << QStringList{"inCaptureDelayItem"};
        QTest::newRow("0x20 bracketing") << 0x20u << QStringList{"isPerformingCustBktItem"};
        QTest::newRow("0x800 focus stacking") << 0x800u << QStringList{"focusStackBusyItem"};
        QTest::newRow("0x8 download") << 0x8u << QStringList{"imgDownloadBusyColumn"};
        // A step waiting for the save folder: the way on first, its
        // sequence's Stop below.
        QTest::newRow("0x2000|0x20|0x1 held series")
            << 0x2021u << QStringList{"sequenceHeldItem", "inCaptureItem", "isPerformingCustBktItem"};
        QTest::newRow("0x2000|0x800 held focus stack") << 0x2800u << QStringList{"sequenceHeldItem", "focusStackBusyItem"};
        QTest::newRow("0x4|0x1: capture above delay") << 0x5u << QStringList{"inCaptureItem", "inCaptureDelayItem"};
        // 0x1FFF sets the thirteen lowest bits, up to 0x1000. The held bit 0x2000 is not among
        // them, so sequenceHeldItem is absent, and the sky section is absent because its model has
        // not started.
        QTest::newRow("every bit: fixed order")
            << 0x1FFFu
            << QStringList{"inCaptureItem", "continuousCaptureItem", "inBulbCaptureItem", "inMirrorUpItem",
                           "inCaptureDelayItem", "isPerformingCustBktItem", "focusStackBusyItem", "imgDownloadBusyColumn"};
    }

    void sectionsFollowBusyBits()
    {
        QFETCH(uint, bits);
        QFETCH(QStringList, sections);
        QVERIFY(show(m_buttons.get()));
        QCOMPARE(shownSections(), QStringList{});
        // With nothing to show the overlay is 30 high. This is the base to which the height check
        // below adds the sections.
        QCOMPARE(m_overlay->height(), 30.0);

        // The two arguments are the state before and the state after: from 0 to the row's bits
        // here, and back from those bits to 0 at the end of the test.
        QMetaObject::invokeMethod(m_buttons.get(), "onDeviceBusyStatusChanged", Q_ARG(uint, 0u), Q_ARG(uint, bits));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(shownSections(), sections);
        // The same section carries two texts. With 0x1 alone it speaks of a capture, with 0x3 of a
        // bulb capture, since only the second has bit 0x2.
        if (sections.contains(QStringLiteral("inCaptureItem")))
            QCOMPARE(textOf("captureBusyLabel"),
                     (bits & 0x2) ? QStringLiteral("Bulb Capture in progress") : QStringLiteral("Capture in progress"));
        // The overlay is as high as its shown sections and their spacing.
        double expected = 30;
        for (const QString& name : sections)
            expected += lqtest::findNamed(m_overlay, name)->height();
        // The spacing of 10 lies only between sections. Two sections of heights a and b give 30 +
        // a + b + 10; one section gives 30 + a, and none gives 30.
        if (!sections.isEmpty())
            expected += 10 * (sections.size() - 1);
        QCOMPARE(m_overlay->height(), expected);
        // The picture is named after the first word of the row: "0x1|0x2 bulb: two sections"
        // becomes "0x1|0x2" and then "0x1-0x2", as the bar is not fit for a file name everywhere.
        saveShot(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0).replace('|', '-'));

        QMetaObject::invokeMethod(m_buttons.get(), "onDeviceBusyStatusChanged", Q_ARG(uint, bits), Q_ARG(uint, 0u));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(shownSections(), QStringList{});
    }

    // The third column is the text that the recording camera writes into its call list, so a row
    // covers the way from the button through DslrDeviceButtons to the camera.
    void buttonsReachTheCamera_data()
    {
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("call");
        QTest::newRow("continuous Stop") << 0x80u << "stopContinuousBtn" << "stopContinuous";
        QTest::newRow("bulb Stop") << 0x2u << "stopBulbBtn" << "stopBulb";
        QTest::newRow("mirror-up Capture") << 0x1000u << "mirrorUpCaptureBtn" << "capture 0";
        QTest::newRow("mirror-up Cancel") << 0x1000u << "mirrorUpCancelBtn" << "cancelMirrorUp";
    }

    void buttonsReachTheCamera()
    {
        QFETCH(uint, bits);
        QFETCH(QString, button);
        QFETCH(QString, call);
        QVERIFY(show(m_buttons.get()));
        QMetaObject::invokeMethod(m_buttons.get(), "onDeviceBusyStatusChanged", Q_ARG(uint, 0u), Q_ARG(uint, bits));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        click(button.toLatin1().constData());
        // The call is waited for, since it need not have reached the camera when the click
        // returns.
        QVERIFY(lqtest::waitFor([&] { return m_camera->calls.contains(call); }, lqtest::scaled(5000), call));
        // The wait only proves that the call came. This proves that it came first, with no other
        // recorded call ahead of it.
        QCOMPARE(m_camera->calls.first(), call);
    }

    void downloadLineShowsTitleAndProgress()
    {
        QVERIFY(show(m_buttons.get()));
        auto* progress = qobject_cast<DslrImageProgress*>(m_buttons->imgProgress());
        QVERIFY(progress);
        // 91 of 200 is 45.5 percent, and the bar is expected to report 45. An empty title leaves
        // the label with its fixed beginning and the space after it.
        progress->startProgress(QString(), 200);
        progress->setProgressCurrent(91);
        m_buttons->setIsDownloadingImage(true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(textOf("downloadLabel"), QStringLiteral("Downloading image "));
        QCOMPARE(named("downloadProgress")->property("progress").toInt(), 45);
        QCOMPARE(named("downloadProgress")->width(), 200.0);
        // The title looks like markup on purpose. The label must keep it as it stands, which the
        // check for plain text format secures; otherwise a file name could change how the line is
        // drawn.
        progress->setProgressTitle(QStringLiteral("<b>DSC_0001</b>.JPG"));
        QCOMPARE(textOf("downloadLabel"), QStringLiteral("Downloading image <b>DSC_0001</b>.JPG"));
        QCOMPARE(named("downloadLabel")->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        saveShot(QStringLiteral("download"));
        // A narrow panel: the name wraps inside the frame, all of it shown.
        progress->setProgressTitle(QStringLiteral("DSC_0001_long_name_from_the_camera.NEF"));
        // The overlay is narrowed while it is shown, so the label has to wrap again. The two lists
        // of findings are joined, and an empty result means that text and frame both fit.
        m_overlay->setWidth(220);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        const QStringList findings = sentencecheck::whole(named("downloadLabel"), &m_window->window())
                                     + sentencecheck::boxInside(named("imgDownloadBusyColumn"), &m_window->window());
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));
    }

    // With a null source the bindings must fall back without a warning, which cleanup() checks.
    // The download label keeps its fixed beginning although its section is hidden, while the
    // bracketing label is empty.
    void withoutCameraNothingShows()
    {
        QVERIFY(show(nullptr));
        QCOMPARE(shownSections(), QStringList{});
        QCOMPARE(textOf("downloadLabel"), QStringLiteral("Downloading image "));
        QCOMPARE(textOf("isPerformingCustBktLabel"), QString());
    }

    // One row for each of two labels that work alike: the flag shows the section, the value feeds
    // the time, and the label has one text before the first tick and another after it.
    void runningTimesRefreshOnlyWhileShown_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("ticking");
        QTest::addColumn<QString>("timerName");
        QTest::newRow("bulb") << "isBulbCapturing" << "bulbTime" << "bulbTimeLabel" << "BULB time:"
                              << "Bulb time: 2m : 5s. 4" << "bulbTimer";
        QTest::newRow("delay") << "inCaptureDelay" << "delayTime" << "captureDelayBusyLabel" << "Capture delay: "
                               << "Capture delay: 2m : 5s. 4" << "captureDelayTimer";
    }

    void runningTimesRefreshOnlyWhileShown()
    {
        QFETCH(QString, flag);
        QFETCH(QString, value);
        QFETCH(QString, label);
        QFETCH(QString, first);
        QFETCH(QString, ticking);
        QFETCH(QString, timerName);
        QVERIFY(standIn());
        QVERIFY(show(m_fake));
        // 3725400 ms is 1 h, 2 min, 5 s and 4 tenths. These two labels have no hour part, so they
        // read "2m : 5s. 4"; the sky-stacking pause label shows the hour.
        m_fake->setProperty(value.toLatin1().constData(), 3725400.0);
        const QByteArray labelName = label.toLatin1();

        // Hidden: its timer stands, nothing asks the camera for its times.
        QObject* timer = m_overlay->findChild<QObject*>(timerName);
        QVERIFY(timer);
        QVERIFY(!timer->property("running").toBool());
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(m_fake->property("polls").toInt(), 0);
        QCOMPARE(textOf(labelName.constData()), first);

        m_fake->setProperty(flag.toLatin1().constData(), true);
        // The timer has to follow the flag at once, but the text comes with a tick, so only the
        // text is waited for.
        QVERIFY(timer->property("running").toBool());
        QVERIFY(lqtest::waitFor([&] { return textOf(labelName.constData()) == ticking; }, lqtest::scaled(5000),
                                QStringLiteral("the first tick")));
        QVERIFY(m_fake->property("polls").toInt() >= 1);
        saveShot(label);

        // Hidden again: the label keeps its text and the polls stop.
        m_fake->setProperty(flag.toLatin1().constData(), false);
        // Stopping the timer is what ends the polling. The last time stays in the hidden label and
        // is not set back to the first text.
        QVERIFY(!timer->property("running").toBool());
        QCOMPARE(textOf(labelName.constData()), ticking);
    }

    void bracketingStep_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        // The index counts from zero and the label from one: index 2 is shown as 3 of 5. An index
        // past the end, 7, is shown as 8 of 5 and is not clipped, with the dash that the model
        // gives as its value.
        QTest::newRow("step 2 of 5") << 2 << "+1.0" << "Custom bracketing 3 / 5 ( +1.0 )";
        QTest::newRow("outside the list") << 7 << "-" << "Custom bracketing 8 / 5 ( - )";
    }

    void bracketingStep()
    {
        QFETCH(int, index);
        QFETCH(QString, value);
        QFETCH(QString, text);
        QVERIFY(standIn());
        QVERIFY(show(m_fake));
        QObject* bkt = fakePart("bkt");
        bkt->setProperty("count", 5);
        bkt->setProperty("orderValue", value);
        bkt->setProperty("currentIndex", index);
        // Count, value and index are all set by now, yet the text stays empty until the bracketing
        // flag is on, so the model is not asked for a step that is not running.
        QCOMPARE(textOf("isPerformingCustBktLabel"), QString());
        m_fake->setProperty("isPerformingCustBkt", true);
        QCOMPARE(textOf("isPerformingCustBktLabel"), text);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        click("stopBktBtn");
        QCOMPARE(m_fake->property("log").toString(), QStringLiteral("stopCustBkt;"));
        saveShot(QStringLiteral("bracketing"));
    }

    // The wait between two steps counts down in the bracketing section like
    // the capture delay, only while it runs, and its Stop ends the series.
    void bracketingDelayCountsDown()
    {
        QVERIFY(standIn());
        QVERIFY(show(m_fake));
        QObject* bkt = fakePart("bkt");
        bkt->setProperty("count", 3);
        bkt->setProperty("currentIndex", 1);
        bkt->setProperty("stepDelay", 3725400.0);
        m_fake->setProperty("isPerformingCustBkt", true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QVERIFY(!named("bktDelayLabel")->isVisible());
        QObject* timer = m_overlay->findChild<QObject*>(QStringLiteral("bktDelayTimer"));
        QVERIFY(timer);
        QVERIFY(!timer->property("running").toBool());
        QCOMPARE(m_fake->property("polls").toInt(), 0);

        bkt->setProperty("isStepDelayed", true);
        QVERIFY(named("bktDelayLabel")->isVisible());
        QVERIFY(lqtest::waitFor([&] { return textOf("bktDelayLabel") == QStringLiteral("Delay: 2m : 5s. 4"); },
                                lqtest::scaled(5000), QStringLiteral("the first tick")));
        // A second value shows that the timer repeats: 1500 ms is 1 s and 5 tenths, so the label
        // must change to "0m : 1s. 5" without any other signal.
        bkt->setProperty("stepDelay", 1500.0);
        QVERIFY(lqtest::waitFor([&] { return textOf("bktDelayLabel") == QStringLiteral("Delay: 0m : 1s. 5"); },
                                lqtest::scaled(5000), QStringLiteral("the count going down")));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        saveShot(QStringLiteral("bracketing-delay"));
        click("stopBktBtn");
        QCOMPARE(m_fake->property("log").toString(), QStringLiteral("stopCustBkt;"));

        bkt->setProperty("isStepDelayed", false);
        QVERIFY(!named("bktDelayLabel")->isVisible());
        QVERIFY(!timer->property("running").toBool());
    }

    void skyStackingLines()
    {
        QVERIFY(standIn());
        QVERIFY(show(m_fake));
        QObject* sky = fakePart("sky");
        sky->setProperty("items", QVariantList{1, 2, 3});
        // Shown as it is, without adding one, unlike the bracketing index: currentItem 1 with
        // three items reads "Item 1 / 3".
        sky->setProperty("currentItem", 1);
        sky->setProperty("currentCount", 4);
        sky->setProperty("currentItemCount", 10);
        sky->setProperty("remain", 3725400.0);
        m_fake->setProperty("isPerformingSkyStacking", true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        // The bit without a started sequence shows nothing.
        QVERIFY(!named("skyBusyItem")->isVisible());
        sky->setProperty("isStarted", true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QVERIFY(named("skyBusyItem")->isVisible());
        QCOMPARE(textOf("skyItemLabel"), QStringLiteral("Item 1 / 3"));
        QCOMPARE(textOf("skyCountLabel"), QStringLiteral("Count 4 / 10"));
        QVERIFY(named("skyCountLabel")->isVisible());
        // Without a timed pause the remaining time is neither shown nor read, although a value for
        // it is set; the poll counter below stays at 0.
        QVERIFY(!named("skyPauseLabel")->isVisible());
        QCOMPARE(textOf("skyPauseBtn"), QStringLiteral("Pause"));
        QCOMPARE(m_fake->property("polls").toInt(), 0);

        // A timed pause: the count line gives way to the time left.
        sky->setProperty("isPauseTimerStarted", true);
        QVERIFY(lqtest::waitFor([&] { return textOf("skyPauseLabel") == QStringLiteral("Pause remain: 1h : 2m : 5s. 4"); },
                                lqtest::scaled(5000), QStringLiteral("the pause line")));
        QVERIFY(!named("skyCountLabel")->isVisible());
        QCOMPARE(textOf("skyPauseBtn"), QStringLiteral("Resume"));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        saveShot(QStringLiteral("sky-pause"));
        click("skyPauseBtn");
        click("skyStopBtn");
        QCOMPARE(m_fake->property("log").toString(), QStringLiteral("togglePause;stopSkyStacking;"));

        QObject* timer = m_overlay->findChild<QObject*>(QStringLiteral("skyPauseTimer"));
        QVERIFY(timer && timer->property("running").toBool());
        // Only the pause flag is cleared and the sequence is still started, so it is the pause and
        // not the whole section that drives the timer.
        sky->setProperty("isPauseTimerStarted", false);
        QVERIFY(!timer->property("running").toBool());
    }

    void standInButtons_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("log");
        QTest::newRow("delay Cancel") << "inCaptureDelay" << "cancelDelayBtn" << "cancelCaptureDelay;";
        QTest::newRow("focus Stop") << "isPerformingFocusStacking" << "stopFocusBtn" << "stopFocusStacking;";
        QTest::newRow("held step Go on") << "isSequenceHeld" << "goOnHeldBtn" << "goOnWithHeldSequence;";
    }

    void standInButtons()
    {
        QFETCH(QString, flag);
        QFETCH(QString, button);
        QFETCH(QString, log);
        QVERIFY(standIn());
        QVERIFY(show(m_fake));
        m_fake->setProperty(flag.toLatin1().constData(), true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        click(button.toLatin1().constData());
        // The whole log is compared, so a second call or a call to the wrong model fails the row
        // too.
        QCOMPARE(m_fake->property("log").toString(), log);
    }

    // The held step's line says what it waits for, as the camera says it:
    // pictures that could not be saved only when one could not.
    void heldLineSaysWhy_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        QTest::newRow("a picture failed") << "pictures could not be saved" << "Paused: pictures could not be saved";
        QTest::newRow("nothing failed yet") << "the save folder cannot take the next picture"
                                            << "Paused: the save folder cannot take the next picture";
        QTest::newRow("folder not there") << "the save folder is not there (card removed?)"
                                          << "Paused: the save folder is not there (card removed?)";
        // Without a reason the line is a sentence of its own and not "Paused: " with nothing
        // behind it.
        QTest::newRow("no reason given") << "" << "Paused for the save folder";
    }

    void heldLineSaysWhy()
    {
        QFETCH(QString, reason);
        QFETCH(QString, line);
        QVERIFY(standIn());
        QVERIFY(show(m_fake));
        // The reason is set before the flag, so the section has its text from the moment it is
        // shown and the first layout already measures the final line.
        m_fake->setProperty("sequenceHeldReason", reason);
        m_fake->setProperty("isSequenceHeld", true);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        QCOMPARE(textOf("sequenceHeldLabel"), line);
        // As narrow as the camera screen makes the panel in a small window
        // on a dense display: the line wraps inside its frame.
        m_overlay->setWidth(220);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        const QStringList findings = sentencecheck::whole(named("sequenceHeldLabel"), &m_window->window())
                                     + sentencecheck::boxInside(named("sequenceHeldItem"), &m_window->window());
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));
    }

    // A real run of the camera's engine, held in an hour's wait after its
    // first frame: the section shows while it waits; its Stop ends the run
    // there, the bit and the section go and no second frame is shot.
    void stackingSectionsWithTheEngines_data()
    {
        QTest::addColumn<bool>("sky");
        QTest::newRow("sky stacking") << true;
        QTest::newRow("focus stacking") << false;
    }

    void stackingSectionsWithTheEngines()
    {
        QFETCH(bool, sky);
        // In milliseconds, 3600000. The waits in this test are at most some seconds long before
        // scaling, so a second frame could come only from Stop doing the wrong thing, not from the
        // delay running out.
        const qint64 hour = 3600 * 1000;
        if (sky) {
            DslrSkyStacking* engine = m_camera->skyStacking();
            QVERIFY(engine);
            engine->setEnabled(true);
            SkyStackerItem* row = engine->addItem();
            QVERIFY(row);
            // Three frames leave two to do after the first, so the engine has a reason to wait
            // instead of finishing.
            row->setCount(3);
            row->setDelay(hour);
        } else {
            DslrFocusStacking* engine = m_camera->focusStacking();
            QVERIFY(engine);
            engine->setEnabled(true);
            QVERIFY(engine->isEnabled());
            engine->incDecFrameCount(4);
            // The step of 4 is only asked for; what counts is that at least 3 frames are planned,
            // so the run cannot be over after the first.
            QVERIFY(engine->frameCount() >= 3);
            engine->setDelay(hour);
        }
        QVERIFY(show(m_buttons.get()));
        const char* section = sky ? "skyBusyItem" : "focusStackBusyItem";
        QVERIFY(!named(section)->isVisible());

        // The usual capture call starts the run: with an engine enabled, its section appears and
        // the first frame is recorded as "capture 0".
        m_camera->performCapture(0, false);
        QVERIFY(lqtest::waitFor([&] { return named(section)->isVisible(); }, lqtest::scaled(5000),
                                QStringLiteral("the running section")));
        QVERIFY(lqtest::waitFor([&] { return m_camera->calls.contains(QStringLiteral("capture 0")); },
                                lqtest::scaled(5000), QStringLiteral("the first frame")));
        if (sky) {
            // Just after the start the remaining hour reads something like "0h : 59m : 58s. 3".
            // The pattern wants fifty-odd minutes and leaves seconds and tenths open, so a slow
            // machine still passes.
            QVERIFY2(lqtest::waitFor([&] { return QRegularExpression(QStringLiteral("^Pause remain: 0h : 5\\dm : \\d+s\\. \\d$")).match(textOf("skyPauseLabel")).hasMatch(); },
                                    lqtest::scaled(5000), QStringLiteral("the wait's time left")),
                     qPrintable(textOf("skyPauseLabel") + QLatin1Char('|') + shownSections().join(',')));
            // The engine counts its rows from zero, and the label adds nothing: during the first
            // and only row it reads 0 of 1.
            QCOMPARE(textOf("skyItemLabel"), QStringLiteral("Item 0 / 1"));
            QVERIFY(!named("skyCountLabel")->isVisible());
            QCOMPARE(textOf("skyPauseBtn"), QStringLiteral("Resume"));
        }
        // Between two frames the camera is not capturing: this section alone.
        QCOMPARE(shownSections(), QStringList{QLatin1String(section)});
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        saveShot(sky ? QStringLiteral("sky-engine") : QStringLiteral("focus-engine"));

        click(sky ? "skyStopBtn" : "stopFocusBtn");
        // Stop must clear the busy bit as well as end the engine. The section, the flag in the
        // buttons object and the engine's own state are checked one after the other.
        QVERIFY(lqtest::waitFor([&] { return shownSections().isEmpty(); }, lqtest::scaled(5000),
                                QStringLiteral("the sections to go")));
        QVERIFY(!m_buttons->property(sky ? "isPerformingSkyStacking" : "isPerformingFocusStacking").toBool());
        QVERIFY(!(sky ? m_camera->skyStacking()->isStarted() : m_camera->focusStacking()->isStarted()));
        // The filter keeps recorded calls that contain the word, so a second frame of either
        // engine would make the list longer than this one entry.
        QCOMPARE(m_camera->calls.filter(QStringLiteral("capture")), QStringList{QStringLiteral("capture 0")});
        // The trailing space limits the search to calls that begin a word "focus" with an argument
        // after it: the focus must not have been moved after Stop or during the wait.
        QVERIFY(m_camera->calls.filter(QStringLiteral("focus ")).isEmpty());
    }
};

LQ_TEST_MAIN(TestCaptureBusyView)
#include "tst_capturebusyview.moc"
