// The disk a folder was taken on, and whether a picture may still be
// written into it, with real mounts in a private mount namespace (the test
// runs under `unshare --mount`, see CMakeLists.txt):
// - a folder removed is not there; a folder that was a card's mount point
//   is not there once the card is unmounted, though a bare folder stands at
//   its path (and so is a folder made there on the disk beneath);
// - the same card mounted again (the same file system, a new mount), and a
//   card put in on a folder taken while it was a bare mount point, are the
//   folder again; another card is not, until the folder is taken anew;
// - a folder removed and made again where it was is there again;
// - a folder taken while a folder was bound over it from elsewhere on the
//   same disk, and unbound, is not there (the same device, another
//   folder), nor another folder bound there in the mount id the first
//   freed, until it is taken anew;
// - a folder bound over the one taken is written through, and the one
//   taken is there again once the bind goes;
// - a link to the card follows it as a write does.
// Every case runs twice: with the kernel's lasting mount ids where it has
// them, and with the mount's place in the mount table alone, as on a
// kernel without them.
// In every state the guard agrees with the write it guards: a folder said
// to be there takes a file on the disk it was taken on, and a file written
// into one said not to be lands on another disk or nowhere.

#include "lqtest.h"
#include "scratchmount.h"

#include "core/folderdisk.h"
#include "core/folderdiskrecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(FolderDisk)
Q_DECLARE_METATYPE(FolderDisk::MountIdentity)

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool mountCard(const QString& at, QString* error)
{
    if (::mount("lqcard", native(at).constData(), "tmpfs", 0, "mode=0755,size=1048576") == 0)
        return true;
    *error = QStringLiteral("mount at %1: %2").arg(at, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool bind(const QString& from, const QString& to, QString* error)
{
    if (::mount(native(from).constData(), native(to).constData(), nullptr, MS_BIND, nullptr) == 0)
        return true;
    *error = QStringLiteral("bind %1 at %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool unmount(const QString& at)
{
    return ::umount2(native(at).constData(), MNT_DETACH) == 0;
}

// The device a file made in `folder` now lands on; 0 when none can be made.
quint64 writeLandsOn(const QString& folder)
{
    const QByteArray probe = native(QDir(folder).filePath(QStringLiteral(".probe")));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    return known ? quint64(st.st_dev) : 0;
}

} // namespace

class TestFolderDiskRecord : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // A folder of the scratch folder for each case and row, so that no
    // case finds what an earlier one left.
    QString m_case;
    int m_cases = 0;
    std::unique_ptr<FolderDiskRecord> m_record;
    QStringList m_mounts;
    QStringList m_disagreements;

    QString folder(const QString& name) const { return QDir(m_case).filePath(name); }

    FolderDiskRecord& record() { return *m_record; }

    // The guard's answer, checked against where a write lands: on the disk
    // `taken` when it says there, elsewhere or nowhere when it says not.
    bool isThereAsWritten(const QString& path, quint64 taken)
    {
        const bool there = record().isThere(path);
        const quint64 lands = writeLandsOn(path);
        if (there != (lands != 0 && lands == taken))
            m_disagreements << QStringLiteral("%1 said %2, but a write lands on device %3 (taken on %4)")
                                   .arg(path, there ? "there" : "not there")
                                   .arg(lands)
                                   .arg(taken);
        return there;
    }

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<FolderDisk::MountIdentity>("identity");
        QTest::newRow("lasting id where known") << FolderDisk::MountIdentity::LastingIdWhereKnown;
        QTest::newRow("mount table place") << FolderDisk::MountIdentity::TablePlace;
    }

    void initTestCase()
    {
        QVERIFY2(lqtest::ScratchMount::inPrivateNamespace(), "run this test under unshare --mount");
        QVERIFY(m_scratch.isValid());
        qInfo("this kernel %s lasting mount ids",
              FolderDisk::of(m_scratch.path()).uniqueMountId() != 0 ? "has" : "has no");
    }

    void init()
    {
        QFETCH_GLOBAL(FolderDisk::MountIdentity, identity);
        m_record = std::make_unique<FolderDiskRecord>(identity);
        m_case = QDir(m_scratch.path()).filePath(QStringLiteral("case%1").arg(++m_cases));
        QVERIFY(QDir().mkpath(m_case));
    }

    void cleanup()
    {
        const QStringList disagreements = std::exchange(m_disagreements, {});
        QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QStringLiteral("; "))));
        // Innermost first.
        for (int i = m_mounts.size() - 1; i >= 0; --i)
            unmount(m_mounts.at(i));
        m_mounts.clear();
    }

    void plainFolder()
    {
        const QString path = folder(QStringLiteral("plain"));
        QVERIFY(QDir().mkpath(path));
        record().remember(path);
        const quint64 disk = FolderDisk::of(path).device();
        QVERIFY(isThereAsWritten(path, disk));
        QVERIFY(record().isThere(QDir(path).filePath(QStringLiteral("."))));
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(!record().isThere(path));
        // Made again by the user: the same disk, the folder is there.
        QVERIFY(QDir().mkdir(path));
        QVERIFY(isThereAsWritten(path, disk));
        // Made again in another inode (the one before kept in use, moved
        // away, so the kernel cannot give it back), twice over: the record
        // takes each as it comes.
        for (int round = 0; round < 2; ++round) {
            const quint64 before = FolderDisk::of(path).inode();
            QVERIFY(QDir().rename(path, folder(QStringLiteral("moved%1").arg(round))));
            QVERIFY(!record().isThere(path));
            QVERIFY(QDir().mkdir(path));
            QVERIFY(FolderDisk::of(path).inode() != before);
            QVERIFY(isThereAsWritten(path, disk));
            QVERIFY(isThereAsWritten(path, disk));
        }
        // A file standing there is no folder.
        QVERIFY(QDir(path).removeRecursively());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!record().isThere(path));
    }

    // The case: the card itself is the save folder. On the old
    // rule (a folder standing at the path) the bare mount point passed.
    void cardUnmountedUnderItsMountPoint()
    {
        const QString card = folder(QStringLiteral("card1"));
        QVERIFY(QDir().mkpath(card));
        QString error;
        QVERIFY2(mountCard(card, &error), qPrintable(error));
        m_mounts << card;
        const QString inside = QDir(card).filePath(QStringLiteral("DCIM"));
        QVERIFY(QDir().mkpath(inside));
        record().remember(card);
        record().remember(inside);
        const quint64 onCard = FolderDisk::of(card).device();
        QVERIFY(isThereAsWritten(card, onCard));
        QVERIFY(isThereAsWritten(inside, onCard));

        QVERIFY(unmount(card));
        m_mounts.removeAll(card);
        QVERIFY(QFileInfo(card).isDir());
        QVERIFY(!isThereAsWritten(card, onCard));
        QVERIFY(!record().isThere(inside));
        // A folder made at the inner path on the disk beneath stays refused.
        QVERIFY(QDir().mkpath(inside));
        QVERIFY(!isThereAsWritten(inside, onCard));
        QVERIFY(QDir(inside).removeRecursively());
    }

    // The same file system mounted anew (a card taken out and put back):
    // the folder is there again, and gone again when it goes.
    void sameCardMountedAgain()
    {
        const QString store = folder(QStringLiteral("store2"));
        const QString card = folder(QStringLiteral("card2"));
        QVERIFY(QDir().mkpath(store) && QDir().mkpath(card));
        QString error;
        QVERIFY2(mountCard(store, &error), qPrintable(error));
        m_mounts << store;
        QVERIFY2(bind(store, card, &error), qPrintable(error));
        m_mounts << card;
        record().remember(card);
        const FolderDisk taken = FolderDisk::of(card);
        QVERIFY(unmount(card));
        m_mounts.removeAll(card);
        QVERIFY(!isThereAsWritten(card, taken.device()));

        QVERIFY2(bind(store, card, &error), qPrintable(error));
        m_mounts << card;
        QCOMPARE(FolderDisk::of(card).device(), taken.device());
        QVERIFY(isThereAsWritten(card, taken.device()));
        QVERIFY(unmount(card));
        m_mounts.removeAll(card);
        QVERIFY(!isThereAsWritten(card, taken.device()));
    }

    // Taken as a bare mount point (the program started before the card
    // was in): the card put in is the folder; taken out, it is gone.
    void cardPutInAfterTheFolderWasTaken()
    {
        const QString card = folder(QStringLiteral("card3"));
        QVERIFY(QDir().mkpath(card));
        record().remember(card);
        QVERIFY(record().isThere(card));
        QString error;
        QVERIFY2(mountCard(card, &error), qPrintable(error));
        m_mounts << card;
        const quint64 onCard = FolderDisk::of(card).device();
        QVERIFY(isThereAsWritten(card, onCard));
        QVERIFY(unmount(card));
        m_mounts.removeAll(card);
        QVERIFY(!isThereAsWritten(card, onCard));
    }

    // Another card where the first was: not the folder chosen, until the
    // user takes it anew. (The first stays mounted elsewhere, so the second
    // cannot be given its device number again.)
    void anotherCardNeedsTheFolderChosenAgain()
    {
        const QString store = folder(QStringLiteral("store4"));
        const QString card = folder(QStringLiteral("card4"));
        QVERIFY(QDir().mkpath(store) && QDir().mkpath(card));
        QString error;
        QVERIFY2(mountCard(store, &error), qPrintable(error));
        m_mounts << store;
        QVERIFY2(bind(store, card, &error), qPrintable(error));
        m_mounts << card;
        record().remember(card);
        const quint64 first = FolderDisk::of(card).device();
        QVERIFY(unmount(card));
        m_mounts.removeAll(card);
        QVERIFY2(mountCard(card, &error), qPrintable(error));
        m_mounts << card;
        const quint64 second = FolderDisk::of(card).device();
        QVERIFY(second != first);
        QVERIFY(!isThereAsWritten(card, first));
        record().remember(card);
        QVERIFY(isThereAsWritten(card, second));
    }

    // A folder of the same disk bound over the path and unbound: the same
    // device, but the folder beneath is another one.
    void folderBoundFromTheSameDiskGone()
    {
        const QString source = folder(QStringLiteral("source5"));
        const QString target = folder(QStringLiteral("target5"));
        QVERIFY(QDir().mkpath(source) && QDir().mkpath(target));
        QString error;
        QVERIFY2(bind(source, target, &error), qPrintable(error));
        m_mounts << target;
        record().remember(target);
        const FolderDisk taken = FolderDisk::of(target);
        QCOMPARE(taken.device(), FolderDisk::of(m_scratch.path()).device());
        QVERIFY(isThereAsWritten(target, taken.device()));
        QVERIFY(unmount(target));
        m_mounts.removeAll(target);
        QCOMPARE(FolderDisk::of(target).device(), taken.device());
        QVERIFY(!record().isThere(target));
    }

    // Another folder of the same disk bound where the first was bound: the
    // kernel hands the freed mount id to the next mount, so the two
    // differ in their inode alone.
    void otherFolderBoundInTheFreedMountGone()
    {
        const QString first = folder(QStringLiteral("first7"));
        const QString second = folder(QStringLiteral("second7"));
        const QString target = folder(QStringLiteral("target7"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second) && QDir().mkpath(target));
        QString error;
        QVERIFY2(bind(first, target, &error), qPrintable(error));
        m_mounts << target;
        record().remember(target);
        const FolderDisk taken = FolderDisk::of(target);
        QVERIFY(record().isThere(target));
        QVERIFY(unmount(target));
        m_mounts.removeAll(target);
        QVERIFY2(bind(second, target, &error), qPrintable(error));
        m_mounts << target;
        const FolderDisk now = FolderDisk::of(target);
        QCOMPARE(now.device(), taken.device());
        QVERIFY(now.inode() != taken.inode());
        // Mount ids are shared by every namespace of the machine: another
        // mount made meanwhile may take the freed one, and the case is
        // then the plain one of another mount.
        qInfo("mount id %llu, then %llu (%s); lasting ids %llu, then %llu", taken.mountId(), now.mountId(),
              now.mountId() == taken.mountId() ? "reused" : "not reused this time", taken.uniqueMountId(),
              now.uniqueMountId());
        QVERIFY(!record().isThere(target));
        QVERIFY(!record().isThere(QDir(target).filePath(QStringLiteral("."))));
    }

    // A folder bound over the one taken, then taken away: written through
    // while it stands (to the disk it is on), and the folder beneath, the
    // one taken, is there again once it is gone. A record that took the
    // bind in its place refused the folder beneath from then on.
    void folderBoundOverThenTakenAway_data()
    {
        QTest::addColumn<bool>("fromAnotherDisk");
        QTest::newRow("a folder of the same disk") << false;
        QTest::newRow("a folder of a card") << true;
    }
    void folderBoundOverThenTakenAway()
    {
        QFETCH(bool, fromAnotherDisk);
        const QString save = folder(QStringLiteral("save8"));
        const QString store = folder(QStringLiteral("store8"));
        const QString source = QDir(store).filePath(QStringLiteral("bound"));
        QVERIFY(QDir().mkpath(save) && QDir().mkpath(store));
        QString error;
        if (fromAnotherDisk) {
            QVERIFY2(mountCard(store, &error), qPrintable(error));
            m_mounts << store;
        }
        QVERIFY(QDir().mkpath(source));
        record().remember(save);
        const quint64 disk = FolderDisk::of(save).device();
        QVERIFY(isThereAsWritten(save, disk));

        QVERIFY2(bind(source, save, &error), qPrintable(error));
        m_mounts << save;
        const quint64 boundDisk = FolderDisk::of(save).device();
        QCOMPARE(boundDisk != disk, fromAnotherDisk);
        // Asked twice: the second time from what the first one saw.
        QVERIFY(isThereAsWritten(save, boundDisk));
        QVERIFY(isThereAsWritten(save, boundDisk));
        QVERIFY(isThereAsWritten(QDir(save).filePath(QStringLiteral(".")), boundDisk));

        QVERIFY(unmount(save));
        m_mounts.removeAll(save);
        QVERIFY(isThereAsWritten(save, disk));
        // And bound over once more, the record unchanged by the first.
        QVERIFY2(bind(source, save, &error), qPrintable(error));
        m_mounts << save;
        QVERIFY(isThereAsWritten(save, boundDisk));
        QVERIFY(unmount(save));
        m_mounts.removeAll(save);
        QVERIFY(isThereAsWritten(save, disk));
        // The folder beneath removed meanwhile is gone, as any folder.
        QVERIFY(QDir(save).removeRecursively());
        QVERIFY(!record().isThere(save));
    }

    // The folder taken lies in a bound folder (the mount shows a folder of
    // its disk, not the whole disk): made again there, it is there; the
    // bind replaced by one of another folder, which holds a folder of the
    // same name, it is not, whichever mount id the new bind is given.
    void madeAgainInsideABoundFolder()
    {
        const QString first = folder(QStringLiteral("first9"));
        const QString second = folder(QStringLiteral("second9"));
        const QString target = folder(QStringLiteral("target9"));
        const QString save = QDir(target).filePath(QStringLiteral("save"));
        QVERIFY(QDir().mkpath(QDir(first).filePath(QStringLiteral("save"))));
        QVERIFY(QDir().mkpath(QDir(second).filePath(QStringLiteral("save"))));
        QVERIFY(QDir().mkpath(target));
        QString error;
        QVERIFY2(bind(first, target, &error), qPrintable(error));
        m_mounts << target;
        record().remember(save);
        const quint64 disk = FolderDisk::of(save).device();
        QVERIFY(isThereAsWritten(save, disk));
        const quint64 before = FolderDisk::of(save).inode();
        QVERIFY(QDir().rename(save, QDir(target).filePath(QStringLiteral("moved"))));
        QVERIFY(!record().isThere(save));
        QVERIFY(QDir().mkdir(save));
        QVERIFY(FolderDisk::of(save).inode() != before);
        QVERIFY(isThereAsWritten(save, disk));

        QVERIFY(unmount(target));
        m_mounts.removeAll(target);
        QVERIFY2(bind(second, target, &error), qPrintable(error));
        m_mounts << target;
        QCOMPARE(FolderDisk::of(save).device(), disk);
        QVERIFY(!record().isThere(save));
    }

    // What compare() makes of identities as statx gives them, the mount
    // table aside (the mount ids here are in no table).
    void compareIdentities_data()
    {
        QTest::addColumn<FolderDisk>("before");
        QTest::addColumn<FolderDisk>("now");
        QTest::addColumn<int>("change");
        const int same = int(FolderDisk::Change::Same);
        const int again = int(FolderDisk::Change::MountedAgain);
        const int gone = int(FolderDisk::Change::Gone);
        const int madeAgain = int(FolderDisk::Change::MadeAgain);
        const FolderDisk taken(41, 900001, 7);
        QTest::newRow("the very folder") << taken << FolderDisk(41, 900001, 7) << same;
        QTest::newRow("mount id reused, another folder") << taken << FolderDisk(41, 900001, 8) << gone;
        QTest::newRow("mount id reused, lasting ids differ")
            << FolderDisk(41, 900001, 7, 5000001) << FolderDisk(41, 900001, 8, 5000002) << gone;
        QTest::newRow("made again on the very mount")
            << FolderDisk(41, 900001, 7, 5000001) << FolderDisk(41, 900001, 8, 5000001) << madeAgain;
        QTest::newRow("lasting id told now only")
            << FolderDisk(41, 900001, 7) << FolderDisk(41, 900001, 8, 5000001) << gone;
        QTest::newRow("the very folder, lasting ids")
            << FolderDisk(41, 900001, 7, 5000001) << FolderDisk(41, 900001, 7, 5000001) << same;
        QTest::newRow("mount not told, another folder") << FolderDisk(41, 0, 7) << FolderDisk(41, 0, 8) << gone;
        QTest::newRow("mount not told, the very folder") << FolderDisk(41, 0, 7) << FolderDisk(41, 900001, 7) << same;
        QTest::newRow("mounted again") << taken << FolderDisk(41, 900002, 7) << again;
        QTest::newRow("another mount, another folder") << taken << FolderDisk(41, 900002, 8) << gone;
        QTest::newRow("another disk, same numbers") << taken << FolderDisk(42, 900001, 7) << gone;
        QTest::newRow("place taken, the mount since gone from the table")
            << FolderDisk(41, 900001, 7, 0, "/", "/") << FolderDisk(41, 900001, 8) << gone;
        QTest::newRow("not there now") << taken << FolderDisk() << gone;
        QTest::newRow("not there before") << FolderDisk() << taken << same;
    }
    void compareIdentities()
    {
        QFETCH(FolderDisk, before);
        QFETCH(FolderDisk, now);
        QFETCH(int, change);
        QCOMPARE(int(FolderDisk::compare(before, now)), change);
    }

    // A link to the card: the guard follows it as the write does.
    void linkToTheCard()
    {
        const QString card = folder(QStringLiteral("card6"));
        const QString link = folder(QStringLiteral("link6"));
        QVERIFY(QDir().mkpath(card));
        QVERIFY(QFile::link(card, link));
        QString error;
        QVERIFY2(mountCard(card, &error), qPrintable(error));
        m_mounts << card;
        record().remember(link);
        const quint64 onCard = FolderDisk::of(card).device();
        QCOMPARE(FolderDisk::of(link).device(), onCard);
        QVERIFY(isThereAsWritten(link, onCard));
        QVERIFY(unmount(card));
        m_mounts.removeAll(card);
        QVERIFY(!isThereAsWritten(link, onCard));
    }
};

LQ_TEST_MAIN_CORE(TestFolderDiskRecord)
#include "tst_folderdiskrecord.moc"
