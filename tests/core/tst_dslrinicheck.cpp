// The check that stands between a settings file and QSettings' decoding of
// serialised values. It must find every value QSettings would decode, however
// the line is written (escapes, quotes, lists, continued lines, comments,
// byte-order mark), and walk it against its bytes. Each way of writing a
// line is tried three times: with a harmless float, which the check accepts
// and QSettings really decodes there (so the line form reaches the decoder);
// with a rectangle, harmless but of a type the check does not walk, which
// the check must refuse (so it found the value there); and with the list
// that announces 0x7fffffff entries.

#include "lqtest.h"

#include "core/dslrinicheck.h"

#include <QDataStream>
#include <QPolygon>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Every byte as \xHH; the next character is always a backslash or the
// closing parenthesis, so no escape runs into the next one.
QByteArray escaped(const QByteArray& bytes)
{
    QByteArray text;
    for (char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16);
    return text;
}

QByteArray streamed(const QVariant& value, QDataStream::Version version)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(version);
    stream << value;
    return bytes;
}

QByteArray qt4(const QVariant& value)
{
    return streamed(value, QDataStream::Qt_4_0);
}

QByteArray qt56(const QVariant& value)
{
    return streamed(value, QDataStream::Qt_5_6);
}

// The list of the settings file that made every start abort.
const QByteArray kHugeList = QByteArray("\x00\x00\x00\x09\x7f\xff\xff\xff\x00\x00\x00\x02", 12);

QByteArray floatBlob()
{
    return qt4(QVariant::fromValue(1.5f));
}

QByteArray rectBlob()
{
    return qt4(QRect(1, 2, 3, 4));
}

// A list inside a list, `depth` times, around an int.
QByteArray nestedLists(int depth, QDataStream::Version version)
{
    QVariant value = 7;
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    return streamed(value, version);
}

// Parses the file with QSettings and reads every key: a file the check lets
// through must survive this.
QVariantMap parseWithQSettings(const QByteArray& ini)
{
    static int serial = 0;
    QTemporaryDir dir;
    // A name never used before: QSettings caches parsed files by name.
    const QString path = dir.filePath(QStringLiteral("check-%1.ini").arg(++serial));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(ini);
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

} // namespace

class TestDslrIniCheck : public QObject
{
    Q_OBJECT
private slots:
    void everyLineFormIsFound_data();
    void everyLineFormIsFound();
    void textQSettingsDoesNotDecode_data();
    void textQSettingsDoesNotDecode();
    void valuesAsQtWritesThem_data();
    void valuesAsQtWritesThem();
    void valuesThatCannotBeRead_data();
    void valuesThatCannotBeRead();
    void reasonNamesTheKey();
};

void TestDslrIniCheck::everyLineFormIsFound_data()
{
    // %1 stands for the escaped bytes of the value; the key is k, in [G]
    // unless the form puts it elsewhere.
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inList");
    QTest::newRow("plain") << QByteArray("[G]\nk=@Variant(%1)\n") << "G/k" << false;
    QTest::newRow("no group") << QByteArray("k=@Variant(%1)") << "k" << false;
    QTest::newRow("at sign as hex escape") << QByteArray("[G]\nk=\\x40Variant(%1)\n") << "G/k" << false;
    QTest::newRow("at sign as octal escape") << QByteArray("[G]\nk=\\100Variant(%1)\n") << "G/k" << false;
    QTest::newRow("hex escape wider than 16 bits") << QByteArray("[G]\nk=\\x10040Variant(%1)\n") << "G/k" << false;
    QTest::newRow("quoted") << QByteArray("[G]\nk=\"@Variant(%1)\"\n") << "G/k" << false;
    QTest::newRow("half quoted") << QByteArray("[G]\nk=@Var\"iant(\"%1)\n") << "G/k" << false;
    QTest::newRow("spaces around") << QByteArray("[G]\nk =  \t @Variant(%1)  \t\n") << "G/k" << false;
    QTest::newRow("entry of a list") << QByteArray("[G]\nk=a, b,@Variant(%1), c\n") << "G/k" << true;
    QTest::newRow("first entry of a list") << QByteArray("[G]\nk=@Variant(%1),x\n") << "G/k" << true;
    QTest::newRow("continued line") << QByteArray("[G]\nk=@Vari\\\nant(%1)\n") << "G/k" << false;
    QTest::newRow("continued line, CRLF") << QByteArray("[G]\r\nk=@Vari\\\r\nant(%1)\r\n") << "G/k" << false;
    QTest::newRow("after a comment") << QByteArray(";note\n[G]\n; k=1\nk=@Variant(%1)\n") << "G/k" << false;
    QTest::newRow("semicolon ends the line") << QByteArray("[G]\nk=@Variant(%1);rest\n") << "G/k" << false;
    QTest::newRow("CR line ends") << QByteArray("[G]\rj=1\rk=@Variant(%1)\r") << "G/k" << false;
    QTest::newRow("quote spans lines") << QByteArray("[G]\nj=\"a\n[H]\"\nk=@Variant(%1)\n") << "G/k" << false;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[G]\nk=@Variant(%1)\n") << "G/k" << false;
    QTest::newRow("repeated group") << QByteArray("[G]\na=1\n[H]\nb=2\n[G]\nk=@Variant(%1)\n") << "G/k" << false;
    QTest::newRow("escaped equals in key") << QByteArray("[G]\nk\\=x=1\nk=@Variant(%1)\n") << "G/k" << false;
}

void TestDslrIniCheck::everyLineFormIsFound()
{
    QFETCH(QByteArray, form);
    QFETCH(QString, key);
    QFETCH(bool, inList);

    // The float: accepted, and decoded by QSettings in this very form.
    const QByteArray withFloat = QByteArray(form).replace("%1", escaped(floatBlob()));
    QString reason;
    QVERIFY2(DslrIniCheck::readableWhole(withFloat, &reason), qPrintable(reason));
    const QVariantMap values = parseWithQSettings(withFloat);
    QVERIFY2(values.contains(key), qPrintable(QStringList(values.keys()).join(',')));
    QVariant decoded = values.value(key);
    if (inList) {
        QCOMPARE(int(decoded.type()), int(QVariant::List));
        bool found = false;
        for (const QVariant& entry : decoded.toList())
            found = found || int(entry.type()) == int(QMetaType::Float);
        QVERIFY(found);
    } else {
        QCOMPARE(int(decoded.type()), int(QMetaType::Float));
        QCOMPARE(decoded.toFloat(), 1.5f);
    }

    // The rectangle: refused, so the check found the value in this form.
    const QByteArray withRect = QByteArray(form).replace("%1", escaped(rectBlob()));
    QVERIFY(!DslrIniCheck::readableWhole(withRect, &reason));
    QVERIFY2(reason.contains(QStringLiteral("type 19")), qPrintable(reason));

    const QByteArray withHugeList = QByteArray(form).replace("%1", escaped(kHugeList));
    QVERIFY(!DslrIniCheck::readableWhole(withHugeList, &reason));
    QVERIFY2(reason.contains(QStringLiteral("announces 2147483647 entries")), qPrintable(reason));
}

void TestDslrIniCheck::textQSettingsDoesNotDecode_data()
{
    // Lines that only look like a serialised value: QSettings keeps them as
    // text (it is run on each to prove it), and the check lets them pass.
    QTest::addColumn<QByteArray>("ini");
    const QByteArray huge = escaped(kHugeList);
    QTest::newRow("comment") << QByteArray("[G]\n;k=@Variant(" + huge + ")\na=1\n");
    QTest::newRow("doubled at sign") << QByteArray("[G]\nk=@@Variant(" + huge + ")\n");
    QTest::newRow("after the group name") << QByteArray("[G]=@Variant(" + huge + ")\na=1\n");
    QTest::newRow("no equals sign") << QByteArray("[G]\n@Variant(" + huge + ")\na=1\n");
    QTest::newRow("in the key") << QByteArray("[G]\n@Variant(" + huge + ")=1\n");
    QTest::newRow("plain values") << QByteArray("[General]\nFullScreen=true\nScaleFactor=@Variant(\\0\\0\\0\\x87?\\xc0\\0\\0)\n"
                                               "[Image]\nSaveLocation=/home/u/Pictures/Lumenquarters\n");
}

void TestDslrIniCheck::textQSettingsDoesNotDecode()
{
    QFETCH(QByteArray, ini);
    QString reason;
    QVERIFY2(DslrIniCheck::readableWhole(ini, &reason), qPrintable(reason));
    QVERIFY(!parseWithQSettings(ini).isEmpty());
}

void TestDslrIniCheck::valuesAsQtWritesThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dateTimeForm");
    const QList<QVariant> values = {
        QVariant(), QVariant(true), QVariant(-5), QVariant(7u), QVariant(-(qint64(1) << 40)),
        QVariant(quint64(1) << 63), QVariant(2.25), QVariant::fromValue(1.5f), QVariant(QChar(0x263A)),
        QVariant::fromValue<short>(-3), QVariant::fromValue<ushort>(3), QVariant::fromValue<char>('c'),
        QVariant::fromValue<signed char>(-1), QVariant::fromValue<uchar>(200), QVariant::fromValue<long>(-9),
        QVariant::fromValue<ulong>(9), QVariant(QString()), QVariant(QStringLiteral("text")),
        QVariant(QByteArray()), QVariant(QByteArray("bytes")), QVariant(QStringList{"a", "", "c"}),
        QVariant(QVariantList{1, "two", QVariantList{3.0}}),
        QVariant(QVariantMap{{"a", 1}, {"b", QVariantList{}}}), QVariant(QVariantHash{{"h", "x"}}),
    };
    int row = 0;
    for (const QVariant& value : values) {
        const QByteArray name = QByteArray::number(++row) + ' ' + (value.typeName() ? value.typeName() : "invalid");
        QTest::newRow(("4.0 " + name).constData()) << qt4(value) << false;
        QTest::newRow(("5.6 " + name).constData()) << qt56(value) << true;
    }
    QTest::newRow("lists nested to the limit") << nestedLists(DslrIniCheck::maxDepth, QDataStream::Qt_4_0) << false;
}

void TestDslrIniCheck::valuesAsQtWritesThem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dateTimeForm);
    QString reason;
    QVERIFY2(DslrIniCheck::variantReadable(bytes, dateTimeForm, &reason), qPrintable(reason));
    // Any byte less and the value is incomplete.
    QVERIFY(!DslrIniCheck::variantReadable(bytes.left(bytes.size() - 1), dateTimeForm, &reason));
}

void TestDslrIniCheck::valuesThatCannotBeRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dateTimeForm");
    QTest::addColumn<QString>("why");
    auto be32 = [](quint32 v) {
        return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
    };
    QTest::newRow("list of 0x7fffffff") << kHugeList << false << "announces 2147483647 entries";
    QTest::newRow("list of 0x7fffffff, 5.6 form")
        << QByteArray(be32(9) + '\0' + be32(0x7fffffff) + be32(2)) << true << "announces 2147483647 entries";
    QTest::newRow("string list of 1000 in 8 bytes")
        << QByteArray(be32(11) + be32(1000) + be32(0) + be32(0)) << false << "announces 1000 entries";
    QTest::newRow("map of 0xffffffff") << QByteArray(be32(8) + be32(0xffffffff)) << false << "announces 4294967295";
    QTest::newRow("hash of 3 in 16 bytes")
        << QByteArray(be32(28) + be32(3) + be32(0) + be32(1) + be32(0) + be32(1)) << false << "announces 3 entries";
    QTest::newRow("string longer than its bytes") << QByteArray(be32(10) + be32(0x7ffffff0) + "ab") << false << "ends before";
    QTest::newRow("string of odd length") << QByteArray(be32(10) + be32(3) + "abc") << false << "odd number";
    QTest::newRow("byte array longer than its bytes") << QByteArray(be32(12) + be32(100) + "ab") << false << "ends before";
    QTest::newRow("nested one level too deep")
        << nestedLists(DslrIniCheck::maxDepth + 1, QDataStream::Qt_4_0) << false << "levels deep";
    QTest::newRow("named type") << QByteArray(be32(127) + be32(4) + "Foo" + '\0') << false << "named type";
    QTest::newRow("named type, 5.6 form") << QByteArray(be32(1024) + '\0' + be32(4) + "Foo" + '\0') << true << "type 1024";
    QTest::newRow("polygon") << qt4(QVariant::fromValue(QPolygon(QVector<QPoint>{QPoint(1, 1)}))) << false << "never writes";
    QTest::newRow("type id only") << be32(2).left(3) << false << "ends before";
    QTest::newRow("empty") << QByteArray() << false << "ends before";
}

void TestDslrIniCheck::valuesThatCannotBeRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dateTimeForm);
    QFETCH(QString, why);
    QString reason;
    QVERIFY(!DslrIniCheck::variantReadable(bytes, dateTimeForm, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

void TestDslrIniCheck::reasonNamesTheKey()
{
    const QByteArray ini = "[General]\nFullScreen=true\n[Capture]\n"
                           "ImageReview=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff\\0\\0\\0\\x2)\n";
    QString reason;
    QVERIFY(!DslrIniCheck::readableWhole(ini, &reason));
    QCOMPARE(reason, QStringLiteral("the value of [Capture] ImageReview announces 2147483647 entries in 4 bytes"));
}

LQ_TEST_MAIN_CORE(TestDslrIniCheck)
#include "tst_dslrinicheck.moc"
