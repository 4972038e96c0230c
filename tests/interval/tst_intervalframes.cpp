// The frame chain of an interval program: frame times from the interval
// channel, eased ramps, edits followed by recalculation, channels joining and
// leaving, the graph positions and the readiness check before a run.
//
// The chain cases are one table: each row is a list of edits applied to a
// new program and a list of checks on the result.

#include "lqtest.h"

#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"

#include <QEasingCurve>
#include <QPointer>
#include <QSignalSpy>

#include <limits>

namespace {

// The cases run without returning to an event loop, so objects passed to deleteLater() would
// otherwise linger into the next edit or case.
void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A channel without an object answers readiness requests by itself; one
// that acts for `object` waits for the object's answer.
IntervalChannel* registerChannel(const QString& name, qint64 startingValue, QObject* object = nullptr)
{
    // Registration puts the channel in the manager's list, which is where cleanup() finds it
    // again. A case does not have to release the channels it makes here.
    return IntervalManager::instance()->registerChannel(name, IntervalChannel::IC_DSLR_CAMERA, object,
                                                        startingValue, true);
}

// Applies one edit line to the program of `first`. Lines:
//   duration N | value C V | channel NAME START | channel! NAME START
//   op C FRAME TARGET DURATION EASING | op! ... | remove K | move OP FRAME | delop OP
bool applyEdit(IntervalFrame* first, const QString& line, QString* error)
{
    // Runs of spaces count as one separator. An empty line leaves no command word and ends as
    // "unknown edit".
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString cmd = w.value(0);
    // A word that is missing or is not a number reads as 0, so a line that is too short does not
    // fail here; it acts with zeros.
    auto num = [&](int i) { return w.value(i).toLongLong(); };
    if (cmd == QLatin1String("duration")) {
        first->setDuration(quint64(num(1)));
    } else if (cmd == QLatin1String("value")) {
        // The value stays signed on its way in, so "value 0 -200" really offers -200 to the
        // program.
        first->setChannelValue(quint8(num(1)), num(2));
    } else if (cmd == QLatin1String("channel") || cmd == QLatin1String("channel!")) {
        // The "!" form expects a refusal. applyEdit() fails when the program's answer differs from
        // the expected one, so a refused "channel!" is a success.
        const bool expected = cmd == QLatin1String("channel");
        if (first->addChannel(registerChannel(w.value(1), num(2))) != expected) {
            *error = QStringLiteral("addChannel did not return %1").arg(expected);
            return false;
        }
    } else if (cmd == QLatin1String("op") || cmd == QLatin1String("op!")) {
        const bool expected = cmd == QLatin1String("op");
        // Channel and frame are set first, because applyOperatorEdit() takes just duration, easing
        // and target. The words come in another order than the arguments: "op 0 0 500 10000 0"
        // means target 500, duration 10000, easing 0.
        auto* op = new IntervalOperator(first);
        op->setTargetChannel(int(num(1)));
        op->setTargetFrame(first->frameAt(uint(num(2))));
        const bool applied = first->applyOperatorEdit(op, quint64(num(4)), int(num(5)), num(3));
        // A refused operator has not joined the program, so it is deleted here. An accepted one is
        // left to the program.
        if (!applied)
            delete op;
        if (applied != expected) {
            *error = QStringLiteral("applyOperatorEdit did not return %1").arg(expected);
            return false;
        }
    } else if (cmd == QLatin1String("remove")) {
        first->removeChannel(first->channelAt(int(num(1))));
    } else if (cmd == QLatin1String("move")) {
        // OP is an index into operators() at this moment. In the hand-over row that list runs by
        // frame and not by the order of adding, so an index can mean another operator after an
        // edit.
        first->moveOperator(int(num(2)), qobject_cast<IntervalOperator*>(first->operators().value(int(num(1)))));
    } else if (cmd == QLatin1String("delop")) {
        first->removeOperator(qobject_cast<IntervalOperator*>(first->operators().value(int(num(1)))));
    } else {
        *error = QStringLiteral("unknown edit");
        return false;
    }
    // Frames and operators dropped by this edit are really destroyed before the next edit or
    // check, so a pointer left behind to one of them would show up early.
    flushDeferredDeletes();
    return true;
}

// Evaluates one check "key=expected" and returns the actual value as text.
// Keys: frames, channels, ops, time@F, v@F.C, slot@F.C (operator index or -),
// opch@I, opframe@I, lowest@C (over all frames), min@C, max@C, range@C,
// lastnumber, chained (1 when times follow the intervals and next/previous agree)
QString evaluate(IntervalFrame* first, const QString& key)
{
    const QString name = key.section(QLatin1Char('@'), 0, 0);
    const QString arg = key.section(QLatin1Char('@'), 1);
    const int a = arg.section(QLatin1Char('.'), 0, 0).toInt();
    const int b = arg.section(QLatin1Char('.'), 1, 1).toInt();
    const QList<QObject*> ops = first->operators();
    if (name == QLatin1String("frames"))
        return QString::number(first->frameCount());
    if (name == QLatin1String("channels"))
        return QString::number(first->channelCount());
    if (name == QLatin1String("ops"))
        return QString::number(ops.size());
    if (name == QLatin1String("lastnumber"))
        return QString::number(first->last()->frameNumber());
    // A frame number past the end gives "none", which keeps it apart from a real time or value of
    // 0.
    if (name == QLatin1String("time"))
        return first->frameAt(uint(a)) ? QString::number(first->frameAt(uint(a))->frameTime()) : QStringLiteral("none");
    if (name == QLatin1String("v"))
        return first->frameAt(uint(a)) ? QString::number(first->frameAt(uint(a))->channelValue(quint8(b)))
                                       : QStringLiteral("none");
    // Gives the operator's index in operators(). "-" stands both for an empty slot and for a frame
    // that does not exist.
    if (name == QLatin1String("slot")) {
        IntervalFrame* f = first->frameAt(uint(a));
        IntervalOperator* op = f ? f->operatorSlot(b) : nullptr;
        return op ? QString::number(ops.indexOf(op)) : QStringLiteral("-");
    }
    // The index has to name an existing operator, here and for "opframe", so a row should use
    // these keys just where an operator is left.
    if (name == QLatin1String("opch"))
        return QString::number(qobject_cast<IntervalOperator*>(ops.value(a))->targetChannel());
    if (name == QLatin1String("opframe")) {
        auto* op = qobject_cast<IntervalOperator*>(ops.value(a));
        return op->targetFrame() ? QString::number(op->targetFrame()->frameNumber()) : QStringLiteral("none");
    }
    if (name == QLatin1String("lowest")) {
        // Starts at the largest possible number so that the first frame's value replaces it. The
        // scan covers the whole chain, where single "v@" checks could miss a dip between them.
        qint64 lowest = std::numeric_limits<qint64>::max();
        for (QObject* o : first->frames())
            lowest = std::min(lowest, static_cast<IntervalFrame*>(o)->channelValue(quint8(a)));
        return QString::number(lowest);
    }
    if (name == QLatin1String("min"))
        return QString::number(first->minValue(a));
    if (name == QLatin1String("max"))
        return QString::number(first->maxValue(a));
    if (name == QLatin1String("range"))
        return QString::number(first->valueRange(a));
    // Walks the chain once and reports the first broken rule in words, so a failing row names the
    // frame and not just a wrong number.
    if (name == QLatin1String("chained")) {
        const QList<QObject*> frames = first->frames();
        for (int n = 0; n < frames.size(); ++n) {
            auto* f = static_cast<IntervalFrame*>(frames.at(n));
            // A frame's number is its place in the list, and each frame points back to the same
            // first frame.
            if (f->frameNumber() != quint64(n) || f->first() != first)
                return QStringLiteral("bad number or first at %1").arg(n);
            if (n > 0) {
                auto* p = static_cast<IntervalFrame*>(frames.at(n - 1));
                // The links must agree in both directions, and a frame starts when the interval of
                // the one before it has passed. With frame 3 at 3000 and an interval of 1500
                // there, frame 4 is at 4500.
                if (f->previous() != p || p->next() != f || f->frameTime() != p->frameTime() + quint64(p->intervalValue()))
                    return QStringLiteral("bad link or time at %1").arg(n);
            }
            // A frame exactly at the duration still belongs to the program; one later does not.
            if (f->frameTime() > first->duration())
                return QStringLiteral("frame %1 past the duration").arg(n);
        }
        if (first->last()->next())
            return QStringLiteral("last has a next");
        return QStringLiteral("1");
    }
    // This text equals none of the expected values, so a mistyped key fails its row and does not
    // pass unnoticed.
    return QStringLiteral("unknown key");
}

} // namespace

// Most of the chain's behaviour is held by the table behind chain(). The other cases cover what a
// list of edits cannot express: refusals by pointer, signals, threads and the lifetime of
// channels.
class TestIntervalFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void chain_data();
    void chain();

    void addChannelRefusals();
    void removeOperatorNotInProgram();
    void frameQueries();
    void graphValues();
    void readinessWaitsForEveryChannel();
    void readinessCancelledByLeavingChannel();
    void lateAnswerAfterCancelIgnored();
    void captureTasksSkipRemovedChannel();
    void destroyedChannelLeavesProgram();
    void firstFrameGivesChannelsBack();
};

void TestIntervalFrames::cleanup()
{
    // Channels of a finished case go, so each case starts with an empty registry.
    IntervalManager* manager = IntervalManager::instance();
    // The manager is a single instance shared by the cases, so channels left registered would show
    // in the next case's used and available lists.
    for (IntervalChannel* channel : manager->registeredChannels())
        manager->unregisterChannel(channel);
    flushDeferredDeletes();
}

// Edits run in the order written, and the checks are made once, after the last edit. The expected
// numbers follow from frame times in milliseconds and the easing formula.
void TestIntervalFrames::chain_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("checks");

    // The default duration is 600000 ms at an interval of 1000: 600 steps plus frame 0 make 601
    // frames. min@0 is 0 although the checked frames hold 1000, because the range of values takes
    // in 0.
    QTest::newRow("new program")
        << QStringList{}
        << QStringList{"frames=601", "channels=1", "time@1=1000", "time@600=600000", "lastnumber=600",
                       "v@0.0=1000", "v@600.0=1000", "chained=1", "min@0=0", "max@0=1000", "range@0=1000"};
    // Frames start at 0, 1000 and 2000; the next would start at 3000, past 2500.
    QTest::newRow("duration between frames")
        << QStringList{"duration 2500"} << QStringList{"frames=3", "time@2=2000", "chained=1"};
    // The frame that starts exactly at 3000 is kept, so there are four and not three.
    QTest::newRow("duration on a frame")
        << QStringList{"duration 3000"} << QStringList{"frames=4", "time@3=3000", "chained=1"};
    // The first frame is the program itself and stays even when there is no time to fill.
    QTest::newRow("duration 0: one frame") << QStringList{"duration 0"} << QStringList{"frames=1", "chained=1"};
    // Frame times are sums of intervals, so with an interval of 0 time would stand still and the
    // chain would never reach its duration. The old value stays.
    QTest::newRow("interval 0 refused") << QStringList{"value 0 0"} << QStringList{"frames=601", "v@5.0=1000"};
    QTest::newRow("negative interval refused")
        << QStringList{"value 0 -200"} << QStringList{"frames=601", "v@5.0=1000"};
    // 600000 / 3000 gives 200 steps, plus frame 0.
    QTest::newRow("interval 3000")
        << QStringList{"value 0 3000"} << QStringList{"frames=201", "time@1=3000", "time@200=600000", "chained=1"};
    // Position 3 has no channel: nothing is stored, reading it gives 0, and the frame count is
    // unchanged.
    QTest::newRow("value beyond the channel count ignored")
        << QStringList{"value 3 77"} << QStringList{"v@0.3=0", "frames=601"};

    // 3000 -> 500 over 10 s, linear: 0.3, 0.525, 0.6938 ... of the way, the
    // floor of 1000 ms, then exactly the target at the first frame past the end.
    QTest::newRow("interval ramp down, floored")
        << QStringList{"duration 20000", "value 0 3000", "op 0 0 500 10000 0"}
        << QStringList{"v@0.0=3000", "v@1.0=2250", "v@2.0=1688", "v@3.0=1266", "v@4.0=1000", "v@5.0=1000",
                       "time@6=10204", "v@6.0=500", "v@7.0=500", "slot@0.0=0", "slot@5.0=0", "slot@6.0=-",
                       "lowest@0=500", "chained=1"};
    // The ramp runs from 2000 to 5000 ms. Frames 3 and 4 are one and two thirds of the way, 33 and
    // 67 after rounding, and frame 5, exactly on the end, has the full target.
    QTest::newRow("ramp end on a frame time")
        << QStringList{"duration 8000", "channel cam 0", "op 1 2 100 3000 0"}
        << QStringList{"v@2.1=0", "v@3.1=33", "v@4.1=67", "v@5.1=100", "v@8.1=100", "opframe@0=2",
                       "max@1=100", "range@1=100"};
    // The progress is squared: 0.2 gives 0.04 and so 40 of 1000, 0.5 gives 250, 0.9 gives 810.
    QTest::newRow("in-quad easing")
        << QStringList{"duration 12000", "channel cam 0", "op 1 0 1000 10000 " + QString::number(QEasingCurve::InQuad)}
        << QStringList{"v@2.1=40", "v@5.1=250", "v@9.1=810", "v@10.1=1000"};
    // The mirror image, 1 - (1 - t) squared: 0.2 gives 0.36 and so 360 of 1000, 0.5 gives 750.
    QTest::newRow("out-quad easing")
        << QStringList{"duration 12000", "channel cam 0", "op 1 0 1000 10000 " + QString::number(QEasingCurve::OutQuad)}
        << QStringList{"v@2.1=360", "v@5.1=750", "v@10.1=1000"};
    // Halfway to -3 is -1.5, which becomes -1 and not -2. Since the range takes in the starting 0,
    // the maximum stays 0.
    QTest::newRow("negative values round halves upward")
        << QStringList{"duration 4000", "channel cam 0", "op 1 0 -3 2000 0"}
        << QStringList{"v@1.1=-1", "v@2.1=-3", "min@1=-3", "max@1=0", "range@1=3"};
    // The later operator is placed first: a frame inside a running ramp
    // takes no new operator.
    QTest::newRow("ramp handed over to the next operator")
        << QStringList{"duration 10000", "channel cam 0", "op 1 4 50 2000 0", "op 1 0 1000 10000 0"}
        << QStringList{"v@3.1=300", "v@4.1=300", "v@5.1=175", "v@6.1=50", "v@9.1=50", "slot@3.1=0",
                       "slot@4.1=1", "slot@5.1=1", "slot@6.1=-", "ops=2"};
    // Frame 4 lies inside the ramp from 0 to 10000 ms. After the refusal the ramp has to go on as
    // before, with 500 at its middle.
    QTest::newRow("new operator inside a running ramp refused")
        << QStringList{"duration 10000", "channel cam 0", "op 1 0 1000 10000 0", "op! 1 4 50 2000 0"}
        << QStringList{"ops=1", "v@5.1=500"};
    // The rule for the starting interval holds for a ramp's target as well: the interval may not
    // end at 0 or below.
    QTest::newRow("target of interval 0 refused")
        << QStringList{"op! 0 0 0 1000 0"} << QStringList{"ops=0"};
    QTest::newRow("negative target of interval refused")
        << QStringList{"op! 0 0 -500 1000 0"} << QStringList{"ops=0"};
    QTest::newRow("duration 0 refused") << QStringList{"channel cam 0", "op! 1 1 5 0 0"} << QStringList{"ops=0"};
    // The channel already stands at 7, so there would be nothing to change over the duration.
    QTest::newRow("target equal to the start refused")
        << QStringList{"channel cam 7", "op! 1 1 7 1000 0"} << QStringList{"ops=0"};
    // A spline curve needs control points of its own, which the single easing number cannot carry.
    QTest::newRow("spline easing refused")
        << QStringList{"channel cam 0", "op! 1 1 9 1000 " + QString::number(QEasingCurve::BezierSpline)}
        << QStringList{"ops=0"};
    // The starting value is changed after the operator exists, so the ramp has to be worked out
    // again: from 40 to 100, half of it done at frame 1, gives 70.
    QTest::newRow("starting value of a ramp starting on the first frame")
        << QStringList{"duration 5000", "channel cam 0", "op 1 0 100 2000 0", "value 1 40"}
        << QStringList{"v@0.1=40", "v@1.1=70"};
    // Frame 8 no longer exists in a program of 5000 ms, whose last frame is number 5, and its
    // operator goes with it.
    QTest::newRow("shorter duration drops later operators")
        << QStringList{"duration 10000", "channel cam 0", "op 1 8 50 1000 0", "duration 5000"}
        << QStringList{"ops=0", "frames=6", "chained=1"};
    // The first frame past the new end is computed before it is removed; an
    // operator that would start there must go with it.
    QTest::newRow("operator on the frame past the end goes")
        << QStringList{"duration 10000", "channel cam 0", "op 1 6 50 1000 0", "duration 5500"}
        << QStringList{"ops=0", "frames=6"};
    // The ramp now runs from 5000 to 7000 ms: frame 5 still has the starting 0, frame 6 has 50 and
    // frame 7 has 100. The slot of frame 1 has to be emptied.
    QTest::newRow("move operator")
        << QStringList{"duration 10000", "channel cam 0", "op 1 1 100 2000 0", "move 0 5"}
        << QStringList{"opframe@0=5", "v@4.1=0", "v@5.1=0", "v@6.1=50", "v@7.1=100", "slot@1.1=-"};
    QTest::newRow("remove operator restores values")
        << QStringList{"duration 10000", "channel cam 0", "op 1 1 100 2000 0", "delop 0"}
        << QStringList{"ops=0", "v@5.1=0", "range@1=0"};
    // Changing intervals shift the frames that follow. Frame 3 at 3000 is halfway and gets 1500,
    // which puts frame 4 at 4500; that is past the ramp's end at 4000, so it has the full 2000 and
    // frame 5 starts at 6500.
    QTest::newRow("interval ramp moves later frames")
        << QStringList{"duration 10000", "op 0 2 2000 2000 0"}
        << QStringList{"time@2=2000", "time@3=3000", "v@3.0=1500", "time@4=4500", "v@4.0=2000",
                       "time@5=6500", "chained=1"};

    // Position 1 of three leaves: position 2 with its values, operators and
    // slots moves down to 1.
    QTest::newRow("channel removed from the middle")
        << QStringList{"duration 5000", "channel a 10", "channel b 20", "op 2 1 100 2000 0", "remove 1"}
        << QStringList{"channels=2", "v@0.1=20", "v@2.1=60", "v@3.1=100", "v@0.2=0", "v@3.2=0",
                       "opch@0=1", "slot@1.1=0", "slot@2.1=0", "slot@1.2=-", "max@1=100", "max@2=0", "ops=1"};
    // Removing a camera channel does not touch the interval, so the six frames of 5000 ms stay.
    QTest::newRow("channel removed with its operators")
        << QStringList{"duration 5000", "channel a 10", "op 1 1 100 2000 0", "remove 1"}
        << QStringList{"channels=1", "ops=0", "v@3.1=0", "frames=6"};
    // Position 0 holds the interval channel, from which the frame times are made, so asking to
    // remove it changes nothing.
    QTest::newRow("interval channel stays") << QStringList{"remove 0"} << QStringList{"channels=1", "v@1.0=1000"};
}

void TestIntervalFrames::chain()
{
    QFETCH(QStringList, edits);
    QFETCH(QStringList, checks);

    // A program of its own for each row, destroyed with it, so no edit reaches another row.
    IntervalFrame first;
    for (const QString& edit : edits) {
        QString error;
        if (!applyEdit(&first, edit, &error))
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(edit, error)));
    }
    for (const QString& check : checks) {
        const QString key = check.section(QLatin1Char('='), 0, 0);
        const QString expected = check.section(QLatin1Char('='), 1);
        // The comparison is made on text. An expected value has to be written just as evaluate()
        // prints it, without a leading "+" or zeros.
        const QString actual = evaluate(&first, key);
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("%1: got %2, expected %3").arg(key, actual, expected)));
    }
}

void TestIntervalFrames::addChannelRefusals()
{
    IntervalFrame first;
    QVERIFY(!first.addChannel(nullptr));
    IntervalChannel* cam = registerChannel(QStringLiteral("cam"), 5);
    QVERIFY(first.addChannel(cam));
    // The second attempt is refused: a channel holds one position in a program.
    QVERIFY(!first.addChannel(cam));
    QVERIFY(!IntervalManager::instance()->availableChannels().contains(cam));
    // Counting starts at 2 because the interval channel has position 0 and cam position 1. Each
    // channel's starting value is its position, so a later look at position 9 must find 9.
    for (int i = 2; i < IntervalFrame::MaxChannels; ++i)
        QVERIFY(first.addChannel(registerChannel(QStringLiteral("c%1").arg(i), i)));
    QCOMPARE(first.channelCount(), 10);
    IntervalChannel* eleventh = registerChannel(QStringLiteral("eleventh"), 0);
    // A refusal must not mark the channel as used, or it could not be picked for another program.
    QVERIFY(!first.addChannel(eleventh));
    QVERIFY(IntervalManager::instance()->availableChannels().contains(eleventh));
    QCOMPARE(first.frameAt(3)->channelValue(9), qint64(9));
    // A value asked of a chain frame at a position without a channel is 0.
    first.removeChannel(cam);
    QCOMPARE(first.channelCount(), 9);
    // Positions 2 to 9 have moved down to 1 to 8, so position 9 is empty and the 9 it held must
    // not remain.
    QCOMPARE(first.frameAt(3)->channelValue(9), qint64(0));
    QVERIFY(IntervalManager::instance()->availableChannels().contains(cam));
}

void TestIntervalFrames::removeOperatorNotInProgram()
{
    IntervalFrame first;
    // Made for this program but never applied, so it is not among its operators.
    QPointer<IntervalOperator> stray = new IntervalOperator(&first);
    QSignalSpy framesSpy(&first, &IntervalFrame::framesChanged);
    first.removeOperator(stray);
    // A deletion by deleteLater() would not be visible until now; without this pass the check on
    // the pointer would prove nothing.
    flushDeferredDeletes();
    QVERIFY(!stray.isNull());
    QCOMPARE(framesSpy.count(), 0);
    first.addOperator(nullptr); // refused without a crash
}

void TestIntervalFrames::frameQueries()
{
    // The program has frames 0 to 5. The ramp runs from 1000 to 3000 ms, so frames 1 and 2 are
    // inside it and frame 3 is the first one after.
    IntervalFrame first;
    first.setDuration(5000);
    IntervalChannel* cam = registerChannel(QStringLiteral("cam"), 0);
    QVERIFY(first.addChannel(cam));
    auto* op = new IntervalOperator(&first);
    op->setTargetChannel(1);
    op->setTargetFrame(first.frameAt(1));
    QVERIFY(first.applyOperatorEdit(op, 2000, QEasingCurve::Linear, 100));

    // Frames outside the chain and positions without a channel answer true, so a caller that looks
    // for room finds none there.
    QVERIFY(first.frameHasOperator(-1, 0));
    QVERIFY(first.frameHasOperator(first.frameCount(), 0));
    QVERIFY(first.frameHasOperator(1, 5)); // no channel there
    QVERIFY(first.frameHasOperator(1, 1));
    QVERIFY(first.frameHasOperator(2, 1));
    QVERIFY(!first.frameHasOperator(3, 1));
    QCOMPARE(first.frameAt(uint(first.frameCount())), nullptr);
    // uint(-1) is the largest unsigned number, far beyond the last frame, and must give null as
    // well.
    QCOMPARE(first.frameAt(uint(-1)), nullptr);

    // Both edges of the ramp count as ends: frame 1, where it starts, and frame 3, the first after
    // it. Frame 2 inside it does not.
    QVERIFY(!first.isOperatorEnd(1));
    QVERIFY(first.frameAt(1)->isOperatorEnd(1));
    QVERIFY(!first.frameAt(2)->isOperatorEnd(1));
    QVERIFY(first.frameAt(3)->isOperatorEnd(1));

    // An operator is not in its own way: it may stay on frame 1 or move to 4. Another operator on
    // the same channel is refused at frame 2, inside the ramp.
    QVERIFY(first.canAcceptOperator(1, op));
    QVERIFY(first.canAcceptOperator(4, op));
    QVERIFY(!first.canAcceptOperator(-1, op));
    auto* other = new IntervalOperator(&first);
    other->setTargetChannel(1);
    QVERIFY(!first.canAcceptOperator(2, other));
    // No channel has position 4, so even a free stretch of frames is refused.
    other->setTargetChannel(4);
    QVERIFY(!first.canAcceptOperator(4, other));

    // From frame 0 up to the ramp; from inside the ramp to the end.
    QCOMPARE(first.maxDurationForOperator(1, other), quint64(1000));
    // The operator's own ramp does not limit it, so it may grow beyond its present 2000 ms.
    QCOMPARE(first.frameAt(1)->maxDurationForOperator(1, op), quint64(5000));
    QCOMPARE(first.maxDurationForOperator(10, op), quint64(0));
}

void TestIntervalFrames::graphValues()
{
    IntervalFrame first;
    first.setDuration(4000);
    QVERIFY(first.addChannel(registerChannel(QStringLiteral("flat"), 0)));
    QVERIFY(first.addChannel(registerChannel(QStringLiteral("ramp"), 0)));
    auto* op = new IntervalOperator(&first);
    op->setTargetChannel(2);
    op->setTargetFrame(&first);
    // The ramp spans the whole program: frame 0 has 0, frame 2 has 200 and frame 4, exactly on the
    // end, has 400. The graph checks below rest on these values.
    QVERIFY(first.applyOperatorEdit(op, 4000, QEasingCurve::Linear, 400));

    // A channel whose values are all 0: the middle of the band, whatever its position.
    for (int f = 0; f < first.frameCount(); ++f)
        QCOMPARE(first.calculateGraphValue(f, 1, 100.0), 20.0);
    // Larger values higher up, the band shifted by a tenth per position.
    QCOMPARE(first.calculateGraphValue(0, 2, 100.0), 40.0 + 30.0);
    // At a height of 100 the band is 40 high, and y grows downward. The highest value, 400, lies
    // at the top (0), the value 0 at the bottom (40), and 200 in the middle (20). Position 2 adds
    // 30 to each.
    QCOMPARE(first.calculateGraphValue(4, 2, 100.0), 0.0 + 30.0);
    QCOMPARE(first.calculateOpGraphValue(2, 2, 100.0), 20.0 + 30.0);
    // A frame or position outside the program gives plain 0, without the shift of a band.
    QCOMPARE(first.calculateGraphValue(99, 2, 100.0), 0.0);
    QCOMPARE(first.calculateGraphValue(0, 10, 100.0), 0.0);
    QCOMPARE(first.calculateGraphValue(-1, 1, 100.0), 0.0);
}

void TestIntervalFrames::readinessWaitsForEveryChannel()
{
    IntervalFrame first;
    // A plain QObject is enough: its presence is what keeps the channels from answering by
    // themselves, so the test decides when each one is ready.
    QObject camera;
    QList<IntervalChannel*> cams;
    // Fills the remaining nine positions, so the check has to keep track of the largest possible
    // number of channels, the interval included.
    for (int i = 1; i < IntervalFrame::MaxChannels; ++i) {
        cams.append(registerChannel(QStringLiteral("c%1").arg(i), 0, &camera));
        QVERIFY(first.addChannel(cams.last()));
    }
    QSignalSpy ready(&first, &IntervalFrame::channelsReady);
    first.requestChannelsReady();
    // The interval channel answers by itself, queued to this thread.
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    // waitForDone() covers the pool's tasks, but an answer queued to this thread arrives only
    // while events are processed, hence the short wait.
    QTest::qWait(50);
    QCOMPARE(ready.count(), 0);
    for (int i = 0; i < cams.size(); ++i) {
        cams.at(i)->emitChannelIsReady();
        // Checked after each answer but the last: no signal may come while a channel is still
        // missing.
        if (i < cams.size() - 1)
            QCOMPARE(ready.count(), 0);
    }
    // Completion sends two signals, true for the result and then false, and the check no longer
    // counts as running afterwards.
    QVERIFY(lqtest::waitFor([&] { return ready.count() == 2; }, lqtest::scaled(5000), "ready true then false"));
    QCOMPARE(ready.at(0).at(0).toBool(), true);
    QCOMPARE(ready.at(1).at(0).toBool(), false);
    QVERIFY(!first.isCheckingReadiness());
}

void TestIntervalFrames::readinessCancelledByLeavingChannel()
{
    IntervalFrame first;
    QObject camera;
    IntervalChannel* a = registerChannel(QStringLiteral("a"), 0, &camera);
    IntervalChannel* b = registerChannel(QStringLiteral("b"), 0, &camera);
    QVERIFY(first.addChannel(a));
    QVERIFY(first.addChannel(b));
    QSignalSpy ready(&first, &IntervalFrame::channelsReady);
    first.requestChannelsReady();
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    QTest::qWait(50);
    // The answer is recorded for position 1. When a leaves, b moves from 2 to 1 and would pass for
    // ready without having answered.
    a->emitChannelIsReady();
    // b's bit would now be a's old position; the check ends instead.
    IntervalManager::instance()->unregisterChannel(a);
    // Compared without waiting: the false has to be sent while the channel is being unregistered.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    // b's answer now belongs to no check and must neither complete nor restart one.
    b->emitChannelIsReady();
    QTest::qWait(50);
    QCOMPARE(ready.count(), 1);
}

void TestIntervalFrames::lateAnswerAfterCancelIgnored()
{
    IntervalFrame first;
    QObject camera;
    IntervalChannel* a = registerChannel(QStringLiteral("a"), 0, &camera);
    QVERIFY(first.addChannel(a));
    QSignalSpy ready(&first, &IntervalFrame::channelsReady);
    first.requestChannelsReady();
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    QTest::qWait(50); // the interval channel's answer
    // Cancelling sends its signal at once, which is why the count is read without a wait.
    first.cancelChannelsReady();
    QCOMPARE(ready.count(), 1);
    a->emitChannelIsReady();
    QCOMPARE(ready.count(), 1);
    first.cancelChannelsReady(); // nothing outstanding: nothing emitted
    QCOMPARE(ready.count(), 1);
}

void TestIntervalFrames::captureTasksSkipRemovedChannel()
{
    // On the heap, so that it can be destroyed below while its tasks may still be waiting in the
    // pool.
    auto* first = new IntervalFrame;
    IntervalChannel* a = registerChannel(QStringLiteral("a"), 0);
    QVERIFY(first->addChannel(a));
    // The direct connection runs the lambda on whichever thread emits the signal, so the counter
    // has to be atomic.
    std::atomic<int> starts{0};
    connect(a, &IntervalChannel::performCaptureStart, a, [&](IntervalFrame*, quint8) { ++starts; },
            Qt::DirectConnection);
    // Many dispatches racing the channel's removal and the program's end:
    // no task may touch the channel once it has left (ASan watches).
    for (int i = 0; i < 50; ++i)
        first->sendCaptureStart(first);
    IntervalManager::instance()->unregisterChannel(a);
    // Some of the first 50 tasks may not have run before the channel left, so the number reached
    // here is not fixed; it serves as the lower bound.
    const int afterRemoval = starts.load();
    flushDeferredDeletes();
    // The channel has left by now, so these 50 dispatches must not add to its count.
    for (int i = 0; i < 50; ++i)
        first->sendCaptureStart(first);
    delete first;
    // The tasks have to be finished before the counter is read for the last time and goes out of
    // scope.
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    QVERIFY(starts.load() >= afterRemoval);
    // At most one start for each dispatch made before the removal. If the second batch still
    // reached the channel, the count could climb to 100.
    QVERIFY(starts.load() <= 50);
}

void TestIntervalFrames::destroyedChannelLeavesProgram()
{
    IntervalFrame first;
    // Built directly and not through registerChannel(), so no unregistering announces its end: the
    // program has to notice the destruction itself.
    auto* stray = new IntervalChannel(QStringLiteral("stray"), IntervalChannel::IC_NMX_MOTOR, nullptr, 3, true,
                                      nullptr);
    QVERIFY(first.addChannel(stray));
    QCOMPARE(first.channelCount(), 2);
    delete stray;
    QCOMPARE(first.channelCount(), 1);
    // A dispatch after the deletion shows that no pointer to the dead channel is left in the
    // program; just the interval channel remains to be served.
    first.sendCaptureStart(&first);
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
}

void TestIntervalFrames::firstFrameGivesChannelsBack()
{
    // Created outside the inner scope, so they outlive the program that borrows them.
    IntervalChannel* a = registerChannel(QStringLiteral("a"), 0);
    IntervalChannel* b = registerChannel(QStringLiteral("b"), 0);
    {
        IntervalFrame first;
        QVERIFY(first.addChannel(a));
        QVERIFY(first.addChannel(b));
        // Two and not three: the program's own interval channel is not counted among the used
        // ones.
        QCOMPARE(IntervalManager::instance()->usedChannels().size(), 2);
    }
    // Destroying the first frame has to release the channels without any call to removeChannel(),
    // leaving both open to another program.
    QCOMPARE(IntervalManager::instance()->usedChannels().size(), 0);
    QCOMPARE(IntervalManager::instance()->availableChannels().size(), 2);
}

LQ_TEST_MAIN_CORE(TestIntervalFrames)
#include "tst_intervalframes.moc"
