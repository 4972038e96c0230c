// The camera dialogs in the application's real window with the simulated
// Nikon on the USB testbed, as the camera screen opens them for the active
// camera: the fine tune written and read back in both value codings, the
// comment texts read trimmed and written back in order (with and without the
// comment switch), the wireless-flash lists following the flashes the camera
// announces and drops, a flash fired and a group setting chosen in the value
// dialog, and every dialog closing, without touching the camera again, when
// the camera is unplugged while it is open. The operation log excerpts of the
// writes are printed. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/imagecommentdialog.h"
#include "camera/nikonflashdialog.h"
#include "camera/nikonflashgroupmodel.h"
#include "camera/nikonflashmodel.h"
#include "camera/nikonwbtunedialog.h"
#include "camera/propertydialog.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrpropertybase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace lqsim;

// Runs Qt Test cases in which a simulated USB camera, the device manager and the application's
// window work together in one process. The window is loaded once for the run, while each data row
// plugs a camera of its own, and cleanup unplugs it even after a failed check. A typical case
// takes the length of the camera's operation log, acts through the dialog or with mouse and keys,
// waits for a condition, and then compares the records added since. Dialogs and flash models are
// held in QPointer, so a null pointer is the sign that they were destroyed.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this hook up by its plain C name, so it must keep C linkage. Each
    // newline-separated "leak:" entry drops reports whose stack matches that library, and leaks in
    // the application's own code are still reported unless such a library is in their stack.
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

// The operation codes picked out of the log. 0x1016 is the standard PTP property write, whose
// first parameter is the property code; the other two are in the vendor range and are matched by
// code alone.
constexpr quint16 kOpSetDevicePropValue = 0x1016;
constexpr quint16 kOpWriteFlashGroup = 0x941A;
constexpr quint16 kOpTestFlash = 0x941B;

// Returns the names sorted, so the tests do not depend on the order in which the dialog lists its
// flashes. The comparison is by character: "SB-5001 1" comes before "SB-700 7" because 5 sorts
// before 7.
QStringList flashNames(const NikonFlashDialog* dialog)
{
    QStringList names;
    for (NikonFlashModel* flash : dialog->flashList())
        names << flash->flashName();
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Fixture for the dialog tests. The window in m_shell is shared by every test, whereas m_camera
// and m_usb exist from plug() until cleanup(). A test must leave no dialog relying on a camera
// that the next row replaces.
class TestCameraDialogsUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    // Declared before m_usb, which is given a raw pointer to this camera. Members are destroyed in
    // reverse order, so the USB side goes first and never outlives the camera it points to.
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimUsbDevice> m_usb;
    QTemporaryDir m_saveDir;
    QPointer<DslrDeviceBase> m_device;

    ScreenManager* window() const { return m_shell.window(); }
    // Null when the current screen is not a DeviceScreen, so waiting code has to test the result
    // before using it.
    DeviceScreen* cameraScreen() const { return qobject_cast<DeviceScreen*>(window()->currentScreen()); }

    // Plugs a simulated Nikon and waits until the manager made it the
    // active camera and the camera screen shows it.
    bool plug(const SimPersonality& personality)
    {
        // Replaces the previous camera, so an earlier m_usb must already be gone: it would still
        // point to the camera destroyed here. The unplug() in cleanup() guarantees that between
        // rows.
        m_camera.reset(new SimCamera(personality));
        m_usb.reset(new SimUsbDevice(m_camera.get()));
        QString error;
        if (!m_usb->start(&error)) {
            qWarning() << "simulated camera did not start:" << error;
            return false;
        }
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        // The search is asked for only once discovery reports that it is initialised. Each stage
        // has its own timeout and label, so a failure tells which one was not reached.
        if (!lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"))
            return false;
        manager->discoverUsb();
        // Opening gets the longest wait, 20 seconds before scaling, against 5 seconds for
        // discovery and for the screen. The active device is read only after this succeeds.
        if (!lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"))
            return false;
        m_device = manager->activeDevice();
        // An active device is not enough for the tests, which reach the button models through the
        // screen. The screen is tested first because the cast gives null until the camera screen
        // is the current one.
        return lqtest::waitFor([&] { return cameraScreen() && cameraScreen()->deviceButtons(); },
                               lqtest::scaled(5000), "the screen to bind the camera");
    }

    bool unplug()
    {
        // Makes the call repeatable: a test that unplugs the camera itself is followed by
        // cleanup(), which calls this again and gets true.
        if (!m_usb)
            return true;
        // The wait for the manager to let go of the camera runs only if the unplug itself worked.
        // m_usb is released in either case, but m_camera stays, so its log and property values can
        // still be read after the unplug.
        const bool gone = m_usb->unplug() && lqtest::waitForCamerasGone(DslrDeviceManager::instance());
        m_usb.reset();
        return gone;
    }

    // The log records from `from` on of these operations, one line each.
    QStringList logOf(int from, const QList<quint16>& codes) const
    {
        // `from` is the log size taken before the action under test, so records of the camera's
        // opening and of earlier steps are left out. An empty list means that none of the codes
        // occurred since then.
        QStringList lines;
        const QVector<SimOpRecord> log = m_camera->operationLog();
        for (int i = from; i < log.size(); ++i) {
            const SimOpRecord& op = log.at(i);
            if (!codes.contains(op.code))
                continue;
            QStringList params;
            for (quint32 p : op.params)
                params << QStringLiteral("0x%1").arg(p, 0, 16);
            // The code and the response are padded to four hex digits and the parameters are not:
            // code 0x941B with parameters 0 and 9 and response 0x2001 gives "0x941b(0x0, 0x9) ->
            // 0x2001". Tests compare this text literally, so changing the format breaks them.
            lines << QStringLiteral("0x%1(%2) -> 0x%3")
                         .arg(op.code, 4, 16, QLatin1Char('0'))
                         .arg(params.join(QStringLiteral(", ")))
                         .arg(op.response, 4, 16, QLatin1Char('0'));
        }
        return lines;
    }
    // The property codes written with SetDevicePropValue from `from` on.
    QList<quint32> writtenCodes(int from) const
    {
        // Keeps order and repeats, so a comparison with an exact list also catches a doubled,
        // surplus or misplaced write. The response is not looked at: a write the camera refused
        // counts as well.
        QList<quint32> codes;
        const QVector<SimOpRecord> log = m_camera->operationLog();
        for (int i = from; i < log.size(); ++i) {
            if (log.at(i).code == kOpSetDevicePropValue && !log.at(i).params.isEmpty())
                codes << log.at(i).params.first();
        }
        return codes;
    }

    // The dialog is shown the way the camera screen shows it.
    void show(UiDialogBase* dialog) { window()->openDialog(dialog); }

    void checkNoWarnings()
    {
        // A failed QVERIFY2 returns from this helper only and the caller runs on, although the
        // test is already marked as failed. That is why the tests call it as their last step.
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // A Nikon of this product with the fine-tune and comment properties.
    static SimPersonality nikonWithDialogs(quint16 product)
    {
        SimPersonality nikon = SimPersonality::nikon(product);
        // Adds the properties only when 0xD017 is absent, so a profile that already has them does
        // not get them twice. 0xD017 stands for the whole set here: a profile with it is taken as
        // complete.
        if (std::none_of(nikon.properties.begin(), nikon.properties.end(),
                         [](const SimProperty& p) { return p.code == 0xD017; }))
            addNikonDialogProperties(nikon);
        return nikon;
    }

    // Searches from the window's content item, so it finds items of the screen as well as of an
    // open dialog. The result is null when no item has the name, and some tests use that to check
    // that a row is gone.
    QQuickItem* viewItem(const QString& name) const { return lqtest::findNamed(window()->contentItem(), name); }
    bool clickItem(const QString& name)
    {
        QQuickItem* item = viewItem(name);
        // A hidden item is refused, because a click at its place would reach whatever is shown
        // there instead. The layout is awaited before the position is read, as an item that has
        // not been laid out has no final size or place.
        if (!item || !item->isVisible() || !lqtest::waitForLayout(window())) {
            qWarning() << "not shown:" << name;
            return false;
        }
        // The centre is mapped to scene coordinates, which are those the window's mouse events
        // use. An item scrolled out of the window still counts as visible here, so the caller has
        // to scroll it into view first.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        // Waits again so that the caller can read the effect of the click straight away.
        return lqtest::waitForLayout(window());
    }
    // The cell number the grid marks, counted row by row with 13 cells to a row: row 6, column 6
    // is 84. The grid must exist, since the item is used without a null check; itemText() below
    // has the same precondition.
    int tuneCell() const { return viewItem(QStringLiteral("colorCubeRoot"))->property("propValue").toInt(); }
    QString itemText(const QString& name) const { return viewItem(name)->property("text").toString(); }
    bool saveView(const QString& name) const
    {
        return window()->grabWindow().save(lqtest::screenshotPath(name + QStringLiteral(".png")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Checked first because the simulated device needs the mock environment; without it the
        // run stops here with a clear message and not with timeouts later.
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        // Registers the pointer type under its name, which Qt needs to carry it as an argument in
        // queued connections and signal spies.
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        QVERIFY(m_saveDir.isValid());
        // The settings are pointed to the temporary directory before the window is loaded, so what
        // the application reads while starting is already the test's setup.
        lqtest::prepareCameraSettings(m_saveDir.path());
        DslrSettings::instance()->setConnectAll(false);
        QVERIFY(m_shell.load());
    }

    void cleanup()
    {
        // Qt Test runs this after each data row, also when the test stopped halfway, so every row
        // starts without a camera. If the unplug fails, the check returns before the camera is
        // released, and the next plug() replaces it.
        QVERIFY(unplug());
        m_camera.reset();
    }

    void cleanupTestCase()
    {
        // Catches warnings given after the last test's own check, for example during its cleanup.
        // The window has to be loaded still, as the list of warnings is reached through m_shell.
        checkNoWarnings();
        m_shell.unload();
    }

    void tuneIsWrittenAndReadBack_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("centre");
        QTest::addColumn<int>("value");
        // Rows and columns count from 0 to 12. With the wide coding the centre (6, 6) is 6 x 100 +
        // 6 x 2 = 612, and (8, 3) is 8 x 100 + 3 x 2 = 806.
        QTest::newRow("0x043F: row x 100 + col x 2") << 0x043F << 612 << 806;
        // With the dense coding the centre is 6 x 13 + 6 = 84, and (8, 3) is 8 x 13 + 3 = 107.
        QTest::newRow("0x043D: row x 13 + col") << 0x043D << 84 << 107;
    }

    void tuneIsWrittenAndReadBack()
    {
        QFETCH(int, product);
        QFETCH(int, centre);
        QFETCH(int, value);
        QVERIFY(plug(SimPersonality::nikon(quint16(product))));

        // The QPointer becomes null when the dialog is destroyed, which is how the end of the test
        // sees it close.
        QPointer<NikonWbTuneDialog> dialog(new NikonWbTuneDialog(window()));
        show(dialog);
        QCOMPARE(int(dialog->productId()), product);
        QList<int> types;
        for (DslrButtonModel* btn : dialog->buttonModels())
            types << btn->buttonType();
        // The settings are expected in exactly this order, with 8 and 9 left out. Buttons are
        // fetched by these type numbers and not by their place in the list.
        QCOMPARE(types, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15}));

        // The camera's neutral value is the grid's centre.
        DslrButtonModel* autoTune = dialog->getDslrButton(0);
        QCOMPARE(autoTune->propertyValue().toInt(), centre);
        QCOMPARE(dialog->tuneRow(centre), 6);
        QCOMPARE(dialog->tuneColumn(centre), 6);

        // (8, 3) chosen: the product's value goes to the camera.
        const int from = m_camera->operationLog().size();
        QCOMPARE(dialog->tuneValue(8, 3), value);
        dialog->nikonSetWbTuneValue(autoTune, dialog->tuneValue(8, 3));
        // Polls the camera's own value and not the dialog's, so the test passes only when the
        // number has really arrived over USB.
        QVERIFY(lqtest::waitFor([&] { return m_camera->propertyValue(0xD017).toInt() == value; },
                                lqtest::scaled(10000), "the tune write"));
        // Exactly one write, to the one property: choosing a tune for one setting must not touch
        // the others.
        QCOMPARE(writtenCodes(from), QList<quint32>{0xD017});
        qInfo().noquote() << QStringLiteral("tune (8, 3) on 0x%1:").arg(product, 4, 16, QLatin1Char('0'))
                          << logOf(from, {kOpSetDevicePropValue}).join(QStringLiteral("; "));

        // The camera's own change reads back as (8, 3).
        DslrButtonModel* incandescent = dialog->getDslrButton(1);
        // Changes the value inside the simulated camera without going through the dialog. It uses
        // another setting, 0xD018, so the reading cannot come from the 0xD017 value written above.
        m_camera->setPropertyValue(0xD018, quint32(value));
        QVERIFY(lqtest::waitFor([&] { return incandescent->propertyValue().toInt() == value; },
                                lqtest::scaled(10000), "the camera's tune value"));
        QCOMPARE(dialog->tuneRow(incandescent->propertyValue().toInt()), 8);
        QCOMPARE(dialog->tuneColumn(incandescent->propertyValue().toInt()), 3);

        // Unplugged while open: the dialog closes and writes nothing more.
        const int before = m_camera->operationLog().size();
        QVERIFY(unplug());
        QVERIFY(lqtest::waitFor([&] { return !dialog; }, lqtest::scaled(10000), "the dialog to close"));
        // A poll in flight may still be logged as the camera goes; no write is.
        QCOMPARE(writtenCodes(before), QList<quint32>{});
        checkNoWarnings();
    }

    void commentIsReadAndWrittenInOrder_data()
    {
        QTest::addColumn<bool>("commentSwitch");
        QTest::newRow("with the comment switch") << true;
        QTest::newRow("without the comment switch") << false;
    }

    void commentIsReadAndWrittenInOrder()
    {
        QFETCH(bool, commentSwitch);
        SimPersonality nikon = SimPersonality::nikon(0x043F);
        // Removing 0xD091 gives a camera that has the comment text but no switch for it. The
        // dialog then has to hide the switch and leave that write out.
        if (!commentSwitch)
            nikon.properties.erase(std::remove_if(nikon.properties.begin(), nikon.properties.end(),
                                                  [](const SimProperty& p) { return p.code == 0xD091; }),
                                   nikon.properties.end());
        QVERIFY(plug(nikon));

        QPointer<ImageCommentDialog> dialog(new ImageCommentDialog(window()));
        show(dialog);
        QVERIFY(dialog->hasArtist() && dialog->hasCopyright() && dialog->hasComment());
        QCOMPARE(dialog->comment(), QStringLiteral("night sky, tripod"));
        QCOMPARE(dialog->artist(), QStringLiteral("A. Photographer"));
        QCOMPARE(dialog->copyright(), QStringLiteral("(c) 2026"));
        QCOMPARE(dialog->commentLength(), 36);
        // One flag serves for two checks: with the property the switch is shown and starts on,
        // without it the switch is hidden and reads false.
        QCOMPARE(dialog->showEnableComment(), commentSwitch);
        QCOMPARE(dialog->enableComment(), commentSwitch);
        QVERIFY(dialog->showEnableCopyright());
        QVERIFY(!dialog->enableCopyright());

        dialog->setComment(QStringLiteral("Milky way"));
        dialog->setEnableComment(false);
        dialog->setEnableCopyright(true);
        const int from = m_camera->operationLog().size();
        dialog->saveComment();
        const QList<quint32> expected = commentSwitch ? QList<quint32>{0xD090, 0xD091, 0xD072, 0xD073, 0xD053}
                                                      : QList<quint32>{0xD090, 0xD072, 0xD073, 0xD053};
        // Waits for at least the expected number, so a surplus write shows up in the exact
        // comparison that follows and not as a timeout.
        QVERIFY(lqtest::waitFor([&] { return writtenCodes(from).size() >= expected.size(); }, lqtest::scaled(10000),
                                "the comment writes"));
        QCOMPARE(writtenCodes(from), expected);
        // 0xD053 is the last write in the order, so once its value has arrived the earlier
        // properties can be read without further waiting.
        QVERIFY(lqtest::waitFor([&] { return m_camera->propertyValue(0xD053).toUInt() == 1; }, lqtest::scaled(10000),
                                "the copyright switch"));
        QCOMPARE(m_camera->propertyValue(0xD090).toString(), QStringLiteral("Milky way"));
        if (commentSwitch)
            QCOMPARE(m_camera->propertyValue(0xD091).toUInt(), 0u);
        qInfo().noquote() << (commentSwitch ? "comment saved:" : "comment saved, no 0xD091:")
                          << logOf(from, {kOpSetDevicePropValue}).join(QStringLiteral("; "));

        const int before = m_camera->operationLog().size();
        QVERIFY(unplug());
        QVERIFY(lqtest::waitFor([&] { return !dialog; }, lqtest::scaled(10000), "the dialog to close"));
        // A poll in flight may still be logged as the camera goes; no write is.
        QCOMPARE(writtenCodes(before), QList<quint32>{});
        checkNoWarnings();
    }

    void flashDialogFollowsTheCamera()
    {
        QVERIFY(plug(SimPersonality::nikon(0x043F)));
        QPointer<NikonFlashDialog> dialog(new NikonFlashDialog(window()));
        show(dialog);
        QVERIFY(dialog->device());
        // The dialog has to use the very button model of the camera screen, not one of its own, so
        // that both show the same state.
        QCOMPARE(dialog->deviceButtons(), cameraScreen()->deviceButtons());
        QCOMPARE(flashNames(dialog), QStringList{QStringLiteral("SB-5001 1")});
        QVERIFY(dialog->flashList().first()->canTest());

        // The groups in id order, each with the settings it has.
        QVERIFY(!dialog->flashGroupList().isEmpty());
        QStringList groups;
        for (NikonFlashGroupModel* group : dialog->flashGroupList()) {
            groups << group->groupName();
            QList<int> types;
            for (DslrButtonModel* btn : group->groupButtonList())
                types << btn->buttonType();
            // Each group offers exactly the two settings 1 and 2; setting 1 is the mode chosen
            // further down.
            QCOMPARE(types, (QList<int>{1, 2}));
        }
        QCOMPARE(groups.first(), QStringLiteral("Master"));
        QVERIFY(groups.contains(QStringLiteral("Group A")));

        // A flash announced with a name, one with a blank name, one dropped.
        QSignalSpy changed(dialog.data(), &NikonFlashDialog::flashesChanged);
        // A listed name is the camera's name followed by the flash id. When the name is blank,
        // "Flash" takes its place, so id 9 appears as "Flash 9".
        nikonAddFlash(*m_camera, 7, QStringLiteral("SB-700"));
        nikonAddFlash(*m_camera, 9, QStringLiteral("   "));
        QVERIFY(lqtest::waitFor([&] { return dialog->flashList().size() == 3; }, lqtest::scaled(10000),
                                "the two new flashes"));
        QCOMPARE(flashNames(dialog),
                 (QStringList{QStringLiteral("Flash 9"), QStringLiteral("SB-5001 1"), QStringLiteral("SB-700 7")}));
        // Watches the model object itself: removing a flash must destroy its model and not merely
        // take it off the list.
        QPointer<NikonFlashModel> seven = dialog->flashModel(7);
        QVERIFY(seven);
        nikonRemoveFlash(*m_camera, 7);
        QVERIFY(lqtest::waitFor([&] { return !seven; }, lqtest::scaled(10000), "the dropped flash's model to go"));
        QCOMPARE(flashNames(dialog), (QStringList{QStringLiteral("Flash 9"), QStringLiteral("SB-5001 1")}));
        // Two flashes added and one removed make three signals, so each change is announced
        // exactly once. The spy has to be created before the first flash is added.
        QCOMPARE(changed.count(), 3);

        // The test firing goes to the camera with the flash's id.
        int from = m_camera->operationLog().size();
        dialog->flashModel(9)->testFlash();
        // operationCount() is not limited to records after `from`, so this wait has a meaning only
        // because no test firing came earlier in this test.
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpTestFlash) > 0; }, lqtest::scaled(10000),
                                "the test firing"));
        QCOMPARE(logOf(from, {kOpTestFlash}), QStringList{QStringLiteral("0x941b(0x0, 0x9) -> 0x2001")});
        qInfo().noquote() << "flash 9 fired:" << logOf(from, {kOpTestFlash}).join(QStringLiteral("; "));

        // A group setting is chosen in the value dialog the press opens.
        NikonFlashGroupModel* master = dialog->flashGroupList().first();
        DslrButtonModel* mode = master->getDslrButton(1);
        QVERIFY(mode && mode->propertyDisplayValues().size() == 3);
        const int modeIndex = mode->itemIndex();
        // Reuses the variable for a new starting point, which keeps the test firing above out of
        // the printed group write.
        from = m_camera->operationLog().size();
        mode->performButtonPress();
        QQuickItem* content = nullptr;
        // The lambda stores the found item in `content`, so the pointer is ready for use once the
        // wait succeeds.
        QVERIFY(lqtest::waitFor([&] {
            content = lqtest::findNamed(window()->contentItem(), QStringLiteral("propertyDialogContent"));
            return content != nullptr;
        }, lqtest::scaled(5000), "the value dialog"));
        QVERIFY(lqtest::waitForLayout(window()));
        // The list opens on the current value, so a single step down lands on a different one, and
        // confirming it has to cause a write.
        QCOMPARE(content->property("focusedIndex").toInt(), modeIndex);
        // Press and release are both delivered, as with a real key. sendEvent() handles the event
        // before it returns and does not take ownership, so an event on the stack is correct here.
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent down(type, Qt::Key_Down, Qt::NoModifier);
            QGuiApplication::sendEvent(window(), &down);
        }
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent enter(type, Qt::Key_Return, Qt::NoModifier);
            QGuiApplication::sendEvent(window(), &enter);
        }
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpWriteFlashGroup) > 0; },
                                lqtest::scaled(10000), "the group write"));
        // The choice closes the dialog, whose item goes at the next turn of
        // the loop; on a busy machine the camera may record the write first.
        QVERIFY(lqtest::waitFor(
            [&] { return !lqtest::findNamed(window()->contentItem(), QStringLiteral("propertyDialogContent")); },
            lqtest::scaled(5000), "the value dialog to close"));
        qInfo().noquote() << "group mode chosen:" << logOf(from, {kOpWriteFlashGroup}).join(QStringLiteral("; "));

        // A flash dropped while the dialog reads it: the model reads null,
        // never the freed flash.
        QPointer<NikonFlashModel> nine = dialog->flashModel(9);
        // Collects each different name read while the removal is on its way. The model is read on
        // every poll until it is destroyed, so the reads cover the time before the flash goes and
        // the time until its model follows.
        QStringList seen;
        nikonRemoveFlash(*m_camera, 9);
        QVERIFY(lqtest::waitFor([&] {
            if (nine) {
                const QString name = nine->flashName();
                // The result is not needed; the call makes this second read happen during the
                // removal too.
                nine->canTest();
                if (!seen.contains(name))
                    seen << name;
            }
            return !nine;
        }, lqtest::scaled(10000), "the flash to go"));
        // An empty name is accepted from a model whose flash has already gone. After those are
        // taken out only the real name may remain, so any other text fails, and so does never
        // having read the name at all.
        seen.removeAll(QString());
        QCOMPARE(seen, QStringList{QStringLiteral("Flash 9")});

        // Unplugged while open: the dialog closes.
        QVERIFY(unplug());
        QVERIFY(lqtest::waitFor([&] { return !dialog; }, lqtest::scaled(10000), "the dialog to close"));
        checkNoWarnings();
    }

    // The fine-tune view: the camera's value marked on the grid with its
    // readings, the marker that stops at the edges, "Set" writing the cell in
    // the product's coding and "Cancel" writing nothing.
    void tuneViewMarksAndWrites_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("cameraValue");
        // The cell is row x 13 + column for every product, while the camera value and the written
        // value follow the product's own coding.
        QTest::addColumn<int>("cell");
        QTest::addColumn<QString>("ab");
        QTest::addColumn<QString>("gm");
        QTest::addColumn<int>("setCell");
        QTest::addColumn<int>("written");
        // Cell 0 is (0, 0) and writes 0. In the next row cell 168 is (12, 12) and writes 12 x 100
        // + 12 x 2 = 1224.
        QTest::newRow("0x0440: 612 is the centre, top-left writes 0") << 0x0440 << 612 << 84 << "A-B: 0" << "G-M: 0" << 0 << 0;
        QTest::newRow("0x0440: bottom-right writes 1224") << 0x0440 << 612 << 84 << "A-B: 0" << "G-M: 0" << 168 << 1224;
        // Row 1, column 7 is 1 x 13 + 7 = 20, for this product both the cell and the value. The
        // labels give the distance from the centre: column 7 - 6 is A 1, and row 6 - 1 is G 5.
        QTest::newRow("0x043D: 20 is row 1, column 7") << 0x043D << 20 << 20 << "A-B: A 1" << "G-M: G 5" << 20 << 20;
        // The same cell in the wide coding: 1 x 100 + 7 x 2 = 114, with labels equal to those of
        // the row above.
        QTest::newRow("0x0435: row 1, column 7 writes 114") << 0x0435 << 114 << 20 << "A-B: A 1" << "G-M: G 5" << 20 << 114;
        // 1399 splits into row 13 and column 99 / 2 = 49, both beyond 12. Each is limited to 12,
        // which gives cell 12 x 13 + 12 = 168.
        QTest::newRow("0x0440: 1399 is pulled into the corner") << 0x0440 << 1399 << 168 << "A-B: A 6" << "G-M: M 6" << 0 << 0;
    }

    void tuneViewMarksAndWrites()
    {
        QFETCH(int, product);
        QFETCH(int, cameraValue);
        QFETCH(int, cell);
        QFETCH(QString, ab);
        QFETCH(QString, gm);
        QFETCH(int, setCell);
        QFETCH(int, written);
        QVERIFY(plug(nikonWithDialogs(quint16(product))));
        QPointer<NikonWbTuneDialog> dialog(new NikonWbTuneDialog(window()));
        show(dialog);
        QVERIFY(lqtest::waitFor([&] { return viewItem(QStringLiteral("tuneBtn13")) != nullptr; }, lqtest::scaled(5000),
                                "the strip of fine-tune settings"));
        // The strip and the grid take turns: the Set button stays hidden until a setting has been
        // opened.
        QVERIFY(!viewItem(QStringLiteral("setBtn"))->isVisible());
        QVERIFY(saveView(QStringLiteral("wbtune-strip")));

        DslrButtonModel* autoTune = dialog->getDslrButton(0);
        m_camera->setPropertyValue(0xD017, quint32(cameraValue));
        // The button's model must have the new value before the click, because the grid is checked
        // against it as soon as it opens.
        QVERIFY(lqtest::waitFor([&] { return autoTune->propertyValue().toInt() == cameraValue; }, lqtest::scaled(10000),
                                "the camera's tune value"));
        QVERIFY(clickItem(QStringLiteral("tuneBtn0")));
        QCOMPARE(tuneCell(), cell);
        QCOMPARE(itemText(QStringLiteral("abLabel")), ab);
        QCOMPARE(itemText(QStringLiteral("gmLabel")), gm);
        QCOMPARE(itemText(QStringLiteral("propTitle")), autoTune->dialogTitle());
        QVERIFY(!viewItem(QStringLiteral("buttonFlickable"))->isVisible());
        // The marked number and the highlighted cell are checked separately, since the root's
        // value alone does not show that the right cell is drawn as selected.
        QCOMPARE(viewItem(QStringLiteral("cell%1").arg(cell))->property("selected").toBool(), true);
        QVERIFY(saveView(QStringLiteral("wbtune-grid-%1").arg(product, 4, 16, QLatin1Char('0'))));

        // Cancel after a move writes nothing, and the camera's value shows again.
        int from = m_camera->operationLog().size();
        // Picks a cell other than the current one, so that there is a move to discard. Cell 0 is
        // the usual choice, and cell 1 when the marker already stands on 0.
        QVERIFY(clickItem(QStringLiteral("cell%1").arg(cell == 0 ? 1 : 0)));
        QVERIFY(clickItem(QStringLiteral("cancelBtn")));
        QVERIFY(viewItem(QStringLiteral("buttonFlickable"))->isVisible());
        QVERIFY(clickItem(QStringLiteral("tuneBtn0")));
        QCOMPARE(tuneCell(), cell);

        // The marker stops at every edge.
        const QList<QPair<int, QString>> edges = {{0, QStringLiteral("colorUp")}, {0, QStringLiteral("colorLeft")},
                                                  {12, QStringLiteral("colorUp")}, {12, QStringLiteral("colorRight")},
                                                  {156, QStringLiteral("colorDown")}, {156, QStringLiteral("colorLeft")},
                                                  {168, QStringLiteral("colorDown")}, {168, QStringLiteral("colorRight")}};
        for (const auto& edge : edges) {
            QVERIFY(clickItem(QStringLiteral("cell%1").arg(edge.first)));
            QVERIFY(clickItem(edge.second));
            QCOMPARE(tuneCell(), edge.first);
        }
        // Inside the grid each arrow moves one cell.
        QVERIFY(clickItem(QStringLiteral("cell84")));
        QVERIFY(clickItem(QStringLiteral("colorUp")));
        // One row up is 13 less, 84 - 13 = 71. The following steps then give 72, 85 and 84, back
        // at the start.
        QCOMPARE(tuneCell(), 71);
        QVERIFY(clickItem(QStringLiteral("colorRight")));
        QCOMPARE(tuneCell(), 72);
        QVERIFY(clickItem(QStringLiteral("colorDown")));
        QCOMPARE(tuneCell(), 85);
        QVERIFY(clickItem(QStringLiteral("colorLeft")));
        QCOMPARE(tuneCell(), 84);
        QCOMPARE(writtenCodes(from), QList<quint32>{});

        // Set writes the chosen cell and the strip returns.
        QVERIFY(clickItem(QStringLiteral("cell%1").arg(setCell)));
        QVERIFY(clickItem(QStringLiteral("setBtn")));
        QVERIFY(viewItem(QStringLiteral("buttonFlickable"))->isVisible());
        // Counts the write first because the value alone proves nothing in the rows where the
        // written value equals the one already in the camera, such as 114 for 0x0435. Setting an
        // unchanged cell still has to send one write.
        QVERIFY(lqtest::waitFor([&] { return writtenCodes(from).size() == 1; }, lqtest::scaled(10000), "the tune write"));
        QVERIFY(lqtest::waitFor([&] { return m_camera->propertyValue(0xD017).toInt() == written; },
                                lqtest::scaled(10000), "the written value"));
        qInfo().noquote() << QStringLiteral("tune cell %1 set on 0x%2:").arg(setCell).arg(product, 4, 16, QLatin1Char('0'))
                          << logOf(from, {kOpSetDevicePropValue}).join(QStringLiteral("; "));
        checkNoWarnings();
    }

    // The flash view: a row per group and per flash as the camera adds and
    // removes them, names from the camera shown as text, and a click on a
    // flash's name sending the test firing.
    void flashViewFollowsTheCamera()
    {
        QVERIFY(plug(SimPersonality::nikon(0x043F)));
        QPointer<NikonFlashDialog> dialog(new NikonFlashDialog(window()));
        show(dialog);
        QVERIFY(lqtest::waitFor([&] { return viewItem(QStringLiteral("flashName0")) != nullptr; }, lqtest::scaled(5000),
                                "the flash list"));
        QCOMPARE(itemText(QStringLiteral("groupsHeading")), QStringLiteral("Flash groups"));
        QCOMPARE(itemText(QStringLiteral("flashesHeading")), QStringLiteral("Flashes"));
        QCOMPARE(itemText(QStringLiteral("groupName0")), QStringLiteral("Master"));
        QCOMPARE(itemText(QStringLiteral("flashName0")), QStringLiteral("SB-5001 1"));
        // Only one flash is announced at first, so a second row must not exist yet.
        QVERIFY(!viewItem(QStringLiteral("flashName1")));

        // The QML types the views name are the dialog's own models: each
        // takes its model and refuses the other.
        QQmlComponent registry(m_shell.engine());
        registry.setData("import QtQuick 2.4\nimport nikonflash 1.0\nimport nikonflashgroup 1.0\n"
                         "QtObject { property NikonFlash flash: null; property NikonFlashGroup group: null }",
                         QUrl(QStringLiteral("qrc:/test/FlashTypes.qml")));
        // An object made by create() belongs to the caller, hence the unique_ptr. If the import or
        // a type name is wrong the result is null, and the error text goes into the failure
        // message.
        std::unique_ptr<QObject> typed(registry.create());
        QVERIFY2(typed, qPrintable(registry.errorString()));
        // Held as QObject pointers on purpose: the variants then carry only the base type, and the
        // QML property has to check the real class of the object.
        QObject* flashModel = dialog->flashList().first();
        QObject* groupModel = dialog->flashGroupList().first();
        QVERIFY(QQmlProperty::write(typed.get(), QStringLiteral("flash"), QVariant::fromValue(flashModel)));
        QVERIFY(QQmlProperty::write(typed.get(), QStringLiteral("group"), QVariant::fromValue(groupModel)));
        QCOMPARE(qvariant_cast<QObject*>(typed->property("flash")), flashModel);
        QCOMPARE(qvariant_cast<QObject*>(typed->property("group")), groupModel);
        QVERIFY(!QQmlProperty::write(typed.get(), QStringLiteral("flash"), QVariant::fromValue(groupModel)));
        QVERIFY(!QQmlProperty::write(typed.get(), QStringLiteral("group"), QVariant::fromValue(flashModel)));

        // A name full of markup, which must reach the screen letter for letter with the id added
        // behind it.
        const QString markup = QStringLiteral("<b>SB</b><img src=\"http://127.0.0.1:9/x.png\">");
        nikonAddFlash(*m_camera, 7, markup);
        QVERIFY(lqtest::waitFor([&] { return viewItem(QStringLiteral("flashName1")) != nullptr; }, lqtest::scaled(10000),
                                "the new flash's row"));
        QCOMPARE(itemText(QStringLiteral("flashName0")), QStringLiteral("SB-5001 1"));
        QCOMPARE(itemText(QStringLiteral("flashName1")), markup + QStringLiteral(" 7"));
        // The text property returns the raw string for every text format, so the comparison above
        // would pass for rendered markup too. This check shows that it is displayed as plain text.
        QCOMPARE(viewItem(QStringLiteral("flashName1"))->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(saveView(QStringLiteral("flash-dialog")));

        // The list is longer than the window: scrolled to its end to reach the flash.
        QQuickItem* flickable = viewItem(QStringLiteral("flashFlickable"));
        // The furthest scroll position is the content height less the visible height. The lower
        // limit of 0 covers a list shorter than its view, which would give a negative position.
        flickable->setProperty("contentY", qMax(0.0, flickable->property("contentHeight").toDouble() - flickable->height()));
        const int from = m_camera->operationLog().size();
        QVERIFY(clickItem(QStringLiteral("flashName1")));
        QVERIFY(lqtest::waitFor([&] { return !logOf(from, {kOpTestFlash}).isEmpty(); }, lqtest::scaled(10000),
                                "the test firing"));
        QCOMPARE(logOf(from, {kOpTestFlash}), QStringList{QStringLiteral("0x941b(0x0, 0x7) -> 0x2001")});

        nikonRemoveFlash(*m_camera, 7);
        QVERIFY(lqtest::waitFor([&] { return viewItem(QStringLiteral("flashName1")) == nullptr; }, lqtest::scaled(10000),
                                "the removed flash's row to go"));
        QCOMPARE(itemText(QStringLiteral("flashName0")), QStringLiteral("SB-5001 1"));
        checkNoWarnings();
    }

    // The comment view: fields limited to the camera's length, the Tab
    // cycle, the switch, "Save" writing and closing, "Cancel" and Escape
    // writing nothing.
    void commentViewEditsAndSaves_data()
    {
        // Holds the name of the button to click, or "escape", which the test handles apart as a
        // key press.
        QTest::addColumn<QString>("close");
        QTest::newRow("Save") << "btnSave";
        QTest::newRow("Cancel") << "btnCancel";
        QTest::newRow("Escape") << "escape";
    }

    void commentViewEditsAndSaves()
    {
        QFETCH(QString, close);
        QVERIFY(plug(nikonWithDialogs(0x043F)));
        QPointer<ImageCommentDialog> dialog(new ImageCommentDialog(window()));
        show(dialog);
        QVERIFY(lqtest::waitFor([&] { return viewItem(QStringLiteral("commentEdit")) != nullptr; }, lqtest::scaled(5000),
                                "the comment view"));
        QCOMPARE(itemText(QStringLiteral("commentEdit")), QStringLiteral("night sky, tripod"));
        QCOMPARE(viewItem(QStringLiteral("commentEdit"))->property("maxLength").toInt(), 36);
        QVERIFY(viewItem(QStringLiteral("enableCommentChk"))->isVisible());
        QVERIFY(viewItem(QStringLiteral("enableCopyrightChk"))->isVisible());

        // Typing past 36 characters adds nothing.
        dialog->setComment(QString());
        // The click gives the field the keyboard focus. With the text emptied beforehand, the 40
        // key presses must leave exactly 36 characters.
        QVERIFY(clickItem(QStringLiteral("commentEdit")));
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(window(), 'x');
        QCOMPARE(dialog->comment(), QString(36, QLatin1Char('x')));

        // Tab: comment, artist, copyright, Cancel, Save and round again.
        const QStringList cycle = {QStringLiteral("artistEdit"), QStringLiteral("copyrightEdit"),
                                   QStringLiteral("btnCancel"), QStringLiteral("btnSave"), QStringLiteral("commentEdit")};
        for (const QString& name : cycle) {
            QTest::keyClick(window(), Qt::Key_Tab);
            QVERIFY2(viewItem(name)->hasActiveFocus(), qPrintable(name));
        }
        // Up from a button goes to the copyright switch.
        QTest::keyClick(window(), Qt::Key_Tab);
        QTest::keyClick(window(), Qt::Key_Tab);
        QTest::keyClick(window(), Qt::Key_Tab);
        QTest::keyClick(window(), Qt::Key_Tab);
        QVERIFY(viewItem(QStringLiteral("btnSave"))->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_Right);
        // Save is the last button in its row, so Right must leave the focus where it is.
        QVERIFY(viewItem(QStringLiteral("btnSave"))->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_Up);
        QVERIFY(viewItem(QStringLiteral("enableCopyrightChk"))->hasActiveFocus());

        // The switch inverts the model's flag at once.
        QVERIFY(dialog->enableComment());
        QVERIFY(clickItem(QStringLiteral("enableCommentChk")));
        QVERIFY(!dialog->enableComment());
        // The model's flag and the box on screen are separate, so both have to show the change.
        QVERIFY(!viewItem(QStringLiteral("enableCommentChk"))->property("checked").toBool());
        QVERIFY(saveView(QStringLiteral("comment-dialog")));

        const int from = m_camera->operationLog().size();
        if (close == QLatin1String("escape")) {
            // Puts the focus in a text field first, so Escape is shown to close the dialog even
            // while a field receives the keys.
            QVERIFY(clickItem(QStringLiteral("artistEdit")));
            QTest::keyClick(window(), Qt::Key_Escape);
        } else {
            QVERIFY(clickItem(close));
        }
        // All three ways must destroy the dialog. The saved values are looked for only afterwards,
        // which shows that the writes do not need the dialog to stay open.
        QVERIFY(lqtest::waitFor([&] { return !dialog; }, lqtest::scaled(5000), "the dialog to close"));
        if (close == QLatin1String("btnSave")) {
            QVERIFY(lqtest::waitFor([&] { return writtenCodes(from).size() >= 5; }, lqtest::scaled(10000),
                                    "the comment writes"));
            QCOMPARE(writtenCodes(from), (QList<quint32>{0xD090, 0xD091, 0xD072, 0xD073, 0xD053}));
            QVERIFY(lqtest::waitFor([&] { return m_camera->propertyValue(0xD090).toString() == QString(36, QLatin1Char('x')); },
                                    lqtest::scaled(10000), "the comment"));
            QCOMPARE(m_camera->propertyValue(0xD091).toUInt(), 0u);
        } else {
            // Nothing is written; a poll in flight may still be logged.
            QVERIFY(lqtest::waitForLayout(window()));
            QCOMPARE(writtenCodes(from), QList<quint32>{});
            // The camera's stored text is trimmed before the comparison, while the dialog's text
            // was compared as it stood, since the dialog already delivers it trimmed.
            QCOMPARE(m_camera->propertyValue(0xD090).toString().trimmed(), QStringLiteral("night sky, tripod"));
        }
        checkNoWarnings();
    }

    // The camera's exposure indicator (sixths of a stop, -12 to 12) drives
    // the scale of the bottom strip in the window.
    void exposureIndicatorDrivesTheStrip_data()
    {
        QTest::addColumn<int>("indicator");
        QTest::addColumn<QString>("text");
        // The indicator is divided by 6 and shown with two decimals: 12 / 6 gives "2.00 EV" and -6
        // / 6 gives "-1.00 EV". The negative row checks that the sign survives the way from the
        // camera to the strip.
        QTest::newRow("+12: +2 EV") << 12 << "2.00 EV";
        QTest::newRow("-6: -1 EV") << -6 << "-1.00 EV";
    }

    void exposureIndicatorDrivesTheStrip()
    {
        QFETCH(int, indicator);
        QFETCH(QString, text);
        QVERIFY(plug(SimPersonality::nikon(0x043F)));
        QQuickItem* strip = viewItem(QStringLiteral("bottomDisplay"));
        QVERIFY(strip);
        // Searches inside the strip only, so an item of the same name elsewhere in the window
        // cannot be taken for it.
        QQuickItem* evTxt = lqtest::findNamed(strip, QStringLiteral("evTxt"));
        QVERIFY(evTxt);
        m_camera->setPropertyValue(0xD1B1, indicator);
        QVERIFY(lqtest::waitFor([&] { return evTxt->property("text").toString() == text; }, lqtest::scaled(10000),
                                "the indicator on the strip"));
        QQuickItem* scale = lqtest::findNamed(strip, QStringLiteral("exposureIndicator"));
        // The label and the scale are separate items fed by the same indicator, so the scale is
        // compared with the unrounded value as well.
        QCOMPARE(scale->property("evValue").toDouble(), indicator / 6.0);
        QVERIFY(lqtest::waitForLayout(window()));
        QVERIFY(saveView(QStringLiteral("strip-in-window")));
        checkNoWarnings();
    }

    void unpluggedCameraClosesTheValueDialog()
    {
        QVERIFY(plug(SimPersonality::nikon(0x043F)));
        // The dialog is built directly on one of the camera's button models, which belongs to the
        // camera screen and not to the test.
        DslrButtonModel* shutter = cameraScreen()->deviceButtons()->getDslrButton(100);
        QVERIFY(shutter);
        QPointer<PropertyDialog> dialog(new PropertyDialog(window(), shutter));
        show(dialog);
        QVERIFY(lqtest::waitFor([&] {
            return lqtest::findNamed(window()->contentItem(), QStringLiteral("propertyDialogContent")) != nullptr;
        }, lqtest::scaled(5000), "the value dialog"));
        // The camera's button model goes with the camera, and the dialog with it.
        QVERIFY(unplug());
        QVERIFY(lqtest::waitFor([&] { return !dialog; }, lqtest::scaled(10000), "the dialog to close"));
        // The dialog object and its item in the window are separate, so the test checks that
        // neither stays behind.
        QVERIFY(!lqtest::findNamed(window()->contentItem(), QStringLiteral("propertyDialogContent")));
        checkNoWarnings();
    }
};

// Supplies the program's main function for this class. The .moc include below it is needed because
// a class with Q_OBJECT is defined in a source file and not in a header.
LQ_TEST_MAIN(TestCameraDialogsUsb)
#include "tst_cameradialogsusb.moc"
