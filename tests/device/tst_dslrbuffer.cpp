/*
 * Exercises DslrBuffer, a block of bytes with one position shared by its readers and its string
 * writer, mostly where the bytes run out. Table rows feed a single call at a time and check both
 * its result and the position it leaves behind. Hand-written sequences then chain calls on one
 * buffer, to show that failed reads, content changes and front removal leave it usable for the
 * next call. A final random stream runs the buffer side by side with a plain QByteArray and
 * expects the same bytes from both.
 */
#include "lqtest.h"

#include "device/dslrbuffer.h"

#include <QRandomGenerator>

// Reads of the wire buffer at its edges: what every PTP, PTP/IP, relay and
// vendor parser above it relies on when a peer sends short or odd data.
class TestDslrBuffer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: reader_data() fills the table, then reader() runs once per row.
    // Renaming a test means renaming its _data slot too, or QFETCH finds no columns.
    void reader_data();
    void reader();
    void shortReadLeavesBytesForNextReader();
    void setPosition_data();
    void setPosition();
    void writeString_data();
    void writeString();
    void contentChangesKeepPosition();
    void arrays();
    void hugeArrayCountAllocatesNothing();
    void streamMatchesPlainByteArray();
};

// Spaces are dropped, so a row can group digits by field: "03 4100 4200 0000" is seven bytes, one
// count and three 16-bit units.
static QByteArray hex(const char* h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// One reader call per row: the bytes, where the position starts, the reader and
// its argument, the value it must give and where the position must end.
void TestDslrBuffer::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("arg");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<int>("end");

    using V = QVariant;
    // Numbers are stored as qulonglong, the type reader() casts its numeric results to, so both
    // sides of the comparison hold the same QVariant type.
    const auto n = [](quint64 v) { return V(qulonglong(v)); };
    const auto s = [](const QString& t) { return V(t); };

    QTest::newRow("u8 at end") << hex("01") << 1 << "u8" << 0 << n(0) << 1;
    QTest::newRow("u16 little-endian") << hex("34 12") << 0 << "u16" << 0 << n(0x1234) << 2;
    // A fixed-size read is all or nothing: with too few bytes left it gives 0 and does not move,
    // here staying at 0 instead of eating the lone byte.
    QTest::newRow("u16 one byte left") << hex("34") << 0 << "u16" << 0 << n(0) << 0;
    QTest::newRow("u32 513") << hex("01 02 00 00") << 0 << "u32" << 0 << n(513) << 4;
    QTest::newRow("u32 three bytes left") << hex("01 02 03") << 0 << "u32" << 0 << n(0) << 0;
    // The top bit is set, so a result that went through a signed int would widen to
    // 0xffffffff80000001 and fail the row.
    QTest::newRow("u32 mid-buffer") << hex("aa aa 01 00 00 80") << 2 << "u32" << 0 << n(0x80000001u) << 6;
    QTest::newRow("u32BE 513") << hex("00 00 02 01") << 0 << "u32be" << 0 << n(513) << 4;
    QTest::newRow("u32BE short") << hex("00 00 02") << 0 << "u32be" << 0 << n(0) << 0;
    QTest::newRow("u64 little-endian") << hex("01 02 03 04 05 06 07 88") << 0 << "u64" << 0
                                       << n(Q_UINT64_C(0x8807060504030201)) << 8;
    QTest::newRow("u64 all ones") << hex("ff ff ff ff ff ff ff ff") << 0 << "u64" << 0
                                  << n(~Q_UINT64_C(0)) << 8;
    QTest::newRow("u64 seven bytes left") << hex("00 01 02 03 04 05 06 07") << 1 << "u64" << 0 << n(0) << 1;

    // A PTP string is one count byte followed by that many little-endian 16-bit units, the closing
    // NUL included. "AB" therefore has count 3 and ends at 1 + 3 * 2 = 7.
    QTest::newRow("ptp single NUL count") << hex("00") << 0 << "ptp" << 0 << s("") << 1;
    QTest::newRow("ptp AB") << hex("03 4100 4200 0000") << 0 << "ptp" << 0 << s("AB") << 7;
    // Count 3 needs six bytes and two are there. The count byte stays consumed, unlike in a short
    // integer read, so the position ends at 1 with the partial text unread.
    QTest::newRow("ptp count beyond bytes") << hex("03 4100") << 0 << "ptp" << 0 << s("") << 1;
    QTest::newRow("ptp at end") << hex("05") << 1 << "ptp" << 0 << s("") << 1;
    // The text stops at the first NUL, but all three counted units are consumed, so the next field
    // is still found at 7.
    QTest::newRow("ptp NUL before count") << hex("03 4100 0000 4300") << 0 << "ptp" << 0 << s("A") << 7;
    QTest::newRow("ptp non-ASCII") << hex("02 e900 0000") << 0 << "ptp" << 0 << s(QStringLiteral("\u00e9")) << 5;
    QTest::newRow("ptp odd last byte") << hex("02 4100 00") << 0 << "ptp" << 0 << s("") << 1;

    // Here the caller supplies the count in units and nothing is read ahead of the text, so a
    // refused call leaves the position where it was.
    QTest::newRow("utf16 none") << hex("4100") << 0 << "utf16" << 0 << s("") << 0;
    QTest::newRow("utf16 AB") << hex("4100 4200") << 0 << "utf16" << 2 << s("AB") << 4;
    QTest::newRow("utf16 one byte short") << hex("4100 42") << 0 << "utf16" << 2 << s("") << 0;
    QTest::newRow("utf16 half unit") << hex("41") << 0 << "utf16" << 1 << s("") << 0;
    QTest::newRow("utf16 NUL inside field") << hex("4100 0000 4200") << 0 << "utf16" << 3 << s("A") << 6;
    // Twice 0x40000001 is 0x80000002, beyond a 32-bit int, so a length check built on an int
    // product could let this count through.
    QTest::newRow("utf16 count that overflows") << hex("4100 4200") << 0 << "utf16" << 0x40000001 << s("") << 0;
    QTest::newRow("utf16 negative count") << hex("4100") << 0 << "utf16" << -1 << s("") << 0;

    // maxLength includes the terminator: 65 allows 64 characters. With no NUL met, the position
    // stops right behind those 64.
    QTest::newRow("string 65 over 70 bytes") << QByteArray(70, 'x') << 0 << "str" << 65
                                             << s(QString(64, 'x')) << 64;
    QTest::newRow("string NUL consumed") << hex("41 42 00 43") << 0 << "str" << 10 << s("AB") << 3;
    QTest::newRow("string to end") << hex("41 42") << 0 << "str" << 10 << s("AB") << 2;
    QTest::newRow("string maxLength 1") << hex("41 42") << 0 << "str" << 1 << s("") << 0;
    // Reading takes each byte as one Latin-1 character, while writeString() produces UTF-8, so
    // non-ASCII text does not survive a round trip through the two.
    QTest::newRow("string Latin-1") << hex("e9 00") << 0 << "str" << 4 << s(QStringLiteral("\u00e9")) << 2;

    // skip() must land on an existing byte: moving from 0 by 4 in four bytes is refused and
    // changes nothing, although setPosition() accepts the size itself.
    QTest::newRow("skip to exactly the end") << hex("00 00 00 00") << 0 << "skip" << 4 << n(0) << 0;
    QTest::newRow("skip inside") << hex("00 00 00 00") << 0 << "skip" << 3 << n(1) << 3;
    QTest::newRow("skip back") << hex("00 00 00 00") << 2 << "skip" << -2 << n(1) << 0;
    QTest::newRow("skip before the start") << hex("00 00 00 00") << 2 << "skip" << -3 << n(0) << 2;
    QTest::newRow("skip that overflows") << hex("00 00 00 00") << 2 << "skip" << INT_MAX << n(0) << 2;

    // The argument is how many bytes to pass over first: from 0 with 2, the byte at index 2 is
    // returned and the position ends behind it, at 3.
    QTest::newRow("byte after") << hex("01 02 03 04") << 0 << "after" << 2 << n(3) << 3;
    QTest::newRow("byte after, last byte") << hex("01 02 03 04") << 0 << "after" << 3 << n(4) << 4;
    QTest::newRow("byte after, past end") << hex("01 02 03 04") << 1 << "after" << 3 << n(0) << 1;
    // 1 + INT_MAX does not fit an int, so the bounds check has to hold without forming that sum.
    QTest::newRow("byte after, huge") << hex("01 02 03 04") << 1 << "after" << INT_MAX << n(0) << 1;
}

void TestDslrBuffer::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, start);
    QFETCH(QString, op);
    QFETCH(int, arg);
    QFETCH(QVariant, expected);
    QFETCH(int, end);

    DslrBuffer buffer(bytes);
    buffer.setPosition(start);
    // Guards the row itself: a start beyond the size would be reset to 0 and the row would
    // silently test another place.
    QCOMPARE(buffer.position(), start);

    QVariant got;
    if (op == "u8") got = qulonglong(buffer.readUInt8());
    else if (op == "u16") got = qulonglong(buffer.readUInt16());
    else if (op == "u32") got = qulonglong(buffer.readUInt32());
    else if (op == "u32be") got = qulonglong(buffer.readUInt32BE());
    else if (op == "u64") got = qulonglong(buffer.readUInt64());
    else if (op == "ptp") got = buffer.readPtpString();
    else if (op == "utf16") got = buffer.readUtf16String(arg);
    else if (op == "str") got = buffer.readString(arg);
    else if (op == "skip") got = qulonglong(buffer.skip(arg) ? 1 : 0);
    else if (op == "after") got = qulonglong(buffer.readByteAfter(arg));
    else QFAIL("unknown reader in table");

    QCOMPARE(got, expected);
    // The value alone cannot tell a failed read from a real zero or an empty string; the position
    // does.
    QCOMPARE(buffer.position(), end);
    QCOMPARE(buffer.byteArray(), bytes); // readers never change the bytes
}

void TestDslrBuffer::shortReadLeavesBytesForNextReader()
{
    DslrBuffer buffer(hex("ff 10 20 30"));
    buffer.setPosition(1);
    QCOMPARE(buffer.readUInt32(), 0u);
    QCOMPARE(buffer.readUInt16(), quint16(0x2010));
    QCOMPARE(buffer.readUInt8(), quint8(0x30));
    QCOMPARE(buffer.readUInt8(), quint8(0));
    QCOMPARE(buffer.position(), 4);
}

void TestDslrBuffer::setPosition_data()
{
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("expected");
    QTest::newRow("inside") << 3 << 3;
    QTest::newRow("size") << 8 << 8;
    // An out-of-range position is neither clamped nor ignored: it becomes 0.
    QTest::newRow("size + 1") << 9 << 0;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("INT_MIN") << INT_MIN << 0;
}

void TestDslrBuffer::setPosition()
{
    QFETCH(int, p);
    QFETCH(int, expected);
    DslrBuffer buffer(8);
    // Starting from 5 tells a reset to 0 apart from a call that had no effect.
    buffer.setPosition(5);
    buffer.setPosition(p);
    QCOMPARE(buffer.position(), expected);
}

void TestDslrBuffer::writeString_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("end");

    // The terminator is written only if a byte is left for it, so a field filled to the brim has
    // none.
    QTest::newRow("exact fit, no NUL") << 3 << 0 << "abc" << QByteArray("abc") << 3;
    QTest::newRow("room for NUL") << 4 << 0 << "abc" << QByteArray("abc\0", 4) << 4;
    QTest::newRow("truncated") << 2 << 0 << "abc" << QByteArray("ab") << 2;
    QTest::newRow("empty buffer") << 0 << 0 << "abc" << QByteArray() << 0;
    QTest::newRow("empty text") << 2 << 1 << "" << QByteArray(2, '\0') << 2;
    QTest::newRow("two-byte char fits") << 3 << 0 << QStringLiteral("a\u00e9") << hex("61 c3 a9") << 3;
    // A character that does not fit whole is left out instead of cut in half.
    QTest::newRow("two-byte char at end") << 2 << 0 << QStringLiteral("a\u00e9") << hex("61 00") << 2;
    // The euro sign takes three bytes and two are left, so only the NUL is written, at index 1,
    // and the position ends at 2.
    QTest::newRow("three-byte char, two left") << 3 << 1 << QStringLiteral("\u20ac") << hex("00 00 00") << 2;
    QTest::newRow("four-byte char at end") << 4 << 0 << QStringLiteral("a\U0001F600")
                                           << hex("61 00 00 00") << 2;
    QTest::newRow("four-byte char fits") << 5 << 0 << QStringLiteral("a\U0001F600")
                                         << hex("61 f0 9f 98 80") << 5;
    QTest::newRow("after existing position") << 5 << 2 << "xy" << hex("00 00 78 79 00") << 5;
}

void TestDslrBuffer::writeString()
{
    QFETCH(int, size);
    QFETCH(int, start);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(int, end);

    // Bytes the writer does not reach are expected as 00, so a buffer made from a size has to
    // start zeroed.
    DslrBuffer buffer(size);
    buffer.setPosition(start);
    buffer.writeString(text);
    QCOMPARE(buffer.byteArray().toHex(' '), bytes.toHex(' '));
    QCOMPARE(buffer.position(), end);
    QCOMPARE(buffer.size(), size);
}

void TestDslrBuffer::contentChangesKeepPosition()
{
    DslrBuffer buffer(hex("01 02 03 04 05 06"));
    buffer.setPosition(4);

    buffer.append(hex("07 08"));
    QCOMPARE(buffer.position(), 4);
    // Index 4 holds 05 and 06; reading them moves the position to 6, where the removal below finds
    // it.
    QCOMPARE(buffer.readUInt16(), quint16(0x0605));

    buffer.removeFront(2); // bytes are now 03..08, position still 6
    QCOMPARE(buffer.position(), 6);
    QCOMPARE(buffer.size(), 6);
    QCOMPARE(buffer.readUInt8(), quint8(0)); // at the end now
    buffer.setPosition(0);
    QCOMPARE(buffer.readUInt32(), 0x06050403u);

    buffer.removeFront(5); // position 4 now lies past the one byte left
    QCOMPARE(buffer.position(), 4);
    QCOMPARE(buffer.readUInt8(), quint8(0));
    QCOMPARE(buffer.position(), 4);
    QCOMPARE(buffer.readPtpString(), QString());
    QCOMPARE(buffer.position(), 4);
    buffer.setPosition(0);
    QCOMPARE(buffer.readUInt8(), quint8(0x08));

    // Position 1 comes from the read before and survives the replacement, so the next read gives
    // the second new byte.
    buffer.setByteArray(hex("aa bb"));
    QCOMPARE(buffer.position(), 1);
    QCOMPARE(buffer.readUInt8(), quint8(0xbb));

    buffer.zeroFill(4);
    QCOMPARE(buffer.position(), 2);
    QCOMPARE(buffer.byteArray(), QByteArray(4, '\0'));

    // The writable pointer addresses the live bytes, also after removeFront.
    buffer.setByteArray(hex("01 02 03 04"));
    buffer.removeFront(1);
    buffer.data()[0] = char(0x7f);
    QCOMPARE(buffer.byteArray(), hex("7f 03 04"));
    QCOMPARE(buffer.constData()[2], char(0x04));

    // Unlike setByteArray() and zeroFill(), clear() also takes the position back to 0.
    buffer.clear();
    QCOMPARE(buffer.size(), 0);
    QCOMPARE(buffer.position(), 0);
}

void TestDslrBuffer::arrays()
{
    DslrBuffer buffer(hex("02000000 3412 7856  01000000 efbeadde"));
    // The 7 already in the list must survive: array readers append to the list they are given.
    QList<quint16> shorts{7};
    QVERIFY(buffer.readUInt16Array(shorts));
    QCOMPARE(shorts, (QList<quint16>{7, 0x1234, 0x5678}));
    QList<quint32> longs;
    QVERIFY(buffer.readUInt32Array(longs));
    QCOMPARE(longs, QList<quint32>{0xdeadbeefu});
    QCOMPARE(buffer.position(), buffer.size());

    // A count with fewer elements behind it: the present ones are kept and the
    // caller learns that the array was cut short.
    DslrBuffer truncated(hex("03000000 0100 0200 03"));
    QList<quint16> cut;
    QVERIFY(!truncated.readUInt16Array(cut));
    QCOMPARE(cut, (QList<quint16>{1, 2}));
    // Four count bytes plus two whole elements make 8; the odd ninth byte stays unread.
    QCOMPARE(truncated.position(), 8);

    DslrBuffer noCount(hex("0100"));
    QList<quint32> none;
    QVERIFY(!noCount.readUInt32Array(none));
    QVERIFY(none.isEmpty());
    QCOMPARE(noCount.position(), 0);
}

void TestDslrBuffer::hugeArrayCountAllocatesNothing()
{
    // A peer claiming four thousand million elements must not make us append
    // that many zeros (16 GB); only what the bytes hold is taken.
    DslrBuffer buffer(hex("ffffffff 01000000 02000000"));
    QList<quint32> values;
    QVERIFY(!buffer.readUInt32Array(values));
    QCOMPARE(values, (QList<quint32>{1, 2}));

    DslrBuffer shorts(hex("ffffffff 0100"));
    QList<quint16> u16;
    QVERIFY(!shorts.readUInt16Array(u16));
    QCOMPARE(u16, QList<quint16>{1});
}

// Long random streams of append/removeFront/reads, checked against a plain
// QByteArray: the lazy front removal must never show stale or shifted bytes,
// also across the points where it compacts its storage.
void TestDslrBuffer::streamMatchesPlainByteArray()
{
    // The fixed seed repeats the same sequence in every run, so a failing step can be reproduced.
    QRandomGenerator rng(20261212);
    DslrBuffer buffer;
    QByteArray model;
    quint8 counter = 0;
    for (int step = 0; step < 4000; ++step) {
        // Out of ten draws, 0 to 4 append, 5 to 8 remove from the front and 9 empties the buffer.
        const int action = rng.bounded(10);
        if (action < 5) {
            QByteArray chunk(rng.bounded(1, 9000), Qt::Uninitialized);
            for (char& c : chunk)
                c = char(counter++);
            buffer.append(chunk);
            model.append(chunk);
        } else if (action < 9) {
            // n may exceed what is stored; both sides must then end up empty.
            const int n = rng.bounded(0, 12000);
            buffer.removeFront(n);
            model.remove(0, n);
        } else {
            model.clear();
            buffer.setByteArray(QByteArray());
        }
        QCOMPARE(buffer.size(), model.size());
        if (model.size() >= 4) {
            // The upper bound is exclusive, so p is at most size - 4 and four bytes always remain;
            // with size 4 only p = 0 is possible.
            const int p = rng.bounded(0, model.size() - 3);
            buffer.setPosition(p);
            const quint32 expected = qFromLittleEndian<quint32>(model.constData() + p);
            QCOMPARE(buffer.readUInt32(), expected);
            // The raw pointer is checked at both ends, where a wrong front offset or length would
            // show.
            QCOMPARE(buffer.constData()[0], model.at(0));
            QCOMPARE(buffer.constData()[model.size() - 1], model.at(model.size() - 1));
        }
    }
    // Each step samples only one word and the two end bytes; the complete content is compared
    // once, here.
    QCOMPARE(buffer.byteArray(), model);
}

LQ_TEST_MAIN_CORE(TestDslrBuffer)
#include "tst_dslrbuffer.moc"
