// The Canon camera's structured property values, byte by byte and without a
// camera: the custom-function block (read, signalled per changed value,
// written back), the flash record and the 72-byte blocks a flash setting is
// written in, the AF-frame record, the property's reader and encoder for the
// three, and hostile blocks and records (no hang, nothing large made).

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpcanoncustgroup.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpcanonfocusinfo.h"
#include "ptp/ptpproperty.h"

#include <QSignalSpy>

#include <memory>

using namespace ptpbytes;

namespace {

// Hand-built byte records are fed to the Canon value readers, and the results are checked through
// getters, signals and re-encoded bytes. The helpers here compose a record and pass it to a reader
// in a DslrBuffer, together with its length. The first tests drive the custom-function, flash and
// AF objects directly. Later ones send the same records through a PtpProperty, which creates the
// matching object and keeps it for later records. No state is shared between tests, since each
// builds its own objects.
struct Function
{
    quint32 id;
    QList<quint32> values;
};

// Groups and functions are written in list order, neither sorted nor merged, so a test can present
// them out of order and see what the reader makes of it.
struct Group
{
    quint32 number;
    QList<Function> functions;
};

// A custom-function block as the camera lays it out, sizes computed.
QByteArray block(const QList<Group>& groups)
{
    // Built from the inside out, because each size field precedes the bytes it counts.
    QByteArray body;
    for (const Group& g : groups) {
        QByteArray functions;
        for (const Function& f : g.functions) {
            functions += u32(f.id) + u32(quint32(f.values.size()));
            for (quint32 v : f.values)
                functions += u32(v);
        }
        // The group's size field counts itself, the function count and the functions, but not the
        // group number before it. One function with one value takes 12 bytes, so the field holds
        // 20 while the group spans 24.
        body += u32(g.number) + u32(quint32(8 + functions.size())) + u32(quint32(g.functions.size())) + functions;
    }
    // Unlike a group's size, the outer size covers the whole block, its own four bytes included.
    // With one group of 24 bytes it is 8 + 24 = 32, the full length.
    return u32(quint32(8 + body.size())) + u32(quint32(groups.size())) + body;
}

void read(PtpCanonCustomFunc& functions, const QByteArray& bytes)
{
    DslrBuffer buffer(bytes);
    functions.readBlock(buffer, bytes.size());
}

// An E-TTL wireless flash record: type 17, mode 0, wireless on.
QByteArray wirelessRecord(quint8 groupByte, quint8 format = 4)
{
    // Offsets matter here: format at 4, type at 5, mode at 6, wireless at 7, then a byte of 8 and
    // sixteen zeros, which put the next byte at 25. The record is 33 bytes in all.
    QByteArray r = u32(0) + u8(format) + u8(17) + u8(0) + u8(1) + u8(8) + QByteArray(16, '\0');
    // Both bytes are packed. Setting 8 is expected to read 0x80 from the first, without the added
    // 16. A group byte of 0x0A is split into 8 for setting 15 and 2 for setting 11.
    r += u8(0x80 + 16) + u8(groupByte);
    // Six different values, so that two settings read from swapped offsets cannot pass unnoticed.
    // In this order they belong to settings 9, 10, 7, 12, 13 and 14.
    for (quint8 v : {0xF8, 0x05, 0x0B, 0x02, 0x06, 0x03})
        r += u8(v);
    return r;
}

void read(PtpCanonFlashInfo& flash, const QByteArray& bytes)
{
    DslrBuffer buffer(bytes);
    flash.readRecord(buffer, bytes.size());
}

// Takes ownership of the buffer an encoder returns and deletes it after copying the bytes out. A
// null buffer gives an empty array, so a refused encoding shows up as a failed comparison and not
// as a crash.
QByteArray bytesOf(DslrBuffer* owned)
{
    std::unique_ptr<DslrBuffer> b(owned);
    return b ? b->byteArray() : QByteArray();
}

QByteArray afRecord(quint16 a, quint16 b, quint16 c, quint16 d)
{
    // The four area values start at offset 12, after the 0x55 filler and the numbers 1 and 2.
    // Filler, numbers and trailer are all recognisable, so a read from a wrong offset gives a
    // visibly wrong area.
    return QByteArray(8, '\x55') + u16(1) + u16(2) + u16(a) + u16(b) + u16(c) + u16(d) + u32(0xDEADBEEF);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the ending, which then runs once for each
// row.
class TestCanonStructured : public QObject
{
    Q_OBJECT
private slots:
    // ---- Custom functions ----

    void blockOfOneFunction()
    {
        PtpCanonCustomFunc functions;
        const QByteArray bytes = block({{1, {{0x101, {1}}}}});
        // 8 bytes of block header, 12 of group header and 12 for the function: id, value count and
        // one value. This pins the helper's own layout before the reader is judged by it.
        QCOMPARE(bytes.size(), 32);
        read(functions, bytes);
        PtpCanonCustomFunction* f = functions.customFunction(0x101);
        QVERIFY(f);
        QCOMPARE(f->value(0), 1);
        QCOMPARE(f->valueCount(), 1);
        QCOMPARE(functions.blockSize(), 32);
        QCOMPARE(functions.groupCount(), 1u);
        // writeBlock puts the block at offset 20 and leaves room before it for the head of the
        // data. Encoding through the property fills part of that room with a size and the property
        // code.
        DslrBuffer out(QByteArray(20 + 32, '\0'));
        QVERIFY(functions.writeBlock(out));
        QCOMPARE(out.byteArray().mid(20), bytes);
        // A buffer too short for the block is left alone.
        DslrBuffer shortOut(QByteArray(20 + 31, '\0'));
        QVERIFY(!functions.writeBlock(shortOut));
        QCOMPARE(shortOut.byteArray(), QByteArray(20 + 31, '\0'));
    }

    void oneSignalPerChangedValue()
    {
        PtpCanonCustomFunc functions;
        read(functions, block({{1, {{0x101, {1}}}}}));
        PtpCanonCustomFunction* f = functions.customFunction(0x101);
        // The spy goes on after the first read, because the function object does not exist until a
        // block has named it. The signal carries the function object and its new value.
        QSignalSpy changes(f, &PtpCanonCustomFunction::propertyValueChanged);
        read(functions, block({{1, {{0x101, {0}}}}}));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).value<PtpCanonCustomFunction*>(), f);
        QCOMPARE(changes.at(0).at(1).toInt(), 0);
        // An identical block must leave the count at 1: the signal follows a change of value, not
        // the arrival of a record.
        read(functions, block({{1, {{0x101, {0}}}}}));
        QCOMPARE(changes.count(), 1);
        // The same function object lives on.
        QCOMPARE(functions.customFunction(0x101), f);
    }

    void valueCountFixedAtFirstSight()
    {
        PtpCanonCustomFunc functions;
        read(functions, block({{1, {{0x50E, {2}}}}}));
        // The second block claims two values for a function first seen with one. The known place
        // takes the new 3, while the extra 7 is dropped and does not widen the function.
        read(functions, block({{1, {{0x50E, {3, 7}}}}}));
        PtpCanonCustomFunction* f = functions.customFunction(0x50E);
        QCOMPARE(f->valueCount(), 1);
        QCOMPARE(f->value(0), 3);
        // An index outside the function's values, negative ones included, reads as 0.
        QCOMPARE(f->value(1), 0);
        QCOMPARE(f->value(-1), 0);
    }

    // Groups and functions go back in ascending order, whatever order the
    // camera reported them in; a group reported again is the same group.
    void writtenInAscendingOrder()
    {
        PtpCanonCustomFunc functions;
        read(functions, block({{2, {{0x203, {1}}}}, {1, {{0x103, {0}}, {0x101, {1}}}}}));
        // Blocks are merged, not replaced. This one names only function 0x101, yet group 2 and
        // function 0x103 from the first block must still be there in what is written back.
        read(functions, block({{1, {{0x101, {0}}}}}));
        QCOMPARE(functions.groups().size(), 2);
        const QByteArray expected = block({{1, {{0x101, {0}}, {0x103, {0}}}}, {2, {{0x203, {1}}}}});
        QCOMPARE(functions.blockSize(), expected.size());
        DslrBuffer out(QByteArray(20 + expected.size(), '\0'));
        QVERIFY(functions.writeBlock(out));
        QCOMPARE(out.byteArray().mid(20), expected);
    }

    void allowedValuesOfFunctions_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<int>("count");
        QTest::newRow("0x101") << 0x101u << 2;
        QTest::newRow("0x60F") << 0x60Fu << 2;
        QTest::newRow("0x701") << 0x701u << 4;
        QTest::newRow("0x704") << 0x704u << 6;
        QTest::newRow("unknown") << 0x999u << 0;
    }

    // The allowed values run from 0 without gaps, so each entry must equal its index: 0x701 gives
    // 0, 1, 2, 3. An unknown id leaves the list empty.
    void allowedValuesOfFunctions()
    {
        QFETCH(quint32, id);
        QFETCH(int, count);
        QVariantList list;
        PtpCanonCustomFunc::customFunctionValues(id, list);
        QCOMPARE(list.size(), count);
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(list.at(i).toInt(), i);
    }

    // ---- Flash ----

    void wirelessRecordRead()
    {
        PtpCanonFlashInfo flash;
        QSignalSpy changes(&flash, &PtpCanonFlashInfo::flashPropertiesChanged);
        read(flash, wirelessRecord(0x0A));
        // One signal for the whole record, however many settings it filled.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(flash.settingValue(1).toInt(), 17);
        QCOMPARE(flash.settingValue(3).toInt(), 0);
        QCOMPARE(flash.settingValue(5).toInt(), 1);
        QCOMPARE(flash.settingValue(6).toInt(), 8);
        QCOMPARE(flash.settingValue(8).toInt(), 0x80);
        QCOMPARE(flash.settingValue(15).toInt(), 8);
        QCOMPARE(flash.settingValue(11).toInt(), 2);
        QCOMPARE(flash.settingValue(9).toInt(), 0xF8);
        QCOMPARE(flash.settingValue(10).toInt(), 5);
        QCOMPARE(flash.settingValue(7).toInt(), 0x0B);
        QCOMPARE(flash.settingValue(12).toInt(), 2);
        QCOMPARE(flash.settingValue(13).toInt(), 6);
        QCOMPARE(flash.settingValue(14).toInt(), 3);
        QVERIFY(flash.isSettingEnabled(14));
        QVERIFY(flash.isSettingEnabled(13));
        // A setting the record does not provide is disabled and reads 255. With type 17 the mode
        // byte goes to setting 3, so setting 2 stays absent.
        QVERIFY(!flash.isSettingEnabled(2));
        QCOMPARE(flash.settingValue(2).toInt(), 255);
    }

    void otherFormatChangesNothing()
    {
        PtpCanonFlashInfo flash;
        read(flash, wirelessRecord(0x0A));
        QSignalSpy changes(&flash, &PtpCanonFlashInfo::flashPropertiesChanged);
        // The group byte differs from the first record's 0x0A, so setting 11 would lose its 2 if a
        // record of format 3 were read for this type.
        read(flash, wirelessRecord(0x01, 3));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(flash.settingValue(11).toInt(), 2);
        QCOMPARE(flash.settingValue(9).toInt(), 0xF8);
    }

    void otherTypeKeepsOnlyTheType()
    {
        PtpCanonFlashInfo flash;
        read(flash, wirelessRecord(0x0A));
        QSignalSpy changes(&flash, &PtpCanonFlashInfo::flashPropertiesChanged);
        // Type 5 is stored, but the settings of the earlier type 17 record are dropped, so setting
        // 9 falls from 0xF8 to 255. This happens without flashPropertiesChanged.
        read(flash, u32(0) + u8(2) + u8(5) + u8(1) + u8(2) + u8(3));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(flash.settingValue(1).toInt(), 5);
        QCOMPARE(flash.settingValue(9).toInt(), 255);
        QVERIFY(!flash.isSettingEnabled(9));
    }

    void typeZeroRecord()
    {
        PtpCanonFlashInfo flash;
        // Type 0 has a shorter layout of its own: the byte at 6 goes to setting 2, not 3, and
        // settings 8 and 9 come from offsets 14 and 15. The 0x77 filler in between must not turn
        // up in a setting.
        read(flash, u32(0) + u8(2) + u8(0) + u8(1) + u8(0) + u8(8) + QByteArray(5, '\x77') + u8(0x40) + u8(0xFD));
        QCOMPARE(flash.settingValue(2).toInt(), 1);
        QCOMPARE(flash.settingValue(4).toInt(), 0);
        QCOMPARE(flash.settingValue(6).toInt(), 8);
        QCOMPARE(flash.settingValue(8).toInt(), 0x40);
        QCOMPARE(flash.settingValue(9).toInt(), 0xFD);
    }

    void settingBlocks_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("value");
        // Bytes 24 to 30 and the byte that carries the value (-1: none).
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("valueAt");
        QTest::addColumn<int>("valueByte");

        // In mode 1 the tail comes sooner than in the wireless record: eight zeros follow the byte
        // at 8, so 0x80 stands at offset 17 and not 25.
        const QByteArray manual = u32(0) + u8(4) + u8(17) + u8(1) + u8(0) + u8(0) + QByteArray(8, '\0') + u8(0x80)
            + u8(5) + u8(7);
        QTest::newRow("9 = 0xF8, type 17, mode 1, wireless off")
            << manual << 9 << 0xF8 << QByteArray::fromHex("04110100002000") << 37 << 0xF8;
        // The value is translated, not copied: 1 for setting 5 goes out as 16 at offset 45.
        QTest::newRow("5 = 1, type 17, mode 0, wireless on")
            << wirelessRecord(0) << 5 << 1 << QByteArray::fromHex("04110001000200") << 45 << 16;
        // With -1 for the position, every byte from 31 on must be zero.
        QTest::newRow("6 = 8") << wirelessRecord(0) << 6 << 8 << QByteArray::fromHex("041100010c0000") << -1 << 0;
        QTest::newRow("14 in every mode") << wirelessRecord(0) << 14 << 0xF0 << QByteArray::fromHex("04110001000010")
                                          << 52 << 0xF0;
        QTest::newRow("16 with wireless off") << manual << 16 << 21 << QByteArray::fromHex("04110100001000") << 38
                                              << 21;
        // With no record read, type, mode and wireless are still absent, and their 255 goes into
        // the block as ff ff ff.
        QTest::newRow("no flash: absent settings read 255")
            << QByteArray() << 7 << 3 << QByteArray::fromHex("04ffffff000400") << 31 << 3;
    }

    void settingBlocks()
    {
        QFETCH(QByteArray, record);
        QFETCH(int, id);
        QFETCH(int, value);
        QFETCH(QByteArray, head);
        QFETCH(int, valueAt);
        QFETCH(int, valueByte);
        PtpCanonFlashInfo flash;
        if (!record.isEmpty())
            read(flash, record);
        const QByteArray b = bytesOf(flash.settingBlock(quint16(id), quint8(value)));
        QCOMPARE(b.size(), 72);
        // Both sizes count to the end of the block: 60 is 72 less the 12 leading bytes, and 52 is
        // 72 less the 20 bytes up to and including the second size.
        QCOMPARE(b.mid(12, 12), u32(60) + u32(0xD1CB) + u32(52));
        QCOMPARE(b.mid(24, 7), head);
        // Everything else is zero.
        QByteArray rest = b.mid(31);
        if (valueAt >= 0) {
            QCOMPARE(quint8(b.at(valueAt)), quint8(valueByte));
            // The byte already checked is cleared in the copy, so one comparison can show that
            // nothing else was written. Offsets in the copy start at 31.
            rest[valueAt - 31] = 0;
        }
        QCOMPARE(rest, QByteArray(72 - 31, '\0'));
        QCOMPARE(b.left(12), QByteArray(12, '\0'));
    }

    void beginAndEndBlocks()
    {
        const QByteArray begin = bytesOf(PtpCanonFlashInfo::beginBlock());
        const QByteArray end = bytesOf(PtpCanonFlashInfo::endBlock());
        QCOMPARE(begin.mid(24, 7), QByteArray::fromHex("0201ffff020000"));
        QCOMPARE(end.mid(24, 7), QByteArray::fromHex("0601ffff020000"));
        PtpCanonFlashInfo flash;
        read(flash, wirelessRecord(0));
        // Ids that are no settings give the begin block; 0xFFFF with 6 the end.
        for (quint16 id : {0, 1, 2, 4, 20, 0xFFFF})
            QCOMPARE(bytesOf(flash.settingBlock(id, 3)), begin);
        QCOMPARE(bytesOf(flash.settingBlock(0xFFFF, 6)), end);
    }

    // ---- AF frames ----

    void afRecordGivesTheArea()
    {
        PtpCanonFocusInfo focus;
        DslrBuffer buffer(afRecord(6000, 4000, 300, 200));
        focus.readRecord(buffer, buffer.size());
        QCOMPARE(focus.afArea().left(), 6000);
        QCOMPARE(focus.afArea().top(), 4000);
        QCOMPARE(focus.afArea().width(), 300);
        QCOMPARE(focus.afArea().height(), 200);
    }

    // ---- Through the property ----

    void propertyKeepsOneObject_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("AF frames") << 0xD1D3 << afRecord(6000, 4000, 1, 1);
        QTest::newRow("flash") << 0xD1CB << wirelessRecord(0x0A);
        QTest::newRow("custom functions") << 0xD1A0 << block({{1, {{0x101, {1}}}}});
    }

    void propertyKeepsOneObject()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, record);
        // Reading and encoding must work with no device behind the property; only the property
        // code selects the kind of object.
        PtpProperty property(nullptr, quint16(code));
        DslrBuffer first(record);
        property.readCanonValue(first, record.size(), true);
        QObject* object = nullptr;
        switch (code) {
        case 0xD1D3: {
            auto* focus = property.currentValue().value<PtpCanonFocusInfo*>();
            QVERIFY(focus);
            QCOMPARE(focus->afArea().left(), 6000);
            object = focus;
            break;
        }
        case 0xD1CB: {
            auto* flash = property.currentValue().value<PtpCanonFlashInfo*>();
            QVERIFY(flash);
            QCOMPARE(flash->settingValue(11).toInt(), 2);
            object = flash;
            break;
        }
        default: {
            auto* functions = property.currentValue().value<PtpCanonCustomFunc*>();
            QVERIFY(functions);
            QCOMPARE(functions->customFunction(0x101)->value(0), 1);
            object = functions;
            break;
        }
        }
        // The property is the parent and so owns the object: a pointer taken from currentValue is
        // valid only while the property lives.
        QCOMPARE(object->parent(), &property);
        DslrBuffer second(record);
        property.readCanonValue(second, record.size(), false);
        // The second record is read by the same object; no second one is made.
        const int made = property.findChildren<PtpCanonFocusInfo*>().size()
            + property.findChildren<PtpCanonFlashInfo*>().size() + property.findChildren<PtpCanonCustomFunc*>().size();
        QCOMPARE(made, 1);
        QVERIFY(object->parent() == &property);
    }

    void customFunctionWriteBlock()
    {
        PtpProperty property(nullptr, 0xD1A0);
        const QByteArray bytes = block({{1, {{0x101, {0}}}}, {6, {{0x60F, {0}}}}});
        DslrBuffer record(bytes);
        property.readCanonValue(record, bytes.size(), true);
        auto* functions = property.currentValue().value<PtpCanonCustomFunc*>();
        QSignalSpy changes(functions->customFunction(0x60F), &PtpCanonCustomFunction::propertyValueChanged);
        // Encoding also stores the new value in the function, which is why the spy fires. The
        // result is the whole block with this one value changed, so function 0x101 goes back to
        // the camera as well.
        const QByteArray out = bytesOf(property.encodeCanonValue(1, 0x60F));
        // The change is signalled before the camera answers.
        QCOMPARE(changes.count(), 1);
        const QByteArray expected = block({{1, {{0x101, {0}}}}, {6, {{0x60F, {1}}}}});
        QCOMPARE(out.size(), 20 + expected.size());
        // The size counts itself and the property code besides the block. Two groups of 24 bytes
        // and the 8-byte header make a block of 56, so the field holds 64 and the whole buffer is
        // 76 bytes.
        QCOMPARE(out.mid(12, 8), u32(quint32(expected.size() + 8)) + u32(0xD1A0));
        QCOMPARE(out.mid(20), expected);
        // A function the block does not hold cannot be written.
        QVERIFY(!property.encodeCanonValue(1, 0x811));
    }

    void otherStructuredEncodings()
    {
        PtpProperty focus(nullptr, 0xD1D3);
        DslrBuffer af(afRecord(1, 2, 3, 4));
        focus.readCanonValue(af, af.size(), true);
        // The AF record can only be read, so encoding gives a null buffer.
        QVERIFY(!focus.encodeCanonValue(5, 0));
        PtpProperty flash(nullptr, 0xD1CB);
        DslrBuffer record(wirelessRecord(0));
        flash.readCanonValue(record, record.size(), true);
        // The 5 passed in does not appear: the value field is zero. The blocks that carry a flash
        // setting come from settingBlock.
        QCOMPARE(bytesOf(flash.encodeCanonValue(5, 0)), QByteArray(12, '\0') + u32(12) + u32(0xD1CB) + u32(0));
        // A custom-function property that has had no record has no block.
        PtpProperty functions(nullptr, 0xD1A0);
        // The buffer has bytes, but the length given is 0, so the reader has no record to take.
        DslrBuffer nothing(QByteArray(4, '\0'));
        functions.readCanonValue(nothing, 0, true);
        QVERIFY(!functions.encodeCanonValue(1, 0x101));
    }

    // ---- Hostile input ----

    void hostileBlocks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("functionsAtMost");
        QTest::newRow("group count 0xFFFFFFFF, nothing after") << u32(8) + u32(0xFFFFFFFF) << 0;
        QTest::newRow("group count 0xFFFFFFFF, one group")
            << u32(32) + u32(0xFFFFFFFF) + u32(1) + u32(20) + u32(1) + u32(0x101) + u32(1) + u32(1) << 1;
        QTest::newRow("function count 0xFFFFFFFF")
            << u32(32) + u32(1) + u32(1) + u32(20) + u32(0xFFFFFFFF) + u32(0x101) + u32(1) + u32(1) << 0;
        // Held in a signed 32-bit integer this count would be -1, which a plain "no more than what
        // is left" test would let through. The function must not be created.
        QTest::newRow("value count 0xFFFFFFFF")
            << u32(32) + u32(1) + u32(1) + u32(20) + u32(1) + u32(0x101) + u32(0xFFFFFFFF) + u32(1) << 0;
        // The count says 2 but only four bytes follow. A function whose values do not all fit is
        // not kept in part.
        QTest::newRow("value count one beyond the record")
            << u32(32) + u32(1) + u32(1) + u32(20) + u32(1) + u32(0x101) + u32(2) + u32(1) << 0;
        QTest::newRow("cut inside a function header")
            << u32(32) + u32(1) + u32(1) + u32(20) + u32(2) + u32(0x101) + u32(1) + u32(1) + u32(0x103) << 1;
        // The second function ends after its id. The first was complete by then and may stay,
        // hence a limit of 1.
        QTest::newRow("three bytes") << QByteArray("\x01\x02\x03", 3) << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // Many functions each claiming the rest of the record.
        QByteArray many = u32(0) + u32(1) + u32(1) + u32(0) + u32(4000);
        for (int i = 0; i < 4000; ++i)
            many += u32(quint32(i)) + u32(1000);
        // Read as far as the values go: seven whole functions, then a count
        // the rest cannot hold.
        QTest::newRow("4000 functions of 1000 values") << many << 8;
    }

    void hostileBlocks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, functionsAtMost);
        PtpProperty property(nullptr, 0xD1A0);
        DslrBuffer buffer(bytes);
        property.readCanonValue(buffer, bytes.size(), true);
        auto* functions = property.currentValue().value<PtpCanonCustomFunc*>();
        // Even an empty or unusable record leaves the property with a custom-function object,
        // though one without functions.
        QVERIFY(functions);
        int made = 0;
        int values = 0;
        for (PtpCanonCustGroup* group : functions->groups()) {
            made += group->functionCount();
            for (PtpCanonCustomFunction* f : group->functions())
                values += f->valueCount();
        }
        QVERIFY2(made <= functionsAtMost, qPrintable(QString::number(made)));
        // Nothing holds more values than the record has bytes for.
        QVERIFY(values <= bytes.size() / 4);
        // The size to be written back has to stay in proportion to the bytes received, not to the
        // counts claimed in them.
        QVERIFY(functions->blockSize() <= 8 + bytes.size() * 4);
    }

    // Every cut of a flash record and of an AF record reads as far as it
    // goes, zeros after; nothing is read from before the record.
    void truncatedRecords()
    {
        const QByteArray flashRecord = wirelessRecord(0x0A);
        for (int n = 0; n <= flashRecord.size(); ++n) {
            PtpCanonFlashInfo flash;
            read(flash, flashRecord.left(n));
            // The type is at offset 5, so a record of under five bytes lacks even the format and
            // leaves the flash as it was: type absent, reading 255.
            if (n < 5) {
                QCOMPARE(flash.settingValue(1).toInt(), 255);
                continue;
            }
            // Setting 14 comes from the last byte, offset 32 of 33, so only the uncut record must
            // give its 3.
            if (n == flashRecord.size())
                QCOMPARE(flash.settingValue(14).toInt(), 3);
        }
        const QByteArray af = afRecord(6000, 4000, 300, 200);
        for (int n = 0; n < 20; ++n) {
            PtpCanonFocusInfo focus;
            DslrBuffer buffer(af.left(n));
            focus.readRecord(buffer, n);
            // The area's left comes from bytes 12 and 13 only.
            QCOMPARE(focus.afArea().left(), n >= 14 ? 6000 : 0);
        }
    }
};

LQ_TEST_MAIN_CORE(TestCanonStructured)
#include "tst_canonstructured.moc"
