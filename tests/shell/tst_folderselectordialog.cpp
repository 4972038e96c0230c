/*
 * Tests the dialog in which a folder is picked: what it lists, how it moves between folders, how
 * it makes new ones and what it reports. init() builds a fresh tree on disk, and the expected
 * paths are put together from its root. The cases up to selectReportsTheFolderAndCloses() make a
 * dialog on the stack and call its methods directly. The last two open it in the real window
 * through openInWindow() and drive it with mouse and key events. Those two share the window, the
 * dialog pointer and the signal spy held by the test class; cleanup() unloads the window and drops
 * the spy.
 */
#include "lqtest.h"
#include "shellwindow.h"

#include "shell/fileitemmodel.h"
#include "shell/folderselectordialog.h"
#include "shell/screenmanager.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

// Loading the window pulls in the platform's D-Bus and GL plugins, which keep
// a few allocations until exit in libraries unloaded before the leak report
// runs, so they cannot be told apart by module. Address and undefined
// behaviour checks stay on.
extern "C" const char* __lsan_default_options()
{
    // LeakSanitizer finds this function by its plain C name, so the name and the extern "C" must
    // stay as they are; a mangled name would leave the default options in force.
    return "detect_leaks=0";
}

namespace {

QStringList names(const FolderSelectorDialog& dialog)
{
    QStringList result;
    for (FileItemModel* item : dialog.itemList())
        result << item->name() + (item->isFolder() ? QStringLiteral("/") : QString());
    return result;
}

// A failed QVERIFY returns from this helper only: the failure is recorded, but the calling
// function goes on with its next line.
void makeFile(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

using lqtest::findItem;

} // namespace

// Qt Test calls init() and cleanup() around each test slot and, for slots with a _data() partner,
// around each row. A row may therefore change the tree or move the dialog without touching the
// next one.
class TestFolderSelectorDialog : public QObject
{
    Q_OBJECT
private:
    // Replacing the pointer in init() deletes the previous QTemporaryDir, which removes its tree
    // from disk.
    QScopedPointer<QTemporaryDir> m_tree;
    QString m_root;
    lqtest::ShellWindow m_shell;
    // Turns null by itself when the dialog is destroyed; the window tests wait for that to see
    // that closing also deletes the dialog.
    QPointer<FolderSelectorDialog> m_dialog;
    // The dialog's reports from before it opened, so that one sent while its
    // view is made is counted too.
    std::unique_ptr<QSignalSpy> m_selected;

    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // A dialog on the tree, opened in the real window as the settings open
    // it; true once its view is shown.
    bool openInWindow()
    {
        if (!m_shell.load())
            return false;
        ScreenManager* window = m_shell.window();
        m_dialog = new FolderSelectorDialog(m_root, window);
        m_selected.reset(new QSignalSpy(m_dialog.data(), &FolderSelectorDialog::folderSelected));
        window->openDialogOn(m_dialog, nullptr);
        // The view is looked up by object name until it appears, so callers may search for
        // "folderContent" right after a true result. False means that the shell did not load or
        // that the wait ran out.
        return lqtest::waitFor(
            [window] { return lqtest::findNamed(window->contentItem(), QStringLiteral("folderContent")) != nullptr; },
            lqtest::scaled(2000), QStringLiteral("folder view"));
    }

private Q_SLOTS:
    void init()
    {
        // root/ with mixed-case folders and files, a hidden folder and file.
        m_tree.reset(new QTemporaryDir);
        QVERIFY(m_tree->isValid());
        // One level down, so that the folder above the tree is ours as well.
        QVERIFY(QDir(m_tree->path()).mkdir(QStringLiteral("root")));
        // The checks compare paths as strings, so the root is kept in one absolute form without a
        // trailing slash; path() adds the slash itself.
        m_root = QDir(m_tree->path() + QStringLiteral("/root")).absolutePath();
        QDir root(m_root);
        // The folders are made in another order than the one expected later, so a listing in order
        // of creation would not pass.
        for (const char* dir : { "beta", "Alpha", "gamma", ".hidden", "empty" })
            QVERIFY(root.mkdir(QString::fromLatin1(dir)));
        for (const char* file : { "b.txt", "A.jpg", "c.raw", ".secret" })
            makeFile(path(QString::fromLatin1(file)));
        // Gives beta content of its own, so that entering it shows a list clearly different from
        // the one of the root.
        makeFile(path(QStringLiteral("beta/inside.txt")));
    }

    // Runs after a failed test too, so a window left open by a check that returned early does not
    // reach the next test. The spy may outlive the dialog, since Qt cuts the connection when the
    // sender is destroyed.
    void cleanup()
    {
        m_shell.unload();
        m_selected.reset();
    }

    void listingOrderAndFilters()
    {
        FolderSelectorDialog dialog(m_root);
        QCOMPARE(dialog.dialogTitle(), QStringLiteral("Select folder"));
        QCOMPARE(dialog.uiPath(), QStringLiteral("FolderSelectorDialog.qml"));
        QCOMPARE(dialog.currentFolder(), m_root);
        // Folders first (".." among them), each group by name without case.
        QCOMPARE(names(dialog), (QStringList { "../", "Alpha/", "beta/", "empty/", "gamma/", "A.jpg", "b.txt", "c.raw" }));
        // As children of the dialog the entries are deleted along with it, so nothing here has to
        // free them.
        for (FileItemModel* item : dialog.itemList())
            QCOMPARE(item->parent(), &dialog);
    }

    void emptyStartFolderListsNothing()
    {
        // The braces matter: with round brackets the line would declare a function named dialog
        // instead of making an object. An empty start folder lists nothing at all, not even "..",
        // unlike a folder that is merely missing.
        FolderSelectorDialog dialog { QString() };
        QVERIFY(dialog.currentFolder().isEmpty());
        QVERIFY(dialog.itemList().isEmpty());
    }

    void navigation()
    {
        FolderSelectorDialog dialog(m_root);
        QSignalSpy folderChanged(&dialog, &FolderSelectorDialog::currentFolderChanged);
        QSignalSpy itemsChanged(&dialog, &FolderSelectorDialog::itemsChanged);
        // The first entry is "..", taken from the list that the next step replaces. The QPointer
        // shows later whether it was really deleted.
        QPointer<FileItemModel> oldEntry = dialog.itemList().first();

        // The argument is an entry name relative to the current folder, not a full path.
        dialog.folderPressed(QStringLiteral("beta"));
        QCOMPARE(dialog.currentFolder(), path(QStringLiteral("beta")));
        QCOMPARE(names(dialog), (QStringList { "../", "inside.txt" }));
        QCOMPARE(folderChanged.count(), 1);
        QCOMPARE(itemsChanged.count(), 1);
        // Replaced entries go once the event loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // No event loop runs in this test, so the deferred deletions had to be delivered by hand;
        // without that call the pointer would still be set here.
        QVERIFY(oldEntry.isNull());

        dialog.folderPressed(QStringLiteral(".."));
        QCOMPARE(dialog.currentFolder(), m_root);

        // An entry that went away meanwhile leaves everything as it was.
        QVERIFY(QDir(path(QStringLiteral("gamma"))).removeRecursively());
        // The moves above have already been counted, so the spies start again from zero before the
        // step that must stay silent.
        folderChanged.clear();
        itemsChanged.clear();
        // gamma was removed after the dialog had last read the root, so its list still offers the
        // entry. Pressing it must fail against the disk, not against the list.
        dialog.folderPressed(QStringLiteral("gamma"));
        QCOMPARE(dialog.currentFolder(), m_root);
        QCOMPARE(folderChanged.count(), 0);
        QCOMPARE(itemsChanged.count(), 0);
    }

    void missingOrUnreadableFolderShowsOnlyTheWayUp()
    {
        FolderSelectorDialog missing(path(QStringLiteral("nope")));
        QCOMPARE(names(missing), QStringList { "../" });
        // The way up works although the folder itself does not exist: from root/nope the dialog
        // arrives at root.
        missing.folderPressed(QStringLiteral(".."));
        QCOMPARE(missing.currentFolder(), m_root);

        // The superuser is not held back by permission bits, so the locked folder would list
        // normally. The part above has already run by then.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        const QString locked = path(QStringLiteral("beta"));
        // Listing a folder needs the read bit; with write alone its content cannot be read.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        FolderSelectorDialog unreadable(locked);
        // The permissions come back before the check, because a failing QCOMPARE returns at once
        // and would leave a locked folder that the temporary directory could not clear. The check
        // still sees the list read while beta was locked; one read only now would contain
        // inside.txt.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(names(unreadable), QStringList { "../" });
    }

    void moveToDriveTakesTheNameAsGiven()
    {
        FolderSelectorDialog dialog(m_root);
        QVERIFY(!dialog.driveList().isEmpty());
        QCOMPARE(dialog.driveList().first()->name(), QStringLiteral("/"));
        QSignalSpy folderChanged(&dialog, &FolderSelectorDialog::currentFolderChanged);
        // Moving to the folder that is already current is no change and sends no signal.
        dialog.moveToDrive(m_root);
        QCOMPARE(folderChanged.count(), 0);
        dialog.moveToDrive(QStringLiteral("/"));
        QCOMPARE(dialog.currentFolder(), QStringLiteral("/"));
        // Relies on the machine having a /tmp folder in its file system root.
        QVERIFY(names(dialog).contains(QStringLiteral("tmp/")));
    }

    // "name" is the text as typed, "created" the folder expected from it; an empty "created" means
    // that the name must be refused.
    void createNewFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("created");
        QTest::newRow("plain") << "New" << "New";
        // Blanks are cut at both ends only: two spaces before and a space and tab after go, the
        // one inside "Night sky" stays.
        QTest::newRow("blanks around") << "  Night sky \t" << "Night sky";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "   " << "";
        QTest::newRow("dot") << "." << "";
        // Becomes ".." once the blanks are cut, so the test for dots has to come after the
        // trimming.
        QTest::newRow("dot dot") << " .. " << "";
        QTest::newRow("slash") << "/" << "";
        QTest::newRow("backslash") << "\\" << "";
        QTest::newRow("exists") << "Alpha" << "";
        // beta exists, so a plain mkdir of this path would succeed; the name must be refused for
        // its separator.
        QTest::newRow("two levels") << "beta/sub" << "";
        QTest::newRow("escapes upward") << "../outside" << "";
        QTest::newRow("absolute") << "/tmp/lq-w07-absolute" << "";
        // On Unix a backslash is an ordinary character in file names and this folder could be
        // made, yet the dialog has to refuse it as well.
        QTest::newRow("backslash path") << "..\\outside" << "";
    }

    void createNewFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, created);

        FolderSelectorDialog dialog(m_root);
        // Opens the panel first, as otherwise the check that it is closed afterwards would pass
        // without any effect of createNewFolder().
        dialog.setIsAddingFolder(true);
        const QStringList before = QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The folder above is watched too, because "../outside" would land there and leave the
        // root's own listing unchanged.
        const QStringList parentBefore = QDir(m_root + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        const bool ok = dialog.createNewFolder(name);
        // The panel closes whatever happens.
        QVERIFY(!dialog.isAddingFolder());
        QCOMPARE(ok, !created.isEmpty());
        const QStringList after = QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (created.isEmpty()) {
            QCOMPARE(dialog.currentFolder(), m_root);
            QCOMPARE(after, before);
            QCOMPARE(QDir(m_root + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), parentBefore);
            QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/lq-w07-absolute")));
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("beta/sub"))));
        } else {
            // Exactly one more entry, so a leftover under the untrimmed name would be noticed as
            // well.
            QCOMPARE(after.size(), before.size() + 1);
            QVERIFY(QFileInfo(path(created)).isDir());
            QCOMPARE(dialog.currentFolder(), path(created));
            // The dialog has moved into the new folder, which is empty and offers only the way
            // back.
            QCOMPARE(names(dialog), QStringList { "../" });
        }
    }

    void selectReportsTheFolderAndCloses()
    {
        FolderSelectorDialog dialog(m_root);
        dialog.folderPressed(QStringLiteral("Alpha"));
        QSignalSpy selected(&dialog, &FolderSelectorDialog::folderSelected);
        QSignalSpy close(&dialog, &UiDialogBase::doCloseDialog);
        dialog.selectFolder();
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toString(), path(QStringLiteral("Alpha")));
        QCOMPARE(close.count(), 1);
    }

    // The view in the window: listing, clicks, the panel and its keys.
    void viewInTheWindow()
    {
        QVERIFY(openInWindow());
        ScreenManager* window = m_shell.window();
        QPointer<FolderSelectorDialog> dialog = m_dialog;
        const QSignalSpy& selected = *m_selected;
        QQuickItem* content = lqtest::findNamed(window->contentItem(), QStringLiteral("folderContent"));
        // Finds visible items only and gives null when there is none, so it can serve as a
        // condition to wait on: the name field counts as found only once it is shown.
        auto named = [&](const QString& name) {
            return findItem(content, [name](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
        };
        // Clicks the middle of the item, mapped to window coordinates. The QVERIFY leaves only
        // this lambda, so after a missing item the test itself runs on to its next check.
        auto click = [&](QQuickItem* item) {
            QVERIFY(item);
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        // sendEvent() delivers before it returns, so the dialog's state can be checked right after
        // a key. The text goes along because a text field inserts the text of the event, not its
        // key code.
        auto key = [&](int k, const QString& text = QString()) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
            QGuiApplication::sendEvent(window, &press);
            QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
            QGuiApplication::sendEvent(window, &release);
        };

        // Not Windows: no drive list, the entries take the whole width.
        QQuickItem* drives = findItem(content, [](QQuickItem* i) { return i->objectName() == QLatin1String("driveList"); });
        // The drive list is searched without the visibility filter of named(), which would give
        // null for a hidden item and could not tell hidden from missing.
        QVERIFY(drives && !drives->isVisible());
        QCOMPARE(named(QStringLiteral("folderPath"))->property("text").toString(), m_root);

        // Files show disabled and take no clicks.
        QVERIFY(lqtest::waitFor([&] { return named(QStringLiteral("entry:A.jpg")) != nullptr; }, lqtest::scaled(2000), "entries"));
        QVERIFY(!named(QStringLiteral("entry:A.jpg"))->isEnabled());
        click(named(QStringLiteral("entry:A.jpg")));
        QCOMPARE(dialog->currentFolder(), m_root);

        click(named(QStringLiteral("entry:beta")));
        QCOMPARE(dialog->currentFolder(), path(QStringLiteral("beta")));
        // The dialog has its new folder at once, but the view is given time to follow; clicking
        // ".." too early might hit an entry of the old list.
        QVERIFY(lqtest::waitFor([&] { return named(QStringLiteral("folderPath"))->property("text").toString() == path(QStringLiteral("beta")); },
                                lqtest::scaled(1000), "path line"));
        QVERIFY(lqtest::waitFor([&] { return named(QStringLiteral("entry:..")) != nullptr; }, lqtest::scaled(1000), "way up"));
        click(named(QStringLiteral("entry:..")));
        QCOMPARE(dialog->currentFolder(), m_root);

        // "New folder", a name with blanks, Enter: the folder is made and shown.
        click(named(QStringLiteral("newFolderButton")));
        QVERIFY(dialog->isAddingFolder());
        QVERIFY(lqtest::waitFor([&] { return named(QStringLiteral("newFolderName")) != nullptr; }, lqtest::scaled(1000), "panel"));
        // Letters are turned into key codes by their distance from A: "S" is 18 further, which
        // gives Key_S, and the text keeps the case. The blanks at both ends must be gone from the
        // folder's name.
        for (QChar c : QStringLiteral(" Stars "))
            key(c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A + (c.toUpper().unicode() - 'A'), QString(c));
        key(Qt::Key_Return);
        QVERIFY(!dialog->isAddingFolder());
        QCOMPARE(dialog->currentFolder(), path(QStringLiteral("Stars")));

        // Escape while naming closes only the panel.
        click(named(QStringLiteral("newFolderButton")));
        QVERIFY(dialog->isAddingFolder());
        key(Qt::Key_Escape);
        QVERIFY(!dialog->isAddingFolder());
        QVERIFY(!dialog.isNull());
        QVERIFY(findItem(window->contentItem(), [](QQuickItem* i) { return i->objectName() == QLatin1String("folderContent"); }));

        // "Select" reports exactly the shown folder and closes the dialog.
        click(named(QStringLiteral("selectButton")));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toString(), path(QStringLiteral("Stars")));
        // The deletion may come after the click has returned, hence the wait. The spy belongs to
        // the test class and stays readable.
        QVERIFY(lqtest::waitFor([&] { return dialog.isNull(); }, lqtest::scaled(2000), "dialog deleted"));
    }

    void cancelClosesWithoutReport()
    {
        QVERIFY(openInWindow());
        ScreenManager* window = m_shell.window();
        QPointer<FolderSelectorDialog> dialog = m_dialog;
        const QSignalSpy& selected = *m_selected;
        QQuickItem* cancel = nullptr;
        // The lambda keeps the item it found in cancel, which the click below uses; the QVERIFY
        // ends the test before a null pointer could be reached.
        QVERIFY(lqtest::waitFor([&] {
            cancel = findItem(window->contentItem(), [](QQuickItem* i) { return i->objectName() == QLatin1String("cancelButton"); });
            return cancel != nullptr;
        }, lqtest::scaled(2000), "cancel button"));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QVERIFY(lqtest::waitFor([&] { return dialog.isNull(); }, lqtest::scaled(2000), "dialog deleted"));
        // Counted only after the dialog is gone, so a report sent while it was closing would show
        // up too.
        QCOMPARE(selected.count(), 0);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included at
// its end; without it the meta-object code would be missing at link time.
LQ_TEST_MAIN(TestFolderSelectorDialog)
#include "tst_folderselectordialog.moc"
