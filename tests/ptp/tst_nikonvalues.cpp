// The Nikon value rules on their own: the values each model hides (and that
// a model outside the row keeps), shutter-speed seconds and texts, the
// exposure-compensation text and the image-quality limit.

#include "lqtest.h"

#include "ptp/nikon/nikonvaluetable.h"

#include <limits>

// Checks the static functions of NikonValueTable directly, with no camera or driver. Each test
// with a matching _data function runs once per row, and QFETCH picks up the columns by name. The
// rows pair values on both sides of a rule, so a rule that reaches too far fails as surely as one
// that is missing.
class TestNikonValues : public QObject
{
    Q_OBJECT

private slots:
    void hiddenValues_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("product");
        // The rows wrap their values in qint64() because Qt Test checks each streamed value's type
        // against its column; a plain int literal would not match.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("hidden");
        // Each row: a hidden value, a neighbour kept, and a model outside.
        QTest::newRow("D037 0x0438 8") << 0xD037 << 0x0438 << qint64(8) << true;
        QTest::newRow("D037 0x0438 2") << 0xD037 << 0x0438 << qint64(2) << false;
        // The reverse of the pair above: 0x0440 hides 1 and keeps 8, where 0x0438 hides 8.
        QTest::newRow("D037 0x0440 1") << 0xD037 << 0x0440 << qint64(1) << true;
        QTest::newRow("D037 0x0440 8") << 0xD037 << 0x0440 << qint64(8) << false;
        QTest::newRow("D037 0x0430 1") << 0xD037 << 0x0430 << qint64(1) << false;
        QTest::newRow("D061 0x0441 1") << 0xD061 << 0x0441 << qint64(1) << true;
        QTest::newRow("D061 0x043A 1") << 0xD061 << 0x043A << qint64(1) << false;
        QTest::newRow("D078 0x0423 0") << 0xD078 << 0x0423 << qint64(0) << true;
        // 0 and 2 are hidden while 1 between them stays, so the hidden values are not one
        // continuous range.
        QTest::newRow("D078 0x0423 2") << 0xD078 << 0x0423 << qint64(2) << true;
        QTest::newRow("D078 0x0423 1") << 0xD078 << 0x0423 << qint64(1) << false;
        QTest::newRow("D078 0x0421 0") << 0xD078 << 0x0421 << qint64(0) << false;
        QTest::newRow("D0A0 0x0431 1") << 0xD0A0 << 0x0431 << qint64(1) << true;
        QTest::newRow("D0A0 0x0432 1") << 0xD0A0 << 0x0432 << qint64(1) << false;
        QTest::newRow("D0A2 0x0436 3") << 0xD0A2 << 0x0436 << qint64(3) << true;
        QTest::newRow("D0A2 0x0436 4") << 0xD0A2 << 0x0436 << qint64(4) << false;
        QTest::newRow("D0A2 0x0437 1") << 0xD0A2 << 0x0437 << qint64(1) << false;
        // Mirrors D0A0: there 0x0431 hides 1 and 0x0432 keeps it, here it is the other way round,
        // so mixing up the two models shows.
        QTest::newRow("D0C1 0x0432 1") << 0xD0C1 << 0x0432 << qint64(1) << true;
        QTest::newRow("D0C1 0x0431 1") << 0xD0C1 << 0x0431 << qint64(1) << false;
        QTest::newRow("D0F9 0x0431 17") << 0xD0F9 << 0x0431 << qint64(17) << true;
        QTest::newRow("D0F9 0x0431 18") << 0xD0F9 << 0x0431 << qint64(18) << false;
        // The cut-off depends on the model: 0x0431 still hides 17 and keeps 18, while 0x0438
        // already keeps 13.
        QTest::newRow("D0F9 0x0438 12") << 0xD0F9 << 0x0438 << qint64(12) << true;
        QTest::newRow("D0F9 0x0438 13") << 0xD0F9 << 0x0438 << qint64(13) << false;
        QTest::newRow("D0F9 0x0430 10") << 0xD0F9 << 0x0430 << qint64(10) << false;
        QTest::newRow("D161 0x043B 2") << 0xD161 << 0x043B << qint64(2) << true;
        QTest::newRow("D161 0x0430 2") << 0xD161 << 0x0430 << qint64(2) << false;
        QTest::newRow("D1A3 0x0430 1") << 0xD1A3 << 0x0430 << qint64(1) << true;
        QTest::newRow("D1A3 0x0430 3") << 0xD1A3 << 0x0430 << qint64(3) << false;
        QTest::newRow("D1A3 0x0436 3") << 0xD1A3 << 0x0436 << qint64(3) << true;
        QTest::newRow("D1A3 0x0436 5") << 0xD1A3 << 0x0436 << qint64(5) << true;
        QTest::newRow("D1A3 0x0436 1") << 0xD1A3 << 0x0436 << qint64(1) << false;
        // 0x043C hides both 1 and 5, whereas 0x0430 hides 1 and keeps 3, and 0x0436 hides 3 and 5
        // and keeps 1.
        QTest::newRow("D1A3 0x043C 1") << 0xD1A3 << 0x043C << qint64(1) << true;
        QTest::newRow("D1A3 0x043C 5") << 0xD1A3 << 0x043C << qint64(5) << true;
        QTest::newRow("D1A3 0x0428 1") << 0xD1A3 << 0x0428 << qint64(1) << false;
        // 0x0436 hides values of other properties, so this row shows that the property has to
        // match as well as the model.
        QTest::newRow("other property") << 0x5005 << 0x0436 << qint64(1) << false;
    }
    void hiddenValues()
    {
        QFETCH(int, code);
        QFETCH(int, product);
        QFETCH(qint64, value);
        QFETCH(bool, hidden);
        QCOMPARE(NikonValueTable::isHidden(quint16(code), quint16(product), value), hidden);
    }

    void shutterSpeeds_data()
    {
        // The upper 16 bits hold the numerator and the lower 16 the denominator: 0x000100FA is 1
        // over 250, or 0.004 s.
        QTest::addColumn<quint32>("value");
        QTest::addColumn<double>("seconds");
        // Kept apart from the seconds because the two differ for the special values: bulb has 0.0
        // seconds but the largest double as its number.
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        const double most = std::numeric_limits<double>::max();
        QTest::newRow("1/10") << 0x0001000Au << 0.1 << 0.1 << QStringLiteral("1/10");
        QTest::newRow("1/250") << 0x000100FAu << 0.004 << 0.004 << QStringLiteral("1/250");
        QTest::newRow("10/1") << 0x000A0001u << 10.0 << 10.0 << QStringLiteral("10.0\"");
        QTest::newRow("25/10") << 0x0019000Au << 2.5 << 2.5 << QStringLiteral("2.5\"");
        // 0x000A0019 is 10 over 25, or 0.4 s. Below one second the text shows the inverse, 25 / 10
        // = 2.5, hence 1/2.5; from one second up, as in the row above, it shows the seconds
        // themselves.
        QTest::newRow("10/25") << 0x000A0019u << 0.4 << 0.4 << QStringLiteral("1/2.5");
        QTest::newRow("10/16") << 0x000A0010u << 0.625 << 0.625 << QStringLiteral("1/1.6");
        QTest::newRow("bulb") << 0xFFFFFFFFu << 0.0 << most << QStringLiteral("Bulb");
        // Flash and time have no duration either, and share -1.0 as their number; only the text
        // tells them apart.
        QTest::newRow("flash") << 0xFFFFFFFEu << 0.0 << -1.0 << QStringLiteral("Flash");
        QTest::newRow("time") << 0xFFFFFFFDu << 0.0 << -1.0 << QStringLiteral("Time");
    }
    void shutterSpeeds()
    {
        QFETCH(quint32, value);
        QFETCH(double, seconds);
        QFETCH(double, number);
        QFETCH(QString, text);
        QCOMPARE(NikonValueTable::shutterSeconds(value), seconds);
        // No row expects 0 or an empty text, so an output left unwritten fails the comparisons
        // below.
        double n = 0;
        QString t;
        QVERIFY(NikonValueTable::shutterText(value, &n, &t));
        QCOMPARE(n, number);
        QCOMPARE(t, text);
    }

    void zeroDenominatorIsNoTime()
    {
        // 0x00050000 is 5 over 0; the result has to be 0.0 instead of a division by zero.
        QCOMPARE(NikonValueTable::shutterSeconds(0x00050000u), 0.0);
        double n = 7;
        QString t = QStringLiteral("from the vocabulary");
        // A false return leaves the caller's text as it was, so a text found elsewhere survives.
        QVERIFY(!NikonValueTable::shutterText(0x00050000u, &n, &t));
        QCOMPARE(t, QStringLiteral("from the vocabulary"));
    }

    void exposureCompensationTexts_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        // Values count thousandths of an EV and the text keeps one decimal: 3000 gives 3.0, and
        // 333 is cut from 0.333 to 0.3. Positive values carry no plus sign.
        QTest::newRow("3000") << qint64(3000) << QStringLiteral("3.0 EV");
        QTest::newRow("-700") << qint64(-700) << QStringLiteral("-0.7 EV");
        QTest::newRow("333") << qint64(333) << QStringLiteral("0.3 EV");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0.0 EV");
    }
    void exposureCompensationTexts()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(NikonValueTable::exposureCompensationText(value), text);
    }

    void rawOnlyQualityByModel_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("rawOnly");
        QTest::newRow("0x0410") << 0x0410 << 3;
        QTest::newRow("0x0412") << 0x0412 << 3;
        QTest::newRow("0x0414") << 0x0414 << 3;
        QTest::newRow("0x041E") << 0x041E << 3;
        QTest::newRow("0x0430") << 0x0430 << 4;
        // 0x0411 lies between 0x0410 and 0x0412, which both give 3, yet it gives 4: the models are
        // picked one by one, not as a range.
        QTest::newRow("0x0411") << 0x0411 << 4;
    }
    void rawOnlyQualityByModel()
    {
        QFETCH(int, product);
        QFETCH(int, rawOnly);
        QCOMPARE(NikonValueTable::rawOnlyQuality(quint16(product)), rawOnly);
    }
};

LQ_TEST_MAIN_CORE(TestNikonValues)
#include "tst_nikonvalues.moc"
