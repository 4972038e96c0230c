/*
 * Drives a DslrCustomBracketing engine through a FakeCamera and checks both the series it builds
 * and the way a run ends. A typical test sets the camera's reference shutter and the engine's
 * settings, enables bracketing and calls performCapture() on the camera; the engine then writes a
 * shutter value and releases for one step after another, and finally writes the reference back.
 * The results are read from the camera's two records, releases() and writes(), where a shutter
 * value is a position in FakeCamera::shutterTimes(), not a time. Because a run needs time to
 * finish, the tests poll for its end and then wait a little longer to catch surplus releases.
 */
#include "lqtest.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "fakecamera.h"

#include <QMutex>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QSignalSpy>

#include <memory>

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, and again
// for each row of its _data() slot. Helpers therefore stay out of the slots section, or they would
// be run as tests too.
class TestDslrCustomBracketing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shutterSeriesAroundReference();
    void longTimesBecomeBulbSteps();
    void bulbReferenceMakesBulbSteps();
    void orderOfSteps_data();
    void orderOfSteps();
    void settingsRoundTrip();
    void noReferenceStartsNothing();
    void everyStepUntickedStartsNothing();
    void uncheckedStepIsPassedOver();
    void failedStepRestoresReference();
    void panelStopRestoresReference();
    void sparseListNeverRepeats_data();
    void sparseListNeverRepeats();
    void restoreNotConfirmedIsTold();
    void delayWaitsBetweenSteps_data();
    void delayWaitsBetweenSteps();
    void stopEndsTheWaitBetweenSteps_data();
    void stopEndsTheWaitBetweenSteps();

private:
    // Runs one capture request to its end: every release done and the busy
    // status clear.
    void runSeries(int expectedReleases);
    QList<double> writtenTimes(const QList<FakeCamera::Write>& writes) const;

    // The camera is owned here. The engine is only borrowed from it through customBracketing(), so
    // it must never be deleted here and is valid only while this camera lives.
    std::unique_ptr<FakeCamera> m_camera;
    DslrCustomBracketing* m_engine = nullptr;
};

void TestDslrCustomBracketing::init()
{
    m_camera.reset(new FakeCamera);
    m_camera->initialize();
    QVERIFY(m_camera->isInitialized());
    m_engine = m_camera->customBracketing();
    // The section names the same nine keys that settingsRoundTrip() checks. readSettings() leaves
    // a missing key at its old value, so a key dropped from this list could carry a value over
    // from an earlier test. The result is two steps under, two over and a step of 3 thirds, which
    // is 1 EV.
    QVERIFY(m_engine);
    // Every start stores the settings in the camera's "Last" profile, which
    // a new camera of the same serial loads: begin each test from the
    // defaults.
    m_engine->readSettings(QJsonObject{
        {"bktSettings",
         QJsonObject{{"bktUnderCount", 2}, {"bktOverCount", 2}, {"bktFocusFirst", false}, {"bktEvStep", 3},
                     {"bktOrder", 0}, {"bktBulbValue", 30.0}, {"bktUseBulbForShutter", true},
                     {"bktUserSeparateEv", false}, {"bktOverEvStep", 3}}}});
}

void TestDslrCustomBracketing::cleanup()
{
    // Drop the borrowed pointer first, so that it never refers to an engine whose camera is gone.
    m_engine = nullptr;
    m_camera.reset();
}

// The expected number is only a lower bound for the wait, and it counts the releases since the
// camera was created, not since this call. Callers compare the exact number afterwards. A QVERIFY
// that fails in here leaves only this helper, and the calling test runs on to its own checks.
void TestDslrCustomBracketing::runSeries(int expectedReleases)
{
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= expectedReleases; }, lqtest::scaled(5000),
                            "releases"));
    // This wait has to come second: the idle state also holds before a series has begun, so
    // waiting for it alone could succeed too early.
    QVERIFY(lqtest::waitFor(
        [&] { return !m_engine->isStarted() && (m_camera->busyStatus() & DslrDeviceBase::BUSY_CUSTOM_BRACKETING) == 0; },
        lqtest::scaled(5000), "series end"));
    QTest::qWait(50); // nothing more may follow
}

// Keeps the order of the writes and skips those with another property code. A position outside the
// list becomes -1.0, which matches no real time, so a bad write shows up in the comparison instead
// of vanishing.
QList<double> TestDslrCustomBracketing::writtenTimes(const QList<FakeCamera::Write>& writes) const
{
    QList<double> times;
    for (const auto& write : writes) {
        if (write.code == 0xD100)
            times.append(FakeCamera::shutterTimes().value(write.value.toInt(), -1.0));
    }
    return times;
}

void TestDslrCustomBracketing::shutterSeriesAroundReference()
{
    m_engine->setEnabled(true);
    QVERIFY(m_engine->isEnabled());
    QVERIFY(m_engine->isShutterBracketing());
    // Two under, the reference and two over make 5. From 1/60 s at 1 EV a step, the times double
    // towards 1/15 s and halve towards 1/250 s, each taken as its listed value.
    QCOMPARE(m_engine->series().size(), 5);
    QCOMPARE(m_engine->bracketingCount(), 5);

    runSeries(5);
    const auto releases = m_camera->releases();
    QCOMPARE(releases.size(), 5);
    const QList<double> expected{1 / 250.0, 1 / 125.0, 1 / 60.0, 1 / 30.0, 1 / 15.0};
    for (int i = 0; i < 5; ++i) {
        // Positions are compared instead of times, which avoids any rounding of the fractions.
        QCOMPARE(releases.at(i).shutter.toInt(), FakeCamera::indexOf(expected.at(i)));
        QCOMPARE(releases.at(i).bulbTime, quint64(0));
        QVERIFY(!releases.at(i).af);
    }
    // One write per step, then the reference put back.
    QList<double> wanted = expected;
    // Five steps therefore give six writes, the sixth being 1/60 again.
    wanted.append(1 / 60.0);
    QCOMPARE(writtenTimes(m_camera->writes()), wanted);
    QCOMPARE(m_camera->shutter->currentValue().toInt(), FakeCamera::indexOf(1 / 60.0));
}

void TestDslrCustomBracketing::longTimesBecomeBulbSteps()
{
    // Moving the reference to 15 s pushes the top of the series past the listed times. The
    // computed 3.75 and 7.5 s land on the listed 4 and 8 s, 30 s is listed itself, and 60 s can
    // only be reached with a timed bulb exposure.
    m_camera->shutter->setCurrent(FakeCamera::indexOf(15.0));
    m_engine->setEnabled(true);
    const auto series = m_engine->series();
    QCOMPARE(series.size(), 5);
    QCOMPARE(series.at(0)->value(), 4.0);
    QCOMPARE(series.at(1)->value(), 8.0);
    QCOMPARE(series.at(2)->value(), 15.0);
    QCOMPARE(series.at(3)->value(), 30.0);
    QVERIFY(!series.at(3)->isBulb());
    QVERIFY(series.at(4)->isBulb());
    QCOMPARE(series.at(4)->displayValue(), QString("60.00 \""));

    runSeries(5);
    const auto releases = m_camera->releases();
    QCOMPARE(releases.size(), 5);
    // The bulb time is in milliseconds: the 60 s step gives 60000. Steps on a listed time carry 0
    // here.
    QCOMPARE(releases.at(4).bulbTime, quint64(60000));
    // The bulb step is shot on the camera's bulb setting.
    QCOMPARE(releases.at(4).shutter.toInt(), FakeCamera::shutterTimes().size() - 1);
    QCOMPARE(writtenTimes(m_camera->writes()).last(), 15.0);
}

void TestDslrCustomBracketing::bulbReferenceMakesBulbSteps()
{
    // The last entry of the list is the bulb setting. It has no time of its own, so the series is
    // built around the initial bulb value, 30 s from init().
    m_camera->shutter->setCurrent(FakeCamera::shutterTimes().size() - 1);
    m_engine->setBracketingEvStep(3); // one EV with 1/3 steps
    m_engine->setEnabled(true);
    // Reads the series anew on each call and copies the numbers out, so no step pointer is kept
    // across a change of settings.
    auto times = [&] {
        QList<double> values;
        QList<bool> bulbs;
        for (auto* step : m_engine->series()) {
            values.append(step->value());
            bulbs.append(step->isBulb());
        }
        return qMakePair(values, bulbs);
    };
    // 30 s halved twice gives 15 and 7.5, doubled twice 60 and 120. With bulb preferred, the
    // values stay exact, although 15 s is also a listed time.
    QCOMPARE(times().first, (QList<double>{7.5, 15.0, 30.0, 60.0, 120.0}));
    QCOMPARE(times().second, (QList<bool>{true, true, true, true, true}));

    // Bracketing is already enabled, and the change must still show in the next read of the
    // series. The shorter steps now go to listed times, so 7.5 becomes 8, while the 30 s reference
    // and the longer steps remain bulb.
    m_engine->setUseBulbForLongerShutter(false);
    QCOMPARE(times().first, (QList<double>{8.0, 15.0, 30.0, 60.0, 120.0}));
    QCOMPARE(times().second, (QList<bool>{false, false, true, true, true}));
}

// The same five times in each row, so only the order differs. Order 2 takes the reference first,
// then the shorter times starting from the shortest, then the longer ones.
void TestDslrCustomBracketing::orderOfSteps_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<double>>("shot");
    QTest::newRow("- 0 +") << 0 << QList<double>{1 / 250.0, 1 / 125.0, 1 / 60.0, 1 / 30.0, 1 / 15.0};
    QTest::newRow("+ 0 -") << 1 << QList<double>{1 / 15.0, 1 / 30.0, 1 / 60.0, 1 / 125.0, 1 / 250.0};
    QTest::newRow("0 - +") << 2 << QList<double>{1 / 60.0, 1 / 250.0, 1 / 125.0, 1 / 30.0, 1 / 15.0};
}

void TestDslrCustomBracketing::orderOfSteps()
{
    QFETCH(int, order);
    QFETCH(QList<double>, shot);
    m_engine->setBracketingOrder(order);
    m_engine->setEnabled(true);
    runSeries(5);
    QList<double> released;
    for (const auto& release : m_camera->releases())
        released.append(FakeCamera::shutterTimes().value(release.shutter.toInt()));
    QCOMPARE(released, shot);
}

void TestDslrCustomBracketing::settingsRoundTrip()
{
    QJsonObject source;
    // Each value differs from the one set in init(), so a key that readSettings() ignored would be
    // noticed by the getters below.
    QJsonObject section{{"bktUnderCount", 3},          {"bktOverCount", 1},     {"bktFocusFirst", true},
                        {"bktEvStep", 2},              {"bktOrder", 2},         {"bktBulbValue", 45.5},
                        {"bktUseBulbForShutter", false}, {"bktUserSeparateEv", true}, {"bktOverEvStep", 6}};
    source.insert("bktSettings", section);
    QVERIFY(m_engine->readSettings(source));
    QCOMPARE(m_engine->underExposureCount(), 3);
    QCOMPARE(m_engine->overExposureCount(), 1);
    QVERIFY(m_engine->focusFirstImage());
    QCOMPARE(m_engine->bracketingEvStep(), 2);
    QCOMPARE(m_engine->bracketingOrder(), 2);
    QCOMPARE(m_engine->initialBulbValue(), 45.5);
    QVERIFY(!m_engine->useBulbForLongerShutter());
    QVERIFY(m_engine->useSeparateEvStep());
    QCOMPARE(m_engine->bracketingOverEvStep(), 6);

    QJsonObject written;
    QVERIFY(m_engine->writeSettings(written));
    QCOMPARE(written.keys(), QStringList{"bktSettings"});
    // Whole objects are compared, so an extra key fails as well as a lost one. A newly stored
    // setting has to be added to this section.
    QCOMPARE(written.value("bktSettings").toObject(), section);

    // A missing section changes nothing; missing keys keep their values.
    QVERIFY(!m_engine->readSettings(QJsonObject{{"other", 1}}));
    QVERIFY(m_engine->readSettings(QJsonObject{{"bktSettings", QJsonObject{{"bktOrder", 1}}}}));
    QCOMPARE(m_engine->bracketingOrder(), 1);
    QCOMPARE(m_engine->underExposureCount(), 3);
}

void TestDslrCustomBracketing::noReferenceStartsNothing()
{
    // The camera's value is not one of the listed ones.
    m_camera->shutter->setCurrent(999);
    // Enabling succeeds without a usable reference; it is the series that stays empty. The capture
    // request must then end by itself, with no write and no busy flag left behind.
    m_engine->setEnabled(true);
    QVERIFY(m_engine->isEnabled());
    QVERIFY(m_engine->series().isEmpty());
    m_camera->performCapture(0, false);
    // There is no event to wait for when nothing should happen, so a fixed time is given for a
    // wrong release to appear.
    QTest::qWait(200);
    QVERIFY(!m_engine->isStarted());
    QVERIFY(m_camera->releases().isEmpty());
    QVERIFY(m_camera->writes().isEmpty());
    QCOMPARE(m_camera->busyStatus() & DslrDeviceBase::BUSY_CUSTOM_BRACKETING, 0u);
    QVERIFY(!m_camera->isPerformingCapture());
}

void TestDslrCustomBracketing::everyStepUntickedStartsNothing()
{
    // Unlike the case without a reference, the series here has its five steps. They stay in it
    // when unticked, so the indexes do not shift during the loop.
    m_engine->setEnabled(true);
    for (int i = 0; i < m_engine->series().size(); ++i)
        m_engine->setValueCaptureEnabled(i, false);
    m_camera->performCapture(0, false);
    QTest::qWait(200);
    QVERIFY(!m_engine->isStarted());
    QVERIFY(m_camera->releases().isEmpty());
    QCOMPARE(m_camera->busyStatus() & DslrDeviceBase::BUSY_CUSTOM_BRACKETING, 0u);
}

void TestDslrCustomBracketing::uncheckedStepIsPassedOver()
{
    // Only this key is given, so the counts, step and order from init() remain in force.
    m_engine->readSettings(QJsonObject{{"bktSettings", QJsonObject{{"bktFocusFirst", true}}}});
    m_engine->setEnabled(true);
    // Steps 0 and 4 are 1/250 and 1/15 s, which leaves 1/125, 1/60 and 1/30 s to be shot.
    m_engine->setValueCaptureEnabled(0, false);
    m_engine->setValueCaptureEnabled(4, false);
    runSeries(3);
    const auto releases = m_camera->releases();
    QCOMPARE(releases.size(), 3);
    QCOMPARE(releases.at(0).shutter.toInt(), FakeCamera::indexOf(1 / 125.0));
    // The first shot is step 1, not step 0: no autofocus.
    QVERIFY(!releases.at(0).af);
    QCOMPARE(releases.at(2).shutter.toInt(), FakeCamera::indexOf(1 / 30.0));
    QCOMPARE(writtenTimes(m_camera->writes()).last(), 1 / 60.0);

    // The flags survive the rebuild of the next start (same length).
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= 6; }, lqtest::scaled(5000), "second run"));
    // If the flags were lost, the second run would take five shots and the total would grow to 8,
    // so some time is left for the extra ones.
    QTest::qWait(100);
    QCOMPARE(m_camera->releases().size(), 6);
}

void TestDslrCustomBracketing::failedStepRestoresReference()
{
    m_engine->setEnabled(true);
    m_camera->failFromRelease = 3;
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor(
        [&] { return !m_engine->isStarted() && m_camera->busyStatus() == 0 && !m_camera->isPerformingCapture(); },
        lqtest::scaled(5000), "series ended"));
    QTest::qWait(100);
    // Five releases were due. Stopping at three shows that a failure ends the series and that the
    // remaining steps are not tried.
    QCOMPARE(m_camera->releases().size(), 3);
    QCOMPARE(writtenTimes(m_camera->writes()).last(), 1 / 60.0);
    QCOMPARE(m_camera->shutter->currentValue().toInt(), FakeCamera::indexOf(1 / 60.0));
}

void TestDslrCustomBracketing::panelStopRestoresReference()
{
    m_engine->setEnabled(true);
    // The first exposure stays open until finishHeldExposure(), which gives the test a fixed point
    // in the middle of a step at which to stop.
    m_camera->holdExposures = true;
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= 1; }, lqtest::scaled(5000), "first"));
    // The panel stops from the GUI side: another thread here.
    std::unique_ptr<QThread> panel(QThread::create([engine = m_engine] { engine->stopBracketing(); }));
    panel->start();
    // wait() blocks this thread without running its event loop, so stopBracketing() has to return
    // without any event being handled here.
    QVERIFY(panel->wait(lqtest::scaled(5000)));
    QVERIFY(lqtest::waitFor([&] { return !m_engine->isStarted(); }, lqtest::scaled(5000), "stopped"));
    // Nothing is written while the first exposure is still open.
    QCOMPARE(m_camera->writes().size(), 1);
    m_camera->finishHeldExposure();
    QVERIFY(lqtest::waitFor([&] { return m_camera->busyStatus() == 0; }, lqtest::scaled(5000), "end"));
    // The restore is awaited separately from the busy status, so the test does not depend on which
    // of the two comes first. The two writes are the first step, 1/250, and the reference, 1/60.
    QVERIFY(lqtest::waitFor([&] { return m_camera->writes().size() == 2; }, lqtest::scaled(5000), "restore"));
    QTest::qWait(100);
    QCOMPARE(m_camera->releases().size(), 1);
    QCOMPARE(writtenTimes(m_camera->writes()), (QList<double>{1 / 250.0, 1 / 60.0}));
    QCOMPARE(m_camera->shutter->currentValue().toInt(), FakeCamera::indexOf(1 / 60.0));
}

// With gaps in the list, several computed times can fall on the same entry. The rows expect each
// step to move on to the next unused entry in its direction, and a step with none left to be
// dropped. From 1/125 s with two over, the first step aims at about 1/60 and takes 1/30; the
// second aims at about 1/30, which is used, and takes 1 s.
void TestDslrCustomBracketing::sparseListNeverRepeats_data()
{
    QTest::addColumn<QList<double>>("listed");
    QTest::addColumn<double>("reference");
    QTest::addColumn<int>("under");
    QTest::addColumn<int>("over");
    QTest::addColumn<int>("evStep"); // camera steps of 1/3 EV
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<double>>("shot");

    const QList<double> sparse{1 / 4000.0, 1 / 1000.0, 1 / 125.0, 1 / 30.0, 1.0, 30.0};
    QTest::newRow("three at 1 EV from 1/1000")
        << sparse << 1 / 1000.0 << 1 << 1 << 3 << 0 << QList<double>{1 / 4000.0, 1 / 1000.0, 1 / 125.0};
    // Only 1/4000 is shorter than 1/1000, so the second step under has no entry and four shots
    // remain out of five.
    QTest::newRow("five from 1/1000, nothing shorter left")
        << sparse << 1 / 1000.0 << 2 << 2 << 3 << 0 << QList<double>{1 / 4000.0, 1 / 1000.0, 1 / 125.0, 1 / 30.0};
    QTest::newRow("five from 1/1000, 0 - +")
        << sparse << 1 / 1000.0 << 2 << 2 << 3 << 2 << QList<double>{1 / 1000.0, 1 / 4000.0, 1 / 125.0, 1 / 30.0};
    QTest::newRow("five from 1/125")
        << sparse << 1 / 125.0 << 2 << 2 << 3 << 0
        << QList<double>{1 / 4000.0, 1 / 1000.0, 1 / 125.0, 1 / 30.0, 1.0};
    QTest::newRow("nothing shorter left at 1/4000")
        << sparse << 1 / 4000.0 << 2 << 1 << 3 << 0 << QList<double>{1 / 4000.0, 1 / 1000.0};
    // Leaving out the last entry removes the bulb setting. With a step of 0 the computed times all
    // equal the reference, so each step moves just one entry further.
    QTest::newRow("a step of 0 takes the neighbours")
        << FakeCamera::shutterTimes().mid(0, FakeCamera::shutterTimes().size() - 1) << 1 / 60.0 << 2 << 2 << 0 << 0
        << QList<double>{1 / 100.0, 1 / 80.0, 1 / 60.0, 1 / 50.0, 1 / 40.0};
    QTest::newRow("full list unchanged")
        << FakeCamera::shutterTimes().mid(0, FakeCamera::shutterTimes().size() - 1) << 1 / 60.0 << 2 << 2 << 3 << 0
        << QList<double>{1 / 250.0, 1 / 125.0, 1 / 60.0, 1 / 30.0, 1 / 15.0};
}

void TestDslrCustomBracketing::sparseListNeverRepeats()
{
    QFETCH(QList<double>, listed);
    QFETCH(double, reference);
    QFETCH(int, under);
    QFETCH(int, over);
    QFETCH(int, evStep);
    QFETCH(int, order);
    QFETCH(QList<double>, shot);

    QVariantList positions;
    for (double time : listed)
        positions.append(FakeCamera::indexOf(time));
    // The camera lists positions in the full table, not times, so the sparse list has to be
    // translated first. It is set before enabling, so that the series is built from it.
    m_camera->shutter->setEnumeration(positions, FakeCamera::indexOf(reference));
    m_engine->setUnderExposureCount(under);
    m_engine->setOverExposureCount(over);
    m_engine->setBracketingEvStep(evStep);
    m_engine->setBracketingOrder(order);
    m_engine->setEnabled(true);
    // The count is that of the steps really left, which can be smaller than under + over + 1.
    QCOMPARE(m_engine->bracketingCount(), shot.size());
    QCOMPARE(m_engine->series().size(), shot.size());

    runSeries(shot.size());
    QList<double> released;
    for (const auto& release : m_camera->releases())
        released.append(FakeCamera::shutterTimes().value(release.shutter.toInt()));
    QCOMPARE(released, shot);
    QCOMPARE(writtenTimes(m_camera->writes()).last(), reference);
    QCOMPARE(m_camera->shutter->currentValue().toInt(), FakeCamera::indexOf(reference));
}

void TestDslrCustomBracketing::restoreNotConfirmedIsTold()
{
    QSignalSpy notices(m_camera.get(), &DslrDeviceBase::sequenceNotice);
    m_engine->setEnabled(true);
    // The five steps are taken; the camera keeps the last one.
    m_camera->ignoreWritesFrom = 6;
    runSeries(5);
    QVERIFY(lqtest::waitFor([&] { return notices.size() == 1; }, lqtest::scaled(5000), "the notice"));
    const QString text = notices.at(0).at(0).toString();
    // The notice must name both the value wanted, 1/60 or 0.0166667, and the one the camera still
    // has, 1/15 or 0.0666667.
    QVERIFY2(text.contains(QStringLiteral("could not be set back to 0.0166667")) && text.contains("0.0666667"),
             qPrintable(text));
}

// The delay set on the panel waits between the steps of a series, from the
// end of one exposure to the release of the next: never before the first
// step nor after the last, and the series is still one busy run.
void TestDslrCustomBracketing::delayWaitsBetweenSteps_data()
{
    QTest::addColumn<int>("under");
    QTest::addColumn<int>("over");
    QTest::addColumn<qint64>("delay");
    QTest::newRow("three steps, 1 s") << 1 << 1 << qint64(1000);
    QTest::newRow("five steps, 300 ms") << 2 << 2 << qint64(300);
}

void TestDslrCustomBracketing::delayWaitsBetweenSteps()
{
    QFETCH(int, under);
    QFETCH(int, over);
    QFETCH(qint64, delay);
    m_engine->setUnderExposureCount(under);
    m_engine->setOverExposureCount(over);
    m_engine->setBracketingDelay(delay);
    m_engine->setEnabled(true);
    const int steps = under + over + 1;
    // How many steps the camera had released when each wait began.
    QMutex lock;
    QList<int> waitsAfter;
    // Declared after the mutex and the list, so it is destroyed before them. That cuts the
    // connection before the variables captured by the lambda go away, even when a check returns
    // early.
    QObject context;
    // The direct connection runs the lambda in the emitting thread at the moment of the signal, so
    // the release count is the one at the start of the wait. The list needs the mutex because that
    // may not be the test's thread. Signals that find no wait in progress are skipped.
    connect(m_engine, &DslrCustomBracketing::stepDelayChanged, &context, [&] {
        if (!m_engine->isStepDelayed())
            return;
        // Read before the lock is taken, so that no call into the camera is made while holding it.
        const int released = m_camera->releases().size();
        QMutexLocker locker(&lock);
        waitsAfter.append(released);
    }, Qt::DirectConnection);
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= 2; }, lqtest::scaled(5000),
                            "the second step"));
    // Waiting between steps the camera stays busy with the series.
    QVERIFY(m_camera->busyStatus() & DslrDeviceBase::BUSY_CUSTOM_BRACKETING);
    // The limit allows one delay per step, one more than is needed: three steps at 1000 ms wait
    // 2000 ms in all and get 8000 ms before scaling.
    QVERIFY(lqtest::waitFor(
        [&] { return !m_engine->isStarted() && m_camera->busyStatus() == 0 && !m_camera->isPerformingCapture(); },
        lqtest::scaled(int(delay) * steps + 5000), "the series to end"));
    const QList<FakeCamera::Release> releases = m_camera->releases();
    QCOMPARE(releases.size(), steps);
    // One wait after each step but the last: none before the first, none
    // after the last.
    QList<int> expectedWaits;
    // Three steps expect waits after 1 and 2 releases, five steps after 1, 2, 3 and 4.
    for (int i = 1; i < steps; ++i)
        expectedWaits << i;
    {
        QMutexLocker locker(&lock);
        QCOMPARE(waitsAfter, expectedWaits);
    }
    QStringList gaps;
    for (int i = 1; i < releases.size(); ++i) {
        // Measured from release to release, so the gap also contains the exposure. The delay
        // starts only when the exposure ends, which makes it a lower limit for the gap; no upper
        // limit is checked.
        const qint64 gap = releases.at(i).atMs - releases.at(i - 1).atMs;
        gaps << QString::number(gap);
        QVERIFY2(gap >= delay, qPrintable(QStringLiteral("gaps %1 ms, delay %2 ms").arg(gaps.join(", ")).arg(delay)));
    }
    QVERIFY(!m_engine->isStepDelayed());
    QCOMPARE(writtenTimes(m_camera->writes()).last(), 1 / 60.0);
    qInfo().noquote() << steps << "steps, delay" << delay << "ms: gaps" << gaps.join(", ") << "ms";
}

// Stop during the wait between steps (from the panel, on the GUI side, or
// on the camera's own thread) ends the wait at once: nothing more is
// released, the camera is back at its own value and no longer busy.
void TestDslrCustomBracketing::stopEndsTheWaitBetweenSteps_data()
{
    QTest::addColumn<bool>("fromPanel");
    QTest::newRow("the panel's Stop") << true;
    QTest::newRow("on the camera's thread") << false;
}

void TestDslrCustomBracketing::stopEndsTheWaitBetweenSteps()
{
    QFETCH(bool, fromPanel);
    // A minute is far longer than the 3000 ms (before scaling) allowed for the end below, so the
    // series can only end in time if the stop cuts the wait short.
    m_engine->setBracketingDelay(60000);
    m_engine->setEnabled(true);
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_engine->isStepDelayed(); }, lqtest::scaled(5000), "the wait"));
    QCOMPARE(m_camera->releases().size(), 1);
    // Allows 10 s to have passed since the wait began, so a slow machine does not fail here.
    QVERIFY(m_engine->stepDelayRemainTime() > 50000);
    QElapsedTimer clock;
    clock.start();
    if (fromPanel) {
        // As in panelStopRestoresReference(), this thread is blocked while the other one stops the
        // series.
        std::unique_ptr<QThread> panel(QThread::create([engine = m_engine] { engine->stopBracketing(); }));
        panel->start();
        QVERIFY(panel->wait(lqtest::scaled(5000)));
    } else {
        m_engine->stopBracketing();
    }
    QVERIFY(lqtest::waitFor(
        [&] { return !m_engine->isStarted() && m_camera->busyStatus() == 0 && !m_camera->isPerformingCapture(); },
        lqtest::scaled(3000), "the series to end at once"));
    qInfo() << "stopped in the wait after" << clock.elapsed() << "ms";
    QVERIFY(!m_engine->isStepDelayed());
    QCOMPARE(m_engine->stepDelayRemainTime(), qint64(0));
    QTest::qWait(200);
    QCOMPARE(m_camera->releases().size(), 1);
    // The restore has to happen here too, although the stop came between two steps and not during
    // one.
    QCOMPARE(writtenTimes(m_camera->writes()).last(), 1 / 60.0);
    QCOMPARE(m_camera->shutter->currentValue().toInt(), FakeCamera::indexOf(1 / 60.0));

    // The next series starts afresh and waits again.
    m_engine->setBracketingDelay(200);
    // One release is already recorded, so the first wait in runSeries() is met after four new
    // ones, and its wait for the series to end covers the fifth. That gives 1 + 5 = 6.
    runSeries(5);
    QCOMPARE(m_camera->releases().size(), 6);
}

// The .moc file is included at the end because the Q_OBJECT class is declared in this source file
// and not in a header, and the generated code needs its full declaration.
LQ_TEST_MAIN_CORE(TestDslrCustomBracketing)
#include "tst_dslrcustombracketing.moc"
