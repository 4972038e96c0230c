/*
 * Drives a camera's exposure engine by hand and reads the outcome from the engine's state and from
 * the writes and attempts the fake camera records. Each test gets a new camera from open(), with a
 * vendor number and the lists of values it offers, and cleanup() closes and deletes it. New
 * exposure values are written by a task running beside the test, so the tests wait for a position
 * or for runningTasks() to reach 0 before they compare. Frames are reported by calling
 * onImageCaptured(), whose answer tells whether that frame is wanted. Tests that depend on time
 * give the engine a clock of their own and must take it back before they return.
 */
#include "lqtest.h"

#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "image/suncalc.h"
#include "lrtfakecamera.h"

#include <QSignalSpy>

#include <memory>

// The exposure-ramping engine on a recording camera: default limits, manual
// steps, the frame cycle, the settle task, reference and night-time
// compensation, the interval text.
class TestLrtEngine : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void defaultLimits_data();
    void defaultLimits();
    void steps_data();
    void steps();
    void autoNeedsReference();
    void referenceNow_data();
    void referenceNow();
    void negativeReferenceRefused();
    void frameCycle();
    void frameAfterSettleIsSkipped();
    void rejectedWriteRetriedThenDropped();
    void settleEndsWithRampingOff();
    void closeDuringSettle();
    void pendingValueIsNotQueuedTwice();
    void nightTimeCompensation_data();
    void nightTimeCompensation();
    void intervalText();

private:
    LrtFakeCamera* open(quint16 vendor, const LrtLists& lists);
    // Owns the camera, and the engine is reached through it, so engine pointers must not be used
    // after a reset. It may be null: closeDuringSettle() empties it before cleanup() runs.
    std::unique_ptr<LrtFakeCamera> m_camera;
};

LrtFakeCamera* TestLrtEngine::open(quint16 vendor, const LrtLists& lists)
{
    // The remembered profiles are static and outlive a camera, so they are dropped first;
    // otherwise the values of one test could turn up as the next one's starting limits.
    LrtFakeCamera::forgetLastProfiles();
    m_camera.reset(new LrtFakeCamera(vendor, lists));
    m_camera->initialize();
    // Callers get null when the camera did not initialize or has no engine, and check it with
    // QVERIFY. A camera that is returned still belongs to m_camera.
    if (!m_camera->isInitialized() || !m_camera->lrTimelapse())
        return nullptr;
    return m_camera.get();
}

void TestLrtEngine::cleanup()
{
    // Null when closeDuringSettle() has already deleted the camera. Otherwise it is closed before
    // it is deleted.
    if (m_camera)
        m_camera->closeDevice(false);
    m_camera.reset();
}

void TestLrtEngine::defaultLimits_data()
{
    // The expected numbers in the rows are positions in the camera's lists and not exposure
    // values; -1 stands for no position.
    QTest::addColumn<quint16>("vendor");
    QTest::addColumn<bool>("canonLists");
    QTest::addColumn<bool>("dropIso100");
    QTest::addColumn<int>("slowest");
    QTest::addColumn<int>("maxIso");
    QTest::addColumn<int>("minIso");
    QTest::addColumn<int>("wide");
    QTest::addColumn<int>("small");

    QTest::newRow("nikon") << quint16(0x04B0) << false << false << 14 << 6 << 1 << 0 << 7;
    // Without ISO 100 the values after it move down by one, so the same highest ISO is now at 5
    // instead of 6, and the lowest becomes position 0.
    QTest::newRow("nikon without ISO 100") << quint16(0x04B0) << false << true << 14 << 5 << 0 << 0 << 7;
    QTest::newRow("canon") << quint16(0x04A9) << true << false << 4 << 6 << 1 << 0 << 6;
    // Here the lowest ISO stays at 1 although ISO 100 is gone: position 0 is the automatic setting
    // on this vendor's list, and the next value has moved up to position 1.
    QTest::newRow("canon without ISO 100") << quint16(0x04A9) << true << true << 4 << 5 << 1 << 0 << 6;
    // Unknown vendors: the apertures' ends, the current shutter and ISO.
    QTest::newRow("other vendor") << quint16(0x1234) << false << false << 6 << 1 << -1 << 0 << 7;
}

void TestLrtEngine::defaultLimits()
{
    QFETCH(quint16, vendor);
    QFETCH(bool, canonLists);
    QFETCH(bool, dropIso100);
    LrtLists lists = canonLists ? LrtLists::canon() : LrtLists::nikon();
    if (dropIso100) {
        // The removed ISO can no longer serve as the current value, since it would have no
        // position in the list. The one that has moved into its place takes over.
        lists.iso.removeAt(1);
        lists.isoNow = lists.iso.at(1);
    }
    LrtFakeCamera* camera = open(vendor, lists);
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    QVERIFY(engine->isInitialized());
    // QTEST compares with the column of that name in the current row, so these five columns need
    // no QFETCH.
    QTEST(engine->slowestShutterIndex(), "slowest");
    QTEST(engine->maxIsoIndex(), "maxIso");
    QTEST(engine->minIsoIndex(), "minIso");
    QTEST(engine->wideApertureIndex(), "wide");
    QTEST(engine->smallApertureIndex(), "small");
}

void TestLrtEngine::steps_data()
{
    QTest::addColumn<quint16>("vendor");
    // from and expected are positions in the list of the chosen property, and evStep is the number
    // of positions one call moves. A row where the two are equal expects that nothing is written.
    QTest::addColumn<int>("property"); // 0 shutter, 1 ISO, 2 aperture
    QTest::addColumn<bool>("increase");
    QTest::addColumn<int>("evStep");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("expected");

    const quint16 nikon = 0x04B0, canon = 0x04A9;
    QTest::newRow("nikon shutter longer") << nikon << 0 << true << 1 << 6 << 7;
    QTest::newRow("nikon shutter shorter at 0") << nikon << 0 << false << 1 << 0 << 0;
    // The list ends with two bulb-like codes: never chosen by a step.
    QTest::newRow("nikon shutter into bulb codes") << nikon << 0 << true << 1 << 17 << 17;
    // 15 + 5 would be position 20. The step is not refused but cut to 17, the last position before
    // the bulb codes.
    QTest::newRow("nikon shutter past the end") << nikon << 0 << true << 5 << 15 << 17;
    QTest::newRow("nikon ISO at end") << nikon << 1 << true << 1 << 8 << 8;
    // 1 - 3 is cut to 0. This also passes the default lowest ISO at position 1, so the limit has
    // to follow.
    QTest::newRow("nikon ISO down to 0") << nikon << 1 << false << 3 << 1 << 0;
    QTest::newRow("nikon aperture at 0") << nikon << 2 << false << 1 << 0 << 0;
    QTest::newRow("nikon aperture two up") << nikon << 2 << true << 2 << 3 << 5;
    // Canon position 0 is an automatic setting.
    QTest::newRow("canon shutter longer at 1") << canon << 0 << true << 1 << 1 << 1;
    // This list runs the other way round: a longer time has a lower position, so two steps longer
    // lead from 11 to 9.
    QTest::newRow("canon shutter longer") << canon << 0 << true << 2 << 11 << 9;
    QTest::newRow("canon shutter shorter at end") << canon << 0 << false << 1 << 15 << 15;
    QTest::newRow("canon ISO lower at 1") << canon << 1 << false << 1 << 1 << 1;
    QTest::newRow("canon aperture down to 0") << canon << 2 << false << 1 << 0 << 0;
    // Uses the same lists as the Nikon rows, where this step leads from 6 to 7. It is the vendor
    // number, not the list, that keeps the value here.
    QTest::newRow("sony shutter unchanged") << quint16(0x054C) << 0 << true << 1 << 6 << 6;
    QTest::newRow("sony ISO floor 1") << quint16(0x054C) << 1 << false << 1 << 1 << 1;
    QTest::newRow("other vendor unchanged") << quint16(0x1234) << 1 << true << 1 << 1 << 1;
}

void TestLrtEngine::steps()
{
    QFETCH(quint16, vendor);
    QFETCH(int, property);
    QFETCH(bool, increase);
    QFETCH(int, evStep);
    QFETCH(int, from);
    QFETCH(int, expected);
    LrtFakeCamera* camera = open(vendor, vendor == 0x04A9 ? LrtLists::canon() : LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    FakeProperty* target = property == 0 ? camera->shutter : (property == 1 ? camera->iso : camera->aperture);
    // Set on the fake property itself and not through the engine, so that writes() is still empty
    // when the step is made.
    target->setCurrent(target->values().at(from));
    engine->setLrtEvStep(evStep);
    // The limits are noted before the step, to tell afterwards which of them it has moved.
    const int maxIso = engine->maxIsoIndex();
    const int minIso = engine->minIsoIndex();
    const int small = engine->smallApertureIndex();
    const int wide = engine->wideApertureIndex();
    if (property == 0)
        increase ? engine->incShutter() : engine->decShutter();
    else if (property == 1)
        increase ? engine->incIso() : engine->decIso();
    else
        increase ? engine->incAperture() : engine->decAperture();
    if (expected != from) {
        QVERIFY(lqtest::waitFor([&] { return camera->positionOf(target) == expected; }, lqtest::scaled(5000),
                                "the stepped value"));
    }
    // The value arrives before its task has ended, so the task is waited for as well. Where no
    // task was started this passes at once.
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; }, lqtest::scaled(5000), "settle end"));
    // Compared once more after the task has ended, so that a value written late would still be
    // noticed.
    QCOMPARE(camera->positionOf(target), expected);
    if (expected == from)
        QVERIFY(camera->writes().isEmpty());
    // A step widens a limit it passes and never narrows one.
    QVERIFY(engine->maxIsoIndex() >= maxIso);
    QVERIFY(engine->minIsoIndex() <= minIso);
    QVERIFY(engine->smallApertureIndex() >= small);
    QVERIFY(engine->wideApertureIndex() <= wide);
    // This applies to "nikon ISO at end" too: position 8 lies past the default highest position 6,
    // so the limit becomes 8 although nothing is written.
    if (property == 1 && increase && expected > maxIso)
        QCOMPARE(engine->maxIsoIndex(), expected);
    // "nikon ISO down to 0" is such a case: the default lowest position is 1, and the step takes
    // the limit down to 0.
    if (property == 1 && !increase && expected < minIso)
        QCOMPARE(engine->minIsoIndex(), expected);
    if (property == 2 && increase && expected > small)
        QCOMPARE(engine->smallApertureIndex(), expected);
}

void TestLrtEngine::autoNeedsReference()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    QSignalSpy changed(engine, &DslrLrTimelapse::isLrtAutoEnabledChanged);
    // Without a reference point ramping has nothing to aim at, so the request is turned down, and
    // no change is announced.
    engine->setIsLrtAutoEnabled(true);
    QVERIFY(!engine->isLrtAutoEnabled());
    QCOMPARE(changed.count(), 0);
    engine->setReferencePoint(50.0);
    engine->setDisplayAlwaysJpg(true);
    // Created after the display was switched on, so the one signal it counts is the switching off.
    QSignalSpy always(engine, &DslrLrTimelapse::displayAlwaysJpgChanged);
    engine->setIsLrtAutoEnabled(true);
    QVERIFY(engine->isLrtAutoEnabled());
    // The spy has listened since before the refused request, so the count of 1 covers both calls.
    QCOMPARE(changed.count(), 1);
    // Ramping switches the every-frame display off.
    QCOMPARE(always.count(), 1);
    QVERIFY(!engine->displayAlwaysJpg());
}

void TestLrtEngine::referenceNow_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("expected");
    // For a last average of 200 the reference is set below it at sunset, to 180, and above it at
    // sunrise, to 220.
    QTest::newRow("sunset") << int(LRT_SUNSET) << 180.0;
    QTest::newRow("sunrise") << int(LRT_SUNRISE) << 220.0;
}

void TestLrtEngine::referenceNow()
{
    QFETCH(int, direction);
    QFETCH(double, expected);
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    engine->setLrtAutoDirection(direction);
    engine->setLastAverage(200.0);
    engine->setReferenceNow();
    QCOMPARE(engine->referencePoint(), expected);
    // No night-time compensation is switched on in this test, so the compensated reference equals
    // the plain one.
    QCOMPARE(engine->ntcReference(), expected);
}

void TestLrtEngine::negativeReferenceRefused()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    engine->setReferencePoint(100.0);
    QSignalSpy ntc(engine, &DslrLrTimelapse::ntcReferenceChanged);
    // 100 - 150 would be -50. The change is refused as a whole and not cut to 0, so the reference
    // stays at 100.
    engine->incDecRefPoint(-150.0);
    QCOMPARE(engine->referencePoint(), 100.0);
    // The compensated reference is still brought up to date.
    QCOMPARE(ntc.count(), 1);
    QCOMPARE(engine->ntcReference(), 100.0);
}

void TestLrtEngine::frameCycle()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    QVERIFY(engine->onImageCaptured()); // the first frame is shown
    QVERIFY(!engine->onImageCaptured()); // ramping off: nothing more
    engine->setReferencePoint(100.0);
    engine->setCorrectionFrameCount(2);
    engine->setIsLrtAutoEnabled(true);
    QList<bool> wanted;
    for (int frame = 0; frame < 6; ++frame)
        wanted.append(engine->onImageCaptured());
    // With a correctionFrameCount of 2, two frames pass and the third is wanted; then the cycle
    // starts again, so the pattern repeats every three frames.
    QCOMPARE(wanted, (QList<bool>{false, false, true, false, false, true}));
    // Two frames before ramping and six in the loop: this counter takes every frame, wanted or
    // not.
    QCOMPARE(engine->frameCount(), 8);
    // The sixth frame of the loop was a wanted one and has just put the cycle back to 0.
    QCOMPARE(engine->currentFrame(), 0);
}

void TestLrtEngine::frameAfterSettleIsSkipped()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    engine->setReferencePoint(100.0);
    engine->setIsLrtAutoEnabled(true);
    QVERIFY(!engine->onImageCaptured());
    QVERIFY(!engine->onImageCaptured());
    // The two frames above have used up the default correctionFrameCount of 2, so the next frame
    // would be wanted if the ISO did not change now.
    engine->applyIso(200u);
    // Position 2 is ISO 200. The end of the settling is awaited too, because a frame that comes
    // during it is refused for a different reason than the one tested here.
    QVERIFY(lqtest::waitFor([&] { return camera->positionOf(camera->iso) == 2 && !engine->isSettling(); },
                            lqtest::scaled(5000), "settled ISO"));
    QVERIFY(!engine->onImageCaptured()); // may still show the old values
    // Just one frame is skipped; this one is wanted and starts the cycle again.
    QVERIFY(engine->onImageCaptured());
    QCOMPARE(engine->currentFrame(), 0);
}

void TestLrtEngine::rejectedWriteRetriedThenDropped()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    engine->setReferencePoint(100.0);
    engine->setIsLrtAutoEnabled(true);
    // -1 makes the fake camera refuse writes without end, while a positive number refuses that
    // many and 0 accepts them.
    camera->rejectWrites = -1;
    engine->applyIso(400u);
    // Three attempts show that a refused value is tried again and not dropped at the first
    // refusal.
    QVERIFY(lqtest::waitFor([&] { return camera->attempts() >= 3; }, lqtest::scaled(5000), "retries"));
    QVERIFY(engine->isSettling());
    // While settling, no frame is wanted; the cycle keeps counting.
    for (int frame = 1; frame <= 4; ++frame)
        QVERIFY(!engine->onImageCaptured());
    // Four frames are not yet enough for the engine to give up; the fifth is.
    QVERIFY(engine->isSettling());
    QVERIFY(!engine->onImageCaptured()); // frame 5 = correctionFrameCount + 3
    // The fifth frame sets off the end, but the task runs beside the test and takes a moment to
    // finish.
    QVERIFY(lqtest::waitFor([&] { return !engine->isSettling() && engine->runningTasks() == 0; },
                            lqtest::scaled(5000), "given up"));
    // Position 1 is the ISO the camera started with: the refused writes have left no trace.
    QCOMPARE(camera->positionOf(camera->iso), 1);
    // The value was dropped: a new one is taken and written.
    camera->rejectWrites = 0;
    // A value still pending would make the engine ignore this one, as
    // pendingValueIsNotQueuedTwice() shows. Reaching position 4, ISO 800, therefore proves that
    // the 400 was dropped.
    engine->applyIso(800u);
    QVERIFY(lqtest::waitFor([&] { return camera->positionOf(camera->iso) == 4; }, lqtest::scaled(5000),
                            "the next value"));
}

void TestLrtEngine::settleEndsWithRampingOff()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    camera->rejectWrites = -1;
    // A manual step starts the settling task even though ramping is off.
    engine->incIso();
    QVERIFY(lqtest::waitFor([&] { return engine->isSettling(); }, lqtest::scaled(5000), "settling"));
    // No frame comes to end it: it ends by itself.
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; },
                            lqtest::scaled(DslrLrTimelapse::SettleGiveUpMs * 4), "bounded settle"));
    // No frame was reported and no write was accepted, so time alone has ended the settling. The
    // wait above allows four times SettleGiveUpMs, to leave room for a slow machine.
    QVERIFY(!engine->isSettling());
    QCOMPARE(camera->positionOf(camera->iso), 1);
}

void TestLrtEngine::closeDuringSettle()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    camera->rejectWrites = -1;
    engine->incIso();
    // One refused attempt is enough to know that the close below falls into the middle of the
    // retries.
    QVERIFY(lqtest::waitFor([&] { return camera->attempts() >= 1; }, lqtest::scaled(5000), "settling"));
    camera->closeDevice(true);
    // The close waited for the task, which gave up its write.
    QCOMPARE(engine->runningTasks(), 0);
    // Deleted last, because the engine is reached through the camera and its task count was still
    // read above. cleanup() then finds nothing left to close.
    m_camera.reset();
}

void TestLrtEngine::pendingValueIsNotQueuedTwice()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    // Two refusals make the first value need three attempts, so it is still pending when the next
    // two calls are made.
    camera->rejectWrites = 2;
    engine->applyIso(400u);
    engine->applyIso(800u); // dropped: a value is pending
    engine->applyIso(100u); // the current value: nothing to do
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; }, lqtest::scaled(5000), "settle end"));
    // Position 3 is ISO 400, the first of the three values asked for.
    QCOMPARE(camera->positionOf(camera->iso), 3);
    // Refused attempts are not listed in writes(): the 400 was tried three times and counts once,
    // and the other two values were never written.
    QCOMPARE(camera->writes().size(), 1);
}

void TestLrtEngine::nightTimeCompensation_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("expected");
    // The plain reference is 100. With factor 2 it falls towards 100 / 2 = 50 from sunset to
    // nautical dusk, so halfway it is 75, and in full night it is 50. Around dawn it is raised
    // instead, to 125 halfway.
    QTest::newRow("dusk halfway") << "dusk" << 2.0 << 75.0;
    QTest::newRow("dawn halfway") << "dawn" << 2.0 << 125.0;
    QTest::newRow("night") << "night" << 2.0 << 50.0;
    QTest::newRow("day") << "day" << 2.0 << 100.0;
    // A factor of 0 or less never divides: the reference stays as it is.
    QTest::newRow("night factor 0") << "night" << 0.0 << 100.0;
    QTest::newRow("dusk factor -1") << "dusk" << -1.0 << 100.0;
}

void TestLrtEngine::nightTimeCompensation()
{
    QFETCH(QString, moment);
    QFETCH(double, factor);
    QFETCH(double, expected);
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    SunCalc* sun = engine->sunCalc();
    // An equinox day in central Europe, on a clock the test moves.
    const qint64 noon = QDateTime(QDate(2026, 3, 20), QTime(12, 0)).toMSecsSinceEpoch();
    qint64 clock = noon;
    // The function reads the local variable by reference, so assigning to clock moves the engine's
    // time, with no need to set it again.
    engine->setClock([&clock] { return clock; });
    sun->setPosition(quint64(noon), 48.14, 11.58);
    // The moments must exist and be in the right order, or the midpoints taken below would mean
    // nothing.
    QVERIFY(sun->sunset() > 0 && sun->nauticalDusk() > sun->sunset());
    QVERIFY(sun->nauticalDawn() > 0 && sun->sunrise() > sun->nauticalDawn());
    const auto hhmm = [](quint64 ms) { return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toString("HH:mm"); };
    QString status;
    if (moment == "dusk") {
        // The middle between sunset and nautical dusk is a share of one half, which the status
        // text shows as 50%.
        clock = qint64((sun->sunset() + sun->nauticalDusk()) / 2);
        status = "Dusk -> " + hhmm(sun->nauticalDusk()) + " (50%)";
    } else if (moment == "dawn") {
        clock = qint64((sun->nauticalDawn() + sun->sunrise()) / 2);
        // The texts are compared character by character: for dawn and night the time follows the
        // arrow directly, for dusk and day there is a space between them.
        status = "Dawn ->" + hhmm(sun->sunrise()) + " (50%)";
    } else if (moment == "night") {
        // Three hours after nautical dusk, and at an equinox still long before dawn.
        clock = qint64(sun->nauticalDusk()) + 3 * 3600 * 1000;
        status = "Night ->" + hhmm(sun->nauticalDawn());
    } else {
        // The clock is left at noon, between sunrise and sunset.
        status = "Day -> " + hhmm(sun->sunset());
    }
    engine->setReferencePoint(100.0);
    engine->setNightTimeCompFactor(factor);
    engine->setIsAutoNightTimeComp(true);
    // Halfway to the millisecond: the share is 0.5 within a millionth.
    QVERIFY2(qAbs(engine->updateNtcReference() - expected) < 1e-3, qPrintable(QString::number(engine->ntcReference())));
    QCOMPARE(engine->ntcStatusTxt(), status);
    // The compensation works on ntcReference alone; the reference the user has set stays at 100.
    QCOMPARE(engine->referencePoint(), 100.0);
    // Switched off, the reference is the user's again.
    engine->setIsAutoNightTimeComp(false);
    QCOMPARE(engine->updateNtcReference(), 100.0);
    // The engine must not keep a function that reads a local variable about to disappear, since
    // cleanup() still uses the camera after this test returns.
    engine->setClock({});
}

void TestLrtEngine::intervalText()
{
    LrtFakeCamera* camera = open(0x04B0, LrtLists::nikon());
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    qint64 clock = 1'800'000'000'000;
    engine->setClock([&clock] { return clock; });
    engine->onImageCaptured();
    // A single frame has no predecessor, so there is no interval to show yet.
    QCOMPARE(engine->lastCaptureTime(), QString());
    clock += 65432;
    engine->onImageCaptured();
    // 65432 ms are 1 minute and 5.432 s, shown with one decimal and without a leading zero for the
    // seconds.
    QCOMPARE(engine->lastCaptureTime(), QString("1:5.4"));
    clock += 12345;
    // Gives the moment of capture directly instead of reporting a frame; 12345 ms later reads as
    // 0:12.3.
    engine->recordCaptureTime(clock);
    QCOMPARE(engine->lastCaptureTime(), QString("0:12.3"));

    DslrIntervalTimer* timer = camera->intervalTimer();
    // Ten minutes, so long that the run does not reach its next interval while the test lasts.
    timer->setInterval(600000);
    timer->startTimer();
    QVERIFY(timer->isStarted());
    // Given by hand, because the timer will not measure an interval of its own in this time.
    timer->publishLastIntervalTime(5000);
    clock += 5000;
    engine->recordCaptureTime(clock);
    // While the timer runs the text has a second line, marked (IT), with the interval the timer
    // has published. Here both are 5000 ms.
    QCOMPARE(engine->lastCaptureTime(), QString("0:5.0\n0:5.0 (IT)"));
    timer->stopTimer();

    // A new sequence forgets the last capture and the frame count, and takes the present moment of
    // the clock as its start.
    engine->newSequence();
    QCOMPARE(engine->lastCaptureTime(), QString());
    QCOMPARE(engine->frameCount(), 0);
    QCOMPARE(engine->startTime(), clock);
    engine->setClock({});
}

LQ_TEST_MAIN_CORE(TestLrtEngine)
#include "tst_lrtengine.moc"
