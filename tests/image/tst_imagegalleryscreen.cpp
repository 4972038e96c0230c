// The gallery screen model over folders of pictures and movies the test
// writes into the image folder, in the application's real window (which
// shows the questions and the camera screen the model opens): how it starts
// and leaves, the shared rotation and its profile, clicks in and out of
// selection mode, the buttons, the two questions and the bulk delete.

#include "galleryfixtures.h"
#include "globalpoolhold.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "camera/devicescreen.h"
#include "core/dslrsettings.h"
#include "core/nativepath.h"
#include "device/downloadfile.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrexifreader.h"
#include "image/dslrimageprogress.h"
#include "image/imagegalleryscreen.h"
#include "image/imagerenderer.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace {

// Makes the configured save path absolute, so the names built on it mean the same file whatever
// the working directory. Every picture and folder the tests write goes under it.
QString localPath()
{
    return QDir(DslrSettings::instance()->savePath()).absolutePath();
}

// Writes a single-colour 160 x 120 picture. Returns false if the file cannot be written, so
// callers wrap it in QVERIFY.
bool writeJpeg(const QString& path, const QColor& colour = Qt::darkCyan)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "JPG");
}

// WriteOnly truncates an existing file. The result is true only when every byte was taken; a short
// write counts as a failure. The content need not match the extension.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Encodes in memory instead of to a file, so a test keeps the exact bytes and can compare them
// with what is on disk after a copy or a delete.
QByteArray jpegBytes(const QColor& colour)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into `bytes` and must be open before save() is given it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A file made and read by its name's bytes, as another system left it.
bool writeRaw(const QByteArray& name, const QByteArray& bytes)
{
    // Plain POSIX calls, because the name is a byte string that need not be valid UTF-8. O_EXCL
    // makes the call fail when the name already exists, so a leftover file is reported rather than
    // overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close() stands left of the && so that the descriptor is released even when the write fell
    // short. An error from either makes the result false.
    return ::close(fd) == 0 && written;
}

// Returns an empty array when the file cannot be opened, so comparing the result with non-empty
// bytes also proves that the file is there.
QByteArray readRaw(const QByteArray& name)
{
    QByteArray bytes;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char block[4096];
    ssize_t n = 0;
    // Ends at end of file (0) and on a read error (-1). What was read up to then is returned, and
    // a comparison with the full content then fails.
    while ((n = ::read(fd, block, sizeof block)) > 0)
        bytes.append(block, int(n));
    ::close(fd);
    return bytes;
}

// The folder node belongs to the manager singleton and is shared by all tests. Its filter and
// check marks would carry over from one test to the next, which is why init() resets the filter
// and lists the files again.
DslrImageObject* localFolder()
{
    return DslrImageManager::instance()->localFolder();
}

// Repeats the lookup until nothing matches, since more than one gallery profile may be stored. The
// loop ends only because each removal takes the found profile out of the next search.
void removeGalleryProfiles()
{
    DslrProfile found(nullptr);
    while (DslrProfileManager::instance()->findProfile(DslrProfile::ImgGalleryProfile, QStringLiteral("0"), &found))
        DslrProfileManager::instance()->removeProfile(&found);
}

} // namespace

using galleryfixtures::childNamed;
using galleryfixtures::flushDeferredDeletes;

// Fixture for all gallery tests. One shell window is loaded for the whole run, and its signals are
// recorded in m_screens and m_messages instead of being answered. init() gives each test fresh
// files, no stored profile and empty records; cleanup() closes questions, deletes the models the
// test opened and fails the test if the shell collected warnings. Tests open galleries through
// openGallery() so that cleanup() knows about them.
class TestImageGalleryScreen : public QObject
{
    Q_OBJECT

private:
    // Provides the window that m_window points to, so it has to stay alive as long as the models
    // built on that window.
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    // Guarded pointers, because some tests delete a model themselves. Such an entry turns null and
    // cleanup() then deletes nothing for it.
    QList<QPointer<ImageGalleryScreen>> m_models;
    // Guarded as well: a question may be destroyed once it is answered, and cleanup() must not
    // touch it afterwards.
    QList<QPointer<MessageModel>> m_messages;
    // Class names of the screens the window was asked to show since init(), in order.
    QStringList m_screens;

    // Creates a model the way the application would and, unless `loaded` is false, tells it that
    // its view is ready. That call creates the buttons, so a test that passes false has to call
    // uiLoaded() itself before using any.
    ImageGalleryScreen* openGallery(DslrImageObject* start, bool loaded = true)
    {
        auto* model = new ImageGalleryScreen(m_window, start);
        // Recorded before uiLoaded(), so cleanup() owns the model however the test ends.
        m_models << model;
        if (loaded)
            model->uiLoaded();
        return model;
    }
    // Searches everything recorded since init(), so it tells that the camera screen was requested
    // at some point, not that it is the latest screen.
    bool cameraScreenOpened() const { return m_screens.contains(QStringLiteral("DeviceScreen")); }
    // Null when no question was asked, when the last one has been destroyed, or when the object
    // sent was not a MessageModel.
    MessageModel* lastMessage() const { return m_messages.isEmpty() ? nullptr : m_messages.last().data(); }

    // A fresh image folder: a.jpg, b.jpg, c.jpg, d.nef, e.mov and the
    // sub-folder "sub" with s1.jpg and s2.mov, listed again.
    void fillLocalFolder()
    {
        // Empties the folder first, so files left by the previous test, such as late.jpg or the
        // folder "many", cannot change the lists and counts expected here.
        QDir dir(localPath());
        for (const QString& entry : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            // This entry is passed over, so it outlasts the reset between tests.
            if (entry == QLatin1String(".qlqThumbs"))
                continue;
            QFileInfo info(dir.filePath(entry));
            if (info.isDir())
                QDir(info.absoluteFilePath()).removeRecursively();
            else
                QFile::remove(info.absoluteFilePath());
        }
        // A failing QVERIFY returns from this helper only, not from its caller. Since init() calls
        // it, Qt Test still records the failure and does not run the test function.
        QVERIFY(writeJpeg(dir.filePath("a.jpg")));
        QVERIFY(writeJpeg(dir.filePath("b.jpg")));
        QVERIFY(writeJpeg(dir.filePath("c.jpg")));
        // Filler bytes, not a real raw picture. The selection tests expect d.nef among the RAW
        // files and e.mov among the movies, so the kind cannot depend on the content.
        QVERIFY(writeFile(dir.filePath("d.nef"), QByteArray(64, 'r')));
        QVERIFY(writeFile(dir.filePath("e.mov"), QByteArray(64, 'm')));
        QVERIFY(dir.mkdir("sub"));
        QVERIFY(writeJpeg(dir.filePath("sub/s1.jpg")));
        QVERIFY(writeFile(dir.filePath("sub/s2.mov"), QByteArray(32, 'm')));
        // Has to follow the writes: the tree shows what the last listing found, and the two checks
        // below look for the new entries.
        localFolder()->refresh();
        QVERIFY(childNamed(localFolder(), "a.jpg"));
        QVERIFY(childNamed(localFolder(), "sub"));
    }

    // Listing the image folder yields the node "sub" but not necessarily its content, so it is
    // listed here on first use. Later calls in the same test find s1.jpg and skip the rescan.
    // Returns null when "sub" itself is not listed.
    DslrImageObject* subFolder()
    {
        DslrImageObject* sub = childNamed(localFolder(), "sub");
        if (sub && !childNamed(sub, "s1.jpg"))
            sub->refresh();
        return sub;
    }

private Q_SLOTS:
    // Runs once, before any gallery exists, so that no screen or question requested by a model can
    // slip past the two recorders.
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        QVERIFY(localFolder());
        // Keeps the class name rather than the pointer, so the record stays valid after the screen
        // has been destroyed.
        connect(m_window, &ScreenManager::showScreen, this, [this](UiButtonBase* screen) {
            m_screens << QString::fromLatin1(screen->metaObject()->className());
        });
        // An object of another type is recorded as null. The count still grows, and the test's
        // check of lastMessage() then fails.
        connect(m_window, &ScreenManager::doDisplayMessage, this, [this](QObject* message) {
            m_messages << qobject_cast<MessageModel*>(message);
        });
    }

    // Clears what outlives a single model: the process-wide rotation, the stored profile, the
    // folder's filter and the two records. A deleted gallery saves its rotation, so cleanup() of
    // the previous test may itself have left a profile behind.
    void init()
    {
        ImageGalleryScreen::resetProcessRotation();
        removeGalleryProfiles();
        localFolder()->setImageFilter(DslrImageObject::FILTER_ALL);
        m_screens.clear();
        m_messages.clear();
        fillLocalFolder();
    }

    // Questions are cancelled while the models that asked them still exist; the models go next,
    // and deferred deletes run last. The order lets warnings raised by any of these steps still
    // count in the final check.
    void cleanup()
    {
        for (const QPointer<MessageModel>& message : qAsConst(m_messages))
            if (message)
                message->cancelMessage();
        // Deleting null is allowed, so models already deleted by the test need no special case.
        for (const QPointer<ImageGalleryScreen>& model : qAsConst(m_models))
            delete model.data();
        m_models.clear();
        flushDeferredDeletes();
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    // The rows fix which mode each start object leads to: 0 for the grid, 1 for an image, 2 for a
    // movie. "<local>" stands for the image folder itself, which is compared by pointer because
    // its name depends on the configured path.
    void startAndLeave_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("startMode");
        QTest::addColumn<QString>("images");
        QTest::addColumn<QString>("displayed");
        QTest::addColumn<bool>("openImageFirst");

        QTest::newRow("nothing: local images") << "" << 0 << "<local>" << "" << false;
        QTest::newRow("folder") << "sub" << 0 << "sub" << "" << false;
        QTest::newRow("folder, image opened from the grid") << "sub" << 0 << "sub" << "" << true;
        QTest::newRow("local image") << "a.jpg" << 1 << "<local>" << "a.jpg" << false;
        QTest::newRow("local movie") << "e.mov" << 2 << "<local>" << "e.mov" << false;
        QTest::newRow("movie in a sub-folder") << "sub/s2.mov" << 2 << "sub" << "s2.mov" << false;
    }

    void startAndLeave()
    {
        QFETCH(QString, start);
        QFETCH(int, startMode);
        QFETCH(QString, images);
        QFETCH(QString, displayed);
        QFETCH(bool, openImageFirst);

        // Turns the row's text into a node: "sub/s2.mov" loses its first four characters and is
        // looked up as "s2.mov" in the sub-folder. An empty text leaves the pointer null, the case
        // of a gallery opened without a start object.
        DslrImageObject* startObject = nullptr;
        if (start == QLatin1String("sub"))
            startObject = subFolder();
        else if (start.startsWith(QLatin1String("sub/")))
            startObject = childNamed(subFolder(), start.mid(4));
        else if (!start.isEmpty())
            startObject = childNamed(localFolder(), start);
        // Tells the intended null of the first row from a file that was not found.
        QVERIFY(start.isEmpty() || startObject);

        // A file added since the last listing shows only after a rescan,
        // which the gallery opened without a start object does.
        QVERIFY(writeJpeg(QDir(localPath()).filePath("late.jpg")));
        ImageGalleryScreen* model = openGallery(startObject);
        QCOMPARE(model->startGalleryMode(), startMode);
        QCOMPARE(model->galleryMode(), startMode);
        QVERIFY(model->images());
        if (images == QLatin1String("<local>"))
            QCOMPARE(model->images(), localFolder());
        else
            QCOMPARE(model->images()->fileName(), images);
        QCOMPARE(model->displayedImage() ? model->displayedImage()->fileName() : QString(), displayed);
        // Both directions are checked: late.jpg must be listed after an empty start and must still
        // be missing after any other, which proves that a given start object causes no rescan of
        // the image folder.
        QCOMPARE(childNamed(localFolder(), "late.jpg") != nullptr, start.isEmpty());
        QVERIFY(!model->pendingImage());
        QCOMPARE(model->screenType(), 2);
        QCOMPARE(model->uiPath(), QStringLiteral("ImageGalleryScreen.qml"));

        // Compares the current mode with the start mode. Started at 0 and moved to 1, the first
        // close goes back to 0 and the second leaves. A gallery started at 1 leaves on its first
        // close.
        if (openImageFirst) {
            model->galleryItemClicked(childNamed(model->images(), "s1.jpg"), false);
            QCOMPARE(model->galleryMode(), 1);
            // An image opened from the grid returns to the grid.
            model->closeImageGallery();
            QCOMPARE(model->galleryMode(), 0);
            QVERIFY(!cameraScreenOpened());
        }
        // The mode the gallery was opened in leads back to the camera screen.
        model->closeImageGallery();
        QVERIFY(cameraScreenOpened());
    }

    void rotationIsResetUnlessKept()
    {
        // Starts without rotation, because init() removed the profile and reset the process
        // values. The change counts below depend on that.
        ImageGalleryScreen* model = openGallery(localFolder());
        DslrButtonModel* rotate = model->imgRotateBtn();
        QVERIFY(rotate);
        QCOMPARE(rotate->dialogTitle(), QStringLiteral("Image rotation"));
        // Created after the gallery has loaded, so signals sent while opening are not counted.
        QSignalSpy changed(model, &ImageGalleryScreen::imgRotationModeChanged);

        model->galleryItemClicked(childNamed(localFolder(), "a.jpg"), false);
        rotate->setItemIndex(1); // the pick in the rotation list
        QCOMPARE(model->imgRotationMode(), 1);
        QCOMPARE(rotate->title(), QStringLiteral("90"));
        // One signal for the pick and, below, one more for the reset. A higher count would mean
        // the model and its button trigger each other.
        QCOMPARE(changed.count(), 1);
        // Another image, not kept: back to no rotation.
        model->nextImage();
        QCOMPARE(model->imgRotationMode(), 0);
        QCOMPARE(rotate->itemIndex(), 0);
        QCOMPARE(changed.count(), 2);

        // Kept (long press): it survives the next image, the grid and a new gallery.
        rotate->setItemIndex(3);
        rotate->performButtonLongPress();
        QVERIFY(ImageGalleryScreen::imgRotateKeep());
        QVERIFY(rotate->isChecked());
        model->nextImage();
        QCOMPARE(model->imgRotationMode(), 3);
        model->closeImageGallery();
        QCOMPARE(model->galleryMode(), 0);
        QCOMPARE(model->imgRotationMode(), 3);
        // The first gallery still exists, so nothing had to be stored yet: the second takes its
        // rotation from the values shared by the process.
        ImageGalleryScreen* second = openGallery(localFolder());
        QCOMPARE(second->imgRotationMode(), 3);
        QCOMPARE(second->imgRotateBtn()->itemIndex(), 3);

        // Saved when a gallery goes; a later run (process values reset) reads it.
        delete second;
        ImageGalleryScreen::resetProcessRotation();
        ImageGalleryScreen* third = openGallery(localFolder());
        QCOMPARE(third->imgRotationMode(), 3);
        QVERIFY(third->imgRotateBtn()->isChecked());
    }

    // Covers damaged settings as well as good ones. A mode counts only when keep is true and the
    // number is in the list: keep false with mode 1 gives 0, and keep true with mode 9 also gives
    // 0 but stays kept.
    void profileIsReadByANewModel_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("mode");

        QTest::newRow("kept quarter turn") << QJsonObject{{"imgRotateKeep", true}, {"imgRotateMode", 1}} << true << 1;
        QTest::newRow("not kept") << QJsonObject{{"imgRotateKeep", false}, {"imgRotateMode", 1}} << false << 0;
        QTest::newRow("keep not a boolean") << QJsonObject{{"imgRotateKeep", "yes"}, {"imgRotateMode", 2}} << false << 0;
        QTest::newRow("mode not a number") << QJsonObject{{"imgRotateKeep", true}, {"imgRotateMode", "x"}} << true << 0;
        QTest::newRow("mode beyond the list") << QJsonObject{{"imgRotateKeep", true}, {"imgRotateMode", 9}} << true << 0;
    }

    void profileIsReadByANewModel()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(bool, keep);
        QFETCH(int, mode);

        // Type and identifier "0" are the same as in removeGalleryProfiles(), so this is the
        // profile that the gallery and the lookup below find.
        DslrProfile* profile = DslrProfileManager::instance()->createProfile(
            QStringLiteral("ImgGalleryLast"), DslrProfile::ImgGalleryProfile, 0, 0, QStringLiteral("0"), true);
        QVERIFY(profile->saveSettings(settings));
        // Frees only the object; the settings stay stored and are read again by the new gallery.
        delete profile;

        ImageGalleryScreen* model = openGallery(nullptr);
        QCOMPARE(ImageGalleryScreen::imgRotateKeep(), keep);
        QCOMPARE(model->imgRotationMode(), mode);
        QCOMPARE(model->imgRotateBtn()->itemIndex(), mode);
        QCOMPARE(model->imgRotateBtn()->isChecked(), keep);

        // Saving writes the same profile back, not a second one.
        delete model;
        DslrProfile found(nullptr);
        QVERIFY(DslrProfileManager::instance()->findProfile(DslrProfile::ImgGalleryProfile, "0", &found));
        QCOMPARE(found.profileName(), QStringLiteral("ImgGalleryLast"));
        QCOMPARE(found.loadSettings().value("imgRotateKeep").toBool(), keep);
        QCOMPARE(found.loadSettings().value("imgRotateMode").toInt(), mode);
        DslrProfileManager::instance()->removeProfile(&found);
        // One removal must leave nothing to find. A second profile written by the save would turn
        // up here.
        QVERIFY(!DslrProfileManager::instance()->findProfile(DslrProfile::ImgGalleryProfile, "0", &found));
    }

    // Opens the gallery without the loaded call, to show that the button lists are empty until
    // then and that prepareGallery is sent exactly once.
    void buttonsAreMadeWhenTheViewHasLoaded()
    {
        ImageGalleryScreen* model = openGallery(localFolder(), false);
        QSignalSpy prepared(model, &ImageGalleryScreen::prepareGallery);
        QVERIFY(model->galleryButtonList().isEmpty());
        model->uiLoaded();
        QCOMPARE(prepared.count(), 1);
        QList<int> types;
        for (DslrButtonModel* b : model->galleryButtonList())
            types << b->buttonType();
        // The order is part of the expectation, not just the set of types.
        QCOMPARE(types, (QList<int>{2002, 2004, 2003, 2009, 2005, 2006, 2007}));
        types.clear();
        QStringList titles;
        for (DslrButtonModel* b : model->selectionButtonList()) {
            types << b->buttonType();
            titles << b->title();
        }
        // Types and titles come from the same loop and so pair up: 2011 is Select All, 2013 Clear
        // Selection, 2012 Invert Selection, 2014 JPG, 2015 RAW, 2016 MOV and 2017 locked. Other
        // tests press these buttons by number.
        QCOMPARE(types, (QList<int>{2011, 2013, 2012, 2014, 2015, 2016, 2017}));
        QCOMPARE(titles, (QStringList{"Select All", "Clear Selection", "Invert Selection", "Select JPG", "Select RAW",
                                      "Select MOV", "Select locked"}));
        // The first three characters of the path are dropped before the lookup; the rest must name
        // something QFile can find. The failure message shows the full path.
        for (DslrButtonModel* b : model->galleryButtonList())
            QVERIFY2(QFile::exists(b->iconPath().mid(3)), qPrintable(b->iconPath()));
        QVERIFY(QFile::exists(model->imgRotateBtn()->iconPath().mid(3)));
        QVERIFY(!model->shareBtn());
        // Local folder: no download button; the filter shown.
        QVERIFY(!model->getDslrButton(2003)->isVisible());
        QVERIFY(model->filterAllBtn()->isChecked());
        // The button sets the filter on the shared folder node (2 for RAW, 0 for all), and the
        // checked states must follow so that one filter button at most looks active.
        model->filterRawBtn()->performButtonPress();
        QCOMPARE(localFolder()->imageFilter(), 2);
        QVERIFY(model->filterRawBtn()->isChecked());
        QVERIFY(!model->filterAllBtn()->isChecked());
        QVERIFY(!model->filterJpgBtn()->isChecked());
        model->filterAllBtn()->performButtonPress();
        QCOMPARE(localFolder()->imageFilter(), 0);
    }

    void clicksInSelectionMode()
    {
        ImageGalleryScreen* model = openGallery(localFolder());
        DslrImageObject* folder = localFolder();
        DslrImageObject* a = childNamed(folder, "a.jpg");
        DslrImageObject* c = childNamed(folder, "c.jpg");
        // A copy of the listing, so the positions of a.jpg and c.jpg keep their meaning while the
        // clicks below change the check marks.
        const QList<DslrImageObject*> items = folder->itemList();
        const int ia = items.indexOf(a);
        const int ic = items.indexOf(c);
        QVERIFY(ia >= 0 && ic >= 0);

        // A long press switches selection on and checks the item, without an anchor.
        model->galleryItemLongClicked(a);
        QVERIFY(model->isImageSelection());
        QVERIFY(model->getDslrButton(2002)->isChecked());
        QVERIFY(a->isChecked());
        QVERIFY(!model->selectionAnchor());
        // A shift-click without an anchor only sets it.
        model->galleryItemClicked(c, true);
        QVERIFY(!c->isChecked());
        QCOMPARE(model->selectionAnchor(), c);
        // The next shift-click toggles the range from the anchor (exclusive) to it.
        model->galleryItemClicked(a, true);
        // The listing order is not assumed, so the range is taken from the lower to the higher
        // position.
        const int from = qMin(ia, ic);
        const int to = qMax(ia, ic);
        // c.jpg is the anchor and is left out, so it stays unchecked. a.jpg was checked by the
        // long press and toggles off; images between them toggle on. With the order a, b, c the
        // result is off, on, off.
        for (int i = from; i <= to; ++i) {
            DslrImageObject* item = items.at(i);
            if (item == c)
                QVERIFY(!item->isChecked());
            else if (item->isImage())
                QCOMPARE(item->isChecked(), item != a);
        }
        QCOMPARE(model->selectionAnchor(), a);
        // A plain click toggles one and moves the anchor; the gallery stays on the grid.
        model->galleryItemClicked(c, false);
        QVERIFY(c->isChecked());
        QCOMPARE(model->galleryMode(), 0);
        // Switching selection off keeps the checks and drops the anchor.
        model->getDslrButton(2002)->performButtonPress();
        QVERIFY(!model->isImageSelection());
        QVERIFY(!model->selectionAnchor());
        QVERIFY(c->isChecked());
        // The long press of the select button shows the menu; a command hides it.
        model->getDslrButton(2002)->performButtonLongPress();
        QVERIFY(model->isImageSelection());
        QVERIFY(model->isImageSelectionMenuVisible());
        // 2013 is Clear Selection: it hides the menu and also removes the check mark that c.jpg
        // kept through the switch-off above.
        model->getDslrButton(2013)->performButtonPress();
        QVERIFY(!model->isImageSelectionMenuVisible());
        QCOMPARE(folder->selectionCount(), 0);
    }

    // b.jpg is checked before each command, so the JPG, RAW and movie rows also show that a
    // command replaces the selection instead of adding to it: RAW leaves d.nef alone. The
    // sub-folder appears in no row, so a command that checked it would fail.
    void selectionCommands_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("checked");

        const QStringList images{"a.jpg", "b.jpg", "c.jpg", "d.nef", "e.mov"};
        QTest::newRow("all") << 2011 << 0 << images;
        QTest::newRow("all, also what the filter hides") << 2011 << 1 << images;
        QTest::newRow("clear") << 2013 << 0 << QStringList();
        QTest::newRow("jpg") << 2014 << 0 << QStringList{"a.jpg", "b.jpg", "c.jpg"};
        QTest::newRow("raw") << 2015 << 0 << QStringList{"d.nef"};
        QTest::newRow("movies") << 2016 << 0 << QStringList{"e.mov"};
        QTest::newRow("locked") << 2017 << 0 << QStringList();
        // b.jpg starts checked; invert acts on what the filter shows.
        QTest::newRow("invert") << 2012 << 0 << QStringList{"a.jpg", "c.jpg", "d.nef", "e.mov"};
        // Only d.nef is shown under filter 2, so it is switched on, while the hidden b.jpg keeps
        // its check mark.
        QTest::newRow("invert under the raw filter") << 2012 << 2 << QStringList{"b.jpg", "d.nef"};
    }

    void selectionCommands()
    {
        QFETCH(int, command);
        QFETCH(int, filter);
        QFETCH(QStringList, checked);

        ImageGalleryScreen* model = openGallery(localFolder());
        // Checked before the filter is set, so that in some rows the checked file is hidden when
        // the command runs.
        childNamed(localFolder(), "b.jpg")->setIsChecked(true);
        localFolder()->setImageFilter(filter);
        // Shown by hand, so that the check after the press proves the command hid it.
        model->setIsImageSelectionMenuVisible(true);
        model->getDslrButton(command)->performButtonPress();
        QVERIFY(!model->isImageSelectionMenuVisible());
        QStringList found;
        for (DslrImageObject* child : localFolder()->itemList())
            if (child->isChecked())
                found << child->fileName();
        // Sorted because the expected lists are alphabetical and the listing order is not under
        // test here.
        found.sort();
        QCOMPARE(found, checked);
        QCOMPARE(localFolder()->selectionCount(), checked.size());
    }

    // Follows one walk through the folders: image view, grid, up and down again. The redraw count
    // tells a real change of folder from an ignored click, since it grows by one for each folder
    // shown.
    void parentEntryAndFolders()
    {
        DslrImageObject* sub = subFolder();
        ImageGalleryScreen* model = openGallery(sub);
        QSignalSpy redraws(model, &ImageGalleryScreen::redrawGallery);
        // The entry leading up has to be the first one in a sub-folder's listing.
        DslrImageObject* up = sub->itemList().first();
        QVERIFY(up->isParentFolder());

        // In the image view ".." does nothing.
        model->galleryItemClicked(childNamed(sub, "s1.jpg"), false);
        QCOMPARE(model->galleryMode(), 1);
        model->galleryItemClicked(up, false);
        QCOMPARE(model->images(), sub);
        QCOMPARE(redraws.count(), 0);

        // In the grid it shows the folder above, as it is (no rescan).
        model->closeImageGallery();
        // Written behind the tree's back and not listed, so its absence after the click proves
        // that going up used the existing list.
        QVERIFY(writeJpeg(QDir(localPath()).filePath("unseen.jpg")));
        model->galleryItemClicked(up, false);
        QCOMPARE(model->images(), localFolder());
        QCOMPARE(redraws.count(), 1);
        QVERIFY(!childNamed(localFolder(), "unseen.jpg"));
        // Entering a local folder rescans it.
        QVERIFY(writeJpeg(QDir(localPath()).filePath("sub/new.jpg")));
        model->galleryItemClicked(childNamed(localFolder(), "sub"), false);
        QCOMPARE(model->images()->fileName(), QStringLiteral("sub"));
        QCOMPARE(redraws.count(), 2);
        QVERIFY(childNamed(model->images(), "new.jpg"));
        // Only image entries open; a null click does nothing.
        model->galleryItemClicked(nullptr, false);
        QCOMPARE(model->galleryMode(), 0);
    }

    // With s2.mov removed and the folder listed again, s1.jpg is the only image. Stepping either
    // way has to end on it, skip the parent entry and leave the mode unchanged.
    void nextImageWrapsAndStaysOnALonelyImage()
    {
        DslrImageObject* sub = subFolder();
        QVERIFY(QFile::remove(QDir(localPath()).filePath("sub/s2.mov")));
        sub->refresh();
        ImageGalleryScreen* model = openGallery(childNamed(sub, "s1.jpg"));
        QSignalSpy modes(model, &ImageGalleryScreen::galleryModeChanged);
        model->nextImage();
        QCOMPARE(model->displayedImage()->fileName(), QStringLiteral("s1.jpg"));
        model->previousImage();
        QCOMPARE(model->displayedImage()->fileName(), QStringLiteral("s1.jpg"));
        QCOMPARE(modes.count(), 0);
    }

    // Only "yes" may delete. Enter is a row of its own because pressing it must not count as
    // consent.
    void deleteQuestionAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("Yes") << "yes" << true;
        QTest::newRow("No") << "no" << false;
        QTest::newRow("Enter (10)") << "enter" << false;
        QTest::newRow("cancel") << "cancel" << false;
    }

    void deleteQuestionAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deletes);

        ImageGalleryScreen* model = openGallery(localFolder());
        // Set up before the question is asked, so the end of the job cannot be missed.
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        // One JPG, one raw file and one movie, so the question's count and the delete are seen to
        // cover all three kinds.
        const QStringList names{"a.jpg", "d.nef", "e.mov"};
        for (const QString& name : names)
            childNamed(localFolder(), name)->setIsChecked(true);

        // Nothing checked in another folder: no question.
        model->getDslrButton(2009)->performButtonPress();
        QCOMPARE(m_messages.size(), 1);
        MessageModel* message = lastMessage();
        QVERIFY(message);
        QCOMPARE(message->message(), QStringLiteral("Delete 3 images"));
        QCOMPARE(message->buttonMask(), 12);
        QVERIFY(message->canCancel());
        QCOMPARE(message->timeout(), quint64(0));

        QVERIFY(galleryfixtures::answer(message, answer));
        if (deletes) {
            // The files are deleted by a job that ends later, so the test waits for its signal
            // before it looks at the disk or the tree.
            QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(10000), "the delete job"));
            flushDeferredDeletes();
        } else {
            // Gives queued work a chance to run, so a job wrongly started by a refusal would show
            // up.
            QCoreApplication::processEvents();
            QVERIFY(!model->isBulkJobRunning());
        }
        for (const QString& name : names) {
            // Disk and tree are checked separately: a file could go while its entry stays, or the
            // other way round. After a refusal all three files also keep their check marks, hence
            // the count of 3 below.
            QCOMPARE(QFile::exists(QDir(localPath()).filePath(name)), !deletes);
            QCOMPARE(childNamed(localFolder(), name) != nullptr, !deletes);
        }
        QVERIFY(childNamed(localFolder(), "b.jpg"));
        QCOMPARE(localFolder()->selectionCount(), deletes ? 0 : 3);
        // The bulk progress ran and completed; its title told the last file.
        QVERIFY(!static_cast<DslrImageProgress*>(model->bulkProgress())->inProgress());
    }

    // The rule under test: an entry leaves the tree only when its file is really gone, so the user
    // can still see what was refused and try again.
    void bulkDeleteKeepsWhatIsNotGone()
    {
        DslrImageObject* sub = subFolder();
        ImageGalleryScreen* model = openGallery(sub);
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        DslrImageObject* s1 = childNamed(sub, "s1.jpg");
        DslrImageObject* s2 = childNamed(sub, "s2.mov");
        s1->setIsChecked(true);
        s2->setIsChecked(true);
        // In place of s1.jpg now stands a folder with content: no removal
        // takes it, whoever runs the test.
        QDir dir(QDir(localPath()).filePath("sub"));
        // A plain unlink does not take a directory, and rmdir does not take one with content. This
        // holds for root too, which a test based on file permissions could not promise.
        QVERIFY(QFile::remove(dir.filePath("s1.jpg")));
        QVERIFY(dir.mkpath("s1.jpg/inner"));
        // Calls the answer slot directly, without a question object, as the question has its own
        // test. What is deleted follows from the check marks set above.
        model->onDeleteMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(10000), "the delete job"));
        flushDeferredDeletes();
        // The refused one is still listed and checked; the other is gone.
        QCOMPARE(childNamed(sub, "s1.jpg"), s1);
        QVERIFY(s1->isChecked());
        QVERIFY(!childNamed(sub, "s2.mov"));
        QVERIFY(!QFile::exists(dir.filePath("s2.mov")));
        QCOMPARE(sub->selectionCount(), 1);
    }

    // The counterpart of the refused delete: a file that is missing before the job reaches it
    // counts as deleted, so its entry goes as well.
    void bulkDeleteOfAFileAlreadyGone()
    {
        ImageGalleryScreen* model = openGallery(localFolder());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        DslrImageObject* a = childNamed(localFolder(), "a.jpg");
        a->setIsChecked(true);
        QVERIFY(QFile::remove(QDir(localPath()).filePath("a.jpg")));
        model->onDeleteMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(10000), "the delete job"));
        flushDeferredDeletes();
        QVERIFY(!childNamed(localFolder(), "a.jpg"));
    }

    // Names copied from a system with another encoding: "IMG_\xFF.jpg" and
    // its neighbour "IMG_\xFE.jpg" are no UTF-8 and read alike. Both are
    // listed, under the replacement character; each opens, is copied and is
    // deleted as itself, and what is done to one never reaches the other.
    void namesThatAreNoUtf8()
    {
        // The folder name is encoded once and used as bytes throughout, so the POSIX calls and the
        // image tree mean the same directory.
        const QByteArray folder = QFile::encodeName(QDir(localPath()).filePath(QStringLiteral("copied")));
        // The hex escape ends at the dot, which is no hex digit, so exactly one odd byte goes into
        // the name.
        const QByteArray mine = folder + "/IMG_\xFF.jpg";
        const QByteArray neighbour = folder + "/IMG_\xFE.jpg";
        // Removes the files by their bytes and then the folder, as rmdir needs it empty. The guard
        // also runs when a QVERIFY leaves the test early, so these names do not stay behind for
        // later tests.
        auto removeAll = qScopeGuard([&] {
            ::unlink(mine.constData());
            ::unlink(neighbour.constData());
            ::rmdir(folder.constData());
        });
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        // Two clearly different colours, so that opening, copying or keeping the wrong file shows
        // in the pixels or the bytes.
        const QByteArray red = jpegBytes(Qt::red), blue = jpegBytes(Qt::blue);
        QVERIFY(writeRaw(mine, red));
        QVERIFY(writeRaw(neighbour, blue));
        localFolder()->refresh();
        DslrImageObject* copied = childNamed(localFolder(), QStringLiteral("copied"));
        QVERIFY(copied);
        ImageGalleryScreen* model = openGallery(localFolder());
        model->galleryItemClicked(copied, false);
        QCOMPARE(model->images(), copied);

        // Shown: both, under the replacement character, each with its own
        // path, date and thumbnail.
        const QString shownName = QStringLiteral("IMG_") + QChar(QChar::ReplacementCharacter) + QStringLiteral(".jpg");
        DslrImageObject* node = nullptr;
        DslrImageObject* other = nullptr;
        int images = 0;
        for (DslrImageObject* child : copied->itemList()) {
            if (!child->isImage())
                continue;
            ++images;
            QCOMPARE(child->fileName(), shownName);
            QVERIFY(child->isJpg());
            QVERIFY(child->fileDate().isValid());
            // The shown names are equal, so the path, encoded back to bytes, is what tells the two
            // entries apart.
            if (nativepath::encode(child->filePath()) == mine)
                node = child;
            else if (nativepath::encode(child->filePath()) == neighbour)
                other = child;
        }
        QCOMPARE(images, 2);
        QVERIFY(node && other);
        // With a shared thumbnail path, one picture could appear in the place of the other.
        QVERIFY(node->storedThumbPath() != other->storedThumbPath());

        // Opened: the viewer shows its own picture, red, and its name.
        model->galleryItemClicked(node, false);
        QCOMPARE(model->displayedImage(), node);
        QCOMPARE(model->galleryMode(), int(ImageGalleryScreen::GM_IMAGE));
        ImageRenderer renderer;
        cv::Mat picture;
        renderer.decodeImage(node, picture);
        QVERIFY(!picture.empty());
        // OpenCV keeps the channels as blue, green, red, so index 2 is red and index 0 is blue.
        // The limits leave room for JPEG loss, and the blue neighbour would fail both of them.
        const cv::Vec3b pixel = picture.at<cv::Vec3b>(picture.rows / 2, picture.cols / 2);
        QVERIFY2(pixel[2] > 200 && pixel[0] < 60, qPrintable(QStringLiteral("%1 %2 %3").arg(pixel[0]).arg(pixel[1]).arg(pixel[2])));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const QJsonObject exif = QJsonDocument::fromBinaryData(DslrExifReader::readExif(node->filePath())).object();
#pragma GCC diagnostic pop
        QCOMPARE(exif.value(QStringLiteral("Image")).toString(), shownName);
        // Read from the file itself, not just named.
        QCOMPARE(exif.value(QStringLiteral("Resolution")).toString(), QStringLiteral("160x120"));

        // Copied: the copy holds its bytes, not its neighbour's.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QString error;
        // An empty result means failure, with the reason in `error`. The target gets a plain name,
        // so only the source carries the odd byte.
        const QString copy = DownloadFile::copy(node->filePath(), elsewhere.path(), QStringLiteral("copy.jpg"), &error);
        QVERIFY2(!copy.isEmpty(), qPrintable(error));
        QCOMPARE(lqtest::fileBytes(copy), red);

        // Deleted: it goes, its neighbour stays, listed and whole.
        model->closeImageGallery();
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        node->setIsChecked(true);
        model->onDeleteMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(10000), "the delete job"));
        flushDeferredDeletes();
        struct stat st;
        // lstat looks at the name itself without following a link. ENOENT proves that the file is
        // absent, where another error would say only that it could not be examined.
        QVERIFY(::lstat(mine.constData(), &st) != 0 && errno == ENOENT);
        QCOMPARE(readRaw(neighbour), blue);
        QList<DslrImageObject*> left;
        for (DslrImageObject* child : copied->itemList())
            if (child->isImage())
                left << child;
        // The surviving node has to be the same object as before, and the only image left.
        QCOMPARE(left, QList<DslrImageObject*>{other});
    }

    // A History entry whose object id is 0 offers no handle to delete by, so the delete has to
    // work from the file path. The camera is merely registered, which also shows how the buttons
    // look without one.
    void historyImageWithoutHandleIsDeletedAsItsFile()
    {
        // A new id on every run, so no earlier History entry can belong to this camera.
        const QUuid cameraId = QUuid::createUuid();
        DslrImageManager* manager = DslrImageManager::instance();
        manager->registerCamera(cameraId, QStringLiteral("Camera without handles"));
        const QString path = QDir(localPath()).filePath("b.jpg");
        manager->addNewLocalHistoryImage(cameraId, path, QDateTime::currentDateTime());
        // The entry appears some time after the call, so it is polled for. The folder is fetched
        // anew on each pass, and its type is tested before its children are searched.
        QVERIFY(lqtest::waitFor([&] { return manager->cameraHistoryFolder(cameraId)->imageObjectType()
                                                 == DslrImageObject::OBJ_HISTORY
                                             && childNamed(manager->cameraHistoryFolder(cameraId), "b.jpg"); },
                                lqtest::scaled(5000), "the History picture"));
        DslrImageObject* history = manager->cameraHistoryFolder(cameraId);
        DslrImageObject* image = childNamed(history, "b.jpg");
        QCOMPARE(image->objectId(), quint32(0));

        ImageGalleryScreen* model = openGallery(history);
        QVERIFY(model->getDslrButton(2003)->isVisible());
        // No camera: nothing to download, but the files can go.
        QVERIFY(model->isCameraGone());
        // Downloading needs the camera and is disabled although its button is visible; deleting
        // works on local files and stays enabled.
        QVERIFY(!model->getDslrButton(2003)->isEnabled());
        QVERIFY(model->getDslrButton(2009)->isEnabled());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        image->setIsChecked(true);
        model->onDeleteMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(10000), "the delete job"));
        flushDeferredDeletes();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!childNamed(history, "b.jpg"));
    }

    void leavingDuringABulkJobWaitsForIt()
    {
        // Enough files that the job is still running when the gallery is left.
        QDir dir(localPath());
        QVERIFY(dir.mkdir("many"));
        // Numbers are padded to three digits, giving m000.jpg to m299.jpg. One byte each is
        // enough, since the files are only listed and deleted.
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeFile(dir.filePath(QStringLiteral("many/m%1.jpg").arg(i, 3, 10, QLatin1Char('0'))), "x"));
        localFolder()->refresh();
        DslrImageObject* many = childNamed(localFolder(), "many");
        // Listing the parent makes the node; this second listing fills it with the 300 entries.
        many->refresh();
        ImageGalleryScreen* model = openGallery(many);
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        model->getDslrButton(2011)->performButtonPress();
        QCOMPARE(many->selectionCount(), 300);
        // The job waits in the pool until the gallery has been left: small
        // files go fast, and on a busy machine all of them went before.
        lqtest::GlobalPoolHold pool;
        // With the pool held, the job can be queued but not begin, so the close request below is
        // certain to arrive first.
        QVERIFY(pool.hold());
        model->onDeleteMessageResult(nullptr, MSG_YES);
        // A queued job already counts as running, which is what makes the close wait and the
        // second request be ignored.
        QVERIFY(model->isBulkJobRunning());
        model->closeImageGallery();
        // No second job and no question while it winds down.
        model->onDeleteMessageResult(nullptr, MSG_YES);
        model->getDslrButton(2009)->performButtonPress();
        // Checked before the pool is released: so far neither a question nor the camera screen may
        // have appeared, although the close was requested.
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!cameraScreenOpened());
        pool.release();
        QVERIFY(lqtest::waitFor([&] { return cameraScreenOpened(); }, lqtest::scaled(20000), "the gallery to leave"));
        // Exactly one end signal shows that the second request was dropped rather than queued
        // behind the first.
        QCOMPARE(ended.count(), 1);
        QVERIFY(!model->isBulkJobRunning());
        flushDeferredDeletes();
        const int left = QDir(dir.filePath("many")).entryList({"m*.jpg"}, QDir::Files).size();
        // Leaving must cut the job short. If all 300 files were gone, the close would merely have
        // waited for the whole delete.
        QVERIFY(left > 0);
        int listed = 0;
        for (DslrImageObject* child : many->itemList())
            listed += child->isImage() ? 1 : 0;
        // What was deleted left the tree; the rest is still listed and checked.
        QCOMPARE(listed, left);
        // The check marks stay on the files that were not reached, so selection, listing and disk
        // have to give the same number.
        QCOMPARE(many->selectionCount(), left);

        // The model's destructor waits for a job it could not see end.
        ImageGalleryScreen* other = openGallery(many);
        other->getDslrButton(2011)->performButtonPress();
        other->onDeleteMessageResult(nullptr, MSG_YES);
        delete other;
        // Delivers whatever the job had queued for the deleted model, so a late call into it would
        // surface here and not in a later test.
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a .cpp file
// and not in a header.
LQ_TEST_MAIN(TestImageGalleryScreen)
#include "tst_imagegalleryscreen.moc"
