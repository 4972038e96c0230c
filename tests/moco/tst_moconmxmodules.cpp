// The NMX controller's motors, camera trigger and key-frame module against
// the simulated controller over the real serial link: what each operation
// puts on the wire and what it stores, the waits for a motor, and the waits
// that must end when the controller misbehaves or the bus goes away.

#include "lqtest.h"
#include "signallog.h"

#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "moco/mocobus.h"
#include "moco/mococommunicatorbase.h"
#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxkeyframe.h"
#include "moco/moconmxmotor.h"

#include "nmxreplytime.h"
#include "nmxtestbus.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <functional>

namespace {

using E = NmxTestBus;

// The joystick-mode exit every move starts with.
QStringList joystickExit()
{
    // The callers compare whole lists, so the order counts: two zero writes to sub-address 0, a
    // position read (106) from each motor at sub-addresses 1 to 3, then 120 at sub-address 0.
    return {E::entry(0, 23, E::u8(0)), E::entry(0, 14, E::u8(0)), E::entry(1, 106), E::entry(2, 106),
            E::entry(3, 106), E::entry(0, 120)};
}

// A frame whose channel position 1 holds `value`.
struct OneValueFrame
{
    explicit OneValueFrame(qint64 value)
        : channel(QStringLiteral("value"), IntervalChannel::IC_NMX_CAMERA, nullptr, value, true, nullptr)
    {
        first.addChannel(&channel);
    }
    // The channel is declared before the frame, so it is built first and destroyed last. The frame
    // is handed its address and must not outlive it.
    IntervalChannel channel;
    IntervalFrame first;
};

} // namespace

// Each test starts its own bus and simulated controller, so no motor or camera state carries over
// and the slots can run in any order. Motors are indexed from 0 in the simulator but addressed
// from 1 on the wire: motors[1] is pan, at sub-address 2.
class TestMocoNmxModules : public QObject
{
    Q_OBJECT

private slots:
    void moveSendsARelativeStepMove_data();
    void moveSendsARelativeStepMove();
    void moveToTheCurrentPositionOnlyLeavesJoystickMode();
    void joystickValueFollowsTheDirection();
    void easingModeOutsideItsRangeSendsNothing_data();
    void easingModeOutsideItsRangeSendsNothing();
    void easingReadBackAboveThreeIsShifted();
    void travelRescalesItsSegments_data();
    void travelRescalesItsSegments();
    void runningSignalRule();
    void microstepReReadsThePositions();
    void travelToProgramEndPollsThePosition();
    void newestMoveWinsWhileAMoveWaits();
    void unchangedTriggerTimeOnlyExposes();
    void triggerTimeBeyond32BitsSendsItsLowBitsEveryFrame();
    void maxShootsGoesOutAs16Bits();
    void captureCompleteFollowsTheBusyPoll();
    void noCaptureCompleteWithoutNotification();
    void triggerReadinessEnablesTheCamera();
    void keyFrameProgramControl();
    void waitEndsAfterARunOfUnusableReplies();
    void stuckMotorReleasedWhenTheBusCloses();
    void disconnectDuringAMove();
    void lateReplyLeavesTheValueAlone();
    void unusableReadBackLeavesTheValue_data();
    void unusableReadBackLeavesTheValue();
};

void TestMocoNmxModules::moveSendsARelativeStepMove_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("direction");
    QTest::addColumn<qint64>("steps");
    QTest::newRow("down") << 250 << 100 << 0 << qint64(150);
    QTest::newRow("up from below zero") << -50 << 100 << 1 << qint64(150);
    // The distance is 4000000000 steps, more than a signed 32-bit int can hold (2147483647) but
    // within an unsigned one (4294967295). The subtraction has to be done in a wider type for this
    // row to pass.
    QTest::newRow("beyond 31 bits") << 2000000000 << -2000000000 << 0 << qint64(4000000000);
}

// Checks a whole move in wire order: joystick exit, position read, speed, direction with distance,
// running polls, final position read. The distance comes from the position just read, so 250 to
// 100 goes out as direction 0 and 150 steps.
void TestMocoNmxModules::moveSendsARelativeStepMove()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, direction);
    QFETCH(qint64, steps);
    NmxTestBus t;
    QVERIFY(t.start([&](NmxSimController& c) {
        c.motors[1].position = from;
        // A move that takes some time gives the running polls checked below something to wait for.
        c.moveTimeMs = 200;
    }));
    MocoNmxMotor* pan = t.nmx()->pan();
    t.clearLog();
    QVERIFY(t.onDevice([&] { pan->moveMotor(to); }));
    const QStringList log = t.log();
    QStringList head = joystickExit();
    const quint32 distance = quint32(steps);
    head << E::entry(2, 106) << E::entry(2, 13, E::f32(10000.0f))
         << E::entry(2, 15, E::u8(quint8(direction)) + E::u32(distance));
    // Just the start of the log is fixed. How many running polls follow depends on timing, so they
    // are checked apart from it.
    QCOMPARE(log.mid(0, head.size()), head);
    // Leaves out the last entry, the position read that ends the move. What remains must be
    // nothing but 107 queries, and at least one of them.
    const QStringList polls = log.mid(head.size(), log.size() - head.size() - 1);
    QVERIFY(!polls.isEmpty());
    QCOMPARE(polls.count(E::entry(2, 107)), polls.size());
    QCOMPARE(log.last(), E::entry(2, 106));
    QCOMPARE(pan->motorPosition(), to);
    QVERIFY(!pan->isMotorRunning());
    double simPosition = 0;
    // The simulator's own position is compared too, so the test does not rest on the device's
    // stored value alone.
    t.sim().withController([&](NmxSimController& c) { simPosition = c.motors[1].position; });
    QCOMPARE(simPosition, double(to));
}

void TestMocoNmxModules::moveToTheCurrentPositionOnlyLeavesJoystickMode()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.motors[1].position = 42; }));
    t.clearLog();
    QVERIFY(t.onDevice([&] { t.nmx()->pan()->moveMotor(42); }));
    // The position is still read after the joystick exit, since that read shows there is no
    // distance to go. Neither the speed (13) nor the step move (15) follows.
    QCOMPARE(t.log(), joystickExit() << E::entry(2, 106));
}

void TestMocoNmxModules::joystickValueFollowsTheDirection()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.motors[0].microstep = 16; }));
    MocoNmxMotor* slider = t.nmx()->slider();
    // Direction 0 turns the sign of joystick values: 40 is stored as -40 and goes out as -8000,
    // which is 200 for each unit with the microstep at 16.
    QVERIFY(t.onDevice([&] { slider->setDirection(0); }));
    QCOMPARE(slider->direction(), quint8(0));
    lqtest::SignalLog changed(slider, &MocoNmxMotor::joystickValueChanged);
    // A continuous move is never answered: the call returns once it is
    // written, before the controller may have read it. An answered query
    // after it marks the end of what was sent (the link keeps the order).
    const QString marker = E::entry(0, MocoDeviceNmx::QueryCurrent);
    // The wait looks for the marker anywhere in the log, so the log must be cleared before each
    // use or an earlier marker would end it at once.
    const auto sentUpToMarker = [&] {
        return t.onDevice([&] { t.nmx()->queryStatus(MocoDeviceNmx::QueryCurrent); })
            && lqtest::waitFor([&] { return t.log().contains(marker); }, 10000, "the controller to read the marker");
    };
    t.clearLog();
    QVERIFY(t.onDevice([&] {
        slider->setJoystickValue(40.0f);
        slider->updateJoystickContinousValue();
    }));
    QCOMPARE(slider->joystickValue(), -40.0f);
    QCOMPARE(changed.count(), 1);
    QVERIFY(sentUpToMarker());
    QCOMPARE(t.log(), (QStringList{E::entry(1, 13, E::f32(-8000.0f)), marker}));
    t.clearLog();
    QVERIFY(t.onDevice([&] {
        slider->setJoystickValue(0.5f);
        slider->updateJoystickContinousValue(); // below one percent: nothing
    }));
    // The small value is still stored with its sign. It is the value sent that becomes 0, so the
    // motor is told to stand still.
    QCOMPARE(slider->joystickValue(), -0.5f);
    QVERIFY(sentUpToMarker());
    QCOMPARE(t.log(), (QStringList{E::entry(1, 13, E::f32(0.0f)), marker}));
}

void TestMocoNmxModules::easingModeOutsideItsRangeSendsNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("sent");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("3") << 3 << true;
    QTest::newRow("4") << 4 << false;
}

void TestMocoNmxModules::easingModeOutsideItsRangeSendsNothing()
{
    QFETCH(int, mode);
    QFETCH(bool, sent);
    NmxTestBus t;
    // The starting mode 2 is not among the rows, so a stored 2 afterwards can only mean that the
    // call changed nothing.
    QVERIFY(t.start([](NmxSimController& c) { c.motors[2].easing = 2; }));
    MocoNmxMotor* tilt = t.nmx()->tilt();
    t.clearLog();
    QVERIFY(t.onDevice([&] { tilt->setEasingMode(quint8(mode)); }));
    if (sent) {
        // An accepted mode is written with 18 and read back with 110.
        QCOMPARE(t.log(), (QStringList{E::entry(3, 18, E::u8(quint8(mode))), E::entry(3, 110)}));
        QCOMPARE(tilt->easingMode(), quint8(mode));
    } else {
        QVERIFY(t.log().isEmpty());
        QCOMPARE(tilt->easingMode(), quint8(2));
    }
}

// The fault replaces the controller's answer to the easing query with 5, and the motor stores 2,
// three less.
void TestMocoNmxModules::easingReadBackAboveThreeIsShifted()
{
    NmxTestBus t;
    QVERIFY(t.start());
    NmxSimulator::AimedFault five;
    five.subAddress = 2;
    five.command = 110;
    five.aim = NmxSimulator::Aim::Value;
    five.valueType = NmxSimController::TypeUInt8;
    five.value = 5;
    t.sim().aimFault(five);
    MocoNmxMotor* pan = t.nmx()->pan();
    lqtest::SignalLog changed(pan, &MocoNmxMotor::easingModeChanged);
    QVERIFY(t.onDevice([&] { pan->updateMotorProperty(MocoNmxMotor::QueryEasing); }));
    QCOMPARE(pan->easingMode(), quint8(2));
    QCOMPARE(changed.count(), 1);
}

void TestMocoNmxModules::travelRescalesItsSegments_data()
{
    QTest::addColumn<quint32>("oldTravel");
    QTest::addColumn<quint32>("travel");
    QTest::addColumn<QList<quint32>>("segments"); // lead-in, accel, lead-out, decel
    // Each segment is scaled by new travel over old: 100, 250, 50 and 300 double when 1000 becomes
    // 2000.
    QTest::newRow("doubled") << 1000u << 2000u << QList<quint32>{200, 500, 100, 600};
    // The segments 1, 2, 0 and 3 times 10/3 give 3.33, 6.67, 0 and 10, cut to 3, 6, 0 and 10. The
    // last one shows that the ratio itself is not truncated first, as 3 times 3 would give 9.
    QTest::newRow("thirds truncated") << 3u << 10u << QList<quint32>{3, 6, 0, 10};
    // There is no ratio to an old travel of zero, so the segments go to zero although the
    // controller starts with 100, 250, 50 and 300.
    QTest::newRow("from zero") << 0u << 2000u << QList<quint32>{0, 0, 0, 0};
    QTest::newRow("to zero") << 1000u << 0u << QList<quint32>{0, 0, 0, 0};
}

void TestMocoNmxModules::travelRescalesItsSegments()
{
    QFETCH(quint32, oldTravel);
    QFETCH(quint32, travel);
    QFETCH(QList<quint32>, segments);
    NmxTestBus t;
    const bool thirds = oldTravel == 3;
    QVERIFY(t.start([&](NmxSimController& c) {
        NmxSimController::Motor& m = c.motors[1];
        m.travel = oldTravel;
        m.leadin = thirds ? 1 : 100;
        m.accel = thirds ? 2 : 250;
        m.leadout = thirds ? 0 : 50;
        m.decel = thirds ? 3 : 300;
    }));
    MocoNmxMotor* pan = t.nmx()->pan();
    t.clearLog();
    QVERIFY(t.onDevice([&] { pan->setTravelValue(travel); }));
    // Travel goes first, then lead-in, acceleration, lead-out and deceleration, each write
    // followed by its own read-back. Command numbers do not rise with the order: deceleration (22)
    // comes after lead-out (25).
    const QStringList expected{E::entry(2, 20, E::u32(travel)), E::entry(2, 113),
                               E::entry(2, 19, E::u32(segments[0])), E::entry(2, 114),
                               E::entry(2, 21, E::u32(segments[1])), E::entry(2, 115),
                               E::entry(2, 25, E::u32(segments[2])), E::entry(2, 119),
                               E::entry(2, 22, E::u32(segments[3])), E::entry(2, 116)};
    QCOMPARE(t.log(), expected);
    QCOMPARE(pan->travelValue(), travel);
    QCOMPARE(pan->leadinValue(), segments[0]);
    QCOMPARE(pan->programAccel(), segments[1]);
    QCOMPARE(pan->leadoutValue(), segments[2]);
    QCOMPARE(pan->programDecel(), segments[3]);
}

// The signal comes with a poll when the motor was running before it or is running after it.
// Stopped to stopped is silent, two running polls bring the count to 2, and the first poll after
// the stop brings it to 3.
void TestMocoNmxModules::runningSignalRule()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxMotor* pan = t.nmx()->pan();
    lqtest::SignalLog running(pan, &MocoNmxMotor::isMotorRunningChanged);
    auto poll = [&] { QVERIFY(t.onDevice([&] { pan->updateMotorProperty(MocoNmxMotor::QueryRunning); })); };
    poll();
    QCOMPARE(running.count(), 0); // stopped and still stopped
    // The flag makes the motor report that it is running without any move being sent, so the test
    // alone decides what each poll finds.
    t.sim().withController([](NmxSimController& c) { c.motors[1].stuckRunning = true; });
    poll();
    poll();
    QCOMPARE(running.count(), 2); // every poll while it runs
    QVERIFY(pan->isMotorRunning());
    t.sim().withController([](NmxSimController& c) { c.motors[1].stuckRunning = false; });
    poll();
    poll();
    QCOMPARE(running.count(), 3); // the first stop once more, then nothing
    QVERIFY(!pan->isMotorRunning());
}

void TestMocoNmxModules::microstepReReadsThePositions()
{
    NmxTestBus t;
    QVERIFY(t.start());
    t.clearLog();
    QVERIFY(t.onDevice([&] { t.nmx()->slider()->setMicrostepValue(8); }));
    // The microstep is written and read back first, and then the three values at 106, 111 and 112
    // are read again.
    QCOMPARE(t.log(), (QStringList{E::entry(1, 6, E::u8(8)), E::entry(1, 102), E::entry(1, 106), E::entry(1, 111),
                                   E::entry(1, 112)}));
    QCOMPARE(t.nmx()->slider()->microstepValue(), quint8(8));
}

void TestMocoNmxModules::travelToProgramEndPollsThePosition()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) {
        // The travel has to last for several polls, or the position would be read on arrival
        // alone.
        c.moveTimeMs = 300;
        c.motors[2].programEnd = 900;
    }));
    MocoNmxMotor* tilt = t.nmx()->tilt();
    lqtest::SignalLog position(tilt, &MocoNmxMotor::motorPositionChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { tilt->sendMotorToProgramEnd(); }));
    const QStringList log = t.log();
    // One running query stands by itself after the start command, which is why the pairs below
    // begin at index 2.
    QCOMPARE(log.mid(0, 2), (QStringList{E::entry(3, 24), E::entry(3, 107)}));
    // 107 and 106 alternate while it travels, and the position is read at the end.
    for (int i = 2; i + 1 < log.size(); i += 2)
        QCOMPARE(log.mid(i, 2), (QStringList{E::entry(3, 107), E::entry(3, 106)}));
    QCOMPARE(log.last(), E::entry(3, 106));
    // Three signals or more mean that positions were published on the way and not just at the end.
    QVERIFY(position.count() >= 3);
    QCOMPARE(tilt->motorPosition(), 900);
}

// A waiting move still lets its thread take new events, so further moves arrive inside the wait.
// They replace one another, and the last target is driven once the motor has stopped.
void TestMocoNmxModules::newestMoveWinsWhileAMoveWaits()
{
    NmxTestBus t;
    // The first move's wait lasts until the test lets the motor report a stop.
    QVERIFY(t.start([](NmxSimController& c) {
        c.moveTimeMs = 100;
        c.motors[1].stuckRunning = true;
    }));
    MocoNmxMotor* pan = t.nmx()->pan();
    pan->moveMotor(1000); // re-posts itself: runs on the device thread
    auto polls = [&] { return t.log().count(E::entry(2, 107)); };
    QVERIFY(lqtest::waitFor([&] { return polls() >= 1; }, 10000, "the first move's wait"));
    // Both arrive while the first move waits; only the newest is driven.
    pan->moveMotor(300);
    pan->moveMotor(400);
    // Counted after both calls were posted. Two more polls from here therefore include a full pass
    // over the events that hold them.
    const int before = polls();
    // Each poll follows a pass over the thread's pending events.
    QVERIFY(lqtest::waitFor([&] { return polls() >= before + 2; }, 10000, "the wait to take the new moves"));
    t.sim().withController([](NmxSimController& c) { c.motors[1].stuckRunning = false; });
    QVERIFY(lqtest::waitFor([&] { return pan->motorPosition() == 400 && !pan->isMotorRunning(); }, 20000,
                            "the motor at the newest target"));
    QVERIFY(t.onDevice([] {})); // the outer move has returned
    QStringList moves;
    for (const QString& e : t.log()) {
        // Log entries begin with sub-address, slash and command, so this prefix picks out the step
        // moves of pan.
        if (e.startsWith(QLatin1String("2/15 ")))
            moves << e;
    }
    // The first move goes from 0 to 1000, up by 1000. The next starts there and goes to 400, so it
    // is down by 600. Nothing is sent for the target 300.
    QCOMPARE(moves, (QStringList{E::entry(2, 15, E::u8(1) + E::u32(1000)), E::entry(2, 15, E::u8(0) + E::u32(600))}));
}

void TestMocoNmxModules::unchangedTriggerTimeOnlyExposes()
{
    NmxTestBus t;
    // The controller's trigger time equals the frame's value, so no write (4) or read-back (102)
    // comes before the exposure (3).
    QVERIFY(t.start([](NmxSimController& c) { c.camera.triggerTime = 250; }));
    MocoNmxCamera* camera = t.nmx()->camera();
    OneValueFrame frame(250);
    t.clearLog();
    QVERIFY(t.onDevice([&] { camera->onPerformCapture(&frame.first, 1); }));
    QCOMPARE(t.log(), QStringList{E::entry(4, 3)});
}

void TestMocoNmxModules::triggerTimeBeyond32BitsSendsItsLowBitsEveryFrame()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxCamera* camera = t.nmx()->camera();
    // The low 32 bits of this value are 5, and that is what is sent and stored. The stored 5 does
    // not equal the full 64-bit value, so the second round sees a difference again and repeats the
    // write.
    OneValueFrame frame((qint64(1) << 32) + 5);
    for (int round = 0; round < 2; ++round) {
        t.clearLog();
        QVERIFY(t.onDevice([&] { camera->onPerformCapture(&frame.first, 1); }));
        QCOMPARE(t.log(), (QStringList{E::entry(4, 4, E::u32(5)), E::entry(4, 102), E::entry(4, 3)}));
        QCOMPARE(camera->triggerTime(), 5u);
    }
}

void TestMocoNmxModules::maxShootsGoesOutAs16Bits()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxCamera* camera = t.nmx()->camera();
    lqtest::SignalLog changed(camera, &MocoNmxCamera::maxShootsChanged);
    t.clearLog();
    camera->setMaxShoots(70000); // re-posts itself
    QVERIFY(lqtest::waitFor([&] { return changed.count() == 1; }, 5000, "the read-back"));
    // The value is cut to 16 bits: 70000 - 65536 = 4464. The read-back then stores what the
    // controller holds, not what the caller asked for.
    QCOMPARE(t.log(), (QStringList{E::entry(4, 6, E::u16(4464)), E::entry(4, 104)}));
    QCOMPARE(camera->maxShoots(), 4464u);
}

void TestMocoNmxModules::captureCompleteFollowsTheBusyPoll()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.camera.triggerTime = 120; }));
    MocoNmxCamera* camera = t.nmx()->camera();
    camera->setIcNotifyCaptureComplete(true);
    QVERIFY(camera->icNotifyCaptureComplete());
    // Atomic because the direct connection runs the lambda on the emitting thread while the test
    // reads the result on its own. The start value -1 cannot be taken for a request count.
    std::atomic<int> requestsAtComplete{-1};
    connect(camera->channel(), &IntervalChannel::dslrCaptureComplete, camera,
            [&] { requestsAtComplete = t.sim().requestCount(); }, Qt::DirectConnection);
    OneValueFrame frame(120);
    t.clearLog();
    QVERIFY(t.onDevice([&] { camera->onPerformCapture(&frame.first, 1); }));
    const QStringList log = t.log();
    QCOMPARE(log.first(), E::entry(4, 3));
    QVERIFY(log.size() >= 3); // at least two polls: the wait lasts at least one poll interval
    QCOMPARE(log.mid(1).count(E::entry(4, 101)), log.size() - 1);
    // Reported once, after the last poll, which found the cycle over.
    QCOMPARE(requestsAtComplete.load(), log.size());
    QVERIFY(!camera->cameraBusy());
}

void TestMocoNmxModules::noCaptureCompleteWithoutNotification()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxCamera* camera = t.nmx()->camera();
    lqtest::SignalLog complete(camera->channel(), &IntervalChannel::dslrCaptureComplete);
    // Using the camera's own trigger time keeps a trigger-time write out of this capture.
    OneValueFrame frame(camera->triggerTime());
    QVERIFY(t.onDevice([&] { camera->onPerformCapture(&frame.first, 1); }));
    QCOMPARE(complete.count(), 0);
    QVERIFY(!camera->cameraBusy());
}

void TestMocoNmxModules::triggerReadinessEnablesTheCamera()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxCamera* camera = t.nmx()->camera();
    lqtest::SignalLog ready(camera->channel(), &IntervalChannel::channelIsReady);
    t.clearLog();
    // Readiness needs no frame here, hence the null. The camera is enabled with 2, read back with
    // 100, and the channel then reports ready once.
    QVERIFY(t.onDevice([&] { camera->onPerformChannelReady(nullptr, 2); }));
    QCOMPARE(t.log(), (QStringList{E::entry(4, 2, E::u8(1)), E::entry(4, 100)}));
    QVERIFY(camera->cameraEnabled());
    QCOMPARE(ready.count(), 1);
}

// Each call asks for the program state (120) first and sends its command only when that would
// change something, then asks again to store the result. The states seen are 0 stopped, 1 running
// and 2 paused.
void TestMocoNmxModules::keyFrameProgramControl()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxKeyFrame* kf = t.nmx()->keyFrame();
    struct Step {
        std::function<void()> call;
        QStringList log;
        int status;
    };
    // The steps build on one another: each starts in the state the one before left, so moving or
    // removing one changes what the next must send.
    const QList<Step> steps{
        {[kf] { kf->pauseKFProgram(); }, {E::entry(5, 120)}, 0},
        {[kf] { kf->stopKFProgram(); }, {E::entry(5, 120)}, 0},
        {[kf] { kf->startKFProgram(); }, {E::entry(5, 120), E::entry(5, 20), E::entry(5, 120)}, 1},
        {[kf] { kf->startKFProgram(); }, {E::entry(5, 120)}, 1},
        {[kf] { kf->pauseKFProgram(); }, {E::entry(5, 120), E::entry(5, 21), E::entry(5, 120)}, 2},
        {[kf] { kf->pauseKFProgram(); }, {E::entry(5, 120)}, 2},
        {[kf] { kf->startKFProgram(); }, {E::entry(5, 120), E::entry(5, 20), E::entry(5, 120)}, 1},
        {[kf] { kf->stopKFProgram(); }, {E::entry(5, 120), E::entry(5, 22), E::entry(5, 120)}, 0},
    };
    for (int i = 0; i < steps.size(); ++i) {
        t.clearLog();
        QVERIFY(t.onDevice(steps.at(i).call));
        QCOMPARE(t.log(), steps.at(i).log);
        QCOMPARE(int(kf->programStatus()), steps.at(i).status);
    }
}

void TestMocoNmxModules::waitEndsAfterARunOfUnusableReplies()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.motors[1].stuckRunning = true; }));
    MocoNmxMotor* pan = t.nmx()->pan();
    std::atomic<bool> returned{false};
    // moveMotor called from the test's thread would post itself and return at once. Queued like
    // this it runs on the device thread, and the flag is set when the wait inside it has really
    // ended.
    QMetaObject::invokeMethod(pan, [&] {
        pan->moveMotor(500);
        returned = true;
    }, Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&] { return t.log().count(E::entry(2, 107)) >= 2; }, 10000, "the wait"));
    // From here every poll is refused (a poll may slip in between).
    t.clearLog();
    NmxSimulator::AimedFault refuse;
    refuse.subAddress = 2;
    refuse.command = 107;
    refuse.aim = NmxSimulator::Aim::StatusZero;
    t.sim().aimFault(refuse);
    QVERIFY(lqtest::waitFor([&] { return returned.load(); }, 10000, "the wait to give up"));
    const int polls = t.log().count(E::entry(2, 107));
    // One poll may still be answered properly between clearing the log and setting the fault,
    // hence the allowance of one more than the limit.
    QVERIFY2(polls == MocoDeviceBase::kMaxUnusablePolls || polls == MocoDeviceBase::kMaxUnusablePolls + 1,
             qPrintable(QString::number(polls)));
    // Giving up on the polls still ends with a position read, as a normal move does.
    QCOMPARE(t.log().last(), E::entry(2, 106));
    // Refusals are answers: the controller is still there.
    QVERIFY(!t.nmx()->isControllerLost());
}

void TestMocoNmxModules::stuckMotorReleasedWhenTheBusCloses()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.motors[1].stuckRunning = true; }));
    MocoNmxMotor* pan = t.nmx()->pan();
    pan->moveMotor(500);
    QVERIFY(lqtest::waitFor([&] { return t.log().count(E::entry(2, 107)) >= 5; }, 10000, "the endless wait"));
    // Taken before the bus closes and cleared by Qt when the thread object is destroyed. A null
    // pointer afterwards shows that closing ended the wait and did not leave the thread behind.
    QPointer<QThread> deviceThread = t.nmx()->thread();
    QVERIFY(t.closeBus());
    QVERIFY(deviceThread.isNull());
}

void TestMocoNmxModules::disconnectDuringAMove()
{
    NmxTestBus t;
    // The move reports running until the link is gone, however slowly the
    // machine gets to the fault.
    QVERIFY(t.start([](NmxSimController& c) {
        c.moveTimeMs = 5000;
        c.motors[1].stuckRunning = true;
    }));
    MocoBus* bus = t.bus();
    // The spy must exist before the link is cut, or it could miss the report.
    QSignalSpy initialized(bus, &MocoBus::busInitialized);
    MocoNmxMotor* pan = t.nmx()->pan();
    std::atomic<bool> returned{false};
    QMetaObject::invokeMethod(pan, [&] {
        pan->moveMotor(2000);
        returned = true;
    }, Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&] { return t.log().contains(E::entry(2, 107)); }, 10000, "the move's wait"));
    t.sim().queueFault(NmxSimulator::Fault::Disconnect);
    QVERIFY(lqtest::waitFor([&] { return returned.load(); }, 10000, "the move to give up"));
    // Unlike refused polls, a link that is gone does mark the controller as lost.
    QVERIFY(t.nmx()->isControllerLost());
    QVERIFY(lqtest::waitFor([&] { return !initialized.isEmpty(); }, 5000, "the link's report"));
    QCOMPARE(initialized.last().at(1).toBool(), false);
    QVERIFY(t.closeBus());
}

void TestMocoNmxModules::lateReplyLeavesTheValueAlone()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.motors[0].position = 10; }));
    MocoNmxMotor* slider = t.nmx()->slider();
    // Late for the wait the link has in the field.
    t.bus()->setLinkTimeout(MocoCommunicatorBase::kSerialLinkTimeout);
    // The simulated position changes without the device being told, so the stored 10 stays apart
    // from the 99 a usable reply would bring.
    t.sim().withController([](NmxSimController& c) { c.motors[0].position = 99; });
    NmxSimulator::AimedFault late;
    late.subAddress = 1;
    late.command = 106;
    late.aim = NmxSimulator::Aim::Late;
    late.value = 600;
    late.times = 1;
    t.sim().aimFault(late);
    // Starts as true so that the false checked below must come from the call.
    bool usable = true;
    QVERIFY(t.onDevice([&] { usable = slider->updateMotorProperty(MocoNmxMotor::QueryPosition); }));
    QVERIFY(!usable);
    QCOMPARE(slider->motorPosition(), 10);
    t.bus()->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
    // The controller keeps working: the next ask reads the position (from
    // its own reply, or from the late one, which says the same).
    QVERIFY(t.onDevice([&] { usable = slider->updateMotorProperty(MocoNmxMotor::QueryPosition); }));
    QVERIFY(usable);
    QCOMPARE(slider->motorPosition(), 99);
    QVERIFY(!t.nmx()->isControllerLost());
}

void TestMocoNmxModules::unusableReadBackLeavesTheValue_data()
{
    QTest::addColumn<int>("aim");
    // The kind of fault is carried as an int and cast back in the test, which saves registering
    // the enum as a Qt metatype.
    QTest::newRow("silence") << int(NmxSimulator::Aim::Silence);
    QTest::newRow("status 0") << int(NmxSimulator::Aim::StatusZero);
    QTest::newRow("type 7") << int(NmxSimulator::Aim::TypeSeven);
}

void TestMocoNmxModules::unusableReadBackLeavesTheValue()
{
    QFETCH(int, aim);
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.camera.triggerTime = 100; }));
    MocoNmxCamera* camera = t.nmx()->camera();
    NmxSimulator::AimedFault fault;
    fault.subAddress = 4;
    fault.command = 102;
    fault.aim = NmxSimulator::Aim(aim);
    // The fault is used up by the first read-back, which lets the second one at the end succeed.
    fault.times = 1;
    t.sim().aimFault(fault);
    lqtest::SignalLog changed(camera, &MocoNmxCamera::triggerTimeChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { camera->setTriggerTime(300); }));
    // A read-back left unanswered was given up without the simulator's
    // thread having to read it first.
    QVERIFY(t.sim().waitForRequests(2, lqtest::scaled(5000)));
    QCOMPARE(t.log(), (QStringList{E::entry(4, 4, E::u32(300)), E::entry(4, 102)}));
    // The write of 300 did reach the controller, yet the stored value stays at 100 because it
    // changes on a usable read-back and not on the write. No change signal may come either.
    QCOMPARE(camera->triggerTime(), 100u);
    QCOMPARE(changed.count(), 0);
    // Only that reply was spoilt: the next read-back stores the value.
    QVERIFY(t.onDevice([&] { camera->updateCameraProperty(MocoNmxCamera::QueryTriggerTime); }));
    QCOMPARE(camera->triggerTime(), 300u);
    QCOMPARE(changed.count(), 1);
}

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included at the end.
LQ_TEST_MAIN_CORE(TestMocoNmxModules)
#include "tst_moconmxmodules.moc"
