// When the frames of a run are due: at the run's start plus their time in
// the program, however early or late each one starts, so nothing adds up
// over a run and a late frame is late alone; only a frame that starts later
// than half its interval (a pause, a long stall) moves the plan for the
// frames after it. Driven with the times a frame loop would see, so nothing
// here depends on a clock.

#include "lqtest.h"

#include "interval/intervalframe.h"
#include "interval/intervaloperator.h"
#include "interval/intervalrunplan.h"

#include <QEasingCurve>

#include <limits>

namespace {

// The few ms a wake-up may come off its time.
constexpr qint64 Slack = 10;
constexpr qint64 RunStart = 123456;

// Starts every frame of the chain `early` ms before the time the plan gives
// it (a negative value: that much late) and checks each against the run's
// start plus its program time. Returns what went wrong, or nothing.
QString runChain(IntervalFrame* first, qint64 early)
{
    IntervalRunPlan plan(RunStart, first->frameTime());
    for (int n = 0; n < first->frameCount(); ++n) {
        IntervalFrame* frame = first->frameAt(uint(n));
        const quint64 frameTime = frame->frameTime();
        const qint64 planned = RunStart + qint64(frameTime);
        if (plan.dueMs(frameTime) != planned)
            return QStringLiteral("frame %1 due at %2, not %3").arg(n).arg(plan.dueMs(frameTime)).arg(planned);
        const qint64 begun = plan.beginFrame(frameTime, frame->intervalValue(), planned - early);
        if (begun != planned)
            return QStringLiteral("frame %1 timed from %2, not %3").arg(n).arg(begun).arg(planned);
    }
    return QString();
}

} // namespace

class TestIntervalRunPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steadyIntervalDoesNotDrift_data()
    {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<int>("frames");
        QTest::addColumn<qint64>("early");

        // A frame may start a few ms off its time: 7 ms early on a 1 s
        // interval, counted from frame to frame, used to put the tenth frame
        // 65 ms before its time.
        QTest::newRow("1 s, 7 ms early") << qint64(1000) << 100 << qint64(7);
        QTest::newRow("1 s, slack early") << qint64(1000) << 100 << qint64(Slack);
        QTest::newRow("1 s, on time") << qint64(1000) << 100 << qint64(0);
        QTest::newRow("1 s, slack late") << qint64(1000) << 100 << -Slack;
        QTest::newRow("3 s, 3 ms early") << qint64(3000) << 50 << qint64(3);
        QTest::newRow("5 ms, 4 ms early") << qint64(5) << 200 << qint64(4);
        QTest::newRow("1 ms, 9 ms early") << qint64(1) << 200 << qint64(9);
    }

    void steadyIntervalDoesNotDrift()
    {
        QFETCH(qint64, interval);
        QFETCH(int, frames);
        QFETCH(qint64, early);

        IntervalFrame first;
        // The duration first: a 1 ms interval over the default duration
        // would make 600,001 frames.
        first.setDuration(quint64(interval) * quint64(frames - 1));
        first.setChannelValue(0, interval);
        QCOMPARE(first.frameCount(), frames);
        QCOMPARE(runChain(&first, early), QString());

        // Frame N is due at start + N x interval exactly, however many came
        // before it.
        IntervalRunPlan plan(RunStart, 0);
        for (int n = 0; n < frames; ++n) {
            const qint64 due = plan.beginFrame(quint64(n) * quint64(interval), interval, RunStart + n * interval - early);
            QCOMPARE(due, RunStart + n * interval);
        }
    }

    void rampedIntervalsFollowTheProgram()
    {
        // The interval eases from 1 s to 4 s and back: the frames are due at
        // their own program times, not at a sum of rounded waits.
        IntervalFrame first;
        first.setChannelValue(0, 1000);
        first.setDuration(120000);
        auto* up = new IntervalOperator(&first);
        up->setTargetChannel(0);
        up->setTargetFrame(first.frameAt(5));
        QVERIFY(first.applyOperatorEdit(up, 20000, QEasingCurve::InOutQuad, 4000));
        auto* down = new IntervalOperator(&first);
        down->setTargetChannel(0);
        down->setTargetFrame(first.last()->previous());
        QVERIFY(first.applyOperatorEdit(down, 10000, QEasingCurve::OutCubic, 1000));
        QVERIFY(first.frameCount() > 20);
        QVERIFY(first.frameAt(12)->intervalValue() != 1000);

        QCOMPARE(runChain(&first, 7), QString());
        QCOMPARE(runChain(&first, 0), QString());
    }

    void lateStartMovesThePlan_data()
    {
        QTest::addColumn<qint64>("late");
        QTest::addColumn<bool>("moves");

        QTest::newRow("on time") << qint64(0) << false;
        QTest::newRow("1 ms late") << qint64(1) << false;
        QTest::newRow("slack late") << Slack << false;
        // A loaded machine started one frame 80 ms late, and every frame
        // after it stayed late by as much: it is late alone.
        QTest::newRow("80 ms late") << qint64(80) << false;
        QTest::newRow("half the interval late") << qint64(500) << false;
        QTest::newRow("just past half the interval") << qint64(501) << true;
        QTest::newRow("after a pause") << qint64(5000) << true;
        // Past the next frame's time too: it still gets its full interval.
        QTest::newRow("three frames late") << qint64(3000) << true;
    }

    void lateStartMovesThePlan()
    {
        QFETCH(qint64, late);
        QFETCH(bool, moves);

        constexpr qint64 interval = 1000;
        IntervalRunPlan plan(RunStart, 0);
        QCOMPARE(plan.beginFrame(0, interval, RunStart - 3), RunStart);
        QCOMPARE(plan.beginFrame(1000, interval, RunStart + 1000 - 5), RunStart + 1000);
        // Frame 2 starts late.
        const qint64 actual = RunStart + 2000 + late;
        QCOMPARE(plan.beginFrame(2000, interval, actual), moves ? actual : RunStart + 2000);
        // The frames after it keep their intervals from where frame 2 is
        // timed from, and starts off their time after it add nothing up
        // either.
        const qint64 anchor = moves ? actual : RunStart + 2000;
        for (int n = 3; n < 20; ++n) {
            const qint64 due = anchor + (n - 2) * interval;
            QCOMPARE(plan.dueMs(quint64(n) * quint64(interval)), due);
            QCOMPARE(plan.beginFrame(quint64(n) * quint64(interval), interval, due + (n % 2 ? 40 : -7)), due);
        }
    }

    void extremeTimesSaturate()
    {
        constexpr qint64 maxMs = std::numeric_limits<qint64>::max();
        constexpr quint64 maxTime = std::numeric_limits<quint64>::max();

        IntervalRunPlan plan(RunStart, 0);
        QCOMPARE(plan.dueMs(maxTime), maxMs);
        QCOMPARE(plan.dueMs(quint64(maxMs)), maxMs);
        QCOMPARE(plan.dueMs(quint64(maxMs - RunStart) - 1), maxMs - 1);
        // A frame due at the end of time is never late.
        QCOMPARE(plan.beginFrame(maxTime, 1000, RunStart + 10), maxMs);
        QCOMPARE(plan.dueMs(1000), RunStart + 1000);

        // An anchor far into the clock and a frame before it.
        IntervalRunPlan late(maxMs - 5, 1000);
        QCOMPARE(late.dueMs(1003), maxMs - 2);
        QCOMPARE(late.dueMs(2000), maxMs);
        QCOMPARE(late.dueMs(0), maxMs - 1005);
        IntervalRunPlan early(std::numeric_limits<qint64>::min() + 5, maxTime);
        QCOMPARE(early.dueMs(0), std::numeric_limits<qint64>::min());
        // A frame of no interval (or a negative one) may not be late at all.
        IntervalRunPlan strict(RunStart, 0);
        QCOMPARE(strict.beginFrame(100, 0, RunStart + 101), RunStart + 101);
        QCOMPARE(strict.dueMs(200), RunStart + 201);
        QCOMPARE(strict.beginFrame(300, -5, RunStart + 302), RunStart + 302);
        QCOMPARE(strict.dueMs(400), RunStart + 402);
    }
};

LQ_TEST_MAIN_CORE(TestIntervalRunPlan)
#include "tst_intervalrunplan.moc"
