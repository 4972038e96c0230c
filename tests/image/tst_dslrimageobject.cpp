/*
 * Checks the image tree that DslrImageObject nodes form: how files are classified by extension,
 * where thumbnails are cached, how a local folder is scanned and sorted, and how filter,
 * selection, ring navigation and camera stores behave. Tests either build a small tree in memory
 * through the Folder helper, or point addLocalFolderNode at a directory on disk and call refresh,
 * since a new local node holds only its ".." until then. The expectations are mostly lists of file
 * names in order, so a change in sorting shows up as well as a missing node. Tests that ask for
 * thumbnail paths depend on the settings that initTestCase sets up first.
 */
#include "lqtest.h"

#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "core/dslrsettings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/time.h>

namespace {

using Obj = DslrImageObject;

// A folder node ".." + images named as given, under a fresh root.
struct Folder
{
    Obj root;
    // Created as a child of root and not deleted here, so it may only be used while root lives.
    Obj* folder = nullptr;

    // A name that starts with a slash becomes a sub-folder without the slash, so "/sub" gives a
    // folder named "sub"; other names become images. Nothing is written to disk.
    explicit Folder(const QStringList& names)
    {
        folder = root.createChild(QUuid::createUuid(), Obj::OBJ_FOLDER);
        folder->setImageLocation(Obj::LOC_LOCAL);
        // The parent entry goes in before the named nodes, so it has position 0 and the first
        // named node position 1. The index checks below count on this.
        folder->addParentEntry();
        for (const QString& n : names) {
            if (n.startsWith('/')) {
                // Children take the folder's own id, as the nodes of a scanned local folder do.
                Obj* sub = folder->createChild(folder->id(), Obj::OBJ_FOLDER);
                sub->setFileName(n.mid(1));
            } else {
                folder->createChild(folder->id(), Obj::OBJ_IMAGE)->setFileName(n);
            }
        }
    }

    // Searches the unfiltered list, so a test can also get hold of an image that the current
    // filter hides. With duplicate names the first one wins, and an unknown name gives null, which
    // most callers use without a check.
    Obj* byName(const QString& name) const
    {
        for (Obj* c : folder->itemList()) {
            if (c->fileName() == name)
                return c;
        }
        return nullptr;
    }

    // Names come in the order checkedItems delivers them, and the tests compare that order too,
    // not just the set of names.
    QStringList checked() const
    {
        QList<Obj*> out;
        folder->checkedItems(out);
        QStringList names;
        for (Obj* o : out)
            names << o->fileName();
        return names;
    }

    static QStringList names(const QList<Obj*>& list)
    {
        QStringList out;
        for (Obj* o : list)
            out << o->fileName();
        return out;
    }
};

// Creates a small file with a chosen modification time, which the scan uses as its sort key. A
// failing QVERIFY in here records the failure but only leaves this helper, so the calling test
// runs on.
void touch(const QString& path, const QDateTime& when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    // The byte has to reach the file before the time is set. Left in the buffer, it would be
    // written on close and move the modification time to now.
    f.flush();
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// QFile cannot open a directory, so setFileTime is no help here and the POSIX call is used
// instead. It sets access and modification time alike, in whole seconds, so two directories need
// times at least one second apart to sort reliably.
void setDirTime(const QString& path, const QDateTime& when)
{
    const struct timeval times[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
    QCOMPARE(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

// Each slot builds its own tree, so the slots share no nodes. What they do share is the
// DslrSettings singleton and its thumbnail folder on disk.
class TestDslrImageObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other slots, and a failure here skips them. The thumbnail tests
    // need a non-empty folder, or their expected paths would mean nothing.
    void initTestCase()
    {
        DslrSettings::instance()->initialize();
        QVERIFY(!DslrSettings::instance()->thumbsFolder().isEmpty());
    }

    void extensionTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("kind"); // j(pg) r(aw) m(ovie) -(none)
        QTest::newRow("upper-case jpg") << "IMG_1.JPG" << "jpg" << "IMG_1" << "j";
        QTest::newRow("nef") << "DSC_0001.nef" << "nef" << "DSC_0001" << "r";
        QTest::newRow("cr2") << "a.CR2" << "cr2" << "a" << "r";
        QTest::newRow("arw") << "a.arw" << "arw" << "a" << "r";
        QTest::newRow("rw2") << "a.Rw2" << "rw2" << "a" << "r";
        QTest::newRow("m4v movie") << "clip.M4V" << "m4v" << "clip" << "m";
        QTest::newRow("mov") << "c.mov" << "mov" << "c" << "m";
        QTest::newRow("avi") << "c.avi" << "avi" << "c" << "m";
        QTest::newRow("mp4") << "c.mp4" << "mp4" << "c" << "m";
        QTest::newRow("mkv") << "c.mkv" << "mkv" << "c" << "m";
        QTest::newRow("mpg") << "c.mpg" << "mpg" << "c" << "m";
        // Only the exact extension "jpg" counts, so a .jpeg file is not supported and the scan
        // leaves it out.
        QTest::newRow("jpeg is not jpg") << "x.jpeg" << "jpeg" << "x" << "-";
        QTest::newRow("text") << "notes.txt" << "txt" << "notes" << "-";
        // Blanks go from both ends of the name and from the end of the base, but stay inside it: "
        // a b .NEF " gives "nef" and "a b".
        QTest::newRow("trimmed") << " a b .NEF " << "nef" << "a b" << "r";
        QTest::newRow("last dot wins") << "x.jpg.mov" << "mov" << "x.jpg" << "m";
        // Without a dot the whole name serves as both parts, lower-cased for the extension only. A
        // name such as "README" therefore has a non-empty extension that is simply not a listed
        // one.
        QTest::newRow("no dot: whole name") << "README" << "readme" << "README" << "-";
        QTest::newRow("trailing dot") << "x." << "" << "x" << "-";
    }

    void extensionTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QFETCH(QString, base);
        QFETCH(QString, kind);
        Obj root;
        Obj* img = root.createChild(QUuid::createUuid(), Obj::OBJ_IMAGE);
        img->setFileName(name);
        QCOMPARE(img->fileExtension(), ext);
        QCOMPARE(img->fileNameWithoutExtension(), base);
        QCOMPARE(img->isJpg(), kind == "j");
        QCOMPARE(img->isRaw(), kind == "r");
        QCOMPARE(img->isMovie(), kind == "m");
        QCOMPARE(img->isSupportedFile(), kind != "-");
        // The static check has to agree with the node's own answer, since it judges a bare
        // extension without a node. It is given the lower-case form here.
        QCOMPARE(Obj::isListedExtension(ext), kind != "-");

        // Only image nodes have an extension.
        Obj* folder = root.createChild(QUuid::createUuid(), Obj::OBJ_FOLDER);
        // The folder gets the same name as the image, so the empty results can only come from the
        // node type and not from the name.
        folder->setFileName(name);
        QCOMPARE(folder->fileExtension(), QString());
        QCOMPARE(folder->fileNameWithoutExtension(), QString());
    }

    void thumbCacheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // Worked through: 97 for "a", then 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354, which
        // is 17862 in hexadecimal.
        QTest::newRow("abc") << "abc" << "00017862.jpg";
        QTest::newRow("empty") << "" << "00000000.jpg";
        QTest::newRow("a") << "a" << "00000061.jpg";
    }

    void thumbCacheName()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(DslrThumb::cacheFileName(name), file);
        // h = 31 h + c over UTF-16 units, modulo 2^32.
        quint32 h = 0;
        for (QChar c : name)
            h = 31 * h + c.unicode();
        // Eight lower-case hexadecimal digits with leading zeros, so the names all have the same
        // length. The fixed names in the table and this second calculation check each other;
        // changing the hash would orphan thumbnails already stored under the old names.
        QCOMPARE(DslrThumb::cacheFileName(name), QString("%1.jpg").arg(h, 8, 16, QChar('0')));
    }

    void thumbPathInNodeFolder()
    {
        Obj root;
        const QUuid id = QUuid::createUuid();
        Obj* img = root.createChild(id, Obj::OBJ_IMAGE);
        img->setFileName("abc");
        // The id names the sub-folder and the hash of the file name names the file in it.
        // QUuid::toString puts braces around the id, and these are part of the folder name.
        const QString expected = QDir(DslrSettings::instance()->thumbsFolder())
                                     .absoluteFilePath(id.toString() + "/00017862.jpg");
        QCOMPARE(img->storedThumbPath(), expected);
        // Nothing in this test creates the directory, so asking for the path must have done so. A
        // caller can then write the thumbnail straight away.
        QVERIFY(QFileInfo(QFileInfo(expected).path()).isDir());
        // Folders never get a thumbnail path.
        Obj* folder = root.createChild(id, Obj::OBJ_FOLDER);
        folder->setFileName("abc");
        QCOMPARE(folder->storedThumbPath(), QString());
    }

    void scanOrderAndSkips()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The base lies well in the past, so a file whose time was not set would carry today's
        // date and sort to the front.
        const QDateTime base = QDateTime::currentDateTime().addDays(-10);
        QDir d(dir.path());
        QVERIFY(d.mkdir("older"));
        QVERIFY(d.mkdir("newer"));
        QVERIFY(d.mkdir(".hidden"));
        touch(d.filePath("a.jpg"), base.addSecs(10));
        touch(d.filePath("B.NEF"), base.addSecs(30));
        touch(d.filePath("e.mov"), base.addSecs(20));
        // Same time: ordered by name, ignoring case.
        touch(d.filePath("c.cr2"), base.addSecs(5));
        // Ignoring case, "c.cr2" comes before "C2.arw" because the dot sorts before the digit 2. A
        // case-sensitive comparison would turn the two around, as "C" sorts before "c".
        touch(d.filePath("C2.arw"), base.addSecs(5));
        touch(d.filePath("notes.txt"), base.addSecs(40));
        touch(d.filePath("x.jpeg"), base.addSecs(40));
        touch(d.filePath("noext"), base.addSecs(40));
        // Both folders are older than the files, yet they are expected ahead of them. That shows
        // folders are grouped first and dates only order the entries within a group.
        setDirTime(d.filePath("older"), base.addSecs(1));
        setDirTime(d.filePath("newer"), base.addSecs(2));

        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), dir.path());
        QVERIFY(local);
        QCOMPARE(local->fileName(), QDir(dir.path()).dirName());
        QCOMPARE(Folder::names(local->itemList()), QStringList{".."});
        // The spies start after the node was added, so they count what refresh emits: one signal
        // per list for the whole scan, not one for each file found.
        QSignalSpy items(local, &Obj::itemsChanged);
        QSignalSpy filtered(local, &Obj::filteredItemsChanged);
        local->refresh();
        QCOMPARE(items.count(), 1);
        QCOMPARE(filtered.count(), 1);
        // Newest first within folders and within images: 2 before 1 second, then 30, 20, 10 and
        // the two at 5. The hidden folder, the text file, the .jpeg and the file without extension
        // are left out.
        QCOMPARE(Folder::names(local->itemList()),
                 (QStringList{"..", "newer", "older", "B.NEF", "e.mov", "a.jpg", "c.cr2", "C2.arw"}));
        const QList<Obj*> kids = local->itemList();
        QCOMPARE(kids[0]->imageObjectType(), int(Obj::OBJ_PARENT_ENTRY));
        QCOMPARE(kids[1]->imageObjectType(), int(Obj::OBJ_FOLDER));
        QCOMPARE(kids[3]->imageObjectType(), int(Obj::OBJ_IMAGE));
        QCOMPARE(kids[3]->filePath(), d.absoluteFilePath("B.NEF"));
        QCOMPARE(kids[3]->fileDate(), base.addSecs(30));
        QCOMPARE(kids[3]->imageLocation(), int(Obj::LOC_LOCAL));
        // A scanned file carries the id of the local node it was found under, which also decides
        // the folder its thumbnail goes to.
        QCOMPARE(kids[3]->id(), local->id());
        // A sub-folder comes with its own ".." and is listed on refresh.
        QCOMPARE(Folder::names(kids[1]->itemList()), QStringList{".."});
        touch(d.filePath("newer/in.jpg"), base);
        kids[1]->refresh();
        QCOMPARE(Folder::names(kids[1]->itemList()), (QStringList{"..", "in.jpg"}));
    }

    void thumbnailFolderNeverListed()
    {
        // The thumbnail folder lives inside the default image folder.
        const QString thumbs = DslrSettings::instance()->thumbsFolder();
        QVERIFY(QDir().mkpath(thumbs));
        // Scanning the parent of the thumbnail folder puts that folder right in the path of the
        // scan. If it were listed, the cached thumbnails would turn up as pictures of the user's.
        const QString images = QFileInfo(thumbs).absolutePath();
        QVERIFY(QDir(images).mkpath("visible"));
        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), images);
        local->refresh();
        for (Obj* child : local->itemList()) {
            // Comparing QFileInfo objects compares the files they refer to, so a different
            // spelling of the same path does not slip through.
            QVERIFY2(QFileInfo(child->filePath()) != QFileInfo(thumbs), qPrintable(child->filePath()));
        }
        // Without this the loop above would also pass if the scan had found nothing at all.
        QVERIFY(Folder::names(local->itemList()).contains("visible"));
    }

    void missingFolderLeavesParentEntry()
    {
        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), "/nonexistent/really/not");
        QSignalSpy items(local, &Obj::itemsChanged);
        local->refresh();
        QCOMPARE(Folder::names(local->itemList()), QStringList{".."});
        // The change signal comes even though the scan found nothing, so a view waiting for the
        // refresh still hears of its end.
        QCOMPARE(items.count(), 1);
    }

    void newPathDropsContent()
    {
        QTemporaryDir a, b;
        touch(a.filePath("1.jpg"), QDateTime::currentDateTime());
        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), a.path());
        local->refresh();
        // The parent entry and the one image.
        QCOMPARE(local->itemList().size(), 2);
        local->setFilePath(b.path());
        // Changing the path drops the old nodes at once but does not scan the new directory; that
        // takes another refresh. The displayed name follows the path right away.
        QCOMPARE(Folder::names(local->itemList()), QStringList{".."});
        QCOMPARE(local->fileName(), QDir(b.path()).dirName());
        QSignalSpy spy(local, &Obj::filePathChanged);
        local->setFilePath(b.path());
        // Setting the path it already has is no change and emits nothing.
        QCOMPARE(spy.count(), 0);
    }

    // Two pictures with the same name in different sub-folders of one local node end up with one
    // thumbnail path, because the path is built from the node id, which sub-folders inherit, and
    // the file name without its directory.
    void sameNameSharesThumb()
    {
        QTemporaryDir dir;
        QDir d(dir.path());
        QVERIFY(d.mkpath("x") && d.mkpath("y"));
        touch(d.filePath("x/IMG.JPG"), QDateTime::currentDateTime());
        touch(d.filePath("y/IMG.JPG"), QDateTime::currentDateTime());
        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), dir.path());
        local->refresh();
        QStringList thumbs;
        for (Obj* sub : local->itemList()) {
            if (sub->imageObjectType() != Obj::OBJ_FOLDER)
                continue;
            // A refresh covers one level only, so the images in x and y appear after each
            // sub-folder has been refreshed itself.
            sub->refresh();
            for (Obj* img : sub->itemList()) {
                if (img->isImage())
                    thumbs << img->storedThumbPath();
            }
        }
        QCOMPARE(thumbs.size(), 2);
        QCOMPARE(thumbs[0], thumbs[1]);
        QVERIFY(thumbs[0].contains(local->id().toString()));
    }

    void ring_data()
    {
        QTest::addColumn<QStringList>("names");
        // The filter is passed as a plain number: 0 shows everything, 1 the jpg files and 2 the
        // raw files such as nef and cr2.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        const QStringList abc{"A.jpg", "B.jpg", "C.jpg"};
        QTest::newRow("last wraps to first") << abc << 0 << "C.jpg" << "A.jpg" << "B.jpg";
        QTest::newRow("first wraps to last") << abc << 0 << "A.jpg" << "B.jpg" << "C.jpg";
        QTest::newRow("single image") << QStringList{"A.jpg"} << 0 << "A.jpg" << "A.jpg" << "A.jpg";
        QTest::newRow("folders stepped over")
            << QStringList{"/sub", "A.jpg", "/sub2", "B.jpg"} << 0 << "B.jpg" << "A.jpg" << "A.jpg";
        QTest::newRow("filter hides jpgs")
            << QStringList{"A.nef", "B.jpg", "C.cr2", "D.jpg"} << 2 << "C.cr2" << "A.nef" << "A.nef";
        // An image that the filter hides has no place in the ring, so both directions return the
        // image itself rather than jumping to some shown one.
        QTest::newRow("hidden node stays put")
            << QStringList{"A.nef", "B.jpg"} << 2 << "B.jpg" << "B.jpg" << "B.jpg";
    }

    void ring()
    {
        QFETCH(QStringList, names);
        QFETCH(int, filter);
        QFETCH(QString, from);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        Folder f(names);
        f.folder->setImageFilter(filter);
        Obj* start = f.byName(from);
        QCOMPARE(start->nextImageObject()->fileName(), next);
        QCOMPARE(start->previousImageObject()->fileName(), previous);
        // Walking the ring visits every shown image once and comes back.
        int steps = 0;
        Obj* o = start;
        // The body runs before the test because o equals start at the beginning. The limit of 20
        // is far above the longest row, so it is only reached when the walk never returns to its
        // start.
        do {
            o = o->nextImageObject();
            ++steps;
        } while (o != start && steps < 20);
        QVERIFY(steps < 20);
    }

    void ringWithoutParent()
    {
        Obj lone;
        // With no siblings to step to, the node answers with itself and not with null, so callers
        // can use the result directly. The index of -1 says that it is in no list.
        QCOMPARE(lone.nextImageObject(), &lone);
        QCOMPARE(lone.previousImageObject(), &lone);
        QCOMPARE(lone.index(), -1);
    }

    void toggleRange_data()
    {
        QTest::addColumn<QString>("anchor");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("checked");
        // The anchor is left out and the target is included, since the anchor was already handled
        // by the click that set it. From B to D that toggles N, C and D; from D back to B it
        // toggles B, N and C.
        QTest::newRow("forward") << "B.jpg" << "D.jpg" << 0 << QStringList{"N.nef", "C.jpg", "D.jpg"};
        QTest::newRow("backward") << "D.jpg" << "B.jpg" << 0 << QStringList{"B.jpg", "N.nef", "C.jpg"};
        QTest::newRow("neighbours") << "C.jpg" << "D.jpg" << 0 << QStringList{"D.jpg"};
        QTest::newRow("same node") << "B.jpg" << "B.jpg" << 0 << QStringList{};
        QTest::newRow("from parent entry") << ".." << "B.jpg" << 0 << QStringList{"A.jpg", "B.jpg"};
        // With a filter only the shown entries are in the range.
        QTest::newRow("filtered") << "A.jpg" << "E.jpg" << 1 << QStringList{"B.jpg", "C.jpg", "D.jpg", "E.jpg"};
        // The target A.jpg is hidden by the raw filter, so the range has no end in the shown list
        // and nothing is toggled.
        QTest::newRow("filtered, raw range") << "N.nef" << "A.jpg" << 2 << QStringList{};
    }

    void toggleRange()
    {
        QFETCH(QString, anchor);
        QFETCH(QString, target);
        QFETCH(int, filter);
        QFETCH(QStringList, checked);
        Folder f({"A.jpg", "B.jpg", "N.nef", "C.jpg", "D.jpg", "E.jpg"});
        f.folder->setImageFilter(filter);
        f.folder->toggleRange(f.byName(anchor), f.byName(target));
        QCOMPARE(f.checked(), checked);
        // The count is kept apart from the checked flags that the list is read from, so both are
        // compared to catch one drifting from the other.
        QCOMPARE(f.folder->selectionCount(), checked.size());
        // The same range again inverts it back.
        f.folder->toggleRange(f.byName(anchor), f.byName(target));
        QCOMPARE(f.checked(), QStringList{});
        QCOMPARE(f.folder->selectionCount(), 0);
    }

    void toggleRangeIgnoresStrangers()
    {
        Folder f({"A.jpg", "B.jpg"});
        Folder other({"A.jpg", "B.jpg"});
        // An end in another folder makes the range void, even though this folder has a node of the
        // same name: nodes are matched by identity. A null at either end is ignored too.
        f.folder->toggleRange(f.byName("A.jpg"), other.byName("B.jpg"));
        f.folder->toggleRange(nullptr, f.byName("B.jpg"));
        f.folder->toggleRange(f.byName("A.jpg"), nullptr);
        QCOMPARE(f.checked(), QStringList{});
        QCOMPARE(other.checked(), QStringList{});
    }

    void selectionCounts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("checked");
        // The sub-folder is not in the list, since selecting by kind checks images only.
        QTest::newRow("all") << int(Obj::SEL_ALL) << QStringList{"a.jpg", "b.nef", "c.mov", "d.cr2", "L.jpg"};
        // Being locked does not take an image out of its file kind, so L.jpg is selected both as
        // jpg and as locked.
        QTest::newRow("jpg") << int(Obj::SEL_JPG) << QStringList{"a.jpg", "L.jpg"};
        QTest::newRow("raw") << int(Obj::SEL_RAW) << QStringList{"b.nef", "d.cr2"};
        QTest::newRow("movie") << int(Obj::SEL_MOVIE) << QStringList{"c.mov"};
        QTest::newRow("locked") << int(Obj::SEL_LOCKED) << QStringList{"L.jpg"};
        QTest::newRow("none") << int(Obj::SEL_NONE) << QStringList{};
        QTest::newRow("unknown kind") << 99 << QStringList{};
    }

    void selectionCounts()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, checked);
        Folder f({"/sub", "a.jpg", "b.nef", "c.mov", "d.cr2", "L.jpg"});
        f.byName("L.jpg")->setIsLocked(true);
        // The filter hides images, but selecting by kind reaches them all.
        f.folder->setImageFilter(Obj::FILTER_MOVIE);
        // Everything is checked first, so the second call has to replace the selection and not add
        // to it. For SEL_NONE and for an unknown kind that means ending up with nothing checked.
        f.folder->selectByKind(Obj::SEL_ALL);
        f.folder->selectByKind(kind);
        QCOMPARE(f.checked(), checked);
        QCOMPARE(f.folder->selectionCount(), checked.size());
        f.folder->clearSelection();
        QCOMPARE(f.folder->selectionCount(), 0);
    }

    void invertTouchesOnlyShownImages()
    {
        Folder f({"/sub", "a.jpg", "b.nef", "c.cr2"});
        f.folder->setImageFilter(Obj::FILTER_RAW);
        f.folder->selectByKind(Obj::SEL_JPG);
        f.folder->invertSelection();
        // a.jpg is hidden but was checked by kind, and the inversion leaves it alone while it
        // flips the two shown raw files. The second inversion clears just these two again.
        QCOMPARE(f.checked(), (QStringList{"a.jpg", "b.nef", "c.cr2"}));
        f.folder->invertSelection();
        QCOMPARE(f.checked(), QStringList{"a.jpg"});
        QCOMPARE(f.folder->selectionCount(), 1);
        // Folders are shown under any filter here, yet inverting must not check them.
        QVERIFY(!f.byName("sub")->isChecked());
    }

    // Checking an image that is already checked must not raise the folder's count or emit again,
    // as the count is adjusted on a change of state and not on each call.
    void setIsCheckedCountsOnce()
    {
        Folder f({"a.jpg"});
        QSignalSpy spy(f.folder, &Obj::selectionCountChanged);
        f.byName("a.jpg")->setIsChecked(true);
        f.byName("a.jpg")->setIsChecked(true);
        QCOMPARE(f.folder->selectionCount(), 1);
        QCOMPARE(spy.count(), 1);
    }

    void refreshClearsSelection()
    {
        QTemporaryDir dir;
        for (const char* n : {"1.jpg", "2.jpg", "3.jpg"})
            touch(dir.filePath(n), QDateTime::currentDateTime());
        Obj root;
        Obj* local = root.addLocalFolderNode(QUuid::createUuid(), dir.path());
        local->refresh();
        local->selectByKind(Obj::SEL_ALL);
        QCOMPARE(local->selectionCount(), 3);
        // The files are the same as before, but the selection does not carry over a refresh. The
        // count has to return to 0 with it, or it would speak of images that are no longer
        // checked.
        local->refresh();
        QCOMPARE(local->selectionCount(), 0);
        QList<Obj*> out;
        local->checkedItems(out);
        QVERIFY(out.isEmpty());
    }

    // The gallery's bulk jobs check images from a pool thread; the change
    // lands on the tree's thread and the count stays exact.
    void checkFromAnotherThread()
    {
        QStringList names;
        for (int i = 0; i < 200; ++i)
            names << QString("%1.jpg").arg(i);
        Folder f(names);
        // The list is taken on this thread and copied into the worker, so the worker never reads
        // the folder's own list while checks are being applied.
        const QList<Obj*> kids = f.folder->itemList();
        QThread* worker = QThread::create([kids]() {
            for (Obj* o : kids) {
                if (o->isImage())
                    o->setIsChecked(true);
            }
        });
        worker->start();
        // This blocks the tree's thread until the worker is done. A setIsChecked that waited for
        // the tree's thread would hang here, so the change has to be handed over without waiting.
        worker->wait();
        delete worker;
        // The worker may be finished before its changes have been applied, hence the wait with a
        // time limit instead of a direct comparison.
        QVERIFY(lqtest::waitFor([&]() { return f.folder->selectionCount() == 200; }, lqtest::scaled(5000),
                                "200 checks"));
    }

    void filterIsTreeWide()
    {
        Obj root;
        Obj* one = root.createChild(QUuid(), Obj::OBJ_FOLDER);
        // Sits one level deeper in another branch than the first node, so the filter can only
        // reach it through the shared tree.
        Obj* two = root.createChild(QUuid(), Obj::OBJ_FOLDER)->createChild(QUuid(), Obj::OBJ_FOLDER);
        QSignalSpy oneFilter(one, &Obj::imageFilterChanged);
        QSignalSpy oneItems(one, &Obj::filteredItemsChanged);
        QSignalSpy twoFilter(two, &Obj::imageFilterChanged);
        one->setImageFilter(Obj::FILTER_RAW);
        QCOMPARE(two->imageFilter(), int(Obj::FILTER_RAW));
        QCOMPARE(root.imageFilter(), int(Obj::FILTER_RAW));
        QCOMPARE(oneFilter.count(), 1);
        QCOMPARE(oneItems.count(), 1);
        // The value holds for the whole tree, but the signal comes from the node it was set on. A
        // view bound to another node gets no notice of the change.
        QCOMPARE(twoFilter.count(), 0);
        two->setImageFilter(Obj::FILTER_RAW);
        // The tree already has this filter, so setting it through a second node is no change
        // either.
        QCOMPARE(twoFilter.count(), 0);
    }

    void filteredListAndIndex()
    {
        Folder f({"/sub", "a.jpg", "b.nef", "c.mov"});
        f.folder->setImageFilter(Obj::FILTER_RAW);
        QQmlListProperty<Obj> list = f.folder->filteredItems();
        QCOMPARE(list.count(&list), 3);
        QCOMPARE(Folder::names(f.folder->filteredList()), (QStringList{"..", "sub", "b.nef"}));
        // The index is the position in the filtered list, counting the parent entry and folders:
        // ".." is 0, "sub" is 1 and b.nef is 2. A hidden image gives -1, and once the filter is
        // lifted a.jpg takes position 2.
        QCOMPARE(f.byName("b.nef")->index(), 2);
        QCOMPARE(f.byName("a.jpg")->index(), -1);
        f.folder->setImageFilter(Obj::FILTER_ALL);
        QCOMPARE(f.byName("a.jpg")->index(), 2);
        QQmlListProperty<Obj> all = f.folder->filteredItems();
        QCOMPARE(all.count(&all), 5);
        // A view may still ask for a row that has just gone, so a position past the end gives
        // null.
        QCOMPARE(all.at(&all, 99), nullptr);
    }

    void cameraNodesSortNewestFirst()
    {
        Obj root;
        const QUuid cam = QUuid::createUuid();
        Obj* camera = root.addCameraNode(cam, "Cam");
        Obj* store = camera->addStoreNode(1, QString());
        const QDateTime t = QDateTime::currentDateTime();
        store->addStoreObject(1, 0x3801, "old.jpg", t.addSecs(-100), false);
        store->addStoreObject(2, 0x3801, "new.jpg", t, false);
        store->addStoreObject(3, 0x3801, "mid.jpg", t.addSecs(-50), false);
        QQmlListProperty<Obj> items = store->items();
        // The parent entry plus three pictures. They were added as old, new, mid, so neither the
        // order of adding nor its reverse matches the expected one.
        QCOMPARE(items.count(&items), 4);
        QCOMPARE(Folder::names(store->itemList()), (QStringList{"..", "new.jpg", "mid.jpg", "old.jpg"}));
        // ".." stays in front of the History and the stores.
        camera->items();
        // The parent entry has no date that would put it first, so the sort has to treat it apart
        // from the nodes it orders.
        QCOMPARE(camera->itemList().first()->fileName(), QString(".."));
    }

    // A camera stamps its pictures to the second, so a burst shares one
    // date: among equal dates the picture added later is the newer one, on
    // every read (the sort runs again each time the list is read).
    void equalDatesKeepTheLaterFirst()
    {
        Obj root;
        Obj* camera = root.addCameraNode(QUuid::createUuid(), "Cam");
        Obj* store = camera->addStoreNode(1, QString());
        const QDateTime t = QDateTime::currentDateTime();
        QStringList expected{".."};
        for (int i = 1; i <= 12; ++i) {
            const QString name = QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            store->addStoreObject(quint32(i), 0x3801, name, t, false);
            // The newest goes in right behind the parent entry, so after three rounds the list
            // reads "..", DSC_0003, DSC_0002, DSC_0001. Comparing after each round catches a sort
            // that swaps equal dates on a later read.
            expected.insert(1, name);
            store->items();
            QCOMPARE(Folder::names(store->itemList()), expected);
        }
    }

    void removeAndLookups()
    {
        Obj root;
        const QUuid cam = QUuid::createUuid();
        Obj* camera = root.addCameraNode(cam, "Cam");
        Obj* store = camera->addStoreNode(7, "Card");
        Obj* img = store->addStoreObject(42, 0x3801, "a.jpg", QDateTime(), true);
        QCOMPARE(root.findCamera(cam), camera);
        // An unknown camera gives the root and not null, even when the search starts deep in the
        // tree.
        QCOMPARE(store->findCamera(QUuid::createUuid()), &root);
        QCOMPARE(img->findStore(cam, 7), store);
        // An unknown store of a known camera falls back to the camera node in the same way.
        // Callers must therefore check what kind of node they got, whereas findObject does return
        // null.
        QCOMPARE(root.findStore(cam, 8), camera);
        QCOMPARE(store->findObject(42), img);
        QVERIFY(img->isLocked());
        // A QPointer turns null when its object is destroyed, which makes the moment of deletion
        // visible.
        QPointer<Obj> guard(img);
        store->removeObject(42);
        QCOMPARE(store->findObject(42), nullptr);
        QVERIFY(!store->itemList().contains(img));
        QVERIFY(guard); // deleted later, not at once
        // Control does not return to an event loop inside a test function, so the deferred
        // deletion is carried out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);
        store->removeChild(nullptr);
        // Neither a null child nor a handle that was already removed may do harm, as removal can
        // be asked for twice.
        store->removeObject(42);
    }

    // Clearing a store must not leave its object table pointing at nodes
    // that are about to be deleted.
    void clearChildrenForgetsObjects()
    {
        Obj root;
        Obj* camera = root.addCameraNode(QUuid::createUuid(), "Cam");
        Obj* store = camera->addStoreNode(1, QString());
        store->addStoreObject(5, 0x3801, "a.jpg", QDateTime(), false);
        store->clearChildren();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(store->findObject(5), nullptr);
        // The handle is free again after clearing. A leftover table entry could be taken for an
        // existing object and stand in the way of the new one.
        QVERIFY(store->addStoreObject(5, 0x3801, "a.jpg", QDateTime(), false));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
LQ_TEST_MAIN_CORE(TestDslrImageObject)
#include "tst_dslrimageobject.moc"
