// The property sets of remote flashes and flash groups, and the table of
// one camera's flashes and groups: typed fields from their codes, updates in
// place, blocks and lists whose counts promise more than they carry, and
// releasing a flash while someone still holds a pointer to it.

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/dslrbuffer.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/nikon/nikonflashtable.h"
#include "ptp/ptpproperty.h"

#include <QPointer>
#include <QThread>

using namespace ptpbytes;

namespace {

// A DevicePropDesc dataset without form.
QByteArray plain(quint16 code, quint16 type, const QByteArray& value)
{
    // The value goes in twice, first as the factory default and then as the current value, between
    // the get/set byte and a form flag of 0. A u8 property thus takes 2 + 2 + 1 + 1 + 1 + 1 = 8
    // bytes.
    return u16(code) + u16(type) + u8(0) + value + value + u8(0);
}

// 0xFFFF is the PTP data type for a string; 0x0002, 0x0004 and 0x0006 below are the unsigned 8, 16
// and 32 bit integers.
QByteArray name(const QString& text) { return plain(0x1001, 0xFFFF, str(text)); }
QByteArray u8prop(quint16 code, quint8 v) { return plain(code, 0x0002, u8(v)); }
QByteArray u16prop(quint16 code, quint16 v) { return plain(code, 0x0004, u16(v)); }
QByteArray u32prop(quint16 code, quint32 v) { return plain(code, 0x0006, u32(v)); }

QByteArray block(const QList<QByteArray>& datasets)
{
    // The count is followed by the datasets back to back, without a length for each. A reader
    // finds the next dataset only by reading the one before it to its exact end.
    QByteArray b = u32(quint32(datasets.size()));
    for (const QByteArray& d : datasets)
        b += d;
    return b;
}

// A flash or group list as 0x9415 / 0x9418 bring it.
QByteArray list(quint32 count, const QList<QPair<quint32, QByteArray>>& entries)
{
    // The count is passed apart from the entries so that a test can promise more than it carries.
    // The operation code is fixed at 0x9415, also for the lists given to readGroupList().
    QByteArray b = u32(count);
    for (const auto& e : entries)
        b += u32(e.first) + e.second;
    return data(b, 0x9415);
}

void runDeferredDeletes()
{
    // A null receiver means all objects living in the calling thread. Without a running event loop
    // a pending deleteLater() would not be carried out, so the tests call this to stand for the
    // main loop's next turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}

// Flashes, groups and tables are built with a null device, so the bytes from the helpers above are
// their only input.
class TestNikonFlash : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each test and each data row, so objects released in one row are
    // gone before the next starts.
    void cleanup() { runDeferredDeletes(); }

    void flashFields()
    {
        NikonFlash flash(nullptr, 5);
        // The spies have to exist before parse(), since the signals are sent while the block is
        // being read.
        QSignalSpy names(&flash, &NikonFlash::nameChanged);
        QSignalSpy groups(&flash, &NikonFlash::flashGroupChanged);
        QSignalSpy changed(&flash, &PtpFlashProperty::propertyChanged);
        // 0x1003 carries 0x1FF in 16 bits, but status() gives only the low byte: 0x1FF & 0xFF =
        // 0xFF.
        DslrBuffer b(block({name(QStringLiteral("SB-5000")), u32prop(0x1002, 4), u16prop(0x1003, 0x1FF),
                            u8prop(0x1004, 0), u8prop(0x1010, 3)}));
        QVERIFY2(flash.parse(&b), qPrintable(flash.errorString()));
        // Ending exactly at the last byte shows that the dataset of the unknown 0x1010 was read to
        // its end too.
        QCOMPARE(b.position(), b.size());
        QCOMPARE(flash.name(), QStringLiteral("SB-5000"));
        QCOMPARE(flash.flashGroup(), 4u);
        QCOMPARE(flash.status(), uchar(0xFF));
        QVERIFY(flash.canTest());
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.at(0).at(0).toString(), QStringLiteral("SB-5000"));
        QCOMPARE(groups.count(), 1);
        // Every property is announced, the unknown 0x1010 as well, and kept.
        QCOMPARE(changed.count(), 5);
        QVERIFY(flash.property(0x1010));
        // The source tells the two kinds of owner apart: 2 for a property of a flash, 3 for one of
        // a group, as groupValidity() checks.
        QCOMPARE(flash.property(0x1010)->source(), quint8(2));
        QCOMPARE(flash.property(0x1010)->ownerId(), 5u);
        QVERIFY(!flash.property(0x1005));
    }

    void canTestOnlyForZero_data()
    {
        QTest::addColumn<quint8>("value");
        QTest::addColumn<bool>("canTest");
        QTest::newRow("0") << quint8(0) << true;
        QTest::newRow("1") << quint8(1) << false;
        // A value with only the top bit set rules out a test of the low bit alone: the whole byte
        // must be 0.
        QTest::newRow("0x80") << quint8(0x80) << false;
    }
    void canTestOnlyForZero()
    {
        QFETCH(quint8, value);
        QFETCH(bool, canTest);
        NikonFlash flash(nullptr, 1);
        QSignalSpy spy(&flash, &NikonFlash::canTestChanged);
        DslrBuffer b(block({u8prop(0x1004, value)}));
        QVERIFY(flash.parse(&b));
        QCOMPARE(flash.canTest(), canTest);
        // The signal comes once for true and for false alike. One of the two equals whatever the
        // flash started with, so the signal marks an update and not necessarily a change.
        QCOMPARE(spy.count(), 1);
    }

    void repeatedCodeUpdatesInPlace()
    {
        NikonFlash flash(nullptr, 1);
        QSignalSpy names(&flash, &NikonFlash::nameChanged);
        QSignalSpy changed(&flash, &PtpFlashProperty::propertyChanged);
        // The same code and value stand twice in one block: two announcements, but one property
        // object.
        DslrBuffer first(block({name(QStringLiteral("A")), name(QStringLiteral("A"))}));
        QVERIFY(flash.parse(&first));
        PtpProperty* property = flash.property(0x1001);
        QVERIFY(property);
        DslrBuffer second(block({name(QStringLiteral("B"))}));
        QVERIFY(flash.parse(&second));
        // The object must stay the same across updates, because callers may hold the pointer that
        // property() gave them.
        QCOMPARE(flash.property(0x1001), property);
        QCOMPARE(flash.propertyCodes().size(), 1);
        QCOMPARE(property->previousValue().toString(), QStringLiteral("A"));
        QCOMPARE(flash.name(), QStringLiteral("B"));
        // Announced on every update, also when the name stayed the same.
        QCOMPARE(names.count(), 3);
        QCOMPARE(changed.count(), 3);
    }

    void emptyBlockReadsItsCountOnly()
    {
        NikonFlash flash(nullptr, 1);
        QSignalSpy changed(&flash, &PtpFlashProperty::propertyChanged);
        // The four bytes after the zero count must stay unread. In a flash list the next entry's
        // id would stand there, and reading on would shift all that follows.
        DslrBuffer b(block({}) + u32(0xDEADBEEF));
        QVERIFY(flash.parse(&b));
        QCOMPARE(b.position(), 4);
        QCOMPARE(changed.count(), 0);
        QVERIFY(flash.propertyCodes().isEmpty());
    }

    void groupValidity_data()
    {
        QTest::addColumn<quint8>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("0") << quint8(0) << false;
        QTest::newRow("1") << quint8(1) << true;
        QTest::newRow("0xFF") << quint8(0xFF) << true;
    }
    void groupValidity()
    {
        QFETCH(quint8, value);
        QFETCH(bool, valid);
        NikonFlashGroup group(nullptr, 2);
        QSignalSpy spy(&group, &NikonFlashGroup::isValidChanged);
        QSignalSpy changed(&group, &PtpFlashProperty::propertyChanged);
        // Only 0x4009 decides validity: 0 makes the group invalid, and both 1 and 0xFF make it
        // valid.
        DslrBuffer b(block({u8prop(0x4001, 1), u8prop(0x4008, 3), u8prop(0x4009, value)}));
        QVERIFY(group.parse(&b));
        QCOMPARE(group.isValid(), valid);
        QCOMPARE(spy.count(), 1);
        // The group settings change no field but are announced and kept.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(group.property(0x4001)->source(), quint8(3));
        QCOMPARE(group.property(0x4008)->currentValue().toInt(), 3);
    }

    void groupNames_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QString>("name");
        // Group ids are single bits, and the letter follows the bit's position: 2 is bit 1 and
        // gives A, 16 is bit 4 and gives D, 64 is bit 6 and gives F. The other ids listed, 3 with
        // its two bits among them, give "Master".
        QTest::newRow("0") << 0u << "Master";
        QTest::newRow("1") << 1u << "Master";
        QTest::newRow("3") << 3u << "Master";
        QTest::newRow("2") << 2u << "Group A";
        QTest::newRow("16") << 16u << "Group D";
        QTest::newRow("64") << 64u << "Group F";
        QTest::newRow("128") << 128u << "Master";
    }
    void groupNames()
    {
        QFETCH(quint32, id);
        QFETCH(QString, name);
        QCOMPARE(NikonFlashGroup(nullptr, id).groupName(), name);
    }

    void blockLongerThanItsBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kept");
        QTest::newRow("count 0xFFFFFFFF, two datasets")
            << u32(0xFFFFFFFF) + name(QStringLiteral("X")) + u8prop(0x1004, 0) << 2;
        QTest::newRow("count 0xFFFFFFFF, nothing") << u32(0xFFFFFFFF) << 0;
        // Each dataset here has 8 bytes. Dropping two removes the second one's current value and
        // form flag, so only the first is kept.
        QTest::newRow("second dataset cut") << block({u8prop(0x1004, 0), u8prop(0x1003, 2)}).chopped(2) << 1;
        // A code needs two bytes. The single one left must end the read rather than be taken as a
        // code.
        QTest::newRow("one byte of the next code") << u32(2) + u8prop(0x1004, 0) + u8(0x01) << 1;
        // Two bytes cannot hold the 32 bit count, so the read fails before any dataset.
        QTest::newRow("no count") << u16(1) << 0;
        QTest::newRow("unreadable type")
            << u32(2) + u8prop(0x1004, 0) + u16(0x1003) + u16(0x4002) + u8(0) + u32(0) << 1;
    }
    void blockLongerThanItsBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kept);
        NikonFlash flash(nullptr, 1);
        DslrBuffer b(bytes);
        // A failed parse() is not undone: the datasets read before the fault stay in the flash. A
        // caller must not take false to mean that nothing changed.
        QVERIFY(!flash.parse(&b));
        QVERIFY(!flash.errorString().isEmpty());
        QCOMPARE(flash.propertyCodes().size(), kept);
    }

    void cutAtEveryByte()
    {
        const QByteArray whole = block({name(QStringLiteral("SB-700")), u32prop(0x1002, 8), u16prop(0x1003, 1),
                                        u8prop(0x1004, 1)});
        // A fresh flash for each length keeps properties of an earlier cut from counting. Lengths
        // 0 to 3 cut the count itself, and the longest lacks just the last form flag, so four
        // properties are never reached.
        for (int n = 0; n < whole.size(); ++n) {
            NikonFlash flash(nullptr, 1);
            DslrBuffer b(whole.left(n));
            QVERIFY2(!flash.parse(&b), qPrintable(QStringLiteral("cut at %1").arg(n)));
            QVERIFY(flash.propertyCodes().size() < 4);
        }
    }

    void tableCreatesAndUpdates()
    {
        NikonFlashTable table(nullptr);
        const QByteArray a = block({name(QStringLiteral("SB-5000")), u8prop(0x1004, 0)});
        const QByteArray b = block({name(QStringLiteral("SB-700")), u8prop(0x1004, 1)});
        DslrBuffer first(list(2, {{7, a}, {3, b}}));
        QVERIFY2(table.readFlashList(&first), qPrintable(table.errorString()));
        QCOMPARE(table.flashCount(), 2);
        NikonFlash* seven = table.flash(7);
        QVERIFY(seven);
        QCOMPARE(seven->name(), QStringLiteral("SB-5000"));
        QCOMPARE(seven->id(), 7u);
        QVERIFY(table.flash(3) && !table.flash(3)->canTest());

        // A later list updates the same object.
        DslrBuffer second(list(1, {{7, block({name(QStringLiteral("SB-5000 II"))})}}));
        QVERIFY(table.readFlashList(&second));
        QCOMPARE(table.flash(7), seven);
        QCOMPARE(seven->name(), QStringLiteral("SB-5000 II"));
        // Flash 3 is missing from the second list but stays in the table: a list adds and updates,
        // and only removeFlash() or clear() takes flashes out in these tests.
        QCOMPARE(table.flashCount(), 2);

        // The ids are compared as a set, so the test asks for no order from flashAt(), unlike
        // groupAt() below.
        QSet<quint32> seen;
        for (int i = 0; i < table.flashCount(); ++i)
            seen.insert(table.flashAt(i)->id());
        QCOMPARE(seen, QSet<quint32>({3, 7}));
        QVERIFY(!table.flashAt(2));
        QVERIFY(!table.flashAt(-1));
    }

    void groupsInIdOrder()
    {
        NikonFlashTable table(nullptr);
        // The ids come as 64, 2, 8 in three separate lists. They add up in the table, and
        // groupAt() gives them back as 2, 8, 64, which are groups A, C and F.
        for (quint32 id : {64u, 2u, 8u}) {
            DslrBuffer b(list(1, {{id, block({u8prop(0x4009, 1)})}}));
            QVERIFY(table.readGroupList(&b));
        }
        QCOMPARE(table.groupCount(), 3);
        QCOMPARE(table.groupAt(0)->groupName(), QStringLiteral("Group A"));
        QCOMPARE(table.groupAt(1)->groupName(), QStringLiteral("Group C"));
        QCOMPARE(table.groupAt(2)->groupName(), QStringLiteral("Group F"));
        QVERIFY(!table.groupAt(3));
        QVERIFY(table.groupAt(2)->isValid());
    }

    void hostileListCounts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("flashes");
        const QByteArray one = block({name(QStringLiteral("A"))});
        QTest::newRow("count 0xFFFFFFFF, one entry") << list(0xFFFFFFFF, {{1, one}}) << 1;
        QTest::newRow("count 0xFFFFFFFF, no entry") << list(0xFFFFFFFF, {}) << 0;
        // The first entry's block never reaches its promised end, so the start of the second entry
        // is unknown and the list is given up. Flash 1 stays with what it got; flash 2 is never
        // made.
        QTest::newRow("entry block count 0xFFFFFFFF")
            << list(2, {{1, u32(0xFFFFFFFF) + name(QStringLiteral("A"))}, {2, one}}) << 1;
        // The id 9 has no property count behind it, and no flash is left in the table for it.
        QTest::newRow("id without block") << list(2, {{1, one}}) + u32(9) << 1;
        QTest::newRow("no count") << data(QByteArray(), 0x9415) << 0;
        // Five bytes are fewer than the 12 of a PTP container header.
        QTest::newRow("no header") << QByteArray(5, '\0') << 0;
    }
    void hostileListCounts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, flashes);
        NikonFlashTable table(nullptr);
        DslrBuffer b(bytes);
        QVERIFY(!table.readFlashList(&b));
        QVERIFY(!table.errorString().isEmpty());
        QCOMPARE(table.flashCount(), flashes);
    }

    void removedFlashLivesUntilTheMainLoopRuns()
    {
        NikonFlashTable table(nullptr);
        DslrBuffer b(list(1, {{4, block({name(QStringLiteral("SB-R200"))})}}));
        QVERIFY(table.readFlashList(&b));
        // A QPointer becomes null when its object is destroyed, so it shows the moment of deletion
        // without touching freed memory.
        QPointer<NikonFlash> held = table.flash(4);
        QVERIFY(table.removeFlash(4));
        QVERIFY(!table.removeFlash(4));
        QCOMPARE(table.flashCount(), 0);
        QVERIFY(!table.flash(4));
        // Still readable by whoever took it before the removal ...
        QVERIFY(held);
        QCOMPARE(held->name(), QStringLiteral("SB-R200"));
        runDeferredDeletes();
        // ... and gone once the main thread's loop has run.
        QVERIFY(held.isNull());
    }

    void flashesMadeOnACameraThreadAreDeletedOnTheMainThread()
    {
        // The camera's thread fills and empties the table; the objects must
        // end on the main thread, where the dialog reads them.
        NikonFlashTable table(nullptr);
        QPointer<NikonFlash> held;
        QThread* main = QThread::currentThread();
        QThread* worker = QThread::create([&] {
            DslrBuffer b(list(1, {{9, block({name(QStringLiteral("SB-910"))})}}));
            table.readFlashList(&b);
            // The pointer has to be taken before clear(), since a flash taken out of the table can
            // no longer be looked up.
            held = table.flash(9);
            table.clear();
        });
        worker->start();
        // Waiting for the worker to end also keeps the table and the pointer from being used by
        // two threads at once.
        QVERIFY(worker->wait(lqtest::scaled(10000)));
        delete worker;
        QVERIFY(held);
        // A QObject belongs to the thread that creates it unless it is moved, so being on the main
        // thread here shows that the flash was moved there.
        QCOMPARE(held->thread(), main);
        QCOMPARE(held->name(), QStringLiteral("SB-910"));
        QVERIFY(!held->device());
        // Deferred deletes are delivered only in the thread an object lives in. This call from the
        // main thread can free the flash only because of that move.
        runDeferredDeletes();
        QVERIFY(held.isNull());
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in this source
// file and not in a header.
LQ_TEST_MAIN_CORE(TestNikonFlash)
#include "tst_nikonflash.moc"
