// DevicePropDesc for every PTP data type, cut short or lying about its
// counts, and the value encodings of the standard and vendor writes.

#include "lqtest.h"
#include "ptpbytes.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpproperty.h"

#include <QScopedPointer>

using namespace ptpbytes;

namespace {

// Lays the fields out in the order of the PTP dataset: code, type, get/set, default value, current
// value, form flag, form. The two values and the form come already encoded, so a case can pass
// bytes that do not fit the type or the count. The container header in front takes 12 bytes, which
// is where the 12 in the cases below comes from.
QByteArray desc(quint16 code, quint16 type, quint8 getSet, const QByteArray& def, const QByteArray& cur, quint8 form,
                const QByteArray& formBytes = QByteArray())
{
    return data(u16(code) + u16(type) + u8(getSet) + def + cur + u8(form) + formBytes, 0x1014);
}

// Takes ownership of what an encode call returned and frees it. A null buffer, an encoder's
// refusal, comes back as an empty array, so a comparison fails instead of crashing.
QByteArray bytesOf(DslrBuffer* buffer)
{
    QScopedPointer<DslrBuffer> owned(buffer);
    return owned ? owned->byteArray() : QByteArray();
}

}

// The cases build a dataset byte by byte, let a PtpProperty without a camera read it, and compare
// what it then holds. The encoders are checked the other way round, against bytes written out by
// hand. Most encoders need a description or a value read first, since that sets the data type they
// write.
class TestPtpProperty : public QObject
{
    Q_OBJECT
private slots:
    void everyDataType_data()
    {
        QTest::addColumn<quint16>("type");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QVariant>("value");
        // Signed and unsigned rows share the same bytes, so a missing sign extension shows: 0xFE
        // is -2 as INT8 and 254 as UINT8.
        QTest::newRow("INT8") << quint16(1) << u8(0xFE) << QVariant(-2);
        QTest::newRow("UINT8") << quint16(2) << u8(0xFE) << QVariant(254);
        QTest::newRow("INT16") << quint16(3) << u16(0xFFFD) << QVariant(-3);
        QTest::newRow("UINT16") << quint16(4) << u16(0xFFFD) << QVariant(65533);
        QTest::newRow("INT32") << quint16(5) << u32(0xFFFFFFFC) << QVariant(-4);
        QTest::newRow("UINT32") << quint16(6) << u32(0xFFFFFFFC) << QVariant(uint(0xFFFFFFFC));
        QTest::newRow("INT64") << quint16(7) << u64(quint64(-5)) << QVariant(qlonglong(-5));
        // Above the largest signed 64-bit number, and with its lowest bit set, so a detour through
        // qint64 or double would change it.
        QTest::newRow("UINT64") << quint16(8) << u64(0x8000000000000001ull) << QVariant(qulonglong(0x8000000000000001ull));
        QTest::newRow("STR") << quint16(0xFFFF) << str(QStringLiteral("20170914T101530")) << QVariant(QStringLiteral("20170914T101530"));
        QTest::newRow("empty STR") << quint16(0xFFFF) << str(QString()) << QVariant(QString());
    }
    void everyDataType()
    {
        QFETCH(quint16, type);
        QFETCH(QByteArray, encoded);
        QFETCH(QVariant, value);
        PtpProperty property(nullptr, 0x5003);
        QSignalSpy changed(&property, &DslrPropertyBase::propertyChanged);
        // The same encoding serves as default, as current value and as both entries of a two-value
        // enumeration, so one row tests every place where a value is read.
        DslrBuffer buffer(desc(0x5003, type, 1, encoded, encoded, 2, u16(2) + encoded + encoded));
        QVERIFY2(property.readDescription(&buffer), qPrintable(property.errorString()));
        // One signal for the whole dataset, not one for each field.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(property.dataType(), type);
        QVERIFY(property.isWritable());
        QCOMPARE(property.currentValue(), value);
        QCOMPARE(property.defaultValue(), value);
        QCOMPARE(property.values(), (QVariantList{ value, value }));
        // Both entries equal the current value; the first match counts.
        QCOMPARE(property.currentValueIndex(), 0);
        // Nothing may be left over: a value read with the wrong width would stop short of the end
        // or run past it.
        QCOMPARE(buffer.position(), buffer.size());
        // Every prefix of the dataset fails cleanly.
        const QByteArray whole = buffer.byteArray();
        // Starts with the bare header and ends one byte short of the whole. For INT8 the dataset
        // has 24 bytes, so the cuts run from 12 to 23.
        for (int n = 12; n < whole.size(); ++n) {
            PtpProperty cut(nullptr, 0x5003);
            DslrBuffer part(whole.left(n));
            QVERIFY2(!cut.readDescription(&part), qPrintable(QStringLiteral("cut at %1").arg(n)));
            QVERIFY(cut.values().size() <= 2);
        }
        // The standard write gives the same value back (an empty text goes
        // out as count 1 and a NUL, which reads the same).
        DslrBuffer written(bytesOf(property.encodeGenericValue(value)));
        // Skips the container header, as readValue() reads from the buffer's current position.
        written.setPosition(12);
        QCOMPARE(property.readValue(type, written), value);
        QCOMPARE(written.position(), written.size());
        // The exact bytes are compared too, with a header still all zero. The empty text is left
        // out because its row encodes it as a lone count of 0.
        if (value != QVariant(QString()))
            QCOMPARE(written.byteArray(), QByteArray(12, '\0') + encoded);
    }

    // The index follows the current value, 800, the second of three, and not the default of 560.
    void enumerationIndex()
    {
        PtpProperty property(nullptr, 0x5007);
        DslrBuffer buffer(desc(0x5007, 4, 1, u16(560), u16(800), 2, u16(3) + u16(560) + u16(800) + u16(1100)));
        QVERIFY(property.readDescription(&buffer));
        QCOMPARE(property.formFlag(), quint8(2));
        QCOMPARE(property.values(), (QVariantList{ 560, 800, 1100 }));
        QCOMPARE(property.currentValueIndex(), 1);
    }

    void rangeIndex_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("index");
        // The range starts at 0, so the index is (6 - 0) / 2 = 3. A step of 0 cannot be divided by
        // and gives -1, the same as no index at all.
        QTest::newRow("step 2, current 6") << 2 << 6 << 3;
        QTest::newRow("step 0 has no index") << 0 << 6 << -1;
    }
    void rangeIndex()
    {
        QFETCH(int, step);
        QFETCH(int, current);
        QFETCH(int, index);
        PtpProperty property(nullptr, 0x5001);
        // Form 1 is a range: minimum, maximum and step follow in the property's own type, here one
        // byte each. Get/set 0 makes the property read-only.
        DslrBuffer buffer(desc(0x5001, 2, 0, u8(0), u8(quint8(current)), 1, u8(0) + u8(10) + u8(quint8(step))));
        QVERIFY(property.readDescription(&buffer));
        QVERIFY(!property.isWritable());
        QCOMPARE(property.minValue(), QVariant(0));
        QCOMPARE(property.maxValue(), QVariant(10));
        QCOMPARE(property.currentValueIndex(), index);
    }

    void previousValueFollows()
    {
        PtpProperty property(nullptr, 0x500F);
        DslrBuffer first(desc(0x500F, 4, 1, u16(100), u16(200), 0));
        QVERIFY(property.readDescription(&first));
        DslrBuffer second(desc(0x500F, 4, 1, u16(100), u16(400), 0));
        QVERIFY(property.readDescription(&second));
        QCOMPARE(property.previousValue(), QVariant(200));
        QCOMPARE(property.currentValue(), QVariant(400));
        // The same buffer again, its position left behind by the first reading, so
        // readDescription() has to find the start by itself. The value does not change this time,
        // and the previous one catches up: both are 400.
        QVERIFY(property.readDescription(&second));
        QCOMPARE(property.previousValue(), property.currentValue());
        // Without a form there is no list or range to find the value in.
        QCOMPARE(property.currentValueIndex(), -1);
    }

    void arrayTypeIsRefused()
    {
        PtpProperty property(nullptr, 0xD1F0);
        // Has to be announced before the call. Qt Test also fails the case if the warning never
        // comes, so its text is part of what is tested; 16388 is 0x4004 in decimal.
        QTest::ignoreMessage(QtWarningMsg, "Unknown Property DataType Code: d1f0 dataType: 16388");
        // The two values are left empty, so the form flag comes right after get/set. It is still
        // read as 2, but the 65535 promised entries must not produce any values.
        DslrBuffer buffer(desc(0xD1F0, 0x4004, 1, QByteArray(), QByteArray(), 2, u16(0xFFFF)));
        QVERIFY(!property.readDescription(&buffer));
        QCOMPARE(property.dataType(), quint16(0x4004));
        QVERIFY(!property.currentValue().isValid());
        QCOMPARE(property.formFlag(), quint8(2));
        QVERIFY(property.values().isEmpty());
    }

    void enumerationCountsBeyondTheBytes_data()
    {
        QTest::addColumn<quint16>("type");
        QTest::addColumn<QByteArray>("formBytes");
        // The count promises far more than the eight bytes behind it hold. Reading has to stop at
        // the end of the bytes.
        QTest::newRow("UINT32, 65535 values promised, 2 present") << quint16(6) << u16(0xFFFF) + u32(1) + u32(2);
        QTest::newRow("UINT8, one short") << quint16(2) << u16(3) + u8(1) + u8(2);
        // The first text is whole; the second says nine characters and then the data ends.
        QTest::newRow("STR, count byte past the end") << quint16(0xFFFF) << u16(2) + str(QStringLiteral("a")) + u8(9);
        // One byte where the count itself takes two.
        QTest::newRow("no count at all") << quint16(4) << u8(1);
    }
    void enumerationCountsBeyondTheBytes()
    {
        QFETCH(quint16, type);
        QFETCH(QByteArray, formBytes);
        // A valid default and current value of the row's type, so that only the form can make the
        // reading fail.
        const QByteArray value = type == 2 ? u8(1) : type == 4 ? u16(1) : type == 6 ? u32(1) : str(QStringLiteral("a"));
        PtpProperty property(nullptr, 0x5003);
        DslrBuffer buffer(desc(0x5003, type, 1, value, value, 2, formBytes));
        QVERIFY(!property.readDescription(&buffer));
        QVERIFY(!property.errorString().isEmpty());
        QVERIFY(property.values().size() <= 2);
    }

    // The short reply carries the bare value and no type, so the description has to be read first
    // to know its width.
    void currentValueOnly()
    {
        PtpProperty property(nullptr, 0x5007);
        DslrBuffer description(desc(0x5007, 4, 1, u16(560), u16(560), 0));
        QVERIFY(property.readDescription(&description));
        DslrBuffer value(data(u16(800), 0x1015));
        QVERIFY(property.readCurrentValue(&value));
        QCOMPARE(property.currentValue(), QVariant(800));
        // A reply without the value keeps the one we know.
        DslrBuffer empty(data(QByteArray(), 0x1015));
        // The refused reply must leave the value at 800, not reset it to something empty or 0.
        QVERIFY(!property.readCurrentValue(&empty));
        QCOMPARE(property.currentValue(), QVariant(800));
    }

    void genericEncodings()
    {
        PtpProperty uint16(nullptr, 0x5007);
        DslrBuffer d16(desc(0x5007, 4, 1, u16(0), u16(0), 0));
        uint16.readDescription(&d16);
        const QByteArray e16 = bytesOf(uint16.encodeGenericValue(400));
        QCOMPARE(e16.size(), 14);
        // 400 is 0x0190, written with the low byte first: 90 01. The width of two bytes comes from
        // the description, not from the int passed in.
        QCOMPARE(e16.right(2), QByteArray::fromHex("9001"));

        PtpProperty text(nullptr, 0x5011);
        DslrBuffer ds(desc(0x5011, 0xFFFF, 1, str(QString()), str(QString()), 0));
        text.readDescription(&ds);
        const QByteArray es = bytesOf(text.encodeGenericValue(QStringLiteral("AB")));
        // 12 for the header, 1 for the count, and 3 units of 2 bytes: A, B and the closing NUL,
        // which the count includes.
        QCOMPARE(es.size(), 19);
        QCOMPARE(es.right(7), QByteArray::fromHex("03410042000000"));
        // A text too long for the count byte is cut, never wrapped.
        const QByteArray longText = bytesOf(text.encodeGenericValue(QString(300, QLatin1Char('x'))));
        // 300 characters and a NUL make 301, of which a single byte would keep 45, and a reader
        // would then take the rest of the text for something else. The count stops at 255 and the
        // data with it: 12 + 1 + 510 = 523 bytes.
        QCOMPARE(quint8(longText.at(12)), quint8(255));
        QCOMPARE(longText.size(), 12 + 1 + 2 * 255);
    }

    // The third constructor argument comes back from source(); the fourth goes into the payload as
    // a 32-bit number. The property's code, its type and the value, in the type's own width of one
    // byte, close the record.
    void nikonFlashEncoding()
    {
        PtpProperty property(nullptr, 0xD152, 3, 0x22);
        DslrBuffer d(desc(0xD152, 2, 1, u8(0), u8(0), 0));
        property.readDescription(&d);
        QCOMPARE(property.source(), quint8(3));
        const QByteArray e = bytesOf(property.encodeNikonFlashValue(5));
        QCOMPARE(e, QByteArray(12, '\0') + u32(1) + u32(0x22) + u32(1) + u16(0xD152) + u16(2) + u8(5));
    }

    void canonEncodings()
    {
        PtpProperty aperture(nullptr, 0xD101);
        DslrBuffer rec(u32(8));
        aperture.readCanonValue(rec, 4, true);
        QCOMPARE(aperture.dataType(), quint16(4));
        QCOMPARE(aperture.currentValue(), QVariant(8));
        // The first word is the length of the record including itself: three words, 12 bytes. The
        // value takes a full 32-bit word although the type is the 16-bit one.
        QCOMPARE(bytesOf(aperture.encodeCanonValue(8, 0)), QByteArray(12, '\0') + u32(12) + u32(0xD101) + u32(8));

        PtpProperty packed(nullptr, 0xD120);
        DslrBuffer none;
        // Reading nothing still prepares the property for encoding; no description is read for it
        // here.
        packed.readCanonValue(none, 0, true);
        const QByteArray e = bytesOf(packed.encodeCanonValue(0x1234, 0));
        // Seven words, so the length is 28. From the third word on it is the packed form of the
        // value.
        QCOMPARE(e, QByteArray(12, '\0') + u32(28) + u32(0xD120) + u32(1) + u32(16) + u32(2) + u32(17) + u32(20));
        // Drops the header (12), the length and the code (4 each), so that reading starts at the
        // packed count.
        DslrBuffer back(e.mid(20));
        QCOMPARE(PtpProperty::readCanonPacked(back), quint32(0x1234));
        // The first value fits 16 bits; this one needs all 32, so an upper half lost on the way
        // would show.
        DslrBuffer two(bytesOf(packed.encodeCanonValue(0x56781234u, 0)).mid(20));
        QCOMPARE(PtpProperty::readCanonPacked(two), quint32(0x56781234u));
        // A count no record backs gives nothing.
        DslrBuffer lying(u32(0x10000000) + u32(16));
        // The entry packed above takes 16 bytes after its count. 0x10000000 times 16 is exactly
        // 2^32, which is 0 in 32 bits, so a length check multiplied in that width would let this
        // count pass.
        QCOMPARE(PtpProperty::readCanonPacked(lying), quint32(0));

        PtpProperty focus(nullptr, 0xD1D3);
        focus.readCanonValue(none, 0, true);
        QVERIFY(!focus.isWritable());
        // A read-only property gives no buffer at all, so callers have to expect null.
        QCOMPARE(focus.encodeCanonValue(1, 0), nullptr);
    }

    void canonValueList_data()
    {
        QTest::addColumn<QList<quint32>>("values");
        QTest::addColumn<QVariantList>("expected");
        // For this property 12 belongs at the head of the list: it is added when the camera leaves
        // it out, and not doubled when it is there.
        QTest::newRow("12 put in front") << QList<quint32>{ 16, 19, 21 } << QVariantList{ 12u, 16u, 19u, 21u };
        QTest::newRow("already first") << QList<quint32>{ 12, 16 } << QVariantList{ 12u, 16u };
    }
    void canonValueList()
    {
        QFETCH(QList<quint32>, values);
        QFETCH(QVariantList, expected);
        // The layout readCanonValueList() expects here: one word, the number of values, then the
        // values, 32 bits each.
        QByteArray record = u32(3) + u32(quint32(values.size()));
        for (quint32 v : values)
            record += u32(v);
        PtpProperty property(nullptr, 0xD102);
        DslrBuffer buffer(record);
        property.readCanonValueList(buffer);
        QCOMPARE(property.values(), expected);
        QCOMPARE(property.formFlag(), quint8(2));
        // A list that promises more than it holds changes nothing.
        PtpProperty other(nullptr, 0xD103);
        // Promises 1000 values and brings one. Even that one is not taken over: the list is
        // accepted whole or not at all.
        DslrBuffer lying(u32(3) + u32(1000) + u32(1));
        other.readCanonValueList(lying);
        QVERIFY(other.values().isEmpty());
    }

    void encodeValueWithoutCamera()
    {
        PtpProperty property(nullptr, 0x5007);
        // encodeValue() gets no buffer made without a camera, though the encoders called directly
        // above work without one. The result is null, not an empty buffer.
        QCOMPARE(property.encodeValue(5), nullptr);
    }
};

LQ_TEST_MAIN_CORE(TestPtpProperty)
#include "tst_ptpproperty.moc"
