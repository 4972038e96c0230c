/*
 * Checks how the image manager turns camera reports into a tree of nodes and keeps that tree
 * consistent. Reports enter through the manager's register, add, update, download and remove
 * calls; the tests then read the result back through the root, camera, store and History nodes and
 * through spies on their signals. The manager and its tree are shared by the whole run and are not
 * cleared between tests, so cameras get fresh ids and root checks compare against an earlier
 * count. Settings have to be initialised before the manager is first fetched. Calls made on the
 * test's own thread show their effect at once, while calls from another thread need the event loop
 * to run first.
 */
#include "lqtest.h"

#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "core/dslrsettings.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

namespace {

using Obj = DslrImageObject;

// Flattens a child list to its file names, so that a single QCOMPARE covers content, order and
// count, including the ".." entry.
QStringList names(const QList<Obj*>& list)
{
    QStringList out;
    for (Obj* o : list)
        out << o->fileName();
    return out;
}

// Looks at direct children and returns the first match, or null when there is none. The store id
// counts only when kind is OBJ_STORE; for other kinds it is ignored.
Obj* childOfKind(Obj* node, int kind, quint32 storeId = 0)
{
    for (Obj* c : node->itemList()) {
        if (c->imageObjectType() == kind && (kind != Obj::OBJ_STORE || c->storeId() == storeId))
            return c;
    }
    return nullptr;
}

// Qt holds back deleteLater() deletions until control returns to the event loop, and a plain
// processEvents() call does not force them. Sending the DeferredDelete events for all receivers
// (null) makes them happen here, so a QPointer can then tell whether a node was really destroyed.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestDslrImageManager : public QObject
{
    Q_OBJECT

    DslrImageManager* mgr = nullptr;

    // Registers a camera under a new random id, so its nodes cannot mix with those of earlier
    // tests in the shared tree. The stores are registered without a name and take their default
    // one.
    QUuid newCamera(const QString& name = "Cam", const QList<quint32>& stores = {})
    {
        const QUuid id = QUuid::createUuid();
        mgr->registerCamera(id, name);
        for (quint32 s : stores)
            mgr->registerStore(id, s);
        return id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The local folder node is expected to point at the settings' save path, so the settings
        // are set up before the first instance() call.
        DslrSettings::instance()->initialize();
        mgr = DslrImageManager::instance();
        QVERIFY(mgr);
        QCOMPARE(DslrImageManager::instance(), mgr);
    }

    void localFolderNode()
    {
        Obj* local = mgr->localFolder();
        QVERIFY(local);
        QCOMPARE(local->imageObjectType(), int(Obj::OBJ_LOCAL_FOLDER));
        QCOMPARE(local->imageLocation(), int(Obj::LOC_LOCAL));
        QCOMPARE(local->id(), mgr->localImagesId());
        // Both sides go through QDir, so a different spelling of the same folder, such as a
        // trailing slash, does not fail the comparison.
        QCOMPARE(QDir(local->filePath()).absolutePath(), QDir(DslrSettings::instance()->savePath()).absolutePath());
        QCOMPARE(local->fileName(), QDir(local->filePath()).dirName());
        QCOMPARE(names(local->itemList()), QStringList{".."});
        QCOMPARE(mgr->cameraFolder(mgr->localImagesId()), local);
        // The local folder comes first under the root, ahead of the cameras that tests add.
        QCOMPARE(mgr->rootObject()->itemList().first(), local);
    }

    void cameraRegistration()
    {
        // Earlier tests may have left cameras under the root, so the count is taken first. Of the
        // three calls below only the first adds a node: the repeated id and the null id are
        // ignored, giving before + 1.
        const int before = mgr->rootObject()->itemList().size();
        const QUuid id = QUuid::createUuid();
        mgr->registerCamera(id, "Nikon D850");
        mgr->registerCamera(id, "again");
        mgr->registerCamera(QUuid(), "null id");
        QCOMPARE(mgr->rootObject()->itemList().size(), before + 1);
        Obj* camera = mgr->cameraFolder(id);
        QCOMPARE(camera->imageObjectType(), int(Obj::OBJ_CAMERA));
        // The first registration's name stays; "again" does not replace it.
        QCOMPARE(camera->fileName(), QString("Nikon D850"));
        QCOMPARE(camera->imageLocation(), int(Obj::LOC_CAMERA));
        QCOMPARE(names(camera->itemList()), (QStringList{"..", "History"}));
        Obj* history = mgr->cameraHistoryFolder(id);
        QCOMPARE(history->imageObjectType(), int(Obj::OBJ_HISTORY));
        QCOMPARE(history->imageLocation(), int(Obj::LOC_HISTORY));
        // The History node carries its camera's id, so an id alone does not tell the two apart;
        // the object type does.
        QCOMPARE(history->id(), id);
        QCOMPARE(names(history->itemList()), QStringList{".."});
        // Unknown ids give the root.
        QCOMPARE(mgr->cameraFolder(QUuid::createUuid()), mgr->rootObject());
        // Callers therefore get a usable node rather than null, and have to check its type before
        // treating it as a camera or History folder.
        QCOMPARE(mgr->cameraHistoryFolder(QUuid::createUuid()), mgr->rootObject());
    }

    void stores()
    {
        const QUuid id = newCamera();
        // With no name given, the store is named after its id: 1 becomes "Slot 1".
        mgr->registerStore(id, 1);
        mgr->registerStore(id, 0x00020001, "SD card");
        // An id already registered is left as it is, so "Slot 1" is still expected below although
        // this call brings a name.
        mgr->registerStore(id, 1, "renamed later");
        // A store for an unknown camera is dropped rather than hung on some other node.
        mgr->registerStore(QUuid::createUuid(), 3, "no camera");
        Obj* camera = mgr->cameraFolder(id);
        QCOMPARE(names(camera->itemList()), (QStringList{"..", "History", "Slot 1", "SD card"}));
        Obj* slot = childOfKind(camera, Obj::OBJ_STORE, 1);
        QCOMPARE(slot->storeId(), quint32(1));
        // A store has its camera's id as well as its own storeId; the pair identifies it.
        QCOMPARE(slot->id(), id);
        QCOMPARE(slot->imageLocation(), int(Obj::LOC_CAMERA));
        QCOMPARE(names(slot->itemList()), QStringList{".."});
        QCOMPARE(mgr->rootObject()->findStore(id, 0x00020001)->fileName(), QString("SD card"));
    }

    void storeObjects()
    {
        const QUuid id = newCamera("Cam", {1});
        const QDateTime t(QDate(2024, 5, 1), QTime(12, 0));
        mgr->registerStoreObject(id, 1, 100, 0x3801, "DSC_0100.JPG", t, true);
        // Registering an object id twice keeps the first entry, unlike updateStoreObject, which
        // overwrites it.
        mgr->registerStoreObject(id, 1, 100, 0x3801, "duplicate.JPG", t);
        // Store 9 was not registered for this camera, so the object has nowhere to go and no store
        // is made for it.
        mgr->registerStoreObject(id, 9, 101, 0x3801, "unknown store.JPG", t);
        Obj* store = mgr->rootObject()->findStore(id, 1);
        Obj* img = store->findObject(100);
        QVERIFY(img);
        QCOMPARE(img->fileName(), QString("DSC_0100.JPG"));
        // The extension is taken from the name in lower case: "DSC_0100.JPG" gives "jpg".
        QCOMPARE(img->fileExtension(), QString("jpg"));
        QCOMPARE(img->objectFormatCode(), quint16(0x3801));
        QCOMPARE(img->storeId(), quint32(1));
        QCOMPARE(img->fileDate(), t);
        QVERIFY(img->isLocked());
        QCOMPARE(img->imageLocation(), int(Obj::LOC_CAMERA));
        QVERIFY(img->storedThumbPath().contains(id.toString()));
        // The parent entry plus object 100; the duplicate and the object for store 9 added
        // nothing.
        QCOMPARE(store->itemList().size(), 2);
        // An update renames and unlocks; an unknown object is added.
        QSignalSpy renamed(img, &Obj::fileNameChanged);
        mgr->updateStoreObject(id, 1, 100, 0x3801, "DSC_0100.NEF", t.addSecs(1), false);
        QCOMPARE(renamed.count(), 1);
        // The extension follows the new name even though the format code passed is still 0x3801.
        QCOMPARE(img->fileExtension(), QString("nef"));
        QVERIFY(!img->isLocked());
        QCOMPARE(img->fileDate(), t.addSecs(1));
        mgr->updateStoreObject(id, 1, 102, 0x3000, "new.mov", t);
        QVERIFY(store->findObject(102));
    }

    void newCaptureGoesToStoreAndHistory()
    {
        const QUuid id = newCamera("Cam", {1, 2});
        Obj* history = mgr->cameraHistoryFolder(id);
        Obj* store1 = mgr->rootObject()->findStore(id, 1);
        Obj* store2 = mgr->rootObject()->findStore(id, 2);
        // The spies are attached before the capture is reported, so they count its signals and
        // nothing earlier.
        QSignalSpy added(history, &Obj::imageAdded);
        QSignalSpy storeItems(store2, &Obj::itemsChanged);
        mgr->addNewObject(id, 2, 7, 0x3801, "cap.jpg", QDateTime::currentDateTime(), false);
        QVERIFY(!store1->findObject(7));
        QVERIFY(store2->findObject(7));
        QVERIFY(history->findObject(7));
        // The store and the History folder each own a separate node for the same capture, so later
        // changes such as a download have to reach both.
        QVERIFY(store2->findObject(7) != history->findObject(7));
        QCOMPARE(added.count(), 1);
        // imageAdded carries the History node, not the store's one.
        QCOMPARE(added.at(0).at(0).value<Obj*>(), history->findObject(7));
        QCOMPARE(storeItems.count(), 1);
        QCOMPARE(history->findObject(7)->storeId(), quint32(2));
        // A repeated report for the same store and object id is ignored: no second signal, and the
        // History list stays at two entries, ".." and the capture.
        mgr->addNewObject(id, 2, 7, 0x3801, "cap again.jpg", QDateTime::currentDateTime(), false);
        QCOMPARE(added.count(), 1);
        QCOMPARE(history->itemList().size(), 2);
    }

    // The ".." entry of a camera carries store id 0 like an unset field;
    // an object for store 0 must land only in a store with that id.
    void storeIdZeroNeverMatchesParentEntry_data()
    {
        QTest::addColumn<bool>("registerZero");
        QTest::newRow("no store 0") << false;
        QTest::newRow("store 0 registered") << true;
    }

    void storeIdZeroNeverMatchesParentEntry()
    {
        QFETCH(bool, registerZero);
        const QUuid id = newCamera("Cam", {1});
        // Both rows send the same capture for store 0; they differ only in whether a store with
        // that id exists.
        if (registerZero)
            mgr->registerStore(id, 0, "zero");
        mgr->addNewObject(id, 0, 55, 0x3801, "z.jpg", QDateTime::currentDateTime(), false);
        Obj* camera = mgr->cameraFolder(id);
        Obj* parentEntry = camera->itemList().first();
        QVERIFY(parentEntry->isParentFolder());
        // A lookup by store id alone would stop at this entry, which comes first and also has id
        // 0, and would put the capture inside it.
        QVERIFY(parentEntry->itemList().isEmpty());
        // History takes the capture in both rows, even when no store matches.
        QVERIFY(mgr->cameraHistoryFolder(id)->findObject(55));
        QVERIFY(!mgr->rootObject()->findStore(id, 1)->findObject(55));
        Obj* zero = childOfKind(camera, Obj::OBJ_STORE, 0);
        // Null is the expected result in the row without store 0: the capture must not cause the
        // store to be created.
        QCOMPARE(zero != nullptr, registerZero);
        if (zero)
            QVERIFY(zero->findObject(55));
        // The root's children (local folder, cameras) have store id 0 too.
        mgr->addNewObject(QUuid::createUuid(), 0, 56, 0x3801, "lost.jpg", QDateTime(), false);
        // The camera id is unknown here, so object 56 must turn up under none of the top-level
        // nodes, whichever of them share store id 0.
        for (Obj* top : mgr->rootObject()->itemList())
            QVERIFY(!top->findObject(56));
    }

    void downloadReachesBothNodes()
    {
        const QUuid id = newCamera("Cam", {1});
        const QDateTime camDate(QDate(2023, 1, 2), QTime(3, 4, 5));
        mgr->addNewObject(id, 1, 9, 0x3801, "DSC_0009.JPG", camDate, false);
        QTemporaryDir dir;
        const QString local = dir.filePath("Dslr_0001.jpg");
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        Obj* inStore = mgr->rootObject()->findStore(id, 1)->findObject(9);
        Obj* inHistory = mgr->cameraHistoryFolder(id)->findObject(9);
        // Remembered from before the download, to show that the thumbnail path stays tied to the
        // camera's file and does not move to the local copy.
        const QString thumb = inStore->storedThumbPath();
        mgr->imageObjectDownloaded(id, 1, 9, local);
        // Both learn where the copy is; the name and the date stay the
        // camera's: the copy's own name is its local entry's.
        for (Obj* o : {inStore, inHistory}) {
            QCOMPARE(o->filePath(), local);
            QCOMPARE(o->fileName(), QString("DSC_0009.JPG"));
            QCOMPARE(o->fileExtension(), QString("jpg"));
            QCOMPARE(o->fileDate(), camDate);
            QCOMPARE(o->storedThumbPath(), thumb);
        }
        // A later report from the camera about the same object must not clear the local path
        // learned from the download.
        mgr->updateStoreObject(id, 1, 9, 0x3801, "DSC_0009.JPG", camDate, false);
        QCOMPARE(inStore->fileName(), QString("DSC_0009.JPG"));
        QCOMPARE(inStore->filePath(), local);
    }

    // A capture copied to the computer shows the thumbnail its driver made
    // for the copy, at once and to a view already showing the node, even
    // when the copy has no embedded preview to make one from; a thumbnail
    // the node already has stays.
    void downloadShowsTheDriversThumbnail_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("none read yet") << "" << false;
        QTest::newRow("the camera's job failed") << "failed" << false;
        QTest::newRow("the camera's thumbnail made") << "made" << false;
        // The copy took a free name: its thumbnail is under that name.
        QTest::newRow("copy under another name") << "" << true;
    }
    void downloadShowsTheDriversThumbnail()
    {
        QFETCH(QString, before);
        QFETCH(bool, renamed);
        const QUuid id = newCamera("Cam", {1});
        // The local thumbnail path depends on the file name under one id shared by all local
        // images, so a random name keeps thumbnails of other rows from being picked up.
        const QString base = QStringLiteral("DSC_%1").arg(QRandomGenerator::global()->bounded(100000));
        const QString name = base + QStringLiteral(".JPG");
        // In the renamed row the camera's file is for example DSC_42.JPG and the copy
        // DSC_42_1.JPG, so the two thumbnail paths come from different names.
        const QString copyName = renamed ? base + QStringLiteral("_1.JPG") : name;
        mgr->addNewObject(id, 1, 3, 0x3801, name, QDateTime::currentDateTime(), false);
        QTemporaryDir dir;
        // The copy: a plain JPEG, no embedded preview.
        QImage plain(64, 48, QImage::Format_RGB32);
        plain.fill(Qt::darkCyan);
        const QString copy = dir.filePath(copyName);
        QVERIFY(plain.save(copy, "JPG"));
        QImage thumb(16, 12, QImage::Format_RGB32);
        thumb.fill(Qt::red);
        // The driver's thumbnail has to be on disk before the download is reported, since the
        // nodes are checked straight after that call without waiting.
        const QString driversThumb = mgr->localThumbPath(copyName);
        QVERIFY(thumb.save(driversThumb, "JPG"));
        const QString camerasThumb = mgr->cameraThumbPath(id, name);
        Obj* nodes[] = {mgr->cameraHistoryFolder(id)->findObject(3), mgr->rootObject()->findStore(id, 1)->findObject(3)};
        for (Obj* node : nodes) {
            QCOMPARE(node->storedThumbPath(), camerasThumb);
            // Reports a failed load to both nodes, to show that an earlier failure does not stop
            // the driver's thumbnail from being used.
            if (before == "failed")
                node->onThumbLoadFinished(false);
        }
        // Written after the nodes exist and under the camera's path, so the nodes already have a
        // thumbnail when the download arrives.
        if (before == "made")
            QVERIFY(thumb.save(camerasThumb, "JPG"));
        QSignalSpy shown(nodes[0], &Obj::thumbPathChanged);
        mgr->imageObjectDownloaded(id, 1, 3, copy);
        const QString expected = before == "made" ? camerasThumb : driversThumb;
        // When the camera's thumbnail exists the path to show does not change, so no signal is
        // due; in the other rows a view has to be told exactly once.
        QCOMPARE(shown.count(), before == "made" ? 0 : 1);
        for (Obj* node : nodes) {
            QCOMPARE(node->thumbPath(), expected);
            QVERIFY(!node->thumbPending());
        }
        // Thumbnails go to the settings' folder, not the temporary one, so they have to be removed
        // by hand.
        QFile::remove(driversThumb);
        QFile::remove(camerasThumb);
    }

    // A capture whose thumbnail the camera could not give (none on the
    // card, the job failed, or it fails while the picture is being saved)
    // gets its thumbnail from the saved file once that is there and can be
    // read, though no driver made one for the copy; a file that cannot be
    // read leaves it told as missing.
    void thumbnailMadeFromTheSavedFile_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("readable"); // the saved file has bytes to read
        QTest::newRow("the camera's job failed before") << "before" << true;
        QTest::newRow("the camera's job fails after the save") << "after" << true;
        QTest::newRow("an empty file") << "before" << false;
    }
    void thumbnailMadeFromTheSavedFile()
    {
        QFETCH(QString, when);
        QFETCH(bool, readable);
        const QUuid id = newCamera("Cam", {1});
        const QString name = QStringLiteral("DSC_%1.JPG").arg(QRandomGenerator::global()->bounded(100000));
        mgr->addNewObject(id, 1, 4, 0x3801, name, QDateTime::currentDateTime(), false);
        QTemporaryDir dir;
        const QString copy = dir.filePath(name);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        if (readable) {
            QVERIFY(picture.save(copy, "JPG"));
        } else {
            // Opening for writing creates a file of zero bytes, which closes at the end of this
            // block: the file exists but holds no picture.
            QFile empty(copy);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        Obj* node = mgr->cameraHistoryFolder(id)->findObject(4);
        QVERIFY(node);
        const QString camerasThumb = node->storedThumbPath();
        // A thumbnail already on disk would satisfy the node without any work, so the path is
        // cleared first.
        QFile::remove(camerasThumb);
        if (when == "before") {
            node->onThumbLoadFinished(false);
            QVERIFY(node->thumbMissing());
            QVERIFY(node->thumbPath().isEmpty());
        } else {
            // Asked of the camera, which is not there to give it.
            QVERIFY(node->thumbPath().isEmpty());
            QVERIFY(node->thumbPending());
        }
        // Created after the thumbPath() calls above, so that it records only what follows from the
        // download report.
        QSignalSpy told(node, &Obj::thumbPathChanged);
        mgr->imageObjectDownloaded(id, 1, 4, copy);
        if (!readable) {
            // Nothing to make it from: still told as missing, nothing started.
            QVERIFY(node->thumbMissing());
            QVERIFY(node->thumbPath().isEmpty());
            QVERIFY(!node->thumbPending());
            return;
        }
        // The saved file is reported while the camera's job is still running. The wait lets that
        // job end, after which the file has to serve as the source.
        if (when == "after")
            QVERIFY(lqtest::waitFor([&] { return !node->thumbPending(); }, lqtest::scaled(10000), "the camera's job"));
        // A view bound to thumbPath reads it again when told, as here.
        const bool made = lqtest::waitFor([&] {
            // Reading thumbPath() can itself start a job, as the pending check above shows.
            // Holding back until the signal has come proves that the node announces the change
            // without being polled.
            if (told.isEmpty())
                return false;
            // Stops on either outcome, so a failure ends the wait early; the check after it tells
            // which one happened.
            return !node->thumbPath().isEmpty() || node->thumbMissing();
        }, lqtest::scaled(10000), "the thumbnail made or given up");
        QVERIFY(made);
        QVERIFY2(!node->thumbMissing(), qPrintable(node->filePath()));
        // The thumbnail made from the saved file is stored under the camera's path, not under the
        // local path that a driver's thumbnail uses.
        QCOMPARE(node->thumbPath(), camerasThumb);
        // Loading it shows that a real image was written, not just a file with the right name.
        QImage thumb(camerasThumb);
        QVERIFY(!thumb.isNull());
        QFile::remove(camerasThumb);
    }

    void localHistoryImage()
    {
        const QUuid id = newCamera("Sony");
        Obj* history = mgr->cameraHistoryFolder(id);
        QSignalSpy added(history, &Obj::imageAdded);
        QSignalSpy items(history, &Obj::itemsChanged);
        const QDateTime when(QDate(2022, 6, 7), QTime(8, 9));
        // The test creates no such file: the node is built from the path and the date given.
        mgr->addNewLocalHistoryImage(id, "/somewhere/DSC1.JPG", when);
        QCOMPARE(added.count(), 1);
        QCOMPARE(items.count(), 1);
        Obj* img = added.at(0).at(0).value<Obj*>();
        QCOMPARE(img->filePath(), QString("/somewhere/DSC1.JPG"));
        QCOMPARE(img->fileDate(), when);
        QCOMPARE(img->imageLocation(), int(Obj::LOC_HISTORY));
        // The thumbnail is filed under the id of the local images and not under the camera's,
        // although the node hangs in the camera's History.
        QVERIFY(img->storedThumbPath().contains(mgr->localImagesId().toString()));
        QVERIFY(img->objectTable().isEmpty());
        // Only a History node takes such an image.
        const int rootKids = mgr->rootObject()->itemList().size();
        // An unknown id resolves to the root, as cameraRegistration shows, so the root must refuse
        // the image.
        mgr->addNewLocalHistoryImage(QUuid::createUuid(), "/x.jpg", when);
        QCOMPARE(mgr->rootObject()->itemList().size(), rootKids);
    }

    void removeImageEverywhere()
    {
        const QUuid id = newCamera("Cam", {1});
        mgr->addNewObject(id, 1, 11, 0x3801, "a.jpg", QDateTime::currentDateTime(), false);
        Obj* inHistory = mgr->cameraHistoryFolder(id)->findObject(11);
        Obj* store = mgr->rootObject()->findStore(id, 1);
        // A QPointer turns null when its object is destroyed, which lets the test tell a node
        // taken out of the tree from one really deleted.
        QPointer<Obj> inStore = store->findObject(11);
        // Given only the History node, the manager has to find its counterpart in the store as
        // well.
        mgr->removeImage(inHistory);
        QVERIFY(!store->findObject(11));
        QVERIFY(!mgr->cameraHistoryFolder(id)->findObject(11));
        // Has to run before the deletes are flushed: afterwards the QPointer is null and the check
        // would prove nothing.
        QVERIFY(!store->itemList().contains(inStore.data()));
        flushDeletes();
        QVERIFY(!inStore);
        // A node that is in no tree, and a null pointer, are both accepted and need no check by
        // the caller.
        Obj lone;
        mgr->removeImage(&lone);
        mgr->removeImage(nullptr);
    }

    void removeLocalImage()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("a.jpg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A separate root with its own folder, so the manager's tree and the real save folder are
        // not involved.
        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), dir.path());
        // The folder node lists its files only once refreshed; the image then follows the ".."
        // entry, hence last().
        local->refresh();
        Obj* img = local->itemList().last();
        QVERIFY(img->isImage());
        mgr->removeImage(img);
        QCOMPARE(names(local->itemList()), QStringList{".."});
    }

    void nodesStayAfterUnregister()
    {
        const QUuid id = newCamera("Gone", {1});
        mgr->addNewObject(id, 1, 3, 0x3801, "a.jpg", QDateTime::currentDateTime(), false);
        Obj* camera = mgr->cameraFolder(id);
        QPointer<Obj> img = mgr->cameraHistoryFolder(id)->findObject(3);
        mgr->unRegisterCamera(id);
        // If unregistering had scheduled the nodes for deletion, this would carry it out and the
        // checks below would catch it.
        flushDeletes();
        QCOMPARE(mgr->cameraFolder(id), camera);
        QVERIFY(img);
        QCOMPARE(mgr->cameraHistoryFolder(id)->findObject(3), img.data());
    }

    void thumbPaths()
    {
        const QUuid id = QUuid::createUuid();
        const QString path = mgr->cameraThumbPath(id, "abc");
        const QString folder = QDir(DslrSettings::instance()->thumbsFolder()).absoluteFilePath(id.toString());
        // The file name comes from the name passed in and not from the id: the same 00017862.jpg
        // is expected for "abc" in the local folder below.
        QCOMPARE(path, folder + "/00017862.jpg");
        // Asking for a path also creates the camera's sub-folder, so a caller can write the
        // thumbnail straight away.
        QVERIFY(QFileInfo(folder).isDir());
        // The sub-folder keeps the braces of QUuid::toString(), so code that builds the path
        // elsewhere must not strip them.
        QVERIFY(id.toString().startsWith('{'));
        QCOMPARE(mgr->localThumbPath("abc"),
                 QDir(DslrSettings::instance()->thumbsFolder())
                     .absoluteFilePath(mgr->localImagesId().toString() + "/00017862.jpg"));
        // A name can't lead the path out of the sub-folder.
        QVERIFY(mgr->cameraThumbPath(id, "../../etc/passwd").startsWith(folder + "/"));
    }

    // The thumbnail folder lies in the default image folder, which may be
    // the save folder: once that has gone (a card taken out) no thumbnail
    // path makes it again; inside it, the thumbnail folders are made anew.
    void thumbPathsNeverMakeAGoneImageFolder()
    {
        const QString thumbs = DslrSettings::instance()->thumbsFolder();
        const QString imageFolder = QFileInfo(thumbs).absolutePath();
        // A failing QVERIFY or QCOMPARE returns from the function at once; the guard still puts
        // the folder back for the tests that follow.
        const auto restore = qScopeGuard([&] { QDir().mkpath(thumbs); });
        // Takes the thumbnail folder away too, since it lies inside the image folder.
        QVERIFY(QDir(imageFolder).removeRecursively());
        const QUuid id = QUuid::createUuid();
        // An empty string is the sign that there is no place for a thumbnail, so callers have to
        // expect it.
        QCOMPARE(mgr->cameraThumbPath(id, "abc"), QString());
        QCOMPARE(mgr->localThumbPath("abc"), QString());
        QVERIFY(!QFileInfo::exists(imageFolder));

        // Only the image folder is made again. The call below then has to create two levels: the
        // thumbnail folder and the camera's sub-folder in it.
        QVERIFY(QDir().mkdir(imageFolder));
        const QString folder = QDir(thumbs).absoluteFilePath(id.toString());
        QCOMPARE(mgr->cameraThumbPath(id, "abc"), folder + "/00017862.jpg");
        QVERIFY(QFileInfo(folder).isDir());
    }

    // Reports from a driver's thread are applied on the GUI thread, in the
    // order they were posted, and not before the GUI thread runs them.
    void reportsFromWorkerThreadsArriveInOrder()
    {
        const QUuid id = QUuid::createUuid();
        const int count = 300;
        // The id and the count are captured by value because the lambda runs on another thread.
        QThread* driver = QThread::create([this, id, count]() {
            mgr->registerCamera(id, "Threaded");
            mgr->registerStore(id, 1, "Card");
            for (int i = 1; i <= count; ++i)
                mgr->registerStoreObject(id, 1, quint32(i), 0x3801, QString("IMG_%1.JPG").arg(i),
                                         QDateTime::currentDateTime(), false);
            // Posted after all the registrations; applied before that of object 1 it would add the
            // object itself, and the later registration would be ignored as a duplicate.
            mgr->updateStoreObject(id, 1, 1, 0x3801, "first renamed.JPG", QDateTime::currentDateTime());
            mgr->addNewObject(id, 1, quint32(count + 1), 0x3801, "capture.JPG", QDateTime::currentDateTime());
            mgr->imageObjectDownloaded(id, 1, quint32(count + 1), "/tmp/capture.JPG");
            // The by-name form the drivers may use, with the registered type names.
            QMetaObject::invokeMethod(mgr, "registerStoreObject", Qt::AutoConnection, Q_ARG(QUuid, id),
                                      Q_ARG(quint32, 1), Q_ARG(quint32, quint32(count + 2)), Q_ARG(quint16, 0x3801),
                                      Q_ARG(QString, "byname.JPG"), Q_ARG(QDateTime, QDateTime()),
                                      Q_ARG(bool, true));
        });
        driver->start();
        // Blocks this thread without running its events, so every report has been posted but none
        // applied when the next check runs.
        driver->wait();
        delete driver;
        // Nothing has touched the tree yet: the reports are still queued.
        QCOMPARE(mgr->cameraFolder(id), mgr->rootObject());
        QVERIFY(lqtest::waitFor([&]() {
            // While the camera is still unknown this is some other node than a store, so the type
            // is checked before the object is looked up.
            Obj* store = mgr->rootObject()->findStore(id, 1);
            // Object 302 is posted last. As reports are applied in order, seeing it means the
            // earlier ones are done.
            return store->imageObjectType() == Obj::OBJ_STORE && store->findObject(quint32(count + 2));
        }, lqtest::scaled(10000), "all reports applied"));
        Obj* store = mgr->rootObject()->findStore(id, 1);
        QCOMPARE(store->fileName(), QString("Card"));
        // The parent entry, 300 registered objects, the capture 301 and the by-name object 302
        // make 303.
        QCOMPARE(store->itemList().size(), 1 + count + 2);
        QCOMPARE(store->findObject(1)->fileName(), QString("first renamed.JPG"));
        QCOMPARE(store->findObject(quint32(count + 1))->filePath(), QString("/tmp/capture.JPG"));
        QCOMPARE(mgr->cameraHistoryFolder(id)->findObject(quint32(count + 1))->filePath(),
                 QString("/tmp/capture.JPG"));
        QVERIFY(store->findObject(quint32(count + 2))->isLocked());
        // The parent entry takes index 0, so object i stands at index i exactly when the reports
        // were applied in the order posted.
        for (int i = 1; i <= count; ++i)
            QCOMPARE(store->itemList().at(i)->objectId(), quint32(i));
    }

    void removeFromWorkerThreadOfDeletedNode()
    {
        const QUuid id = newCamera("Cam", {1});
        mgr->addNewObject(id, 1, 5, 0x3801, "a.jpg", QDateTime::currentDateTime(), false);
        Obj* img = mgr->cameraHistoryFolder(id)->findObject(5);
        // Both removals are posted before either runs. The first takes the node away, so the
        // second must notice that its pointer no longer refers to a node it may touch.
        QThread* t = QThread::create([this, img]() { mgr->removeImage(img); mgr->removeImage(img); });
        t->start();
        t->wait();
        delete t;
        QVERIFY(lqtest::waitFor([&]() { return !mgr->cameraHistoryFolder(id)->findObject(5); },
                                lqtest::scaled(5000), "removal"));
        // Destroys the removed node first, then runs whatever is still queued, so that a second
        // removal still waiting would meet a pointer to a deleted object.
        flushDeletes();
        QCoreApplication::processEvents();
        QVERIFY(!mgr->rootObject()->findStore(id, 1)->findObject(5));
    }
};

// The Q_OBJECT class is declared in a .cpp file, so the moc output has to be included after it.
LQ_TEST_MAIN_CORE(TestDslrImageManager)
#include "tst_dslrimagemanager.moc"
