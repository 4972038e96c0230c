/*
 * Runs the camera value formatters through one data-driven test that compares the resulting text.
 * format_data() supplies rows of a formatter name, a raw value and the expected text, and format()
 * looks the name up in the map from formatters() and calls what it finds. Values travel as qint64,
 * so one column holds both negative numbers and full 32-bit patterns, and the lambdas narrow them.
 * initTestCase() switches the process-wide default locale before the first row, and
 * cleanupTestCase() puts the C locale in its place at the end.
 */
#include "lqtest.h"

#include "core/dslrresourcemanager.h"

#include <functional>

// The value formatters of numeric camera properties: C-locale texts, the
// special shutter values, and inputs that would divide by zero.
class TestFormatters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void format_data();
    void format();
    void independentOfTheLocale();
};

namespace {

using Formatter = std::function<QString(qint64)>;

// Appended to whole-second results: a space, then a double quote as the seconds mark.
const QString kSeconds = QStringLiteral(" \"");

// Packs the numerator into the upper 16 bits and the denominator into the lower 16, so rational(1,
// 250) is 0x000100fa. Nothing is masked: a denominator above 65535 would spill into the numerator.
quint32 rational(quint32 numerator, quint32 denominator)
{
    return (numerator << 16) | denominator;
}

QMap<QString, Formatter> formatters()
{
    // The cast in each lambda picks the width and sign the formatter sees: -1 survives as qint32,
    // while 0xffffffff stays a large positive number as quint32.
    return {
        {QStringLiteral("shutter10000"), [](qint64 v) { return DslrResourceManager::formatShutter10000(quint32(v)); }},
        {QStringLiteral("hundredths"), [](qint64 v) { return DslrResourceManager::formatHundredths(qint32(v)); }},
        {QStringLiteral("integer"), [](qint64 v) { return DslrResourceManager::formatInteger(qint32(v)); }},
        {QStringLiteral("thousandths"), [](qint64 v) { return DslrResourceManager::formatThousandths(qint32(v)); }},
        {QStringLiteral("sixths"), [](qint64 v) { return DslrResourceManager::formatSixths(qint32(v)); }},
        {QStringLiteral("rational"), [](qint64 v) { return DslrResourceManager::formatRationalShutter(quint32(v)); }},
        {QStringLiteral("autoOrValue"), [](qint64 v) { return DslrResourceManager::formatAutoOrValue(quint16(v)); }},
        {QStringLiteral("shutter1000"), [](qint64 v) { return DslrResourceManager::formatShutter1000(quint32(v)); }},
    };
}

} // namespace

void TestFormatters::initTestCase()
{
    // A locale with a decimal comma and group separators must not leak into the texts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestFormatters::cleanupTestCase()
{
    QLocale::setDefault(QLocale::c());
}

void TestFormatters::format_data()
{
    QTest::addColumn<QString>("formatter");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");

    // The values are streamed in the order of the addColumn calls above; QTest matches them to
    // columns by position and type.
    auto row = [](const char* name, const char* formatter, qint64 value, const QString& text) {
        QTest::newRow(name) << QString::fromLatin1(formatter) << value << text;
    };

    row("1/10000 s: 40", "shutter10000", 40, "1/250");
    row("1/10000 s: 3", "shutter10000", 3, "1/3333");
    // 10000 / 6 is 1666.67, so the denominator is rounded, not cut off.
    row("1/10000 s: 6 rounds up", "shutter10000", 6, "1/1667");
    // Just below one second the fraction form still applies: 10000 / 9999 rounds to 1. From 10000
    // on the text is in seconds.
    row("1/10000 s: 9999", "shutter10000", 9999, "1/1");
    row("1/10000 s: 10000", "shutter10000", 10000, "1.0" + kSeconds);
    row("1/10000 s: 25000", "shutter10000", 25000, "2.5" + kSeconds);
    row("1/10000 s: 300000", "shutter10000", 300000, "30.0" + kSeconds);
    row("1/10000 s: half rounds up", "shutter10000", 16, "1/625");
    row("1/10000 s: 1", "shutter10000", 1, "1/10000");
    row("1/10000 s: largest", "shutter10000", 0xffffffffLL, "429496.7" + kSeconds);
    row("1/10000 s: zero", "shutter10000", 0, "--");

    row("hundredths: 560", "hundredths", 560, "5.6");
    row("hundredths: 1100", "hundredths", 1100, "11.0");
    row("hundredths: 2400", "hundredths", 2400, "24.0");
    row("hundredths: 0", "hundredths", 0, "0.0");
    row("hundredths: no group separator", "hundredths", 123456789, "1234567.9");

    row("integer: 100", "integer", 100, "100");
    row("integer: -1", "integer", -1, "-1");
    row("integer: no group separator", "integer", 102400, "102400");
    row("integer: 0", "integer", 0, "0");

    row("thousandths: 1500", "thousandths", 1500, "1.5");
    row("thousandths: -667", "thousandths", -667, "-0.7");
    row("thousandths: 0", "thousandths", 0, "0.0");
    // -40 / 1000 is -0.04, which rounds to zero at one decimal; the sign has to go with it.
    row("thousandths: tiny negative is not -0.0", "thousandths", -40, "0.0");
    row("thousandths: +3 EV", "thousandths", 3000, "3.0");

    row("sixths: 3", "sixths", 3, "0.5");
    row("sixths: -6", "sixths", -6, "-1.0");
    row("sixths: 1", "sixths", 1, "0.2");
    row("sixths: 0", "sixths", 0, "0.0");

    row("rational: 1/250", "rational", rational(1, 250), "1/250");
    // The 1/x form divides the denominator by the numerator: 25 / 10 = 2.5.
    row("rational: 10/25", "rational", rational(10, 25), "1/2.5");
    row("rational: 30/1", "rational", rational(30, 1), "30.0" + kSeconds);
    row("rational: 13/10", "rational", rational(13, 10), "1.3" + kSeconds);
    // A zero numerator cannot be divided by, so the pair is shown as it is.
    row("rational: 0/25", "rational", rational(0, 25), "0/25");
    row("rational: 1/1", "rational", rational(1, 1), "1.0" + kSeconds);
    // Split as a fraction this would be 65535/65535, or one second, so the special values must be
    // recognised before the split.
    row("rational: Bulb", "rational", 0xffffffffLL, "Bulb");
    row("rational: Flash", "rational", 0xfffffffeLL, "Flash");
    row("rational: Time", "rational", 0xfffffffdLL, "Time");
    row("rational: zero", "rational", 0, "--");
    row("rational: n over zero", "rational", rational(30, 0), "--");

    row("auto: 0xffff", "autoOrValue", 0xffff, "Auto");
    row("auto: 400", "autoOrValue", 400, "400");
    // The quint16 cast in formatters() keeps 0x0190, which is 400.
    row("auto: high bits are not read", "autoOrValue", 0x12340190, "400");
    row("auto: 0xffff in the low bits", "autoOrValue", 0x0001ffff, "Auto");
    row("auto: 25600", "autoOrValue", 25600, "25600");

    // With the top bit clear, the value is the denominator in thousandths: 250000 / 1000 = 250.
    row("1000: 250000", "shutter1000", 250000, "1/250");
    row("1000: 2500", "shutter1000", 2500, "1/2.5");
    row("1000: 4000", "shutter1000", 4000, "1/4");
    // The top bit marks seconds in thousandths: 30000 / 1000 = 30, here without a trailing ".0".
    row("1000: 30000 seconds", "shutter1000", 0x80000000LL | 30000, "30" + kSeconds);
    row("1000: 2500 seconds", "shutter1000", 0x80000000LL | 2500, "2.5" + kSeconds);
    row("1000: Bulb", "shutter1000", 0xffffffffLL, "Bulb");
    row("1000: zero fraction", "shutter1000", 0, "--");
    row("1000: zero seconds", "shutter1000", 0x80000000LL, "0" + kSeconds);
}

void TestFormatters::format()
{
    QFETCH(QString, formatter);
    QFETCH(qint64, value);
    QFETCH(QString, text);
    const auto all = formatters();
    // Calling the empty std::function that value() returns for an unknown name would throw, so a
    // mistyped name fails here first.
    QVERIFY(all.contains(formatter));
    QCOMPARE(all.value(formatter)(value), text);
}

void TestFormatters::independentOfTheLocale()
{
    // Proves the German default is in force; without it the two checks below would pass without
    // testing anything.
    QCOMPARE(QLocale().toString(1.5, 'f', 1), QStringLiteral("1,5"));
    QCOMPARE(DslrResourceManager::formatThousandths(1500), QStringLiteral("1.5"));
    QCOMPARE(DslrResourceManager::formatRationalShutter(rational(10, 25)), QStringLiteral("1/2.5"));
}

LQ_TEST_MAIN_CORE(TestFormatters)
#include "tst_formatters.moc"
