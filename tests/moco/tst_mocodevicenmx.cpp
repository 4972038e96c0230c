// The NMX controller object and its modules against the simulated
// controller over the real serial link: the start-up's requests in order,
// the controller's program, mode and joystick rules, key-frame routing, and
// the channels its motors and trigger register.

#include "lqtest.h"
#include "signallog.h"

#include "interval/intervalchannel.h"
#include "interval/intervalmanager.h"
#include "moco/keyframeaxis.h"
#include "moco/keyframemodel.h"
#include "moco/keyframevalues.h"
#include "moco/mocobus.h"
#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxkeyframe.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxkeyframemodel.h"

#include "nmxtestbus.h"

#include <QSignalSpy>

namespace {

// Searches the process-wide manager by exact name and returns the first match, or null if there is
// none. The tests rely on both results: they find a channel after start-up and poll for null until
// it has been unregistered.
IntervalChannel* channelNamed(const QString& name)
{
    for (IntervalChannel* c : IntervalManager::instance()->registeredChannels()) {
        if (c->channelName() == name)
            return c;
    }
    return nullptr;
}

} // namespace

// Apart from the data functions, each test builds its own NmxTestBus, so simulator state, faults
// and log start fresh. The usual course is to preset the simulated controller in the callback of
// start(), clear the log, run one call through onDevice() and compare the logged requests. An
// entry is the sub-address, the command and the payload: 0 is the controller itself, 1 to 3 the
// motors, 4 the camera and 5 the key-frame module. The interval manager is shared by the whole
// process, and channel names repeat from test to test.
class TestMocoDeviceNmx : public QObject
{
    Q_OBJECT

private slots:
    void startupRequestsInOrder();
    void startupRegistersFourChannels();
    void startupReadsKeyFrames();
    void hugeKeyFrameCountIsClamped();
    void programStatusFromTheWire_data();
    void programStatusFromTheWire();
    void startRefusedWhenTheControllerCannotStart();
    void startInVideoModeSwitchesTheTriggerOff();
    void startPauseStop_data();
    void startPauseStop();
    void joystickModeWhileRunningOnlyQueries();
    void joystickModeOffReadsPositions();
    void programModeOutOfRangeSendsNothing();
    void voltageAndCurrentInHundredths();
    void keyFrameModeRoutesTheProgram();
    void keyFrameModeRefusedWhilePaused();
    void motorIndexChoosesTheMotor_data();
    void motorIndexChoosesTheMotor();
    void motorsToStartWaitsForTheirStop();
    void programStartAndEndReadBack();
    void silentControllerDuringStartupIsNotAnnounced();
};

void TestMocoDeviceNmx::startupRequestsInOrder()
{
    NmxTestBus t;
    QVERIFY(t.start());
    // Key frames per axis. The expected start-up log depends on them, because the key frames an
    // axis holds are read during start-up too.
    const int counts[3] = {0, 0, 0};
    // The name query comes ahead of the requests that startupLog() lists, so it is put in front by
    // hand.
    QStringList expected{NmxTestBus::entry(0, 1, NmxTestBus::u8(2))};
    expected += NmxTestBus::startupLog(counts);
    QCOMPARE(t.log(), expected);
    // Pins the length as a plain number, 1 name query plus 83 requests from startupLog().
    // Otherwise a change made both in the helper and in the device would pass unnoticed.
    QCOMPARE(expected.size(), 84);
    MocoDeviceNmx* nmx = t.nmx();
    QCOMPARE(nmx->deviceName(), QStringLiteral("OMAXISVX"));
    QCOMPARE(nmx->deviceVersion(), quint16(68));
    QVERIFY(!nmx->isBusy());
    QVERIFY(nmx->slider() && nmx->pan() && nmx->tilt() && nmx->camera() && nmx->keyFrame());
    QCOMPARE(nmx->pan()->parent(), nmx);
    // The three axes exist even though none of them holds a key frame.
    QCOMPARE(nmx->keyFrame()->keyFrames()->axisCount(), 3);
}

void TestMocoDeviceNmx::startupRegistersFourChannels()
{
    NmxTestBus t;
    // The values differ from each other and from zero, so a channel wired to the wrong motor shows
    // up as a wrong starting value.
    QVERIFY(t.start([](NmxSimController& c) {
        c.motors[0].position = 100;
        c.motors[1].position = -200;
        c.motors[2].position = 300;
        c.camera.triggerTime = 150;
    }));
    MocoDeviceNmx* nmx = t.nmx();
    struct Expected {
        QString name;
        IntervalChannel::IntervalChannelType type;
        QObject* object;
        qint64 start;
    };
    // A motor's channel starts at the motor's position, the camera's at its trigger time, here
    // 150.
    const QList<Expected> rows{
        {QStringLiteral("NMX Slider (3)"), IntervalChannel::IC_NMX_MOTOR, nmx->slider(), 100},
        {QStringLiteral("NMX Pan (3)"), IntervalChannel::IC_NMX_MOTOR, nmx->pan(), -200},
        {QStringLiteral("NMX Tilt (3)"), IntervalChannel::IC_NMX_MOTOR, nmx->tilt(), 300},
        {QStringLiteral("NMX Camera (3)"), IntervalChannel::IC_NMX_CAMERA, nmx->camera(), 150},
    };
    for (const Expected& row : rows) {
        IntervalChannel* c = channelNamed(row.name);
        // Ends the test with the missing channel's name before the null pointer is used below.
        QVERIFY2(c, qPrintable(row.name));
        QCOMPARE(c->channelType(), row.type);
        QCOMPARE(c->channelObject(), row.object);
        QCOMPARE(c->startingValue(), row.start);
        QVERIFY(c->canAcceptOperator());
    }
    QCOMPARE(nmx->pan()->channel(), channelNamed(QStringLiteral("NMX Pan (3)")));

    // The starting value follows the motor's position, on the channel's own
    // thread.
    IntervalChannel* pan = nmx->pan()->channel();
    // Changes the position in the simulator only. The device learns of it through the query in the
    // next line, and the channel later still, which is why the starting value is waited for and
    // not compared at once.
    t.sim().withController([](NmxSimController& c) { c.motors[1].position = 777; });
    QVERIFY(t.onDevice([&] { nmx->pan()->updateMotorProperty(MocoNmxMotor::QueryPosition); }));
    QVERIFY(lqtest::waitFor([&] { return pan->startingValue() == 777; }, 5000, "the starting value to follow"));

    // Closing the bus takes the channels away.
    QVERIFY(t.closeBus());
    // Looks the channels up by name again and leaves the pointer taken earlier alone, since the
    // channel behind it need not outlive the bus.
    QVERIFY(lqtest::waitFor([&] { return !channelNamed(QStringLiteral("NMX Pan (3)"))
                                         && !channelNamed(QStringLiteral("NMX Camera (3)")); },
                            5000, "the channels to be unregistered"));
}

void TestMocoDeviceNmx::startupReadsKeyFrames()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.loadKeyFrameFixture(); }));
    // The counts the fixture loads. The empty axis in the middle shows that a count of zero does
    // not shift or end the reading of the axis after it.
    const int counts[3] = {2, 0, 5};
    QStringList expected{NmxTestBus::entry(0, 1, NmxTestBus::u8(2))};
    expected += NmxTestBus::startupLog(counts);
    QCOMPARE(t.log(), expected);

    KeyFrameModel* model = t.nmx()->keyFrame()->keyFrames();
    QCOMPARE(model->axisCount(), 3);
    for (int a = 0; a < 3; ++a) {
        KeyFrameAxis* axis = model->axis(a);
        QCOMPARE(axis->keyFrameCount(), counts[a]);
        QCOMPARE(axis->value(), 1000 * (a + 1));
        for (int i = 0; i < counts[a]; ++i) {
            // Each fixture value encodes its own place, so a swapped axis, index or value is
            // visible: axis 2, key frame 4, value 2 gives 200 + 40 + 2 + 0.25 = 242.25. A quarter
            // is exact in binary floating point, so comparing for equality is sound.
            for (int v = 0; v < 3; ++v)
                QCOMPARE(axis->keyFrames().at(i)->value(v), a * 100 + i * 10 + v + 0.25);
        }
    }
    // The views' snapshot is a copy that outlives the module's own.
    NmxKeyFrameModel snapshot(t.nmx()->keyFrame());
    QCOMPARE(snapshot.source(), t.nmx()->keyFrame());
    QVERIFY(t.closeBus());
    // Closing the bus clears the snapshot's source, so code that holds a snapshot must expect null
    // here while the copied key frames stay readable.
    QCOMPARE(snapshot.source(), nullptr);
    QCOMPARE(snapshot.keyFrames()->axisCount(), 3);
    QCOMPARE(snapshot.keyFrames()->axis(2)->keyFrameCount(), 5);
    QCOMPARE(snapshot.keyFrames()->axis(2)->keyFrames().at(4)->value(2), 242.25);
}

void TestMocoDeviceNmx::hugeKeyFrameCountIsClamped()
{
    NmxTestBus t;
    // Replaces the answer to one key-frame count request with the largest 32-bit integer. With
    // times at 1 only the first axis is hit, and the fault has to be set before start() because
    // the counts are read during start-up.
    NmxSimulator::AimedFault huge;
    huge.subAddress = 5;
    huge.command = 100;
    huge.aim = NmxSimulator::Aim::Value;
    huge.valueType = NmxSimController::TypeInt32;
    huge.value = 0x7FFFFFFF;
    huge.times = 1;
    t.sim().aimFault(huge);
    QVERIFY(t.start([](NmxSimController& c) { c.loadKeyFrameFixture(); }, true));
    KeyFrameModel* model = t.nmx()->keyFrame()->keyFrames();
    // The count is cut to the limit and not rejected, so the axis has more entries than the
    // controller holds.
    QCOMPARE(model->axis(0)->keyFrameCount(), MocoNmxKeyFrame::kMaxKeyFrames);
    // The two key frames the controller holds are read; the rest are zeros.
    QCOMPARE(model->axis(0)->keyFrames().at(1)->value(2), 12.25);
    // Index 100 exists only because of the inflated count. It must stay below kMaxKeyFrames, or
    // at() would run out of range if that limit were lowered.
    QCOMPARE(model->axis(0)->keyFrames().at(100)->value(0), 0.0);
    // The other axes are read as usual.
    QCOMPARE(model->axis(1)->keyFrameCount(), 0);
    QCOMPARE(model->axis(2)->keyFrameCount(), 5);
    // No index beyond 16 bits was ever asked, and the reading stopped asking
    // once the controller had answered none of a run of requests.
    int asked = 0;
    // Counts over all three axes, so the bound of 40 has to cover the genuine reads of the first
    // and third axis as well as the unanswered run.
    for (const NmxSimulator::Request& r : t.sim().requests()) {
        if (r.subAddress == 5 && r.command >= 130)
            ++asked;
    }
    QVERIFY2(asked < 40, qPrintable(QString::number(asked)));
}

void TestMocoDeviceNmx::programStatusFromTheWire_data()
{
    // The numbers on the wire are not those setProgramStatus() takes: 2 on the wire means running,
    // while a request of 2 pauses. Both 0 and 3 are read as stopped.
    QTest::addColumn<int>("wire");
    QTest::addColumn<int>("status");
    QTest::newRow("2 running") << 2 << int(NMX_STATUS_RUNNING);
    QTest::newRow("1 paused") << 1 << int(NMX_STATUS_PAUSED);
    QTest::newRow("3 stopped") << 3 << int(NMX_STATUS_STOPPED);
    QTest::newRow("0 stopped") << 0 << int(NMX_STATUS_STOPPED);
}

void TestMocoDeviceNmx::programStatusFromTheWire()
{
    QFETCH(int, wire);
    QFETCH(int, status);
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    // Set after start-up, so it is the query below that brings this status in and not the
    // start-up's own read.
    t.sim().withController([&](NmxSimController& c) { c.programStatusRaw = quint8(wire); });
    lqtest::SignalLog changed(nmx, &MocoDeviceNmx::programStatusChanged);
    bool stored = false;
    // The test relies on onDevice() returning only after the lambda has run: stored is a local
    // captured by reference and is read in the next line.
    QVERIFY(t.onDevice([&] { stored = nmx->queryStatus(MocoDeviceNmx::QueryProgramStatus); }));
    QVERIFY(stored);
    QCOMPARE(nmx->programStatus(), status);
    // One signal is expected in each row, with no exception for a status equal to the one read at
    // start-up.
    QCOMPARE(changed.count(), 1);
}

void TestMocoDeviceNmx::startRefusedWhenTheControllerCannotStart()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.canStart = false; }));
    MocoDeviceNmx* nmx = t.nmx();
    lqtest::SignalLog busy(nmx, &MocoDeviceNmx::isBusyChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(NMX_STATUS_RUNNING); }));
    // Request 129 asks whether the controller can start. After a no, neither the start command 2
    // nor a status read may follow, and the busy state must not even flicker.
    QCOMPARE(t.log(), QStringList{NmxTestBus::entry(0, 129)});
    QCOMPARE(busy.count(), 0);
    QVERIFY(!nmx->isBusy());
}

void TestMocoDeviceNmx::startInVideoModeSwitchesTheTriggerOff()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) {
        // Video mode with the trigger still on is the combination that the start has to put right.
        c.programMode = NMX_MODE_VIDEO;
        c.camera.enabled = true;
    }));
    MocoDeviceNmx* nmx = t.nmx();
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(NMX_STATUS_RUNNING); }));
    // First 129 asks whether a start is possible and 118 reads the mode. Since that is video, the
    // mode is written again: 22 with its read-back 118, then 4/2 with 0 for the trigger and its
    // read-back 4/100. Only then does 2 start the program and 101 read the status, so the trigger
    // is off before anything runs.
    const QStringList expected{
        NmxTestBus::entry(0, 129), NmxTestBus::entry(0, 118), NmxTestBus::entry(0, 22, NmxTestBus::u8(2)),
        NmxTestBus::entry(0, 118), NmxTestBus::entry(4, 2, NmxTestBus::u8(0)), NmxTestBus::entry(4, 100),
        NmxTestBus::entry(0, 2), NmxTestBus::entry(0, 101)};
    QCOMPARE(t.log(), expected);
    QVERIFY(!nmx->camera()->cameraEnabled());
    QCOMPARE(nmx->programStatus(), int(NMX_STATUS_RUNNING));
    QVERIFY(nmx->isBusy());
}

void TestMocoDeviceNmx::startPauseStop_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("busy");
    // A paused program still counts as busy; only a stop releases the device. Request 2 goes out
    // as command 3, request 0 as command 4.
    QTest::newRow("pause") << 2 << 3 << int(NMX_STATUS_PAUSED) << true;
    QTest::newRow("stop") << 0 << 4 << int(NMX_STATUS_STOPPED) << false;
}

void TestMocoDeviceNmx::startPauseStop()
{
    QFETCH(int, request);
    QFETCH(int, command);
    QFETCH(int, status);
    QFETCH(bool, busy);
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    // Pause and stop are tested from a running program, and the log is cleared afterwards so that
    // the start's own requests do not count.
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(NMX_STATUS_RUNNING); }));
    QCOMPARE(nmx->programStatus(), int(NMX_STATUS_RUNNING));
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(request); }));
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(0, quint8(command)), NmxTestBus::entry(0, 101)}));
    QCOMPARE(nmx->programStatus(), status);
    QCOMPARE(nmx->isBusy(), busy);
    // Above 2 is no status.
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(3); }));
    QVERIFY(t.log().isEmpty());
}

void TestMocoDeviceNmx::joystickModeWhileRunningOnlyQueries()
{
    NmxTestBus t;
    // The raw 2 is read as running during start-up, so the device already knows the status when
    // the joystick mode is asked for.
    QVERIFY(t.start([](NmxSimController& c) { c.programStatusRaw = 2; }));
    MocoDeviceNmx* nmx = t.nmx();
    QCOMPARE(nmx->programStatus(), int(NMX_STATUS_RUNNING));
    lqtest::SignalLog joystick(nmx, &MocoDeviceNmx::joystickModeEnabledChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setJoystickModeEnabled(true); }));
    // Neither of the two switching commands, 23 and 14, goes out; only the read-back 120 does.
    QCOMPARE(t.log(), QStringList{NmxTestBus::entry(0, 120)});
    // The signal comes although the mode was not switched, and it carries the controller's false
    // instead of the requested true, so a listener ends up with the real state.
    QCOMPARE(joystick.count(), 1);
    QCOMPARE(joystick.at(0).at(0).toBool(), false);
}

void TestMocoDeviceNmx::joystickModeOffReadsPositions()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setJoystickModeEnabled(true); }));
    // On: both commands, then the motors' joystick values (all below one
    // percent, so nothing moves), then the read-back.
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(0, 23, NmxTestBus::u8(1)),
                                   NmxTestBus::entry(0, 14, NmxTestBus::u8(1)), NmxTestBus::entry(0, 120)}));
    QVERIFY(nmx->joystickModeEnabled());
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setJoystickModeEnabled(false); }));
    // Switching off adds a position read, 106, for each motor between the two commands and the
    // read-back. Switching on has no such reads.
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(0, 23, NmxTestBus::u8(0)),
                                   NmxTestBus::entry(0, 14, NmxTestBus::u8(0)), NmxTestBus::entry(1, 106),
                                   NmxTestBus::entry(2, 106), NmxTestBus::entry(3, 106),
                                   NmxTestBus::entry(0, 120)}));
    QVERIFY(!nmx->joystickModeEnabled());
}

void TestMocoDeviceNmx::programModeOutOfRangeSendsNothing()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramMode(3); }));
    QVERIFY(t.log().isEmpty());
    // The log needs no clearing, as it was just found empty. A valid mode also sets the trigger to
    // match: continuous switches it on, where video switches it off.
    QVERIFY(t.onDevice([&] { nmx->setProgramMode(NMX_MODE_CONTINUOUS); }));
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(0, 22, NmxTestBus::u8(1)), NmxTestBus::entry(0, 118),
                                   NmxTestBus::entry(4, 2, NmxTestBus::u8(1)), NmxTestBus::entry(4, 100)}));
    QCOMPARE(nmx->programMode(), int(NMX_MODE_CONTINUOUS));
    QVERIFY(nmx->camera()->cameraEnabled());
}

void TestMocoDeviceNmx::voltageAndCurrentInHundredths()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) {
        c.voltageHundredths = 1234;
        // Negative, so that a reading taken as unsigned would fail.
        c.currentHundredths = -56;
    }));
    MocoDeviceNmx* nmx = t.nmx();
    lqtest::SignalLog voltage(nmx, &MocoDeviceNmx::voltageChanged);
    lqtest::SignalLog current(nmx, &MocoDeviceNmx::currentChanged);
    // Called straight from the test's thread and not through onDevice(), so it returns before the
    // values are read.
    nmx->updateVoltageAndCurrent(); // re-posts itself
    // Waiting for the current covers the voltage too, which is read first; its count is compared
    // below without a wait of its own.
    QVERIFY(lqtest::waitFor([&] { return current.count() == 1; }, 5000, "the current"));
    QCOMPARE(voltage.count(), 1);
    QCOMPARE(nmx->voltage(), 12.34);
    QCOMPARE(nmx->current(), -0.56);
}

void TestMocoDeviceNmx::keyFrameModeRoutesTheProgram()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    lqtest::SignalLog mode(nmx, &MocoDeviceNmx::keyFrameModeChanged);
    QVERIFY(t.onDevice([&] { nmx->setKeyFrameMode(true); }));
    QVERIFY(nmx->keyFrameMode());
    QCOMPARE(mode.count(), 1);
    lqtest::SignalLog status(nmx, &MocoDeviceNmx::programStatusChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(NMX_STATUS_RUNNING); }));
    // The same call now talks to the key-frame module alone: status, start command 20, status
    // again. The controller's own 129 and 2 are not sent.
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(5, 120), NmxTestBus::entry(5, 20),
                                   NmxTestBus::entry(5, 120)}));
    QCOMPARE(nmx->programStatus(), int(NMX_STATUS_RUNNING));
    QVERIFY(nmx->isBusy());
    QCOMPARE(status.count(), 2); // forwarded from the module's two reads
    // Key-frame mode cannot change while its program runs.
    QVERIFY(t.onDevice([&] { nmx->setKeyFrameMode(false); }));
    // The refused change leaves the mode on, so the requests below still go to the key-frame
    // module.
    QVERIFY(nmx->keyFrameMode());
    // Its progress replaces the controller's.
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->updateProgramProgress(); }));
    // Besides the progress 123 and the status 120, the update reads the position of all three
    // motors.
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(5, 123), NmxTestBus::entry(5, 120),
                                   NmxTestBus::entry(1, 106), NmxTestBus::entry(2, 106),
                                   NmxTestBus::entry(3, 106)}));
    QCOMPARE(nmx->programProgress(), 50u);
    // Start while running and stop.
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(NMX_STATUS_RUNNING); }));
    // The status read finds the program running, so no second start command 20 follows.
    QCOMPARE(t.log(), QStringList{NmxTestBus::entry(5, 120)});
    QVERIFY(t.onDevice([&] { nmx->setProgramStatus(NMX_STATUS_STOPPED); }));
    QCOMPARE(nmx->programStatus(), int(NMX_STATUS_STOPPED));
    QVERIFY(!nmx->isBusy());
}

void TestMocoDeviceNmx::keyFrameModeRefusedWhilePaused()
{
    NmxTestBus t;
    // The refusal rests on the status read at start-up: the log check at the end shows that no
    // fresh query is made before refusing.
    QVERIFY(t.start([](NmxSimController& c) { c.programStatusRaw = 1; }));
    MocoDeviceNmx* nmx = t.nmx();
    QCOMPARE(nmx->programStatus(), int(NMX_STATUS_PAUSED));
    lqtest::SignalLog mode(nmx, &MocoDeviceNmx::keyFrameModeChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setKeyFrameMode(true); }));
    QVERIFY(!nmx->keyFrameMode());
    QCOMPARE(mode.count(), 0);
    QVERIFY(t.log().isEmpty());
}

void TestMocoDeviceNmx::motorIndexChoosesTheMotor_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("subAddress");
    // Motors are numbered from 1, like their sub-addresses. An index outside 1 to 3, here 0 and 7,
    // falls back to the slider, so motor() gives no null for them.
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("7") << 7 << 1;
}

void TestMocoDeviceNmx::motorIndexChoosesTheMotor()
{
    QFETCH(int, index);
    QFETCH(int, subAddress);
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    QCOMPARE(nmx->motor(index)->subAddress(), quint8(subAddress));
    QVERIFY(t.onDevice([&] { nmx->moveMotor(index, 40.0f); }));
    // The simulated motors' direction is 1: the value is kept as it is.
    QCOMPARE(nmx->motor(index)->joystickValue(), 40.0f);
    // Also catches a call that moves the right motor and another one along with it.
    for (int other = 1; other <= 3; ++other) {
        if (other != subAddress)
            QCOMPARE(nmx->motor(other)->joystickValue(), 0.0f);
    }
}

void TestMocoDeviceNmx::motorsToStartWaitsForTheirStop()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) {
        // Keeps the simulated motors moving for 300 ms, long enough that the device has to ask
        // more than once whether they have stopped.
        c.moveTimeMs = 300;
        c.motors[0].programStart = 500;
        c.motors[1].programStart = -400;
    }));
    MocoDeviceNmx* nmx = t.nmx();
    lqtest::SignalLog busy(nmx, &MocoDeviceNmx::isBusyChanged);
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->sendMotorsToStart(); }));
    // Compared without a wait: the call returns only after the motors have stopped and their
    // positions have been read again.
    QCOMPARE(nmx->slider()->motorPosition(), 500);
    QCOMPARE(nmx->pan()->motorPosition(), -400);
    QVERIFY(!nmx->motorsMoving());
    // Busy goes on once and off once, with no change in between while the motors are polled.
    QCOMPARE(busy.count(), 2);
    QVERIFY(!nmx->isBusy());
    const QStringList log = t.log();
    QCOMPARE(log.mid(0, 3), (QStringList{NmxTestBus::entry(0, 25), NmxTestBus::entry(0, 128),
                                         NmxTestBus::entry(0, 128)}));
    // How often 128 is asked depends on timing, so there is only a lower bound. The two polls
    // checked above are part of the count, so at least one more must follow.
    QVERIFY(log.count(NmxTestBus::entry(0, 128)) >= 3);
    QCOMPARE(log.mid(log.size() - 3), (QStringList{NmxTestBus::entry(1, 106), NmxTestBus::entry(2, 106),
                                                   NmxTestBus::entry(3, 106)}));
}

void TestMocoDeviceNmx::programStartAndEndReadBack()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) {
        c.motors[0].position = 11;
        c.motors[1].position = 22;
        c.motors[2].position = 33;
    }));
    MocoDeviceNmx* nmx = t.nmx();
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramEnd(); }));
    QCOMPARE(t.log(), (QStringList{NmxTestBus::entry(0, 27), NmxTestBus::entry(1, 112), NmxTestBus::entry(2, 112),
                                   NmxTestBus::entry(3, 112)}));
    // The end point is the position the motor had when the command was sent, 33 for the tilt.
    QCOMPARE(nmx->tilt()->programEndPosition(), 33);
    // A refused command is not followed by the read-back.
    NmxSimulator::AimedFault refuse;
    refuse.subAddress = 0;
    refuse.command = 26;
    // The controller answers command 26, but with a status of zero, which the device takes as a
    // refusal.
    refuse.aim = NmxSimulator::Aim::StatusZero;
    t.sim().aimFault(refuse);
    t.clearLog();
    QVERIFY(t.onDevice([&] { nmx->setProgramStart(); }));
    QCOMPARE(t.log(), QStringList{NmxTestBus::entry(0, 26)});
}

void TestMocoDeviceNmx::silentControllerDuringStartupIsNotAnnounced()
{
    NmxTestBus t;
    // Each unanswered request costs a full reply wait, and a whole run of them has to fit into the
    // 20 s allowed below.
    t.useFieldReplyTime();
    // Counted from 1: requests 1 to 29 are answered and the 30th is the first without a reply,
    // well inside a start-up of 84 requests.
    t.sim().setSilentFrom(30);
    QVERIFY(t.startSimulator());
    // Opened step by step instead of through start(), since the spies must be attached before the
    // start-up ends, and here it ends in failure.
    MocoBus* bus = t.openBus();
    QSignalSpy added(bus, &MocoBus::deviceAdded);
    // The bus lists the device as soon as it has been probed, before it is initialised or
    // announced, so being in devices() does not mean it is ready.
    QVERIFY(lqtest::waitFor([&] { return bus->devices().size() == 1; }, 10000, "the probe's device"));
    MocoDeviceBase* device = bus->devices().first();
    lqtest::SignalLog initialized(device, &MocoDeviceBase::deviceInitialized);
    QVERIFY(lqtest::waitFor([&] { return initialized.count() == 1; }, 20000, "the start-up to give up"));
    QCOMPARE(initialized.at(0).at(1).toBool(), false);
    QVERIFY(device->isControllerLost());
    QVERIFY(!device->isInitialized());
    // Delivers what is still queued for the test's thread, so that a late announcement would be
    // counted before the check for zero.
    QCoreApplication::processEvents();
    QCOMPARE(added.count(), 0);
    // Nothing was asked after the run of silent replies that ended it. The
    // link gave the last request up after its wait, which on a busy machine
    // may come before the simulator's thread has read it: wait for that.
    const int asked = 29 + MocoDeviceBase::kMaxSilentReplies;
    QVERIFY(t.sim().waitForRequests(asked, lqtest::scaled(5000)));
    QCOMPARE(t.sim().requestCount(), asked);
    auto* nmx = qobject_cast<MocoDeviceNmx*>(device);
    QVERIFY(nmx);
    // After a failed start-up the module accessors can return null, so code holding such a device
    // has to check them.
    QCOMPARE(nmx->pan(), nullptr);
    QVERIFY(lqtest::waitFor([] { return !channelNamed(QStringLiteral("NMX Slider (3)")); }, 5000,
                            "the half-made channels to go"));
    QVERIFY(t.closeBus());
}

LQ_TEST_MAIN_CORE(TestMocoDeviceNmx)
#include "tst_mocodevicenmx.moc"
