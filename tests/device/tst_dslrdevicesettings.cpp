/*
 * Checks the values, change rules and notify signals of DslrDeviceSettings and DslrFocusPoint, and
 * the copying of live view modes into an LvData job. The defaults and setter rules are tables of
 * property names driven through Qt's meta-object system, so one test body serves many properties.
 * Rows without a start value build on the defaults, so a changed default can also upset the setter
 * table. The remaining tests call the classes directly and use signal spies or lambdas to see what
 * is emitted, and in which order.
 */
#include "lqtest.h"

#include "device/dslrdevicesettings.h"
#include "device/dslrfocuspoint.h"
#include "device/lvdata.h"

#include <QMetaProperty>

namespace {

// An unknown name makes indexOfProperty return -1, and property(-1) gives an invalid
// QMetaProperty. A misspelt table entry therefore shows up only at run time, which is why callers
// check isValid() before using the result.
QMetaProperty settingsProperty(const char* name)
{
    const QMetaObject& mo = DslrDeviceSettings::staticMetaObject;
    return mo.property(mo.indexOfProperty(name));
}

} // namespace

// Qt Test runs private slots as tests and pairs each with the slot of the same name ending in
// _data. readInside() is public, so it is not run as a test of its own.
class TestDslrDeviceSettings : public QObject
{
    Q_OBJECT
public slots:
    // Connected directly to a notify signal: reads the property back from
    // inside the emission.
    void readInside() { m_readInside = m_readProperty.read(m_readTarget); }

private:
    // Points at a local of setterRules(), so it is good only while that row runs. The connection
    // to readInside() ends when the settings object is destroyed.
    QObject* m_readTarget = nullptr;
    QMetaProperty m_readProperty;
    // Cleared before each row's write, so a value read in an earlier row cannot pass for this one.
    QVariant m_readInside;

private slots:
    void defaults_data();
    void defaults();
    void setterRules_data();
    void setterRules();
    void signalsCarryTheValue();
    void fillLvDataTakesTheDisplayModes();
    void fillLvDataWithoutJob();

    void focusPointSetsOnFirstPosition();
    void focusPointSamePositionWhenSet();
    void focusPointClearKeepsPosition();
};

// Most defaults are zero or false; the exceptions are grid mode 1, colour filter mode 2 and
// showLvOsd true. The setter table leans on them: "grid 5 ignored" expects the default 1 to
// survive.
void TestDslrDeviceSettings::defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("captureToSdram") << "captureToSdram" << QVariant(false);
    QTest::newRow("afBeforeCapture") << "afBeforeCapture" << QVariant(false);
    QTest::newRow("audioCaptureEnabled") << "audioCaptureEnabled" << QVariant(false);
    QTest::newRow("lvArDisplayValue") << "lvArDisplayValue" << QVariant(0.0);
    QTest::newRow("lvHistogramMode") << "lvHistogramMode" << QVariant(0);
    QTest::newRow("lvGridDisplayMode") << "lvGridDisplayMode" << QVariant(1);
    QTest::newRow("lvCropingMode") << "lvCropingMode" << QVariant(0);
    QTest::newRow("lvFilterMode") << "lvFilterMode" << QVariant(0);
    QTest::newRow("lvColorFilterMode") << "lvColorFilterMode" << QVariant(2);
    QTest::newRow("lvFlipMode") << "lvFlipMode" << QVariant(0);
    QTest::newRow("lvCenterZoomMode") << "lvCenterZoomMode" << QVariant(0);
    QTest::newRow("isLvQuickZoomEnabled") << "isLvQuickZoomEnabled" << QVariant(false);
    QTest::newRow("lvCrossMode") << "lvCrossMode" << QVariant(0);
    QTest::newRow("lvQuickZoomValue") << "lvQuickZoomValue" << QVariant(0);
    QTest::newRow("lastBulbTime") << "lastBulbTime" << QVariant(qint64(0));
    QTest::newRow("captureDelayTime") << "captureDelayTime" << QVariant(qint64(0));
    QTest::newRow("mirrorUpDelay") << "mirrorUpDelay" << QVariant(0);
    QTest::newRow("restartMovieRecording") << "restartMovieRecording" << QVariant(false);
    QTest::newRow("showLvOsd") << "showLvOsd" << QVariant(true);
}

void TestDslrDeviceSettings::defaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    DslrDeviceSettings settings;
    // The temporary from toLatin1() lives until the end of the full expression, so the pointer
    // holds for the whole lookup.
    const QMetaProperty p = settingsProperty(name.toLatin1().constData());
    QVERIFY2(p.isValid(), qPrintable(name));
    QCOMPARE(p.read(&settings), expected);
}

void TestDslrDeviceSettings::setterRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("start");   // set first (invalid: keep the default)
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("emits");

    // Plain "store when different": a new value emits once, the same value again emits nothing.
    const struct { const char* name; QVariant value; } plain[] = {
        {"captureToSdram", true}, {"afBeforeCapture", true}, {"audioCaptureEnabled", true},
        {"lvArDisplayValue", 1.5}, {"lvFilterMode", 3}, {"lvColorFilterMode", 7},
        {"lvFlipMode", 2}, {"lvCenterZoomMode", 4}, {"isLvQuickZoomEnabled", true},
        {"lvCrossMode", 6}, {"lvQuickZoomValue", 3}, {"lastBulbTime", qint64(30000)},
        {"captureDelayTime", qint64(2000)}, {"mirrorUpDelay", 2},
        {"restartMovieRecording", true}, {"showLvOsd", false},
    };
    // Each entry gives two rows. The first starts from the default, so its value must differ from
    // it: showLvOsd uses false because it starts true. The second writes the value beforehand and
    // expects silence when it is written again.
    for (const auto& row : plain) {
        QTest::addRow("%s changes", row.name) << row.name << QVariant() << row.value << row.value << 1;
        QTest::addRow("%s same again", row.name) << row.name << row.value << row.value << row.value << 0;
    }

    // An unaccepted histogram mode becomes 0 and still emits. Writing 5 over the default 0 leaves
    // 0 stored yet counts one signal; only writing the current value is silent.
    QTest::newRow("histogram 2") << "lvHistogramMode" << QVariant() << QVariant(2) << QVariant(2) << 1;
    QTest::newRow("histogram 5 while off") << "lvHistogramMode" << QVariant() << QVariant(5) << QVariant(0) << 1;
    QTest::newRow("histogram 5 while on") << "lvHistogramMode" << QVariant(1) << QVariant(5) << QVariant(0) << 1;
    QTest::newRow("histogram same") << "lvHistogramMode" << QVariant(1) << QVariant(1) << QVariant(1) << 0;

    // Unlike the histogram, the grid drops a value outside 0 to 4: 5 and -1 leave the default 1 in
    // place and emit nothing.
    QTest::newRow("grid 4") << "lvGridDisplayMode" << QVariant() << QVariant(4) << QVariant(4) << 1;
    QTest::newRow("grid 0") << "lvGridDisplayMode" << QVariant() << QVariant(0) << QVariant(0) << 1;
    QTest::newRow("grid 5 ignored") << "lvGridDisplayMode" << QVariant() << QVariant(5) << QVariant(1) << 0;
    QTest::newRow("grid -1 ignored") << "lvGridDisplayMode" << QVariant() << QVariant(-1) << QVariant(1) << 0;
    QTest::newRow("grid same") << "lvGridDisplayMode" << QVariant() << QVariant(1) << QVariant(1) << 0;

    // Crop modes run from 0 to 2 and wrap at both ends: 3 becomes 0 and -1 becomes 2. Writing 3
    // while 0 is stored emits although the stored value stays 0, so the signal does not prove a
    // change.
    QTest::newRow("crop up from 2 wraps") << "lvCropingMode" << QVariant(2) << QVariant(3) << QVariant(0) << 1;
    QTest::newRow("crop down from 0 wraps") << "lvCropingMode" << QVariant() << QVariant(-1) << QVariant(2) << 1;
    QTest::newRow("crop 3 while 0 still emits") << "lvCropingMode" << QVariant() << QVariant(3) << QVariant(0) << 1;
    QTest::newRow("crop 1") << "lvCropingMode" << QVariant() << QVariant(1) << QVariant(1) << 1;
    QTest::newRow("crop same") << "lvCropingMode" << QVariant(1) << QVariant(1) << QVariant(1) << 0;
}

// Takes one row through an optional start value, the write under test, and then the stored value
// and signal count. The spy gets its signal as text, so the signature carries the leading "2" that
// Qt's SIGNAL macro would add.
void TestDslrDeviceSettings::setterRules()
{
    QFETCH(QString, name);
    QFETCH(QVariant, start);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    QFETCH(int, emits);

    DslrDeviceSettings settings;
    const QMetaProperty p = settingsProperty(name.toLatin1().constData());
    QVERIFY2(p.isValid() && p.hasNotifySignal(), qPrintable(name));
    // Written before the spy and the connection exist, so the signal from this step is not
    // counted.
    if (start.isValid())
        QVERIFY(p.write(&settings, start));

    // Count the notify signal, and read the value from inside it with a direct
    // connection: a setter that emitted under the settings mutex would hang.
    QSignalSpy spy(&settings, QByteArray("2" + p.notifySignal().methodSignature()).constData());
    // readInside() uses these members during the write below, so they must be set before it.
    m_readTarget = &settings;
    m_readProperty = p;
    m_readInside = QVariant();
    connect(&settings, p.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("readInside()")),
            Qt::DirectConnection);

    // write() also reports success when the setter ignores the value, as with grid 5, so the two
    // comparisons after it decide the row.
    QVERIFY(p.write(&settings, value));
    QCOMPARE(p.read(&settings), stored);
    QCOMPARE(spy.count(), emits);
    // Without a signal readInside() never ran and m_readInside is still invalid, so there is
    // nothing to compare.
    if (emits > 0)
        QCOMPARE(m_readInside, stored);
}

void TestDslrDeviceSettings::signalsCarryTheValue()
{
    DslrDeviceSettings settings;
    QSignalSpy sdram(&settings, &DslrDeviceSettings::captureToSdramChanged);
    QSignalSpy mirror(&settings, &DslrDeviceSettings::mirrorUpDelayChanged);
    QSignalSpy zoom(&settings, &DslrDeviceSettings::isLvQuickZoomEnabledChanged);
    settings.setCaptureToSdram(true);
    // Going back to the default is a change too, so this call brings the second signal.
    settings.setCaptureToSdram(false);
    settings.setMirrorUpDelay(3);
    settings.setIsLvQuickZoomEnabled(true);
    QCOMPARE(sdram.count(), 2);
    QCOMPARE(sdram.at(0).at(0).toBool(), true);
    QCOMPARE(sdram.at(1).at(0).toBool(), false);
    QCOMPARE(mirror.count(), 1);
    QCOMPARE(mirror.at(0).at(0).toInt(), 3);
    QCOMPARE(zoom.at(0).at(0).toBool(), true);
}

// Each mode is set to an accepted value that differs from its default, such as grid 4 against 1,
// so a job filled from defaults would fail.
void TestDslrDeviceSettings::fillLvDataTakesTheDisplayModes()
{
    DslrDeviceSettings settings;
    settings.setLvHistogramMode(2);
    settings.setLvArDisplayValue(16.0 / 9.0);
    settings.setLvGridDisplayMode(4);
    settings.setLvCropingMode(1);
    settings.setLvFilterMode(5);
    settings.setLvColorFilterMode(9);
    settings.setLvFlipMode(3);
    settings.setLvCenterZoomMode(2);
    settings.setLvCrossMode(7);
    settings.setShowLvOsd(false);
    // Values that are not display modes stay out of the job.
    settings.setLvQuickZoomValue(4);

    LvData job;
    // Starts opposite to the setting, so the false checked at the end can only come from
    // fillLvData().
    job.showLvOsd = true;
    settings.fillLvData(&job);
    QCOMPARE(job.lvHistogramMode, 2);
    QCOMPARE(job.lvArDisplayValue, 16.0 / 9.0);
    QCOMPARE(job.lvGridDisplayMode, 4);
    QCOMPARE(job.lvCropingMode, 1);
    QCOMPARE(job.lvFilterMode, 5);
    QCOMPARE(job.lvColorFilterMode, 9);
    QCOMPARE(job.lvFlipMode, 3);
    QCOMPARE(job.lvCenterZoomMode, 2);
    QCOMPARE(job.lvCrossMode, 7);
    QCOMPARE(job.showLvOsd, false);
}

// Has no comparison: it passes when the call returns, and a null job that was dereferenced would
// crash the test.
void TestDslrDeviceSettings::fillLvDataWithoutJob()
{
    DslrDeviceSettings settings;
    settings.fillLvData(nullptr);
}

void TestDslrDeviceSettings::focusPointSetsOnFirstPosition()
{
    // The stored position 0 on an unset point: remembering 0 still sets it,
    // and the position comes before the set flag.
    DslrFocusPoint point(1);
    QCOMPARE(point.focusIndex(), 1);
    // Both lambdas append to one list and run directly within setFocusPoint(), as everything is on
    // one thread, so the list keeps the order of emission.
    QStringList order;
    connect(&point, &DslrFocusPoint::focusPointChanged, this, [&](DslrFocusPoint* fp, int pos) {
        QCOMPARE(fp, &point);
        order << QStringLiteral("point %1").arg(pos);
    });
    connect(&point, &DslrFocusPoint::isSetChanged, this, [&](DslrFocusPoint* fp, bool set) {
        QCOMPARE(fp, &point);
        order << QStringLiteral("set %1").arg(set);
    });
    point.setFocusPoint(0);
    QCOMPARE(order, QStringList({"point 0", "set 1"}));
    QVERIFY(point.isSet());
}

// The first position is stored before the spies exist. Repeating 120 on a set point is silent,
// while -40 is kept as a negative position and emits only the position signal, since the point is
// already set.
void TestDslrDeviceSettings::focusPointSamePositionWhenSet()
{
    DslrFocusPoint point(0);
    point.setFocusPoint(120);
    QSignalSpy pos(&point, &DslrFocusPoint::focusPointChanged);
    QSignalSpy set(&point, &DslrFocusPoint::isSetChanged);
    point.setFocusPoint(120);
    QCOMPARE(pos.count(), 0);
    QCOMPARE(set.count(), 0);
    point.setFocusPoint(-40);
    QCOMPARE(pos.count(), 1);
    // Argument 0 is the focus point itself; the position comes second.
    QCOMPARE(pos.at(0).at(1).toInt(), -40);
    QCOMPARE(set.count(), 0);
}

// Clearing drops only the flag, and a second clear emits nothing. Because the point is then unset,
// writing the same 300 announces the position again, unlike on a set point, and brings the flag's
// signal count to 2: one for the clear, one for the set.
void TestDslrDeviceSettings::focusPointClearKeepsPosition()
{
    DslrFocusPoint point(0);
    point.setFocusPoint(300);
    QSignalSpy set(&point, &DslrFocusPoint::isSetChanged);
    point.setIsSet(false);
    point.setIsSet(false);
    QCOMPARE(set.count(), 1);
    QCOMPARE(set.at(0).at(1).toBool(), false);
    QCOMPARE(point.focusPoint(), 300);

    QSignalSpy pos(&point, &DslrFocusPoint::focusPointChanged);
    point.setFocusPoint(300);
    QCOMPARE(pos.count(), 1);
    QCOMPARE(set.count(), 2);
    QVERIFY(point.isSet());
}

// The test class is declared in a .cpp file, so its moc output has to be included after it for the
// meta-object code to be built.
LQ_TEST_MAIN_CORE(TestDslrDeviceSettings)
#include "tst_dslrdevicesettings.moc"
