#include "lqtest.h"

#include "automation/dslrintervaltimer.h"
#include "automation/intervalworker.h"
#include "fakecamera.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEasingCurve>

#include <memory>

class TestDslrIntervalTimer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void framesThenEnd();
    void stopDuringLongWaitIsPrompt();
    void pauseHoldsAndResumeCaptures();
    void staleFinishDoesNotClearNewRun();
    void cameraDestroyedMidRun();
    void validity();
    void linearRampValues();
    void rampTargetBelowFloorIsClamped();
    void rampRequestPreconditions();

private:
    std::unique_ptr<FakeCamera> m_camera;
    DslrIntervalTimer* m_timer = nullptr;
};

void TestDslrIntervalTimer::init()
{
    m_camera.reset(new FakeCamera);
    m_camera->initialize();
    QVERIFY(m_camera->isInitialized());
    m_timer = m_camera->intervalTimer();
    QVERIFY(m_timer);
}

void TestDslrIntervalTimer::cleanup()
{
    m_timer = nullptr;
    if (m_camera)
        m_camera->closeDevice(false);
    m_camera.reset();
}

void TestDslrIntervalTimer::framesThenEnd()
{
    m_timer->setInterval(200);
    m_timer->setFrameCount(3);
    // The time from one frame's start to the next, as the run measured it
    // when it asked for the capture. The camera's own record of a release
    // comes later by however long its thread took to get to the request,
    // which on a busy machine differs from frame to frame.
    QList<quint64> intervals;
    QObject watch;
    connect(m_timer, &DslrIntervalTimer::lastIntervalTimeChanged, &watch,
            [&] { intervals << m_timer->lastIntervalTime(); }, Qt::DirectConnection);
    m_timer->startTimer();
    QVERIFY(m_timer->isStarted());
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= 3; }, lqtest::scaled(5000), "captures"));
    QVERIFY(lqtest::waitFor([&] { return !m_timer->isStarted(); }, lqtest::scaled(5000), "run end"));
    QTest::qWait(300);
    const auto releases = m_camera->releases();
    QCOMPARE(releases.size(), 3);
    for (const auto& release : releases)
        QVERIFY(release.isIntervalCapture);
    QCOMPARE(m_timer->currentFrame(), quint32(3));
    QCOMPARE(m_timer->totalElapsed(), quint64(400));
    // Two intervals; the same length twice is announced once.
    QVERIFY(intervals.size() == 1 || intervals.size() == 2);
    for (quint64 interval : qAsConst(intervals))
        QVERIFY2(interval >= 190, qPrintable(QString::number(interval)));
    QVERIFY(releases.at(0).atMs <= releases.at(1).atMs && releases.at(1).atMs <= releases.at(2).atMs);
}

void TestDslrIntervalTimer::stopDuringLongWaitIsPrompt()
{
    m_timer->setInterval(60000);
    m_timer->startTimer();
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() == 1; }, lqtest::scaled(5000), "first"));
    QTest::qWait(50);
    QElapsedTimer clock;
    clock.start();
    m_timer->stopTimer();
    QVERIFY(!m_timer->isStarted());
    // Closing the camera joins the worker: it must already be ending, not
    // sitting out the minute it had left (the bound leaves a busy machine
    // all the time it needs to join a thread).
    m_camera->closeDevice(false);
    QVERIFY2(clock.elapsed() < lqtest::scaled(5000), qPrintable(QString::number(clock.elapsed())));
}

void TestDslrIntervalTimer::pauseHoldsAndResumeCaptures()
{
    // Long enough that "at once" and "a whole interval later" stay apart
    // on a busy machine, where a capture asked at once may come a second
    // or two later.
    constexpr int interval = 5000;
    m_timer->setInterval(interval);
    m_timer->pauseResumeTimer(true);
    m_timer->startTimer();
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() == 1; }, lqtest::scaled(5000), "first"));
    QTest::qWait(interval + 500);
    QCOMPARE(m_camera->releases().size(), 1);
    const qint64 resumedAt = QDateTime::currentMSecsSinceEpoch();
    m_timer->pauseResumeTimer(false);
    // Paused longer than the interval: the next capture comes at once.
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= 2; }, lqtest::scaled(5000), "resume"));
    const qint64 after = m_camera->releases().at(1).atMs - resumedAt;
    QVERIFY2(after < interval, qPrintable(QString::number(after)));
    m_timer->stopTimer();
}

void TestDslrIntervalTimer::staleFinishDoesNotClearNewRun()
{
    m_timer->setInterval(60000);
    m_timer->startTimer();
    m_timer->stopTimer();
    m_timer->startTimer();
    QVERIFY(m_timer->isStarted());
    // The first worker's finished notice arrives now.
    QTest::qWait(200);
    QVERIFY(m_timer->isStarted());
    m_timer->stopTimer();
}

void TestDslrIntervalTimer::cameraDestroyedMidRun()
{
    m_timer->setInterval(100);
    m_timer->setIsShutterIntervalEnabled(true);
    // The bulb setting: no finite time, nothing added.
    m_camera->shutterSeconds = std::numeric_limits<double>::infinity();
    m_timer->startTimer();
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() >= 3; }, lqtest::scaled(5000), "captures"));
    // Unplugged mid-run: the camera closes, the worker is stopped and
    // joined, nothing is left touching the camera (ASan checks the rest).
    m_camera->closeDevice(false);
    QVERIFY(!m_timer->isStarted());
    const int shots = m_camera->releases().size();
    QTest::qWait(300);
    QCOMPARE(m_camera->releases().size(), shots);
    m_camera.reset();
    QTest::qWait(100);
}

void TestDslrIntervalTimer::validity()
{
    m_timer->setInterval(999);
    QVERIFY(!m_timer->isValid());
    m_timer->setInterval(1000);
    QVERIFY(m_timer->isValid());
    QSignalSpy validSpy(m_timer, &DslrIntervalTimer::isValidChanged);
    m_camera->setIsBulbModeEnabled(true);
    QCOMPARE(validSpy.count(), 1);
    m_timer->setBulbStartTime(99);
    QVERIFY(!m_timer->isValid());
    m_timer->setBulbStartTime(2000);
    m_timer->setInterval(2000);
    QVERIFY(!m_timer->isValid());
    m_timer->setInterval(2001);
    QVERIFY(m_timer->isValid());
}

void TestDslrIntervalTimer::linearRampValues()
{
    // Base 10000 towards 4000 over 30000 ms of capture time, linear.
    IntervalRamp ramp;
    ramp.active = true;
    ramp.duration = 30000;
    ramp.target = 4000;
    ramp.elapsed = 0.0;
    const double base = 10000.0;
    double current = base;
    QList<double> intervals;
    QList<double> elapsed{0.0};
    bool ended = false;
    // The first capture after the request starts the ramp at elapsed 0.
    current = ramp.advance(base, current, QEasingCurve::Linear, ended);
    while (!ended && intervals.size() < 20) {
        intervals.append(current);
        ramp.elapsed += current;
        elapsed.append(ramp.elapsed);
        current = ramp.advance(base, current, QEasingCurve::Linear, ended);
    }
    QCOMPARE(intervals.size(), 5);
    const QList<double> wantIntervals{10000, 8000, 6400, 5120, 4096};
    const QList<double> wantElapsed{0, 10000, 18000, 24400, 29520};
    for (int i = 0; i < 5; ++i) {
        QVERIFY(qAbs(intervals.at(i) - wantIntervals.at(i)) < 0.5);
        if (i < 4)
            QVERIFY(qAbs(elapsed.at(i + 1) - wantElapsed.at(i + 1)) < 0.5);
    }
    QVERIFY(qAbs(ramp.elapsed - 33616) < 0.5);
    QCOMPARE(current, 4000.0);
}

void TestDslrIntervalTimer::rampTargetBelowFloorIsClamped()
{
    // A running ramp towards 200 ms ends at 1000 ms: eased values never go
    // below it, so the run must not be left short of its target for ever.
    m_timer->setInterval(1500);
    m_timer->setIntervalRampingDuration(3000);
    m_timer->setIntervalRampingInterval(200);
    m_timer->startTimer();
    m_timer->startIntervalRamping();
    QVERIFY(m_timer->isIntervalRampingEnabled());
    QVERIFY(lqtest::waitFor([&] { return !m_timer->isIntervalRampingEnabled(); }, lqtest::scaled(15000),
                            "ramp end"));
    QCOMPARE(m_timer->interval(), quint64(1000));
    m_timer->stopTimer();
}

void TestDslrIntervalTimer::rampRequestPreconditions()
{
    m_timer->setInterval(60000);
    m_timer->setIntervalRampingDuration(60000);
    m_timer->setIntervalRampingInterval(30000);
    m_timer->startTimer();
    m_timer->startIntervalRamping();
    QVERIFY(!m_timer->isIntervalRampingEnabled());
    m_timer->setIntervalRampingDuration(120000);
    m_timer->setIntervalRampingInterval(60000);
    m_timer->startIntervalRamping();
    QVERIFY(!m_timer->isIntervalRampingEnabled());
    m_timer->setIntervalRampingInterval(30000);
    m_timer->startIntervalRamping();
    QVERIFY(m_timer->isIntervalRampingEnabled());
    m_timer->stopIntervalRamping();
    QVERIFY(!m_timer->isIntervalRampingEnabled());
    m_timer->stopTimer();
}

LQ_TEST_MAIN_CORE(TestDslrIntervalTimer)
#include "tst_dslrintervaltimer.moc"
