// The value dialog in the application's real window with the simulated Nikon
// on the USB testbed: the rows it lists, the keyboard focus that wraps round
// the list, a choice by Enter that reaches the button (and through it its
// owner or the camera, as the operation log shows) and closes the dialog,
// the highlight that follows a value the camera reports and scrolls it into
// view, buttons without entries or that are deleted while the dialog is open.
// Keys are sent to the window as a keyboard sends them. A picture of the
// dialog is kept under screenshots/. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrpropertybase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/dslrlistitem.h"
#include "shell/screenmanager.h"
#include "shell/uibuttonbase.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

// LeakSanitizer calls this hook by its unmangled name, so the function needs C linkage and exactly
// this spelling; in a build without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions()
{
    // One pattern per line: a leak is suppressed when a frame of its allocation stack has a
    // function, source file or module name that contains the text after "leak:". A leak that also
    // passes through one of these libraries on its way from the project's code is hidden too.
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

// Compared with the code of each logged operation; in such a record the first parameter is the
// property written, as writesOf() relies on.
constexpr quint16 kOpSetDevicePropValue = 0x1016;

// The owner of list buttons made by the test: it records every selection its
// buttons report, as a screen model acting on it would see them.
class RecordingOwner : public UiButtonBase
{
    Q_OBJECT
public:
    using UiButtonBase::UiButtonBase;
    // In the order reported. The button is kept as a bare pointer for comparison, so it must not
    // be dereferenced after its owner is gone.
    QList<QPair<DslrButtonModel*, int>> selections;

    // Each entry's value equals its row number, so entry 3 reads "Entry 3" and carries the value
    // 3. With zero entries the loop adds nothing and the button has an empty list. The button goes
    // with this owner when the owner is deleted.
    DslrButtonModel* addList(int type, int entries, bool withIcons)
    {
        DslrButtonModel* btn = addTextButton(type, QStringLiteral("List %1").arg(type));
        btn->setDialogTitle(QStringLiteral("Choose %1").arg(type));
        btn->setIsTextual(!withIcons);
        for (int i = 0; i < entries; ++i)
            btn->addListItem(QStringLiteral("Entry %1").arg(i), i,
                             withIcons ? QStringLiteral("qrc:/images/images/close.png") : QString());
        return btn;
    }

public Q_SLOTS:
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override { selections.append({btn, index}); }
};

QList<QQuickItem*> allItems(QQuickItem* root)
{
    QList<QQuickItem*> items;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        items << child << allItems(child);
    return items;
}

} // namespace

// All tests share one window and one camera, and Qt Test runs the slots in the order they are
// declared. What one test leaves in the camera is the next one's start: choiceReachesTheCamera()
// needs a shutter speed that is not the first entry, which cameraChangeMovesHighlightIntoView()
// leaves behind. Moving or inserting a test that changes the speed can break the later ones.
class TestPropertyDialogUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    std::unique_ptr<SimCamera> m_camera;
    // Built on a raw pointer to m_camera, so it has to go first. Its place after m_camera gives
    // that order on destruction, and cleanupTestCase() resets the two in the same order.
    std::unique_ptr<SimUsbDevice> m_usb;
    QTemporaryDir m_saveDir;
    // Taken from the camera screen and not owned here; the QPointer turns null if the model is
    // deleted.
    QPointer<DslrDeviceButtons> m_buttons;

    ScreenManager* window() const { return m_shell.window(); }
    // Null while the current screen is of another kind, which is why initTestCase() waits for it
    // before using its buttons.
    DeviceScreen* cameraScreen() const { return qobject_cast<DeviceScreen*>(window()->currentScreen()); }
    // Searched afresh on each call, and null when no dialog view exists. open(), waitClosed() and
    // cleanup() all wait on that difference.
    QQuickItem* content() const { return lqtest::findNamed(window()->contentItem(), QStringLiteral("propertyDialogContent")); }

    // The rows the open dialog shows, in order.
    QList<QQuickItem*> rows() const
    {
        // Asks for propertyEntry0, propertyEntry1 and so on until a name is missing, so a gap in
        // the numbering would end the list early. Rows are made anew when the camera reports a
        // value: fetch them again after such a change and do not keep the pointers.
        QList<QQuickItem*> found;
        QQuickItem* root = content();
        if (!root)
            return found;
        for (int i = 0;; ++i) {
            QQuickItem* row = lqtest::findNamed(root, QStringLiteral("propertyEntry%1").arg(i));
            if (!row)
                return found;
            found << row;
        }
    }
    // -2 means that there is no dialog view, and so cannot be mistaken for the view's own -1, an
    // open dialog with no row focused.
    int focusedIndex() const { return content() ? content()->property("focusedIndex").toInt() : -2; }
    QString rowState(int index) const
    {
        // An index past the end gives an empty string, which matches neither "selected" nor
        // "normal", so a wait can poll while the rows are being rebuilt. The index must not be
        // negative.
        const QList<QQuickItem*> shown = rows();
        return index < shown.size() ? shown.at(index)->state() : QString();
    }

    // Shows the dialog for the button and returns once its view exists and is laid out, so that
    // positions can be read at once. A null result means that a wait ran out; callers check it
    // before sending keys. The QPointer lets them see later that the dialog was deleted.
    QPointer<PropertyDialog> open(DslrButtonModel* btn)
    {
        QPointer<PropertyDialog> dialog(new PropertyDialog(window(), btn));
        window()->openDialog(dialog);
        if (!lqtest::waitFor([&] { return content() != nullptr; }, lqtest::scaled(5000), "the dialog's view"))
            return nullptr;
        if (!lqtest::waitForLayout(window()))
            return nullptr;
        return dialog;
    }
    bool waitClosed(const QPointer<PropertyDialog>& dialog)
    {
        // The view must be gone from the window and the dialog object deleted. The pointer comes
        // by reference, so the caller's own QPointer is the one watched.
        return lqtest::waitFor([&] { return !content() && !dialog; }, lqtest::scaled(5000), "the dialog to close");
    }

    // sendEvent() delivers each event before it returns, so what the key handler changes directly
    // can be checked on the next line; only effects that are queued or go through the camera need
    // a wait.
    void tap(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QGuiApplication::sendEvent(window(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(window(), &release);
    }

    // Counts over the whole log, including the writes of earlier tests. Callers therefore take the
    // count beforehand and compare with it.
    int writesOf(quint16 code) const
    {
        int n = 0;
        for (const SimOpRecord& op : m_camera->operationLog()) {
            // The emptiness check must come before first(), which needs at least one element.
            if (op.code == kOpSetDevicePropValue && !op.params.isEmpty() && op.params.first() == code)
                ++n;
        }
        return n;
    }

    void checkNoWarnings()
    {
        // A failing QVERIFY2 returns from this helper only: the test is marked as failed, but the
        // caller runs on. Calling it last in a test keeps that harmless to the steps before it.
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        QVERIFY(m_saveDir.isValid());
        // The settings are put in place before the window is loaded, with a temporary directory
        // that is removed when the test object is destroyed.
        lqtest::prepareCameraSettings(m_saveDir.path());
        DslrSettings::instance()->setConnectAll(false);
        QVERIFY(m_shell.load());

        m_camera.reset(new SimCamera(SimPersonality::nikon(0x043F)));
        m_usb.reset(new SimUsbDevice(m_camera.get()));
        QString error;
        QVERIFY2(m_usb->start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        // Discovery starts up on its own time; the search for USB cameras is asked for only once
        // it reports itself ready.
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"));
        // An active device does not yet mean that the screen shows it. Both the screen and its
        // button model must be there before m_buttons is taken, as the tests use it without
        // looking it up again.
        QVERIFY(lqtest::waitFor([&] { return cameraScreen() && cameraScreen()->deviceButtons(); }, lqtest::scaled(5000),
                                "the screen to bind the camera"));
        m_buttons = cameraScreen()->deviceButtons();
        // The device-manager overlay slides away once the camera is open;
        // the pictures of the dialog are taken without it.
        QVERIFY(lqtest::waitFor([&] {
            for (const char* name : {"statusRect", "managerFlickable"}) {
                // A part that is not found counts as gone, so the wait ends when neither of the
                // two is both present and visible.
                QQuickItem* part = lqtest::findNamed(window()->contentItem(), QLatin1String(name));
                if (part && part->isVisible())
                    return false;
            }
            return true;
        }, lqtest::scaled(5000), "the device-manager overlay to slide away"));
    }

    void cleanupTestCase()
    {
        // Null if setup stopped before the device was made. The camera is unplugged and its
        // departure awaited while the window is still loaded, so warnings raised by the removal
        // are caught by the check below, before the window and then the simulated device and
        // camera are taken down.
        if (m_usb) {
            QVERIFY(m_usb->unplug());
            QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        }
        checkNoWarnings();
        m_shell.unload();
        m_usb.reset();
        m_camera.reset();
    }

    void cleanup()
    {
        // A dialog a failed check left open must not take the next test's keys.
        if (QQuickItem* view = content())
            QMetaObject::invokeMethod(view, "choose", Q_ARG(QVariant, -1));
        // Ends at once in the usual case, where the test has closed its own dialog.
        lqtest::waitFor([&] { return !content(); }, lqtest::scaled(5000), "no dialog left");
    }

    // Compares the dialog with the shutter-speed button row by row: the number of rows, their
    // titles, and one row marked as selected, which also has the focus.
    void listsEveryEntryAndMarksTheSelectedOne()
    {
        DslrButtonModel* shutter = m_buttons->getDslrButton(100);
        QVERIFY(shutter);
        QPointer<PropertyDialog> dialog = open(shutter);
        QVERIFY(dialog);
        QCOMPARE(dialog->dialogTitle(), shutter->dialogTitle());
        const QList<QQuickItem*> shown = rows();
        QCOMPARE(shown.size(), shutter->propertyDisplayValues().size());
        QVERIFY(shown.size() > 10);
        const int selected = shutter->itemIndex();
        QVERIFY(selected >= 0);
        QCOMPARE(focusedIndex(), selected);
        QCOMPARE(rowState(selected), QStringLiteral("selected"));
        // The selected row is in view; a row in the first window-height
        // leaves the list at its top.
        QQuickItem* list = lqtest::findNamed(content(), QStringLiteral("propertyEntryList"));
        QVERIFY(list);
        // contentY is how far the list is scrolled. A row is in view when its top is not above
        // that offset and its bottom not below offset plus height; the extra 1 allows for
        // rounding.
        const qreal top = list->property("contentY").toReal();
        QQuickItem* selectedRow = shown.at(selected);
        QVERIFY(selectedRow->y() >= top && selectedRow->y() + selectedRow->height() <= top + list->height() + 1);
        // A row that already fits in the unscrolled window must not cause scrolling: with a height
        // of 400, a row ending at 300 requires an offset of 0.
        if (selectedRow->y() + selectedRow->height() <= list->height())
            QCOMPARE(top, 0.0);
        for (int i = 0; i < shown.size(); ++i) {
            if (i != selected)
                QCOMPARE(rowState(i), QStringLiteral("normal"));
            auto* item = qobject_cast<DslrListItem*>(shutter->propertyDisplayValues().at(i));
            QQuickItem* title = lqtest::findNamed(shown.at(i), QStringLiteral("entryTitle"));
            QVERIFY(item && title);
            QCOMPARE(title->property("text").toString(), item->title());
            // The shutter speeds are words: no row shows a pictogram.
            QVERIFY(!lqtest::findNamed(shown.at(i), QStringLiteral("entryIcon"))->isVisible());
        }
        QVERIFY(shutter->isTextual());
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("dialogs-property-shutter.png"))));
        tap(Qt::Key_Escape);
        QVERIFY(waitClosed(dialog));
        checkNoWarnings();
    }

    void focusWrapsBothWays()
    {
        // Lives on the stack, so its buttons go when the test returns. The dialog is closed before
        // that; if a check fails earlier, the button vanishes under the open dialog, the case
        // deletedButtonClosesTheDialog() covers.
        RecordingOwner owner(window());
        DslrButtonModel* list = owner.addList(1, 4, false);
        QCOMPARE(list->itemIndex(), -1);
        QPointer<PropertyDialog> dialog = open(list);
        QVERIFY(dialog);
        // Nothing selected: nothing marked, and the focus is nowhere yet.
        QCOMPARE(rows().size(), 4);
        QCOMPARE(focusedIndex(), -1);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(rowState(i), QStringLiteral("normal"));
        // From -1, Down enters at row 0; Up then wraps from 0 to 3, and F3, acting as Up here,
        // goes to 2.
        tap(Qt::Key_Down);
        QCOMPARE(focusedIndex(), 0);
        tap(Qt::Key_Up);
        QCOMPARE(focusedIndex(), 3);
        tap(Qt::Key_F3);
        QCOMPARE(focusedIndex(), 2);
        // F4 acts as Down and goes from 2 to 3, the last of the four rows; the Down after it wraps
        // to 0.
        tap(Qt::Key_F4);
        tap(Qt::Key_Down);
        QCOMPARE(focusedIndex(), 0);
        // Keys move the focus only: nothing was chosen.
        QVERIFY(owner.selections.isEmpty());
        QVERIFY(dialog);
        tap(Qt::Key_Escape);
        QVERIFY(waitClosed(dialog));
        checkNoWarnings();
    }

    void enterChoosesForTheOwnerAndCloses()
    {
        RecordingOwner owner(window());
        DslrButtonModel* list = owner.addList(2, 5, true);
        list->setItemIndex(1);
        // Drops whatever setItemIndex() may have reported, so the count of 1 below stands for the
        // choice made in the dialog alone.
        owner.selections.clear();
        QPointer<PropertyDialog> dialog = open(list);
        QVERIFY(dialog);
        // The selected pictogram is tinted; the others are drawn as they are.
        QQuickItem* tint = lqtest::findNamed(rows().at(1), QStringLiteral("entryIconTint"));
        QVERIFY(tint && tint->isVisible());
        QVERIFY(!lqtest::findNamed(rows().at(1), QStringLiteral("entryIcon"))->isVisible());
        QVERIFY(lqtest::findNamed(rows().at(2), QStringLiteral("entryIcon"))->isVisible());
        QVERIFY(!lqtest::findNamed(rows().at(2), QStringLiteral("entryIconTint"))->isVisible());
        // The focus starts on the selected row 1, so two steps reach row 3, and Return then
        // chooses index 3.
        tap(Qt::Key_Down);
        tap(Qt::Key_Down);
        QCOMPARE(focusedIndex(), 3);
        tap(Qt::Key_Return);
        QVERIFY(waitClosed(dialog));
        QCOMPARE(owner.selections.size(), 1);
        QCOMPARE(owner.selections.first().first, list);
        QCOMPARE(owner.selections.first().second, 3);
        QCOMPARE(list->title(), QStringLiteral("Entry 3"));
        checkNoWarnings();
    }

    void enterOnTheSelectedEntryStillCloses()
    {
        DslrButtonModel* shutter = m_buttons->getDslrButton(100);
        const int selected = shutter->itemIndex();
        const int writes = writesOf(0xD100);
        QPointer<PropertyDialog> dialog = open(shutter);
        QVERIFY(dialog);
        QCOMPARE(focusedIndex(), selected);
        // The keypad's Enter key, where the other tests use Return; both have to choose.
        tap(Qt::Key_Enter);
        QVERIFY(waitClosed(dialog));
        // The button ignores its current entry: nothing goes to the camera.
        QCoreApplication::processEvents();
        QCOMPARE(writesOf(0xD100), writes);
        QCOMPARE(shutter->itemIndex(), selected);
        checkNoWarnings();
    }

    void cameraChangeMovesHighlightIntoView()
    {
        DslrButtonModel* shutter = m_buttons->getDslrButton(100);
        const QVariantList values = shutter->valueList();
        QVERIFY(values.size() > 10);
        // One value per row, so an index into valueList() is also the row's index. The test relies
        // on this when it sets the value at last and expects that row to be marked.
        QCOMPARE(values.size(), shutter->propertyDisplayValues().size());
        // Start from the top of the list so that the last entry lies below.
        m_camera->setPropertyValue(0xD100, values.first());
        // The button must have followed the camera before the dialog opens, otherwise the list
        // could start at the old selection and the offset of 0 checked below would not hold.
        QVERIFY(lqtest::waitFor([&] { return shutter->itemIndex() == 0; }, lqtest::scaled(10000), "the first value"));
        QPointer<PropertyDialog> dialog = open(shutter);
        QVERIFY(dialog);
        QQuickItem* list = lqtest::findNamed(content(), QStringLiteral("propertyEntryList"));
        QVERIFY(list);
        QCOMPARE(list->property("contentY").toReal(), 0.0);
        // With a list that fits its window there would be nothing to scroll, and the checks on the
        // end position would prove nothing.
        QVERIFY2(list->property("contentHeight").toReal() > list->height(), "the list must be longer than its window");

        const int last = values.size() - 1;
        m_camera->setPropertyValue(0xD100, values.at(last));
        QVERIFY(lqtest::waitFor([&] { return shutter->itemIndex() == last; }, lqtest::scaled(10000),
                                "the camera's new value"));
        // The button's index can change before the rows do, so the dialog is waited for
        // separately: first the full number of rows, then the mark on the last one.
        QVERIFY(lqtest::waitFor([&] { return rows().size() == values.size() && rowState(last) == QLatin1String("selected"); },
                                lqtest::scaled(5000), "the highlight to move"));
        QCOMPARE(focusedIndex(), last);
        QCOMPARE(rowState(0), QStringLiteral("normal"));
        // Scrolled to the end: the last row lies wholly in the window. The
        // rows were made anew with the camera's value; the column places
        // them when the window lays out.
        QVERIFY(lqtest::waitForLayout(window()));
        const qreal top = list->property("contentY").toReal();
        // The largest possible offset: a content of 1000 in a window of 400 ends at 600.
        QCOMPARE(top, list->property("contentHeight").toReal() - list->height());
        QQuickItem* row = rows().at(last);
        QVERIFY(row->y() >= top);
        QVERIFY(row->y() + row->height() <= top + list->height() + 1);
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("dialogs-property-scrolled.png"))));
        tap(Qt::Key_Escape);
        QVERIFY(waitClosed(dialog));
        checkNoWarnings();
    }

    void choiceReachesTheCamera()
    {
        DslrButtonModel* shutter = m_buttons->getDslrButton(100);
        const int selected = shutter->itemIndex();
        // On row 0 Up would wrap to the last row, and selected - 1 would be no valid index.
        QVERIFY(selected > 0);
        const QVariant wanted = shutter->valueList().at(selected - 1);
        const int writes = writesOf(0xD100);
        const int from = m_camera->operationLog().size();
        QPointer<PropertyDialog> dialog = open(shutter);
        QVERIFY(dialog);
        tap(Qt::Key_Up);
        QCOMPARE(focusedIndex(), selected - 1);
        tap(Qt::Key_Return);
        QVERIFY(waitClosed(dialog));
        // The choice is followed along its whole way: exactly one more write in the log, then the
        // new value in the camera, then the button's index set from it. Waiting for the last step
        // also keeps a late update from reaching the next test.
        QVERIFY(lqtest::waitFor([&] { return writesOf(0xD100) == writes + 1; }, lqtest::scaled(10000),
                                "the SetDevicePropValue"));
        QVERIFY(lqtest::waitFor([&] { return m_camera->propertyValue(0xD100) == wanted; }, lqtest::scaled(10000),
                                "the camera's value"));
        QVERIFY(lqtest::waitFor([&] { return shutter->itemIndex() == selected - 1; }, lqtest::scaled(10000),
                                "the button to follow the camera"));
        const QVector<SimOpRecord> log = m_camera->operationLog();
        // Only reports the writes made since the dialog was opened, property code and response in
        // hexadecimal; it checks nothing.
        for (int i = from; i < log.size(); ++i) {
            if (log.at(i).code == kOpSetDevicePropValue)
                qInfo().noquote() << QStringLiteral("value chosen: 0x1016(0x%1) -> 0x%2")
                                         .arg(log.at(i).params.value(0), 0, 16)
                                         .arg(log.at(i).response, 4, 16, QLatin1Char('0'));
        }
        checkNoWarnings();
    }

    void buttonWithoutEntriesOpensAndIgnoresKeys()
    {
        RecordingOwner owner(window());
        DslrButtonModel* empty = owner.addList(3, 0, false);
        QPointer<PropertyDialog> dialog = open(empty);
        QVERIFY(dialog);
        QCOMPARE(rows().size(), 0);
        tap(Qt::Key_Down);
        tap(Qt::Key_Up);
        tap(Qt::Key_Return);
        // Gives a queued close or selection the chance to happen before the checks that neither
        // did.
        QCoreApplication::processEvents();
        QCOMPARE(focusedIndex(), -1);
        // Return with no row focused chooses nothing and so leaves the dialog open; Escape still
        // closes it.
        QVERIFY(dialog);
        QVERIFY(owner.selections.isEmpty());
        tap(Qt::Key_Escape);
        QVERIFY(waitClosed(dialog));
        checkNoWarnings();
    }

    void deletedButtonClosesTheDialog()
    {
        // On the heap, so that it can be deleted while the dialog is open.
        auto* owner = new RecordingOwner(window());
        QPointer<DslrButtonModel> list = owner->addList(4, 3, true);
        QPointer<PropertyDialog> dialog = open(list);
        QVERIFY(dialog);
        delete owner;
        // The button is gone as soon as its owner is, whereas the dialog may take a moment to
        // close and is waited for. No key is sent: the deletion alone has to close it.
        QVERIFY(!list);
        QVERIFY(waitClosed(dialog));
        checkNoWarnings();
    }
};

// The moc output is included at the end because the Q_OBJECT classes are defined in this source
// file and must be complete before it.
LQ_TEST_MAIN(TestPropertyDialogUsb)
#include "tst_propertydialogusb.moc"
