// The Nikon event blocks (both poll forms and the interrupt container) and
// the product-id table: whole blocks, blocks cut at every byte, and counts
// that promise far more than the camera sent.

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/dslrbuffer.h"
#include "ptp/nikon/nikoneventparser.h"
#include "ptp/nikon/nikonproducttable.h"


using namespace ptpbytes;

// Qt Test keeps column values as QVariants, so the list type has to be known to the meta-type
// system.
Q_DECLARE_METATYPE(QList<quint32>)

namespace {

// A record is a u16 code, a u16 parameter count and a u32 per parameter, so its length is 4 + 4n
// bytes: 4 without parameters and 16 with three.
QByteArray longRecord(quint16 code, const QList<quint32>& params)
{
    QByteArray b = u16(code) + u16(quint16(params.size()));
    for (quint32 p : params)
        b += u32(p);
    return b;
}

// Three events of the long form as a camera sends them after a capture.
QByteArray longBlock()
{
    // The payload is a u32 count and records of 8, 4 and 16 bytes, 32 in all. The differing
    // lengths make a parser that assumes a fixed size lose its place.
    return data(u32(3) + longRecord(0x4002, {0x10001}) + longRecord(0xC102, {}) +
                    longRecord(0xC122, {7, 0x1003, 99}),
                0x941C);
}

// The short form has a u16 count and fixed records of a u16 code and one u32 parameter, 6 bytes
// each, which makes 14 bytes of payload here.
QByteArray shortBlock()
{
    return data(u16(2) + u16(0x4006) + u32(0x5007) + u16(0xC101) + u32(0xFFFF0001), 0x90C7);
}

// `error` may be left out, and the null pointer is then handed on to the parser.
QList<NikonEvent> parse(quint16 op, const QByteArray& bytes, QString* error = nullptr)
{
    DslrBuffer buffer(bytes);
    return NikonEventParser::parsePoll(op, &buffer, error);
}

}

class TestNikonEvents : public QObject
{
    Q_OBJECT
private slots:
    void longFormCarriesEveryParameter()
    {
        QString error;
        const QList<NikonEvent> events = parse(0x941C, longBlock(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].code, quint16(0x4002));
        QCOMPARE(events[0].params, QList<quint32>({0x10001}));
        QCOMPARE(events[1].code, quint16(0xC102));
        QVERIFY(events[1].params.isEmpty());
        // Asking for a parameter that is not there gives 0. A caller that must tell this from a
        // real 0 has to look at the size of params.
        QCOMPARE(events[1].param(0), 0u);
        QCOMPARE(events[2].params, QList<quint32>({7, 0x1003, 99}));
        QCOMPARE(events[2].param(1), 0x1003u);
    }

    void shortFormHasOneParameterPerEvent()
    {
        const QList<NikonEvent> events = parse(0x90C7, shortBlock());
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].code, quint16(0x4006));
        QCOMPARE(events[0].params, QList<quint32>({0x5007}));
        QCOMPARE(events[1].code, quint16(0xC101));
        QCOMPARE(events[1].param(0), 0xFFFF0001u);
    }

    void theSameBytesReadByTheOtherFormDiffer()
    {
        // A short-form block read as the long form must not run off: the
        // u16 count and the first code form a huge u32 count.
        QString error;
        // The bytes 02 00 06 40 become the count 0x40060002. What follows reads as code 0x5007
        // without parameters, then as 0xC101 with one parameter of which only two bytes are left,
        // so the block ends early and an error is due.
        const QList<NikonEvent> events = parse(0x941C, shortBlock(), &error);
        QVERIFY(events.size() <= 2);
        QVERIFY(!error.isEmpty());
    }

    void hostileCounts_data()
    {
        QTest::addColumn<quint16>("operation");
        QTest::addColumn<QByteArray>("bytes");
        // The number of complete records before the damage. These are still delivered, together
        // with an error.
        QTest::addColumn<int>("whole");
        QTest::newRow("long count 0xFFFFFFFF, one record")
            << quint16(0x941C) << data(u32(0xFFFFFFFF) + longRecord(0x400D, {1}), 0x941C) << 1;
        QTest::newRow("long count 0xFFFFFFFF, nothing after it")
            << quint16(0x941C) << data(u32(0xFFFFFFFF), 0x941C) << 0;
        QTest::newRow("parameter count 0xFFFF")
            << quint16(0x941C) << data(u32(2) + longRecord(0x4006, {0xD100}) + u16(0x4006) + u16(0xFFFF) + u32(1), 0x941C)
            << 1;
        QTest::newRow("short count 0xFFFF, one record")
            << quint16(0x90C7) << data(u16(0xFFFF) + u16(0x400D) + u32(0), 0x90C7) << 1;
        // The second record needs 6 bytes and has 4, so it is dropped as a whole and not delivered
        // with half a parameter.
        QTest::newRow("short record cut in its parameter")
            << quint16(0x90C7) << data(u16(2) + u16(0x400D) + u32(0) + u16(0x4002) + u16(1), 0x90C7) << 1;
        QTest::newRow("header only") << quint16(0x941C) << data(QByteArray(), 0x941C) << 0;
        QTest::newRow("shorter than a header") << quint16(0x90C7) << QByteArray(7, '\x01') << 0;
    }
    void hostileCounts()
    {
        QFETCH(quint16, operation);
        QFETCH(QByteArray, bytes);
        QFETCH(int, whole);
        QString error;
        const QList<NikonEvent> events = parse(operation, bytes, &error);
        // Nothing was dispatched for the records that are not there: the
        // parse ends on the bytes, not on the count (bench_hostilecounts
        // shows it takes no longer than a block of honest count).
        QCOMPARE(events.size(), whole);
        QVERIFY2(!error.isEmpty(), "a block that ends early is reported");
        // A code of 0 would point to an event that was added to the list without being filled from
        // the bytes.
        for (const NikonEvent& e : events)
            QVERIFY(e.code != 0);
    }

    void cutAtEveryByte_data()
    {
        QTest::addColumn<quint16>("operation");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("long") << quint16(0x941C) << longBlock();
        QTest::newRow("short") << quint16(0x90C7) << shortBlock();
    }
    void cutAtEveryByte()
    {
        QFETCH(quint16, operation);
        QFETCH(QByteArray, bytes);
        const QList<NikonEvent> full = parse(operation, bytes);
        // The number of events from the cut one byte shorter.
        int previous = 0;
        // Stops one byte short of the full block, so even the longest cut lacks part of the last
        // record and must give fewer events than `full`.
        for (int n = 0; n < bytes.size(); ++n) {
            QString error;
            const QList<NikonEvent> events = parse(operation, bytes.left(n), &error);
            // Only whole records come out, each equal to the full block's,
            // and a cut never yields more than a longer cut.
            QVERIFY2(events.size() < full.size(), qPrintable(QStringLiteral("cut at %1").arg(n)));
            QVERIFY(events.size() >= previous);
            for (int i = 0; i < events.size(); ++i) {
                QCOMPARE(events[i].code, full[i].code);
                QCOMPARE(events[i].params, full[i].params);
            }
            // This includes cuts that fall exactly between two records. With the short block cut
            // after its first record, one event comes out, but the count of 2 is not met.
            QVERIFY2(!error.isEmpty(), qPrintable(QStringLiteral("cut at %1 not reported").arg(n)));
            previous = events.size();
        }
    }

    void unknownOperationGivesNothing()
    {
        QString error;
        // The bytes are a good long block, so it is the operation code alone that makes the parser
        // refuse.
        QVERIFY(parse(0x9116, longBlock(), &error).isEmpty());
        QVERIFY(!error.isEmpty());
        DslrBuffer* none = nullptr;
        QVERIFY(NikonEventParser::parsePoll(0x941C, none).isEmpty());
    }

    void interruptContainer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<quint32>>("params");
        // One byte short of the 12-byte container header. The code and parameters in this row are
        // placeholders, since the test compares them only when parsing succeeds.
        QTest::newRow("too short") << container(4, 0x4002, 0, QByteArray()).left(11) << false << 0 << QList<quint32>();
        QTest::newRow("no parameter") << container(4, 0x400D, 0, QByteArray()) << true << 0x400D << QList<quint32>();
        // Two of four parameter bytes: the event is kept and the parameter dropped. The poll forms
        // differ, as they drop the whole record.
        QTest::newRow("parameter cut") << container(4, 0x4002, 0, u16(5)) << true << 0x4002 << QList<quint32>();
        QTest::newRow("one parameter") << container(4, 0x4002, 0, u32(0x10007)) << true << 0x4002 << QList<quint32>({0x10007});
        QTest::newRow("only the first counts")
            << container(4, 0xC122, 0, u32(3) + u32(0x1001)) << true << 0xC122 << QList<quint32>({3});
    }
    void interruptContainer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(QList<quint32>, params);
        NikonEvent event;
        QCOMPARE(NikonEventParser::parseInterruptContainer(bytes, &event), ok);
        if (ok) {
            QCOMPARE(int(event.code), code);
            QCOMPARE(event.params, params);
        }
    }

    void productTable_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("apertureRamping");
        QTest::addColumn<QList<quint32>>("added");
        QTest::addColumn<bool>("shutterRefresh");
        QTest::addColumn<quint32>("bufferHandle");
        const QList<quint32> full = {0x90C1, 0x90C2, 0x90C7, 0x90C8, 0x9201, 0x9202, 0x9203, 0x9204, 0x9205, 0x9207, 0x9504, 0x90CA};
        // The last column is the result of bufferObjectHandle() when the event named 0x00010042:
        // either that handle comes back unchanged or 0xFFFF0001 takes its place.
        QTest::newRow("D7100 0x0430") << 0x0430 << false << QList<quint32>() << false << 0x00010042u;
        QTest::newRow("0x042A") << 0x042A << true << QList<quint32>() << false << 0x00010042u;
        QTest::newRow("0x0441") << 0x0441 << true << QList<quint32>() << false << 0x00010042u;
        QTest::newRow("0x042C") << 0x042C << false << full << true << 0x00010042u;
        QTest::newRow("0x043D") << 0x043D << false << full << true << 0x00010042u;
        // Adds operations but needs no shutter refresh, so the refresh must not be derived from
        // having unlisted operations.
        QTest::newRow("0x0602") << 0x0602 << false
                                << QList<quint32>({0x90C2, 0x90CA, 0x9201, 0x9202, 0x9203, 0x9204, 0x9205}) << false
                                << 0x00010042u;
        QTest::newRow("0x0604") << 0x0604 << false << QList<quint32>({0x90CA}) << false << 0x00010042u;
        QTest::newRow("0x0410") << 0x0410 << false << QList<quint32>() << false << 0xFFFF0001u;
        QTest::newRow("0x041E") << 0x041E << false << QList<quint32>() << false << 0xFFFF0001u;
    }
    void productTable()
    {
        QFETCH(int, product);
        QFETCH(bool, apertureRamping);
        QFETCH(QList<quint32>, added);
        QFETCH(bool, shutterRefresh);
        QFETCH(quint32, bufferHandle);
        const quint16 id = quint16(product);
        QCOMPARE(NikonProductTable::hasApertureRamping(id), apertureRamping);
        // Copied into the column's list type for the comparison. QCOMPARE checks the order as
        // well, so the table has to keep its codes in the order given above.
        QList<quint32> ops;
        for (quint16 op : NikonProductTable::unlistedOperations(id))
            ops.append(op);
        QCOMPARE(ops, added);
        QCOMPARE(NikonProductTable::needsShutterSpeedRefresh(id), shutterRefresh);
        QCOMPARE(NikonProductTable::bufferObjectHandle(id, 0x00010042u), bufferHandle);
    }
};

LQ_TEST_MAIN_CORE(TestNikonEvents)
#include "tst_nikonevents.moc"
