/*
 * Checks how an exposure-ramping engine writes its settings to JSON and reads them back. Each test
 * calls open() for an engine on a newly built fake camera, then either changes it through setters
 * and inspects what writeSettings produced, or hands readSettings a handmade object and inspects
 * the engine. The second argument of both calls tells whether the profile is the "Last" one, which
 * decides if running state is written or resumed. m_camera is the state shared between the slots,
 * and cleanup() closes and drops it after each test or data row.
 */
#include "lqtest.h"

#include "automation/dslrlrtimelapse.h"
#include "lrtfakecamera.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <memory>

// The "lrtSettings" object of an exposure-ramping profile: its keys and
// types, the running state that only the camera's "Last" profile resumes and
// only while fresh, and values that are no use (wrong type, not finite,
// outside their list) leaving the engine as it was.
class TestLrtSettings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void keysAndTypes_data();
    void keysAndTypes();
    void regionKeysOnlyWithRegion();
    void roundTrip();
    void resume_data();
    void resume();
    void withoutFactorStillCompensates();
    void regionDefaults();
    void hostileValuesKeepCurrent_data();
    void hostileValuesKeepCurrent();
    void noSettingsObject();

private:
    // The engine returned belongs with the camera held in m_camera, so don't use it after the next
    // open() or after cleanup(). It can be null, which is why the tests check it first.
    DslrLrTimelapse* open();
    std::unique_ptr<LrtFakeCamera> m_camera;
};

DslrLrTimelapse* TestLrtSettings::open()
{
    // Comes before the camera is built, because the tests count on start values such as shutter
    // index 14 and 40 percent rather than on a profile left by an earlier test.
    LrtFakeCamera::forgetLastProfiles();
    m_camera.reset(new LrtFakeCamera(0x04B0, LrtLists::nikon()));
    m_camera->initialize();
    return m_camera->lrTimelapse();
}

void TestLrtSettings::cleanup()
{
    // Null when a test ended before open() had made a camera.
    if (m_camera)
        m_camera->closeDevice(false);
    m_camera.reset();
}

void TestLrtSettings::keysAndTypes_data()
{
    QTest::addColumn<bool>("withRunState");
    QTest::newRow("named profile") << false;
    QTest::newRow("last profile") << true;
}

void TestLrtSettings::keysAndTypes()
{
    QFETCH(bool, withRunState);
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    QJsonObject settings;
    QVERIFY(engine->writeSettings(settings, withRunState));
    const QJsonObject object = settings.value("lrtSettings").toObject();
    // JSON has a single number type, so these keys and the doubles below can share one isDouble()
    // check; the separate list only documents which are whole numbers.
    const QStringList integers = {"slowestShutter", "maxIso", "minIso", "direction", "evStep", "wideAperture",
                                  "smallAperture", "poolSize", "correctionFrameCount", "histogramMode",
                                  "regionHistogramMode"};
    const QStringList bools = {"autoDirectionEnabled", "reverseCorrection", "useAperture", "useRegion", "ntcEnabled"};
    const QStringList doubles = {"reversePercent", "ntcFactor"};
    QStringList expected = integers + bools + doubles + QStringList{"lrtDate"};
    // These three describe a ramp in progress. lrtDate isn't among them: it is expected in a named
    // profile too.
    if (withRunState)
        expected << "lrtStarted" << "reference" << "lastAverage";
    QStringList keys = object.keys();
    // List comparison depends on order, so both sides are sorted. Comparing whole lists makes an
    // unexpected extra key fail as well as a missing one.
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    for (const QString& key : integers + doubles)
        QVERIFY2(object.value(key).isDouble(), qPrintable(key));
    for (const QString& key : bools)
        QVERIFY2(object.value(key).isBool(), qPrintable(key));
    QVERIFY(QDateTime::fromString(object.value("lrtDate").toString(), Qt::ISODate).isValid());
    QCOMPARE(object.value("slowestShutter").toInt(), 14);
    QCOMPARE(object.value("reversePercent").toDouble(), 40.0);
    QCOMPARE(object.value("ntcFactor").toDouble(), 2.0);
}

void TestLrtSettings::regionKeysOnlyWithRegion()
{
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    // Setting a region also switches its use on; there is no separate call for that here or in
    // roundTrip().
    engine->setRegion(QRectF(10, 20, 30, 40), nullptr);
    QJsonObject settings;
    engine->writeSettings(settings, false);
    QJsonObject object = settings.value("lrtSettings").toObject();
    QCOMPARE(object.value("regionLeft").toDouble(), 10.0);
    QCOMPARE(object.value("regionHeight").toDouble(), 40.0);
    engine->clearRegion(nullptr);
    // Writes into the same settings object on purpose: the region keys of the first write must
    // disappear, so the old "lrtSettings" has to be replaced, not merged into.
    engine->writeSettings(settings, false);
    object = settings.value("lrtSettings").toObject();
    for (const char* key : {"regionLeft", "regionTop", "regionWidth", "regionHeight"})
        QVERIFY(!object.contains(key));
}

void TestLrtSettings::roundTrip()
{
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    // Values such as 12, 25.5 and 3.5 differ from the start values 14, 40 and 2, so a key lost on
    // the way shows up as the start value.
    engine->setSlowestShutterIndex(12);
    engine->setMaxIsoIndex(7);
    engine->setMinIsoIndex(2);
    engine->setLrtAutoDirection(LRT_SUNRISE);
    engine->setLrtEvStep(2);
    engine->setAutoDirectionEnabled(true);
    engine->setReverseCorrection(true);
    engine->setReversePercentage(25.5);
    engine->setWideApertureIndex(1);
    engine->setSmallApertureIndex(5);
    engine->setUseAperture(true);
    engine->setPoolSize(2);
    engine->setCorrectionFrameCount(4);
    engine->setHistogramMode(2);
    engine->setRegionHistogramMode(0);
    engine->setNightTimeCompFactor(3.5);
    engine->setRegion(QRectF(1, 2, 3, 4), nullptr);
    QJsonObject settings;
    engine->writeSettings(settings, false);

    // This replaces the first camera, so from here only the JSON carries the values over and the
    // earlier engine pointer must be left alone.
    DslrLrTimelapse* fresh = open();
    QVERIFY(fresh);
    // Attached before reading, to prove that a loaded value is announced exactly once to whoever
    // listens.
    QSignalSpy slowest(fresh, &DslrLrTimelapse::slowestShutterIndexChanged);
    QVERIFY(fresh->readSettings(settings, false));
    QCOMPARE(slowest.count(), 1);
    QCOMPARE(fresh->slowestShutterIndex(), 12);
    QCOMPARE(fresh->maxIsoIndex(), 7);
    QCOMPARE(fresh->minIsoIndex(), 2);
    QCOMPARE(fresh->lrtAutoDirection(), int(LRT_SUNRISE));
    QCOMPARE(fresh->lrtEvStep(), 2);
    QVERIFY(fresh->autoDirectionEnabled());
    QVERIFY(fresh->reverseCorrection());
    QCOMPARE(fresh->reversePercentage(), 25.5);
    QCOMPARE(fresh->wideApertureIndex(), 1);
    QCOMPARE(fresh->smallApertureIndex(), 5);
    QVERIFY(fresh->useAperture());
    QCOMPARE(fresh->poolSize(), 2);
    QCOMPARE(fresh->correctionFrameCount(), 4);
    QCOMPARE(fresh->histogramMode(), 2);
    QCOMPARE(fresh->regionHistogramMode(), 0);
    QCOMPARE(fresh->nightTimeCompFactor(), 3.5);
    QVERIFY(fresh->regionEnabled());
    QCOMPARE(fresh->region(), QRectF(1, 2, 3, 4));
}

void TestLrtSettings::resume_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("isLast");
    QTest::addColumn<bool>("withDate");
    QTest::addColumn<bool>("resumed");
    // These two rows bracket the age limit: 600000 ms is still resumed, 1860000 ms no longer is.
    // The third row has the fresh age but isn't the "Last" profile, so age alone is not enough.
    QTest::newRow("10 minutes, last") << qint64(10 * 60000) << true << true << true;
    QTest::newRow("31 minutes, last") << qint64(31 * 60000) << true << true << false;
    QTest::newRow("10 minutes, named") << qint64(10 * 60000) << false << true << false;
    QTest::newRow("no date") << qint64(0) << true << false << false;
    // A date ahead of the clock counts as recent.
    QTest::newRow("in the future") << qint64(-3600000) << true << true << true;
}

void TestLrtSettings::resume()
{
    QFETCH(qint64, ageMs);
    QFETCH(bool, isLast);
    QFETCH(bool, withDate);
    QFETCH(bool, resumed);
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    // A fixed time on a whole second, since the ISO text drops milliseconds. With an age of 10
    // minutes the stored date reads 19:50; with the negative age it reads 21:00.
    const qint64 now = QDateTime(QDate(2026, 6, 1), QTime(20, 0)).toMSecsSinceEpoch();
    engine->setClock([now] { return now; });
    QJsonObject object;
    object.insert("lrtStarted", true);
    object.insert("reference", 123.5);
    object.insert("lastAverage", 130.0);
    object.insert("evStep", 2);
    if (withDate)
        object.insert("lrtDate", QDateTime::fromMSecsSinceEpoch(now - ageMs).toString(Qt::ISODate));
    QJsonObject settings;
    settings.insert("lrtSettings", object);
    QVERIFY(engine->readSettings(settings, isLast));
    // The settings are applied in every case.
    QCOMPARE(engine->lrtEvStep(), 2);
    // When nothing is resumed, the reference and average present in the JSON must be ignored too,
    // leaving both at 0.
    QCOMPARE(engine->isLrtAutoEnabled(), resumed);
    QCOMPARE(engine->referencePoint(), resumed ? 123.5 : 0.0);
    QCOMPARE(engine->lastAverage(), resumed ? 130.0 : 0.0);
    engine->setClock({});
}

void TestLrtSettings::withoutFactorStillCompensates()
{
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    // Set before the spy is attached, so the single signal counted below comes from reading the
    // settings. The night-time reference then takes this 80.
    engine->setReferencePoint(80.0);
    QSignalSpy ntc(engine, &DslrLrTimelapse::ntcReferenceChanged);
    QJsonObject settings;
    settings.insert("lrtSettings", QJsonObject{{"evStep", 1}});
    QVERIFY(engine->readSettings(settings, false));
    QCOMPARE(ntc.count(), 1);
    QCOMPARE(engine->ntcReference(), 80.0);
    QCOMPARE(engine->nightTimeCompFactor(), 2.0);
}

void TestLrtSettings::regionDefaults()
{
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    // A region switched on without bounds gets the rectangle 0, 0, 100, 100, and that fallback is
    // applied without a regionChanged signal.
    QSignalSpy region(engine, &DslrLrTimelapse::regionChanged);
    QJsonObject settings;
    settings.insert("lrtSettings", QJsonObject{{"useRegion", true}});
    QVERIFY(engine->readSettings(settings, false));
    QVERIFY(engine->regionEnabled());
    QCOMPARE(engine->region(), QRectF(0, 0, 100, 100));
    QCOMPARE(region.count(), 0);
}

void TestLrtSettings::hostileValuesKeepCurrent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("slowest as text") << "slowestShutter" << QJsonValue("14");
    QTest::newRow("slowest fraction") << "slowestShutter" << QJsonValue(3.5);
    QTest::newRow("slowest past the list") << "slowestShutter" << QJsonValue(20);
    QTest::newRow("slowest below -1") << "slowestShutter" << QJsonValue(-7);
    // Far beyond what an int can hold, so the range has to be checked on the double; converting
    // first would be undefined behaviour in C++.
    QTest::newRow("max ISO huge") << "maxIso" << QJsonValue(1e300);
    QTest::newRow("small aperture past the list") << "smallAperture" << QJsonValue(8);
    QTest::newRow("direction 7") << "direction" << QJsonValue(7);
    QTest::newRow("EV step 0") << "evStep" << QJsonValue(0);
    QTest::newRow("frame count 0") << "correctionFrameCount" << QJsonValue(0);
    QTest::newRow("pool -1") << "poolSize" << QJsonValue(-1);
    QTest::newRow("percent as array") << "reversePercent" << QJsonValue(QJsonArray{1});
    // QJsonValue keeps numbers and booleans apart, so 1 does not count as true.
    QTest::newRow("reverse as number") << "reverseCorrection" << QJsonValue(1);
}

void TestLrtSettings::hostileValuesKeepCurrent()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    QJsonObject before;
    // Comparing two full writes, instead of one getter, also catches a bad value that disturbs
    // some other setting.
    engine->writeSettings(before, false);
    QJsonObject settings;
    settings.insert("lrtSettings", QJsonObject{{key, value}});
    // Reading still succeeds: an unusable value is skipped on its own and doesn't reject the whole
    // object.
    QVERIFY(engine->readSettings(settings, false));
    QJsonObject after;
    engine->writeSettings(after, false);
    QJsonObject a = after.value("lrtSettings").toObject(), b = before.value("lrtSettings").toObject();
    // The date can differ between the two writes if the clock moves on, so it is left out of the
    // comparison.
    a.remove("lrtDate");
    b.remove("lrtDate");
    QCOMPARE(a, b);
}

void TestLrtSettings::noSettingsObject()
{
    DslrLrTimelapse* engine = open();
    QVERIFY(engine);
    // A "lrtSettings" that isn't an object counts the same as none at all, and the result is false
    // in both cases.
    QVERIFY(!engine->readSettings(QJsonObject{{"lrtSettings", 5}}, true));
    QVERIFY(!engine->readSettings(QJsonObject(), true));
}

LQ_TEST_MAIN_CORE(TestLrtSettings)
#include "tst_lrtsettings.moc"
