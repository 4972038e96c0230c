/*
 * Drives the settings dialog inside the loaded shell window and checks that clicks and keys reach
 * the store, the settings file on disk and the view. The window is loaded once for the run; around
 * each test init() opens a fresh dialog through the settings button, and cleanup() closes it,
 * waits for its deletion and fails on any QML warning. Tests look controls up by object name below
 * m_root, act on them with click() or key(), then compare the store, the control's properties and,
 * by polling, the file. The store, the window and the image manager outlive a single test, so
 * several tests put back the values they change. m_root may be used only while the dialog that
 * init() found is still open.
 */
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "shell/dslrbuttonmodel.h"
#include "core/dslrsettings.h"
#include "shell/folderselectordialog.h"
#include "shell/managerbuttons.h"
#include "shell/screenmanager.h"
#include "shell/settingsdialog.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Loading the window pulls in the platform's D-Bus and GL plugins, which keep
// a few allocations until exit in libraries unloaded before the leak report
// runs, so they cannot be told apart by module. Address and undefined
// behaviour checks stay on.
extern "C" const char* __lsan_default_options()
{
    // LeakSanitizer's runtime looks this function up by its plain C name, hence the extern "C".
    // The returned string must outlive the call, which a literal does.
    return "detect_leaks=0";
}

namespace {

using lqtest::findItem;
using lqtest::findNamed;

// The value a key has in the settings file as it is on disk: a copy of the
// file is read, so nothing cached in this process can answer instead.
QVariant valueOnDisk(const QString& key)
{
    // This temporary QSettings exists just to ask Qt for the path. The format, scope and two names
    // must match those the program saves with, or a different file is read.
    const QString path =
        QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                  QCoreApplication::applicationName())
            .fileName();
    // Each call gets a directory with a new unique name, so the copy's path is one QSettings has
    // not seen before in this process. The directory and the copy are removed on return; the value
    // is returned by value and survives that.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.ini"));
    // The copy fails as long as no settings file has been written. The invalid QVariant then
    // converts to an empty string or to 0, so a caller waiting for some other value simply polls
    // again.
    if (!QFile::copy(path, copy))
        return QVariant();
    return QSettings(copy, QSettings::IniFormat).value(key);
}

// Factors such as 1.1 have no exact binary form and pass through text on their way to disk, so
// they are compared with a tolerance. It is far smaller than the 0.1 step of the scale buttons:
// 1.1 and 1.10001 count as equal, 1.1 and 1.1002 do not.
bool sameReal(double a, double b)
{
    return std::fabs(a - b) < 1e-4;
}

// Writes five bytes of text, which is enough because the tests look at whether files exist, not at
// images. The parent folder must already be there, since QFile does not create it; an existing
// file is overwritten. The data is flushed when the QFile goes out of scope.
void makeFile(const QString& path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("thumb");
}

// The controls the Down key visits on this platform, in order; the hidden
// rows (brightness, keep screen on, Android USB, iOS Photos) are passed over.
const QStringList kDownLoop = {
    "showFullScreenChkBox", "connectAllChkBox", "syncDslrTimeChkBox", "showCaptureHistoryChkBox",
    "imageReviewChkBox", "gpsInfoChkBox", "synchronizedCaptureChkBox", "restoreNikonHdrChkBox",
    "liveViewAutoStartChkBox", "liveViewAfAfterFocusChkBox", "liveViewRecordVideoChkBox", "resetBtn",
    "connectionSharingChkBox", "connectionLossAudioChkBox", "deleteLocalThumbsChk", "loadSdCardImagesChkBox",
    "useNikonHighSpeedChkBox", "folderSelectorBtn", "resetCounterBtn",
};

} // namespace

// Qt Test runs the private slots as tests, in the order of their declaration, with init() and
// cleanup() around each test function and each data row. The helpers stand in the plain private
// section for that reason: moved among the slots, one without parameters would be run as a test.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
private:
    lqtest::ShellWindow m_shell;
    // Fetched from m_shell in initTestCase() and kept for the run. It must not be used once
    // cleanupTestCase() has unloaded the shell.
    ScreenManager* m_window = nullptr;
    // Turns null by itself when the dialog is deleted. Waiting for that is how the tests learn
    // that closing has finished, because closeDialog() may return before the object is gone.
    QPointer<SettingsDialog> m_dialog;
    // A plain pointer, which does not notice when the view is destroyed. After closing a dialog,
    // call init() again before the next control().
    QQuickItem* m_root = nullptr;

    // The dialog hands this same object to its view, as modelAndRows() checks, so a setter called
    // here acts on the open dialog too.
    DslrSettings* store() const { return DslrSettings::instance(); }

    // Searches below the settings root rather than the whole window, so an item of the same name
    // in another dialog cannot be picked. The name has to match the objectName set in QML.
    QQuickItem* control(const QString& name) const
    {
        QQuickItem* item = findNamed(m_root, name);
        // Many callers use the result without a null check, so the warning names the missing
        // control before anything else goes wrong.
        if (!item)
            qWarning("no control %s", qPrintable(name));
        return item;
    }

    // Scrolls the settings area so that the item is inside it, as a user
    // would before clicking it.
    void scrollTo(QQuickItem* item)
    {
        // The C++ class behind Flickable is private to Qt, so its geometry is read and set through
        // properties by name.
        QQuickItem* flick = findNamed(m_root, QStringLiteral("settingsFlickable"));
        QVERIFY(flick);
        auto* content = flick->property("contentItem").value<QQuickItem*>();
        QVERIFY(content);
        // Mapped into the content, not the visible area, so the position does not depend on how
        // far the view is scrolled at the moment.
        const QPointF at = item->mapToItem(content, QPointF(0, 0));
        // The largest offset that still fills the area, or 0 when the content fits. With content
        // 900 high in an area of 600 it is 300: an item at 700 asks for 695, gets 300, and ends up
        // at 400 inside the area.
        const qreal maxY = qMax<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        const qreal maxX = qMax<qreal>(0, flick->property("contentWidth").toReal() - flick->width());
        // Five units of margin keep the item off the edge. The lower bound matters for items near
        // the top: one at 3 would ask for -2 and gets 0.
        flick->setProperty("contentY", qBound<qreal>(0, at.y() - 5, maxY));
        flick->setProperty("contentX", qBound<qreal>(0, at.x() - 5, maxX));
    }

    // Turns the helper's result into a test failure. Coordinates taken before the layout has
    // settled would belong to old positions, so this has to run before anything is mapped or
    // scrolled. A failed QVERIFY leaves just the function it stands in; the caller goes on, here
    // as in the other helpers.
    void waitForLayout() { QVERIFY(lqtest::waitForLayout(m_window)); }

    // Clicks the centre of an item where it is now, without scrolling. It serves click() and also
    // items outside the settings area, such as those of the folder dialog.
    void clickAt(QQuickItem* item)
    {
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        // A click outside the window would hit no item, and the test would fail later at a check
        // that says nothing about the cause.
        QVERIFY2(m_window->contentItem()->contains(at), "control outside the window");
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
    }

    // The order matters: the layout settles, the item is scrolled into view, its new position is
    // checked, and then the mouse event is sent. The item must belong to the settings area; for
    // others use clickAt().
    void click(QQuickItem* item)
    {
        QVERIFY(item);
        QVERIFY(item->isVisible());
        waitForLayout();
        scrollTo(item);
        // Scrolled so that it can be seen: a control the settings area
        // clips away cannot take a click either.
        QQuickItem* flick = findNamed(m_root, QStringLiteral("settingsFlickable"));
        // Mapped into the area itself this time, so the scroll offset just set is part of the
        // result. For an area 600 high, a centre at 400 passes and one at 650 fails.
        const QPointF centre = item->mapToItem(flick, QPointF(item->width() / 2, item->height() / 2));
        QVERIFY2(flick->contains(centre), "control outside the settings area");
        clickAt(item);
    }

    // Sends press and release straight to the window, which passes them to the item with active
    // focus. sendEvent() is synchronous, so the effect can be checked on the next line. A text
    // field inserts the text argument, not the key code, so typing a letter needs both; shortcuts
    // and navigation keys work without text.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
        QGuiApplication::sendEvent(m_window, &press);
        QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
        QGuiApplication::sendEvent(m_window, &release);
    }

    // Active focus may lie on an unnamed item inside a control, so the search climbs the parents
    // to the nearest one with an object name. The result is empty when nothing has focus or no
    // ancestor is named.
    QString focusedControl() const
    {
        for (QQuickItem* item = m_window->activeFocusItem(); item; item = item->parentItem()) {
            if (!item->objectName().isEmpty())
                return item->objectName();
        }
        return QString();
    }

    // Polls because a change may reach the file some time after the setter returns. Both sides are
    // compared as text, since an INI file gives back strings: true is matched as "true" and 57 as
    // "57". Scale factors are compared with sameReal() instead, as their digits on disk may
    // differ.
    bool waitForDisk(const QString& key, const QVariant& expected, const char* what)
    {
        return lqtest::waitFor([&] { return valueOnDisk(key).toString() == expected.toString(); },
                               lqtest::scaled(3000), QString::fromLatin1(what));
    }

private Q_SLOTS:
    // Later tests read the active focus item and send keys, so the window has to be active before
    // the first dialog opens. If this function fails, Qt Test runs none of the tests.
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window, lqtest::scaled(5000)));
    }

    // Each test opens the dialog the way the user does: the settings button
    // of the manager overlay.
    void init()
    {
        // Every scaled size starts from 1, also after a test that failed
        // half-way through a change of the factor.
        m_window->setScaleFactor(1.0);
        // The button is found by its type, so its place in the list does not matter. Without a
        // match the pointer stays null and init() stops at the check below.
        DslrButtonModel* settingsButton = nullptr;
        for (DslrButtonModel* b : m_window->topButtonList()) {
            if (b->buttonType() == ManagerButtons::MB_SETTINGS)
                settingsButton = b;
        }
        QVERIFY(settingsButton);
        settingsButton->performButtonPress();
        // The model and its view are both needed, and each poll looks both up afresh. A test that
        // calls init() itself must first wait until the old dialog is deleted, or the search could
        // return that one.
        QVERIFY(lqtest::waitFor([&] {
            const auto dialogs = m_window->findChildren<SettingsDialog*>();
            m_dialog = dialogs.isEmpty() ? nullptr : dialogs.first();
            m_root = findNamed(m_window->contentItem(), QStringLiteral("settingsDialogRoot"));
            return m_dialog && m_root;
        }, lqtest::scaled(3000), "settings view"));
        // Pressing the button must give one dialog; a leftover from an earlier test would make it
        // two.
        QCOMPARE(m_window->findChildren<SettingsDialog*>().size(), 1);
        // The first control takes the keys.
        QVERIFY(lqtest::waitFor([&] { return focusedControl() == QLatin1String("showFullScreenChkBox"); },
                                lqtest::scaled(2000), "focus on the full-screen box"));
    }

    // Runs after failed tests as well. If the test has already closed its dialog, m_dialog is null
    // and the wait ends at once. Waiting for the deletion keeps the next init() from finding the
    // old dialog.
    void cleanup()
    {
        if (m_dialog)
            m_dialog->closeDialog();
        QVERIFY(lqtest::waitFor([&] { return m_dialog.isNull(); }, lqtest::scaled(3000), "dialog deleted"));
        // Not a single warning from any view, at any point of the test.
        const lqtest::QmlWarnings* warnings = m_shell.warnings();
        // Checked after the dialog is gone, so warnings raised while the view is being torn down
        // count too.
        QVERIFY2(warnings->isEmpty(), qPrintable(warnings->messages().join(QLatin1Char('\n'))));
        m_root = nullptr;
    }

    void cleanupTestCase()
    {
        m_shell.unload();
    }

    void modelAndRows()
    {
        QCOMPARE(m_dialog->dialogTitle(), QStringLiteral("qLumenquarters settings"));
        QCOMPARE(m_dialog->uiPath(), QStringLiteral("Settings.qml"));
        // init() depends on this parent, because it finds the dialog among the window's children.
        QCOMPARE(m_dialog->parent(), m_window);
        // In the window's dialog layer, not on a screen.
        QVERIFY(!m_dialog->screen());
        // QCOMPARE needs the same type on both sides, hence the cast to the base class.
        QCOMPARE(m_dialog->dslrSettings(), static_cast<QObject*>(store()));
        QCOMPARE(m_dialog->deviceManager(), m_window->dslrDeviceManager());
        // With JavaScript ownership the QML engine could garbage-collect the shared store while
        // C++ code still uses it.
        QCOMPARE(QQmlEngine::objectOwnership(store()), QQmlEngine::CppOwnership);

        // Only the rows of this platform are shown.
        for (const char* hidden : { "keepScreenOnChkBox", "useRootForUsbChkBox", "brightnessRow", "iosSaveToPhotosChkBox" })
            QVERIFY2(!control(QString::fromLatin1(hidden))->isVisible(), hidden);
        // The list for the Down key doubles as the list of controls that must be visible, so a
        // control added there is checked here as well.
        for (const QString& shown : kDownLoop)
            QVERIFY2(control(shown)->isVisible(), qPrintable(shown));
        QVERIFY(control(QStringLiteral("folderRow"))->isVisible());
        QVERIFY(control(QStringLiteral("txtSavePath"))->isVisible());
        // The folder and the counter are only shown; their buttons change them.
        QVERIFY(!control(QStringLiteral("txtSavePath"))->isEnabled());
        QVERIFY(!control(QStringLiteral("txtImageCounter"))->isEnabled());
        QVERIFY(control(QStringLiteral("txtImagePrefix"))->isEnabled());
        QCOMPARE(control(QStringLiteral("txtSavePath"))->property("text").toString(), store()->savePath());
        // The comparison is exact, including the space before the line break.
        QCOMPARE(control(QStringLiteral("loadSdCardImagesChkBox"))->property("text").toString(),
                 QStringLiteral("Load image infos for \nimages already on camera SD card"));
        QCOMPARE(control(QStringLiteral("resetCounterBtn"))->property("text").toString(), QStringLiteral("Reset\ncounter"));
    }

    // Escape closes the dialog and its model goes with the view; the button
    // makes a fresh one each time, showing what the store holds now.
    void escapeClosesAndEachOpeningIsNew()
    {
        // A second pointer is kept because init() further down makes m_dialog point to the new
        // dialog.
        QPointer<SettingsDialog> first = m_dialog;
        key(Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return first.isNull(); }, lqtest::scaled(3000), "model deleted"));
        QVERIFY(!findNamed(m_window->contentItem(), QStringLiteral("settingsDialogRoot")));

        // The option is changed while no dialog is open, so the new one can show the inverse only
        // by reading the store. If the option was true, the store now holds false and the box must
        // come up unchecked.
        const bool connectAll = store()->connectAll();
        store()->setConnectAll(!connectAll);
        init();
        // A failed check inside init() does not end this test, so the pointer is tested before it
        // is relied on.
        QVERIFY(m_dialog);
        QCOMPARE(control(QStringLiteral("connectAllChkBox"))->property("checked").toBool(), !connectAll);
        store()->setConnectAll(connectAll);
    }

    // The columns are the box's object name, the property on its owner, the key in the settings
    // file and whether the box is visible on this platform. Property and key are listed separately
    // because one does not follow from the other: liveViewAFAfterFocus is stored under
    // LiveView/AfAfterMove. A new check box needs a row here.
    void checkBoxWritesItsOption_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("iniKey");
        QTest::addColumn<bool>("shown");
        QTest::newRow("full screen") << "showFullScreenChkBox" << "fullScreen" << "General/FullScreen" << true;
        QTest::newRow("keep screen on") << "keepScreenOnChkBox" << "keepScreenOn" << "General/KeepScreenOn" << false;
        QTest::newRow("android usb") << "useRootForUsbChkBox" << "useAndroidUsb" << "General/UseAndroidUsb" << false;
        QTest::newRow("connect all") << "connectAllChkBox" << "connectAll" << "General/ConnectAll" << true;
        QTest::newRow("sync time") << "syncDslrTimeChkBox" << "syncDslrTime" << "General/SyncDslrTime" << true;
        QTest::newRow("capture history") << "showCaptureHistoryChkBox" << "showCaptureHistory" << "Capture/ShowCaptureHistory" << true;
        QTest::newRow("image review") << "imageReviewChkBox" << "imageReview" << "Capture/ImageReview" << true;
        QTest::newRow("gps info") << "gpsInfoChkBox" << "imageAddGpsInfo" << "Image/AddGpsInfo" << true;
        // The device manager keeps this one, not the settings file.
        QTest::newRow("synchronized capture") << "synchronizedCaptureChkBox" << "synchronizedCapture" << "" << true;
        QTest::newRow("nikon hdr") << "restoreNikonHdrChkBox" << "restoreNikonHdr" << "Capture/RestoreNikonCapture" << true;
        QTest::newRow("live view auto start") << "liveViewAutoStartChkBox" << "liveViewAutoStart" << "LiveView/AutoStart" << true;
        QTest::newRow("af after focus") << "liveViewAfAfterFocusChkBox" << "liveViewAFAfterFocus" << "LiveView/AfAfterMove" << true;
        QTest::newRow("record video") << "liveViewRecordVideoChkBox" << "liveViewRecordVideo" << "LiveView/RecordVideo" << true;
        QTest::newRow("connection sharing") << "connectionSharingChkBox" << "connectionSharing" << "Network/ConnectionSharing" << true;
        QTest::newRow("connection loss audio") << "connectionLossAudioChkBox" << "connectionLossAudioNotification" << "Connection/ConnectionLossNotification" << true;
        QTest::newRow("delete thumbs on exit") << "deleteLocalThumbsChk" << "deleteLocalThumbs" << "Image/DeleteLocalThumbsOnExit" << true;
        QTest::newRow("ios photos") << "iosSaveToPhotosChkBox" << "iosSaveToPhotos" << "Image/IosSaveToPhotos" << false;
        QTest::newRow("sd card images") << "loadSdCardImagesChkBox" << "loadSdCardImages" << "Image/LoadImagesOnSdCard" << true;
        QTest::newRow("nikon high speed") << "useNikonHighSpeedChkBox" << "useNikonHighSpeed" << "Image/NikonHighSpeed" << true;
    }

    void checkBoxWritesItsOption()
    {
        QFETCH(QString, box);
        QFETCH(QString, option);
        QFETCH(QString, iniKey);
        QFETCH(bool, shown);

        // A row without an INI key selects the device manager as the owner and skips the disk
        // checks below. The cast gives both branches of the conditional a common type.
        QObject* owner = iniKey.isEmpty() ? m_window->dslrDeviceManager() : static_cast<QObject*>(store());
        QQuickItem* item = control(box);
        QVERIFY(item);
        QCOMPARE(item->isVisible(), shown);
        // The test works from whatever value it finds instead of assuming a default, so earlier
        // tests and existing settings do not disturb it.
        const bool before = owner->property(qPrintable(option)).toBool();
        QCOMPARE(item->property("checked").toBool(), before);

        // A hidden box cannot be clicked; its request still writes the option.
        auto toggle = [&] {
            // The hidden branch emits the box's clicked signal with the inverse of what it shows,
            // so an unchecked box sends true, as a real click would request.
            if (shown)
                click(item);
            else
                QMetaObject::invokeMethod(item, "clicked", Q_ARG(bool, !item->property("checked").toBool()));
        };

        // Two passes cover both directions and end where the row began: if the option starts true,
        // the first expects false and the second true.
        for (const bool expected : { !before, before }) {
            toggle();
            QCOMPARE(owner->property(qPrintable(option)).toBool(), expected);
            QCOMPARE(item->property("checked").toBool(), expected);
            if (!iniKey.isEmpty())
                QVERIFY(waitForDisk(iniKey, expected, "option on disk"));
            // For this option the window itself has to follow, not just the stored value.
            if (box == QLatin1String("showFullScreenChkBox"))
                QCOMPARE(m_window->windowStates().testFlag(Qt::WindowFullScreen), expected);
        }

        // Two clicks before anything else runs: each writes the inverse of
        // the value it finds, so the option ends where it started.
        toggle();
        toggle();
        // Starting from false, the first click writes true and the second finds true and writes
        // false. Had the second worked from the old value, the option would end up true.
        QCOMPARE(owner->property(qPrintable(option)).toBool(), before);
        QCOMPARE(item->property("checked").toBool(), before);
        if (!iniKey.isEmpty())
            QVERIFY(waitForDisk(iniKey, before, "option back on disk"));

        // A change made elsewhere shows at once.
        owner->setProperty(qPrintable(option), !before);
        // This goes through the owner, not the box, and comes after several clicks on purpose: a
        // click handler that assigned checked directly would have broken the QML binding, and the
        // box would no longer follow.
        QCOMPARE(item->property("checked").toBool(), !before);
        owner->setProperty(qPrintable(option), before);
        QCOMPARE(item->property("checked").toBool(), before);
        if (box == QLatin1String("showFullScreenChkBox"))
            m_window->fullScreenChanged();
    }

    void scaleButtons()
    {
        QQuickItem* label = control(QStringLiteral("scaleLabel"));
        QVERIFY(label);
        // The starting point is 1.0 because init() has just set that factor. The label shows one
        // decimal.
        QCOMPARE(label->property("text").toString(), QStringLiteral("1.0"));

        click(control(QStringLiteral("uiScalePlusBtn")));
        QVERIFY(sameReal(m_window->scaleFactor(), 1.1));
        QVERIFY(sameReal(store()->scaleFactor(), 1.1));
        QCOMPARE(label->property("text").toString(), QStringLiteral("1.1"));
        // Read as a number with a tolerance rather than through waitForDisk(), since the stored
        // text need not be exactly "1.1".
        QVERIFY(lqtest::waitFor([] { return sameReal(valueOnDisk(QStringLiteral("General/ScaleFactor")).toDouble(), 1.1); },
                                lqtest::scaled(3000), "factor on disk"));

        click(control(QStringLiteral("uiScaleMinusBtn")));
        click(control(QStringLiteral("uiScaleMinusBtn")));
        // Two steps down from 1.1 pass 1.0 and end at 0.9.
        QVERIFY(sameReal(m_window->scaleFactor(), 0.9));
        QCOMPARE(label->property("text").toString(), QStringLiteral("0.9"));
        QVERIFY(lqtest::waitFor([] { return sameReal(valueOnDisk(QStringLiteral("General/ScaleFactor")).toDouble(), 0.9); },
                                lqtest::scaled(3000), "smaller factor on disk"));

        // "-" never takes the window below a usable size, "+" never beyond.
        m_window->setScaleFactor(0.55);
        // A full step down from 0.55 would give 0.45, so the first click must stop at the minimum.
        // The second checks that a click at the limit stays there.
        click(control(QStringLiteral("uiScaleMinusBtn")));
        click(control(QStringLiteral("uiScaleMinusBtn")));
        QVERIFY(sameReal(m_window->scaleFactor(), DslrSettings::minScaleFactor));
        QCOMPARE(label->property("text").toString(), QStringLiteral("0.5"));
        m_window->setScaleFactor(3.95);
        // The same at the upper end: 3.95 plus a step would be 4.05, which has to become 4.0 and
        // stay so.
        click(control(QStringLiteral("uiScalePlusBtn")));
        click(control(QStringLiteral("uiScalePlusBtn")));
        QVERIFY(sameReal(m_window->scaleFactor(), DslrSettings::maxScaleFactor));
        QCOMPARE(label->property("text").toString(), QStringLiteral("4.0"));
        // The view grows with the factor.
        QVERIFY(sameReal(control(QStringLiteral("uiScalePlusBtn"))->width(), 52 * 4.0));

        // "Reset" takes the factor the window computes from the screen.
        click(control(QStringLiteral("resetBtn")));
        // The expected value is asked from the window because it depends on the screen the test
        // runs on.
        const double computed = m_window->calculateScaleFator();
        QVERIFY(sameReal(m_window->scaleFactor(), computed));
        QVERIFY(sameReal(store()->scaleFactor(), computed));
        // Format 'f' with one digit keeps the trailing zero, so a factor of 2 is expected as
        // "2.0", not "2".
        QCOMPARE(label->property("text").toString(), QString::number(computed, 'f', 1));

        m_window->setScaleFactor(1.0);
    }

    void prefixIsStoredAsTypedAndCapped()
    {
        // A known start value, which the end of the test stores again for those that follow.
        store()->setImagePrefix(QStringLiteral("Dslr"));
        QQuickItem* prefix = control(QStringLiteral("txtImagePrefix"));
        QVERIFY(prefix);
        QCOMPARE(prefix->property("text").toString(), QStringLiteral("Dslr"));

        click(prefix);
        QVERIFY(lqtest::waitFor([&] { return focusedControl() == QLatin1String("txtImagePrefix"); }, lqtest::scaled(1000), "prefix field"));
        // Select all and Backspace are sent without text, since they act as commands and must not
        // insert a character.
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Backspace);
        // Clearing stores an empty prefix.
        QCOMPARE(store()->imagePrefix(), QString());
        QVERIFY(waitForDisk(QStringLiteral("Image/ImagePrefix"), QString(), "empty prefix on disk"));

        // Every keystroke is stored; the field takes 20 characters.
        const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxy");
        // The key codes from Key_A on are consecutive, so i picks the key and the letter together:
        // 0 gives A with "a", 24 gives Y with "y".
        for (int i = 0; i < typed.size(); ++i) {
            key(Qt::Key_A + i, Qt::NoModifier, typed.mid(i, 1));
            // After the fifth key the store must hold "abcde". From the twentieth on it stays at
            // "abcdefghijklmnopqrst", and the last five letters are refused.
            QCOMPARE(store()->imagePrefix(), typed.left(qMin(i + 1, 20)));
        }
        QCOMPARE(prefix->property("text").toString(), typed.left(20));
        QVERIFY(waitForDisk(QStringLiteral("Image/ImagePrefix"), typed.left(20), "prefix on disk"));

        // A longer prefix stored elsewhere shows cut, and opening the dialog
        // does not cut the stored one.
        const QString longPrefix = QStringLiteral("A_prefix_of_26_characters_");
        store()->setImagePrefix(longPrefix);
        QCOMPARE(prefix->property("text").toString(), longPrefix.left(20));
        // The field now shows 20 of the 26 characters. If showing the cut text counted as an edit,
        // it would be written back and the store would lose the last six.
        QCOMPARE(store()->imagePrefix(), longPrefix);
        // Reopening covers the other path: here the long prefix is already stored when the field
        // is created, not set while it is open.
        m_dialog->closeDialog();
        QVERIFY(lqtest::waitFor([&] { return m_dialog.isNull(); }, lqtest::scaled(3000), "dialog closed"));
        init();
        QCOMPARE(control(QStringLiteral("txtImagePrefix"))->property("text").toString(), longPrefix.left(20));
        QCOMPARE(store()->imagePrefix(), longPrefix);
        store()->setImagePrefix(QStringLiteral("Dslr"));
    }

    void counterReset()
    {
        // Any number other than 1 will do, so that the reset has something to change.
        store()->setImageNumber(57);
        QQuickItem* counter = control(QStringLiteral("txtImageCounter"));
        QCOMPARE(counter->property("text").toString(), QStringLiteral("57"));
        // Waiting for 57 first makes the later wait for 1 meaningful, as it cannot be satisfied by
        // a 1 left in the file from before.
        QVERIFY(waitForDisk(QStringLiteral("Image/ImageCounter"), 57, "counter on disk"));

        click(control(QStringLiteral("resetCounterBtn")));
        QCOMPARE(store()->imageNumber(), 1);
        QCOMPARE(counter->property("text").toString(), QStringLiteral("1"));
        QVERIFY(waitForDisk(QStringLiteral("Image/ImageCounter"), 1, "reset counter on disk"));

        // A download advancing the counter shows in the open dialog.
        store()->nextImageNumber(true);
        // The text follows the store without any action in the dialog, from 1 after the reset to
        // 2.
        QCOMPARE(counter->property("text").toString(), QStringLiteral("2"));
    }

    void deleteNowEmptiesTheThumbnailFolder()
    {
        const QString thumbs = store()->thumbsFolder();
        QVERIFY(QFileInfo(thumbs).isDir());
        // The targets of the links live in a separate folder, so a deletion that followed a link
        // would show as a missing file there.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        makeFile(outside.filePath(QStringLiteral("keep.jpg")));
        QVERIFY(QDir(outside.path()).mkdir(QStringLiteral("album")));
        makeFile(outside.filePath(QStringLiteral("album/keep2.jpg")));

        // The program's thumbnails (per-camera folders of hash-named files)
        // go; a file of the user's, hidden entries and links stay.
        QDir dir(thumbs);
        // Two folders with different names are used, so that removing just one of them would not
        // pass.
        const QString camera = QStringLiteral("{0b6a1a5e-0000-4000-8000-000000000001}");
        const QString local = QStringLiteral("{0b6a1a5e-0000-4000-8000-000000000002}");
        QVERIFY(dir.mkpath(camera) && dir.mkpath(local));
        makeFile(dir.filePath(camera + QStringLiteral("/0123abcd.jpg")));
        makeFile(dir.filePath(camera + QStringLiteral("/0123abcd.jpg.part.jpg")));
        makeFile(dir.filePath(local + QStringLiteral("/89abcdef.jpg")));
        makeFile(dir.filePath(QStringLiteral("notes.txt")));
        makeFile(dir.filePath(QStringLiteral(".hidden")));
        // One link leads to a file and one to a folder. The second matters most, because a
        // recursive delete could descend through it.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("keep.jpg")), dir.filePath(QStringLiteral("link.jpg"))));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("album")), dir.filePath(QStringLiteral("albumLink"))));

        // "Delete now" works also while "delete on exit" is off, and leaves it off.
        store()->setDeleteLocalThumbs(false);
        // The option is known to be off on disk before the click, so the check at the end shows
        // that the button did not turn it on.
        QVERIFY(waitForDisk(QStringLiteral("Image/DeleteLocalThumbsOnExit"), false, "option off on disk"));
        click(control(QStringLiteral("deleteLocalThumbsBtn")));

        // The Hidden flag is needed to list ".hidden" at all, and sorting by name gives a fixed
        // order to compare. The list is taken right after the click, so the deletion must be
        // finished when the click returns. Both thumbnail folders must be missing from it, not
        // merely empty.
        const QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, (QStringList { ".hidden", "albumLink", "link.jpg", "notes.txt" }));
        QVERIFY(QFileInfo(thumbs).isDir());
        // What the links point to is untouched.
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("keep.jpg"))));
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("album/keep2.jpg"))));
        QVERIFY(!store()->deleteLocalThumbs());
        QVERIFY(!control(QStringLiteral("deleteLocalThumbsChk"))->property("checked").toBool());
        QCOMPARE(valueOnDisk(QStringLiteral("Image/DeleteLocalThumbsOnExit")).toBool(), false);

        // The thumbnail folder outlives this test, so the remaining entries are cleared by hand.
        // QFile::remove() on a link removes the link and not its target.
        for (const QString& name : left)
            QFile::remove(dir.filePath(name));
        store()->setDeleteLocalThumbs(true);
    }

    // The "..." button opens the folder dialog above this one, on the
    // current folder; the user's choice becomes the image folder.
    void chooseFolderInTheView()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        QVERIFY(QDir(tree.path()).mkdir(QStringLiteral("Night")));
        // Folders are compared as strings below, so the start is brought into absolute form once
        // and reused.
        const QString start = QDir(tree.path()).absolutePath();
        store()->setSavePath(start);
        QCOMPARE(store()->savePath(), start);

        click(control(QStringLiteral("folderSelectorBtn")));
        // As with m_dialog, this pointer turning null tells that the folder dialog has closed and
        // been deleted.
        QPointer<FolderSelectorDialog> folderDialog;
        QQuickItem* folderView = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            const auto dialogs = m_window->findChildren<FolderSelectorDialog*>();
            folderDialog = dialogs.isEmpty() ? nullptr : dialogs.first();
            folderView = findNamed(m_window->contentItem(), QStringLiteral("folderContent"));
            return folderDialog && folderView;
        }, lqtest::scaled(3000), "folder dialog"));
        QCOMPARE(folderDialog->currentFolder(), start);
        QCOMPARE(folderDialog->parent(), m_window);
        // It is the top dialog; the settings wait below it.
        QVERIFY(folderView->isEnabled());
        // While disabled, the settings view takes no clicks or keys meant for the dialog above it.
        QVERIFY(!m_root->isEnabled());

        // Created after the start folder has been stored, so it counts changes from the user's
        // choice onwards.
        QSignalSpy galleryChanged(DslrImageManager::instance()->localFolder(), &DslrImageObject::filePathChanged);
        // Waits for the item because the entries may appear only after the folder has been read,
        // and accepts it only when visible. It uses clickAt(), since click() would scroll the
        // settings area, where these items do not live.
        auto clickIn = [&](const QString& name) {
            QQuickItem* item = nullptr;
            QVERIFY(lqtest::waitFor([&] {
                item = findItem(folderView, [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
                return item != nullptr;
            }, lqtest::scaled(2000), name));
            // The folder view lays out its entries the same way.
            waitForLayout();
            clickAt(item);
        };
        // Clicking the entry makes Night the current folder, and the select button then takes the
        // current folder.
        clickIn(QStringLiteral("entry:Night"));
        clickIn(QStringLiteral("selectButton"));
        const QString chosen = start + QStringLiteral("/Night");
        QVERIFY(lqtest::waitFor([&] { return folderDialog.isNull(); }, lqtest::scaled(3000), "folder dialog closed"));
        QCOMPARE(store()->savePath(), chosen);
        QCOMPARE(control(QStringLiteral("txtSavePath"))->property("text").toString(), chosen);
        QCOMPARE(DslrImageManager::instance()->localFolder()->filePath(), chosen);
        // One choice must announce one change; a second signal would mean the folder was set
        // twice.
        QCOMPARE(galleryChanged.count(), 1);
        QVERIFY(waitForDisk(QStringLiteral("Image/SaveLocation"), chosen, "folder on disk"));
        // The keys come back to the settings.
        QVERIFY(lqtest::waitFor([&] { return m_root->isEnabled() && !focusedControl().isEmpty(); },
                                lqtest::scaled(2000), "settings active again"));
    }

    // What the folder dialog reports is not always what the store keeps; the
    // gallery must list the folder downloads really go to.
    void chosenFolderReachesTheGalleryAsStored_data()
    {
        // The temporary folder's path is known only at run time, so the rows use placeholders that
        // the test expands.
        QTest::addColumn<QString>("reported");   // relative to the tree, "<tree>" replaced
        QTest::addColumn<QString>("stored");     // likewise; empty: unchanged
        QTest::newRow("plain") << "<tree>/Shots" << "<tree>/Shots";
        QTest::newRow("file url") << "file://<tree>/Url" << "<tree>/Url";
        // Neither Other nor Url exists beforehand, so these rows also cover a folder that the
        // store has to create.
        QTest::newRow("dot segments") << "<tree>/Shots/../Other" << "<tree>/Other";
        // Two levels are missing here, and the choice must be refused. An empty second column
        // means that the start folder stays in place.
        QTest::newRow("missing parent") << "<tree>/missing/deeper" << "";
        QTest::newRow("a file") << "<tree>/file.txt" << "";
        QTest::newRow("same folder again") << "<start>" << "<start>";
    }

    void chosenFolderReachesTheGalleryAsStored()
    {
        QFETCH(QString, reported);
        QFETCH(QString, stored);

        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString root = QDir(tree.path()).absolutePath();
        QVERIFY(QDir(root).mkdir(QStringLiteral("Shots")));
        QVERIFY(QDir(root).mkdir(QStringLiteral("Start")));
        makeFile(root + QStringLiteral("/file.txt"));
        const QString start = root + QStringLiteral("/Start");
        store()->setSavePath(start);
        DslrImageObject* gallery = DslrImageManager::instance()->localFolder();
        QVERIFY(gallery);
        // Store and gallery both begin at the same folder, so any later difference comes from the
        // choice under test.
        gallery->setFilePath(start);

        auto expand = [&](QString text) {
            return text.replace(QStringLiteral("<start>"), start).replace(QStringLiteral("<tree>"), root);
        };
        reported = expand(reported);
        const QString expected = stored.isEmpty() ? start : expand(stored);

        // Both spies are created after the start folder is in place, or they would count the
        // preparation as well.
        QSignalSpy saveChanged(store(), &DslrSettings::savePathChanged);
        QSignalSpy galleryChanged(gallery, &DslrImageObject::filePathChanged);

        click(control(QStringLiteral("folderSelectorBtn")));
        QPointer<FolderSelectorDialog> folderDialog;
        // The view is awaited too, although the test talks to the model alone, so that the dialog
        // is not closed while its view is still loading.
        QVERIFY(lqtest::waitFor([&] {
            const auto dialogs = m_window->findChildren<FolderSelectorDialog*>();
            folderDialog = dialogs.isEmpty() ? nullptr : dialogs.first();
            return folderDialog && findNamed(m_window->contentItem(), QStringLiteral("folderContent"));
        }, lqtest::scaled(3000), "folder dialog"));
        // The folder is set on the model directly, which allows values that clicking through
        // entries would hardly give, such as a file URL or a path that does not exist.
        folderDialog->setCurrentFolder(reported);
        folderDialog->selectFolder();
        QVERIFY(lqtest::waitFor([&] { return folderDialog.isNull(); }, lqtest::scaled(3000), "folder dialog closed"));

        QCOMPARE(store()->savePath(), expected);
        QCOMPARE(gallery->filePath(), expected);
        QCOMPARE(control(QStringLiteral("txtSavePath"))->property("text").toString(), expected);
        QVERIFY(waitForDisk(QStringLiteral("Image/SaveLocation"), expected, "folder on disk"));
        // A refused folder and the same folder again both leave the value at start and must stay
        // silent. "Plain" expects one signal from each object, "a file" none.
        const bool changed = expected != start;
        QCOMPARE(saveChanged.count(), changed ? 1 : 0);
        QCOMPARE(galleryChanged.count(), changed ? 1 : 0);
        // Nothing is made beyond the one folder the store may create.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/missing")));
    }

    void downKeyLoopsThroughEveryControl()
    {
        QCOMPARE(focusedControl(), QStringLiteral("showFullScreenChkBox"));
        QStringList visited;
        // The name is recorded before each press, so the list begins with the first control, and
        // the last press is the one that wraps to the top.
        for (int i = 0; i < kDownLoop.size(); ++i) {
            visited << focusedControl();
            key(Qt::Key_Down);
        }
        QCOMPARE(visited, kDownLoop);
        // Back at the top after the last control.
        QCOMPARE(focusedControl(), QStringLiteral("showFullScreenChkBox"));

        // Up from the first control wraps to the last, and Up walks the same
        // controls back (only the shown ones) to the first again.
        key(Qt::Key_Up);
        QCOMPARE(focusedControl(), QStringLiteral("resetCounterBtn"));
        QStringList upVisited;
        // The limit ends the loop if Up never arrives at the first control; the check after it
        // then fails instead of the test hanging.
        for (int i = 0; i < 3 * kDownLoop.size() && focusedControl() != QLatin1String("showFullScreenChkBox"); ++i) {
            upVisited << focusedControl();
            key(Qt::Key_Up);
        }
        QCOMPARE(focusedControl(), QStringLiteral("showFullScreenChkBox"));
        // The way up is checked for membership, not order. qAsConst keeps the loop from detaching
        // the list.
        for (const QString& name : qAsConst(upVisited))
            QVERIFY2(kDownLoop.contains(name), qPrintable(name));
        // These two must be on the way, so an Up key that jumped from the end straight to the top
        // would not pass.
        QVERIFY(upVisited.contains(QStringLiteral("connectAllChkBox")));
        QVERIFY(upVisited.contains(QStringLiteral("showCaptureHistoryChkBox")));

        // Right moves within a row and wraps in the scale row.
        for (int i = 0; i < kDownLoop.indexOf(QStringLiteral("resetBtn")); ++i)
            key(Qt::Key_Down);
        // resetBtn has index 11 in the list, so eleven presses from the first control reach it.
        QCOMPARE(focusedControl(), QStringLiteral("resetBtn"));
        key(Qt::Key_Right);
        QCOMPARE(focusedControl(), QStringLiteral("uiScaleMinusBtn"));
        key(Qt::Key_Right);
        QCOMPARE(focusedControl(), QStringLiteral("uiScalePlusBtn"));
        key(Qt::Key_Right);
        QCOMPARE(focusedControl(), QStringLiteral("resetBtn"));
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        // Three steps on from index 11 is index 14, the check box that shares its row with the
        // "Delete now" button.
        QCOMPARE(focusedControl(), QStringLiteral("deleteLocalThumbsChk"));
        key(Qt::Key_Right);
        QCOMPARE(focusedControl(), QStringLiteral("deleteLocalThumbsBtn"));
        // Leaving from the second control of a row must lead to the next row, just as from the
        // first.
        key(Qt::Key_Down);
        QCOMPARE(focusedControl(), QStringLiteral("loadSdCardImagesChkBox"));

        // Moving around changed nothing.
        QVERIFY(sameReal(m_window->scaleFactor(), 1.0));

        // Enter on a focused box toggles its option like a click.
        const bool before = store()->useNikonHighSpeed();
        key(Qt::Key_Down);
        QCOMPARE(focusedControl(), QStringLiteral("useNikonHighSpeedChkBox"));
        key(Qt::Key_Return);
        // The store is read right after the key, without waiting, because the event is handled
        // before key() returns.
        QCOMPARE(store()->useNikonHighSpeed(), !before);
        store()->setUseNikonHighSpeed(before);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so moc's output for it has to be included here,
// after the class definition; without it the meta-object would be missing at link time.
LQ_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
