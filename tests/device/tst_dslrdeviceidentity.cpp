// Whether two connections reach one camera: maker, model and serial number
// together, and never a placeholder serial number.

#include "lqtest.h"

#include "device/dslrdeviceidentity.h"

// Qt Test runs each test slot once for each row of the _data slot with the same name, so a new
// case needs just a new row.
class TestDslrDeviceIdentity : public QObject
{
    Q_OBJECT
private slots:
    void sameCamera_data();
    void sameCamera();
    void placeholderSerial_data();
    void placeholderSerial();
};

void TestDslrDeviceIdentity::sameCamera_data()
{
    QTest::addColumn<QStringList>("first");  // vendor, model, serial
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("same");
    // The rows below that start from this camera and expect false change one field of it, so a
    // failing row points at the field whose rule broke.
    const QStringList d810{"Nikon Corporation", "D810", "3012345"};
    QTest::newRow("one body, two connections") << d810 << d810 << true;
    // Maker and model match despite letter case and blanks at the ends: "NIKON CORPORATION "
    // equals "Nikon Corporation".
    QTest::newRow("spelt apart by the transports")
        << d810 << QStringList{"NIKON CORPORATION ", " d810", "3012345"} << true;
    QTest::newRow("two makes, one number") << d810 << QStringList{"Canon Inc.", "D810", "3012345"} << false;
    QTest::newRow("two models, one number") << d810 << QStringList{"Nikon Corporation", "Z 6", "3012345"} << false;
    QTest::newRow("other number") << d810 << QStringList{"Nikon Corporation", "D810", "3012346"} << false;
    // Serial numbers, unlike maker and model, are compared with their case: ab12 and AB12 are two
    // cameras.
    QTest::newRow("serial numbers differ in case") << QStringList{"Sony", "ILCE-7", "ab12"}
                                                   << QStringList{"Sony", "ILCE-7", "AB12"} << false;
    // From here to "blank" a plain comparison of the serials is not enough: equal or not, they
    // tell nothing about the body, so the answer must be false.
    QTest::newRow("both empty") << QStringList{"Canon Inc.", "EOS", ""} << QStringList{"Canon Inc.", "EOS", ""} << false;
    QTest::newRow("both zeros") << QStringList{"Canon Inc.", "EOS", "00000000"}
                                << QStringList{"Canon Inc.", "EOS", "00000000"} << false;
    QTest::newRow("zeros of two lengths") << QStringList{"Canon Inc.", "EOS", "0"}
                                          << QStringList{"Canon Inc.", "EOS", "0000"} << false;
    QTest::newRow("blank") << QStringList{"Sony", "ILCE-7", "  "} << QStringList{"Sony", "ILCE-7", "  "} << false;
    QTest::newRow("one placeholder") << d810 << QStringList{"Nikon Corporation", "D810", ""} << false;
}

void TestDslrDeviceIdentity::sameCamera()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, same);
    const DslrDeviceIdentity a(first.at(0), first.at(1), first.at(2));
    const DslrDeviceIdentity b(second.at(0), second.at(1), second.at(2));
    // Asked both ways, because the answer must not depend on which connection came first; in the
    // row "one placeholder" only the second side lacks a serial.
    QCOMPARE(a.sameCamera(b), same);
    QCOMPARE(b.sameCamera(a), same);
}

void TestDslrDeviceIdentity::placeholderSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("placeholder");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank") << " \t" << true;
    QTest::newRow("one zero") << "0" << true;
    // White space is dropped before the zeros are looked at, so this counts the same as "0".
    QTest::newRow("zeros with white space") << " 000000000000 " << true;
    // One digit other than zero is enough to make the serial count as real.
    QTest::newRow("zeros and a one") << "0000000001" << false;
    QTest::newRow("letter O") << "OOOO" << false;
    QTest::newRow("a number") << "3012345" << false;
}

void TestDslrDeviceIdentity::placeholderSerial()
{
    QFETCH(QString, serial);
    QFETCH(bool, placeholder);
    QCOMPARE(DslrDeviceIdentity::isPlaceholderSerial(serial), placeholder);
    // Maker and model are filled in here, so isKnown() can turn only on the serial and must be the
    // exact opposite of the placeholder answer.
    QCOMPARE(DslrDeviceIdentity(QStringLiteral("Maker"), QStringLiteral("Model"), serial).isKnown(), !placeholder);
}

LQ_TEST_MAIN_CORE(TestDslrDeviceIdentity)
#include "tst_dslrdeviceidentity.moc"
