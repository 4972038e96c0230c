// The mount table as the kernel writes it: which mount was mounted on
// which, what each shows and where, and a walk up the table that ends
// whatever the table says (a loop, a parent outside the namespace).

#include "lqtest.h"

#include "core/mounttable.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Lines as /proc/self/mountinfo has them, a space in a path written as
// "\040"; one line cut short and one with no number, which are left out.
const QByteArray kTable = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                          "30 21 0:40 / /media/my\\040card rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
                          "31 30 0:40 /DCIM /home/u/Pictures rw - vfat /dev/sdb1 rw\n"
                          "32 21 8:1 /srv/photos /home/u/Pictures/in rw - ext4 /dev/sda1 rw\n"
                          "40 41 0:50 / /loop/a rw - tmpfs lq rw\n"
                          "41 40 0:51 / /loop/b rw - tmpfs lq rw\n"
                          "50 21 0:52\n"
                          "x 21 0:53 / /bad rw - tmpfs lq rw\n";

} // namespace

class TestMountTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entries()
    {
        const MountTable table = MountTable::parse(kTable);
        const MountTable::Mount* card = table.find(30);
        QVERIFY(card);
        QCOMPARE(card->parent, quint64(21));
        QCOMPARE(card->root, QByteArray("/"));
        QCOMPARE(card->mountPoint, QByteArray("/media/my\\040card"));
        QCOMPARE(table.find(32)->root, QByteArray("/srv/photos"));
        QVERIFY(!table.find(50));
        QVERIFY(!table.find(0));
        QVERIFY(!MountTable::parse(QByteArray()).find(21));
    }

    void descendsFrom_data()
    {
        QTest::addColumn<quint64>("mount");
        QTest::addColumn<quint64>("ancestor");
        QTest::addColumn<bool>("descends");
        QTest::newRow("mounted on it") << quint64(30) << quint64(21) << true;
        QTest::newRow("mounted on one mounted on it") << quint64(31) << quint64(21) << true;
        QTest::newRow("the mount itself") << quint64(21) << quint64(21) << false;
        QTest::newRow("its parent, not its child") << quint64(21) << quint64(30) << false;
        QTest::newRow("a sibling") << quint64(32) << quint64(30) << false;
        QTest::newRow("ancestor not in the table") << quint64(30) << quint64(99) << false;
        QTest::newRow("mount not in the table") << quint64(99) << quint64(21) << false;
        QTest::newRow("a loop, asked of what is outside it") << quint64(40) << quint64(21) << false;
        QTest::newRow("a loop, asked of what is in it") << quint64(40) << quint64(41) << true;
    }
    void descendsFrom()
    {
        QFETCH(quint64, mount);
        QFETCH(quint64, ancestor);
        QFETCH(bool, descends);
        QCOMPARE(MountTable::parse(kTable).descendsFrom(mount, ancestor), descends);
    }

    // This process's own table holds the mount its working folder is on.
    void readsThisProcess()
    {
        const MountTable table = MountTable::read();
        struct statx st;
        QCOMPARE(::statx(AT_FDCWD, ".", 0, STATX_MNT_ID, &st), 0);
        QVERIFY(st.stx_mask & STATX_MNT_ID);
        const MountTable::Mount* mount = table.find(st.stx_mnt_id);
        QVERIFY(mount);
        QVERIFY(mount->mountPoint.startsWith('/'));
    }
};

LQ_TEST_MAIN_CORE(TestMountTable)
#include "tst_mounttable.moc"
