// The NMX screen's model over the simulated controller on the real serial
// link: the program's duration and frame count from the motors' travel
// values and the trigger's interval in every program mode, a duration the
// user picks going to the motors, a mode change (its run-time query made on
// the controller's thread), the title line, the live-view button without a
// camera, and the screen's behaviour once its bus closes.

#include "lqtest.h"

#include "moco/mocobus.h"
#include "moco/mococommunicatorbase.h"
#include "moco/mocodevicenmx.h"
#include "moco/nmxmotormodel.h"
#include "moco/nmxscreen.h"
#include "shell/dslrbuttonmodel.h"

#include "nmxtestbus.h"

#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

using E = NmxTestBus;

// Travel values for one simulated program. The member order is relied on by the brace lists in the
// tests: {100, 250, 50} is slider 100, pan 250, tilt 50. An empty list gives zero travel
// everywhere.
struct Travels {
    quint32 slider = 0;
    quint32 pan = 0;
    quint32 tilt = 0;
};

// A simulated controller with this program, and a screen over it.
struct ScreenFixture {
    // Declared before the screen so that it is destroyed after it. The screen is built over this
    // bus's controller and must not outlive it.
    NmxTestBus bus;
    std::unique_ptr<NmxScreen> screen;

    // Writes the program into the simulator, opens the bus and only then builds the screen. On
    // failure it returns false and leaves the screen null, so callers wrap it in QVERIFY before
    // touching the screen.
    bool start(int mode, Travels travels, quint32 interval, qint64 runTime = -1)
    {
        // Zero is a real run time and gets scripted; only a negative value leaves the simulator's
        // own answer in place.
        if (runTime >= 0) {
            NmxSimulator::AimedFault answer;
            answer.subAddress = 0;
            answer.command = MocoDeviceNmx::QueryRunTime;
            answer.aim = NmxSimulator::Aim::Value;
            answer.value = runTime;
            bus.sim().aimFault(answer);
        }
        const bool up = bus.start([&](NmxSimController& c) {
            c.programMode = quint8(mode);
            c.motors[0].travel = travels.slider;
            c.motors[1].travel = travels.pan;
            c.motors[2].travel = travels.tilt;
            c.camera.intervalTime = interval;
        });
        // The screen takes the bus's controller in its constructor, so it is built only once the
        // bus is up.
        if (up)
            screen = std::make_unique<NmxScreen>(nullptr, bus.nmx());
        return up && screen;
    }

    // The index is the motor's sub-address, 1 to 3, one above its place in the simulator's motors
    // array. Any value other than 2 or 3 gives the slider.
    NmxMotorModel* motor(int index) const
    {
        QObject* model = index == 2 ? screen->panMotorModel()
                         : index == 3 ? screen->tiltMotorModel() : screen->sliderMotorModel();
        return qobject_cast<NmxMotorModel*>(model);
    }

    // Takes one value for all three motors, so it suits only changes that give each motor the same
    // travel, such as a picked duration or a reset to zero.
    bool waitForTravels(quint32 value)
    {
        return lqtest::waitFor([&] {
            return motor(1)->travelValue() == value && motor(2)->travelValue() == value
                && motor(3)->travelValue() == value;
        }, lqtest::scaled(10000), QStringLiteral("every motor's travel to read %1").arg(value));
    }

    // Requests posted to the controller's thread run in order: once this
    // marker query has arrived, everything posted before it has been sent.
    bool drain()
    {
        // An older QueryCurrent entry would end the wait below at once, so the log is emptied
        // before the marker is posted. Entries a caller still needs have to be copied before
        // calling this.
        bus.clearLog();
        screen->updateVoltageAndCurrent();
        const bool arrived = lqtest::waitFor(
            [&] { return bus.log().contains(E::entry(0, MocoDeviceNmx::QueryCurrent)); }, lqtest::scaled(10000),
            "the marker query");
        // What the controller signalled before it is on its way here.
        QCoreApplication::processEvents();
        return arrived;
    }
};

} // namespace

// Each test builds its own fixture, so no controller state passes from one to the next. The class
// lives in a .cpp file, which is why its moc output is included at the end.
class TestNmxScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The column types must match both the streamed values and the QFETCH types exactly, as Qt
    // Test does not convert between them. Hence the u suffixes and the qint64 and quint64 casts in
    // the rows.
    void durationFromTheProgram_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<quint32>("slider");
        QTest::addColumn<quint32>("pan");
        QTest::addColumn<quint32>("tilt");
        QTest::addColumn<quint32>("interval");
        QTest::addColumn<qint64>("runTime");
        QTest::addColumn<uint>("frames");
        QTest::addColumn<quint64>("duration");

        // Pan has the largest travel, 250, which is also the frame count: 250 x 2000 = 500000.
        QTest::newRow("time-lapse: largest travel times the interval")
            << 0 << 100u << 250u << 50u << 2000u << qint64(-1) << 250u << quint64(500000);
        // 100000 x 60000 = 6000000000, above the 32-bit limit of 4294967295. Multiplied in 32 bits
        // it would wrap to 1705032704.
        QTest::newRow("time-lapse: the product passes 32 bits")
            << 0 << 100000u << 0u << 0u << 60000u << qint64(-1) << 100000u << quint64(6000000000ULL);
        // The frame count comes from travel alone and stays 250, while the duration is 250 x 0 =
        // 0.
        QTest::newRow("time-lapse without an interval")
            << 0 << 100u << 250u << 50u << 0u << qint64(-1) << 250u << quint64(0);
        // Outside time-lapse the interval plays no part and the frame count is 0. The larger of
        // run time 300000 and travel 250 wins.
        QTest::newRow("continuous: the run time when longer")
            << 1 << 100u << 250u << 50u << 2000u << qint64(300000) << 0u << quint64(300000);
        // The same program with a run time of 200, just under the largest travel of 250, so the
        // choice goes the other way.
        QTest::newRow("continuous: the travel when longer")
            << 1 << 100u << 250u << 50u << 2000u << qint64(200) << 0u << quint64(250);
        QTest::newRow("video: the run time when longer")
            << 2 << 10u << 20u << 30u << 2000u << qint64(7000) << 0u << quint64(7000);
        // The scripted run time of 300000 is far longer than the travel, yet the result is 250:
        // the run time counts only in the modes that are known to use it.
        QTest::newRow("unknown mode: the travel")
            << 5 << 100u << 250u << 50u << 2000u << qint64(300000) << 0u << quint64(250);
    }

    void durationFromTheProgram()
    {
        QFETCH(int, mode);
        QFETCH(quint32, slider);
        QFETCH(quint32, pan);
        QFETCH(quint32, tilt);
        QFETCH(quint32, interval);
        QFETCH(qint64, runTime);
        QFETCH(uint, frames);
        QFETCH(quint64, duration);

        ScreenFixture f;
        QVERIFY(f.start(mode, {slider, pan, tilt}, interval, runTime));
        QCOMPARE(f.screen->programMode(), mode);
        QCOMPARE(f.screen->frameCount(), frames);
        QCOMPARE(f.screen->duration(), duration);
        // Read through the meta-object as well, the way a QML binding gets it, so the property has
        // to carry the full 64-bit value.
        QCOMPARE(f.screen->property("duration").value<quint64>(), duration);

        // A recomputation with nothing changed signals nothing.
        QSignalSpy durationSpy(f.screen.get(), &NmxScreen::durationChanged);
        QSignalSpy framesSpy(f.screen.get(), &NmxScreen::frameCountChanged);
        f.screen->updateDuration();
        QCOMPARE(durationSpy.count(), 0);
        QCOMPARE(framesSpy.count(), 0);
    }

    void pickedDurationGoesToTheMotors_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<quint32>("interval");
        QTest::addColumn<quint64>("picked");
        QTest::addColumn<quint32>("travel");
        // What the screen settles on once the motors have the new travel. It differs from the
        // picked time only in the time-lapse row: 61000 / 2000 gives 30 whole frames, and 30 x
        // 2000 = 60000.
        QTest::addColumn<quint64>("duration");
        QTest::addColumn<uint>("frames");

        // Whole intervals not above the picked time.
        QTest::newRow("time-lapse") << 0 << 2000u << quint64(61000) << 30u << quint64(60000) << 30u;
        // Here the travel is the picked time itself, with no division by the interval.
        QTest::newRow("video") << 2 << 2000u << quint64(5000) << 5000u << quint64(5000) << 0u;
        QTest::newRow("continuous") << 1 << 2000u << quint64(45000) << 45000u << quint64(45000) << 0u;
    }

    void pickedDurationGoesToTheMotors()
    {
        QFETCH(int, mode);
        QFETCH(quint32, interval);
        QFETCH(quint64, picked);
        QFETCH(quint32, travel);
        QFETCH(quint64, duration);
        QFETCH(uint, frames);

        ScreenFixture f;
        // A run time of 0 keeps the travel the larger value in continuous and video mode, so the
        // final duration can come only from the motors.
        QVERIFY(f.start(mode, {100, 250, 50}, interval, 0));
        QSignalSpy durationSpy(f.screen.get(), &NmxScreen::durationChanged);
        f.screen->changeDuration(picked);
        // Checked without running the event loop: the picked value shows at once, 61000 in the
        // time-lapse row, and is replaced by the motors' result only later.
        QCOMPARE(durationSpy.count(), 1);
        QCOMPARE(f.screen->duration(), picked);
        QVERIFY(f.waitForTravels(travel));
        // A wait of its own, because the last travel can read correctly before the screen has
        // recomputed its duration.
        QVERIFY(lqtest::waitFor([&] { return f.screen->duration() == duration; }, lqtest::scaled(10000),
                                "the duration to follow the motors"));
        QCOMPARE(f.screen->frameCount(), frames);
    }

    // With an interval of 0 there is no way to turn a time into frames. The picked duration is
    // still shown, but the travels keep their values.
    void pickedDurationWithoutAnIntervalLeavesTheMotors()
    {
        ScreenFixture f;
        QVERIFY(f.start(0, {100, 250, 50}, 0));
        f.bus.clearLog();
        f.screen->changeDuration(61000);
        QCOMPARE(f.screen->duration(), quint64(61000));
        QVERIFY(f.drain());
        // A log entry begins with the sub-address it went to: 0 is the controller itself, 1 to 3
        // are the motors. The marker query goes to 0 and so passes.
        for (const QString& request : f.bus.log())
            QVERIFY2(request.startsWith(QLatin1String("0/")), qPrintable(request));
        QCOMPARE(f.motor(1)->travelValue(), 100u);
        QCOMPARE(f.motor(2)->travelValue(), 250u);
        QCOMPARE(f.motor(3)->travelValue(), 50u);
    }

    void modeChangeClearsTheTravels()
    {
        ScreenFixture f;
        // The run time of 4000 is scripted from the start but unused in time-lapse, where 250 x
        // 2000 = 500000 applies. It shows only after the change to mode 1.
        QVERIFY(f.start(0, {100, 250, 50}, 2000, 4000));
        QCOMPARE(f.screen->duration(), quint64(500000));
        MocoDeviceNmx* controller = f.bus.nmx();
        // Who writes the run time: the controller's thread only.
        std::shared_ptr<QThread*> writer = std::make_shared<QThread*>(nullptr);
        // A direct connection runs the lambda on the thread that emits, which is what is being
        // recorded; a queued one would report the receiver's thread whoever emitted. The shared
        // pointer is captured by value so that an emission after this function's locals are gone
        // still has somewhere to write.
        connect(controller, &MocoDeviceNmx::programRunTimeChanged, controller,
                [writer] { *writer = QThread::currentThread(); }, Qt::DirectConnection);
        f.bus.clearLog();
        QSignalSpy durationSpy(f.screen.get(), &NmxScreen::durationChanged);

        f.screen->setProgramMode(1);
        // Read before any event is processed: the old 500000 must go at once, not when the
        // controller answers.
        QCOMPARE(f.screen->duration(), quint64(0));
        QVERIFY(durationSpy.count() >= 1);
        QVERIFY(f.waitForTravels(0));
        // With the travels at 0, the larger of 0 and the run time is 4000.
        QVERIFY(lqtest::waitFor([&] { return f.screen->programMode() == 1 && f.screen->duration() == 4000; },
                                lqtest::scaled(10000), "the run time as the duration in mode 1"));
        QCOMPARE(f.screen->frameCount(), 0u);
        QVERIFY(lqtest::waitFor([&] { return *writer != nullptr; }, lqtest::scaled(10000), "the run-time reply"));
        QCOMPARE(*writer, controller->thread());

        // The mode goes first, the run time is asked after the travels.
        const QStringList log = f.bus.log();
        // The first mode command is paired with the last run-time query, since an earlier query
        // does not matter as long as one follows the travels. A missing entry gives -1, which the
        // check below rejects for either index.
        const int modeAt = log.indexOf(E::entry(0, MocoDeviceNmx::CmdProgramMode, E::u8(1)));
        const int runTimeAt = log.lastIndexOf(E::entry(0, MocoDeviceNmx::QueryRunTime));
        QVERIFY2(modeAt >= 0 && runTimeAt > modeAt, qPrintable(log.join(QLatin1String(" | "))));
        // Any request to the motor between the two positions counts; the loop does not look at
        // which command it was.
        for (int sub = 1; sub <= 3; ++sub) {
            bool travelBefore = false;
            for (int i = modeAt; i < runTimeAt; ++i)
                travelBefore = travelBefore || log.at(i).startsWith(QStringLiteral("%1/").arg(sub));
            QVERIFY2(travelBefore, qPrintable(QStringLiteral("motor %1: ").arg(sub) + log.join(QLatin1String(" | "))));
        }

        // Back to time-lapse: no frames, no duration.
        f.screen->setProgramMode(0);
        QVERIFY(lqtest::waitFor([&] { return f.screen->programMode() == 0; }, lqtest::scaled(10000), "mode 0"));
        QVERIFY(f.drain());
        // The travels are still 0 from the first change, so returning to time-lapse gives 0 frames
        // and 0 x 2000 = 0, not the old program.
        QCOMPARE(f.screen->duration(), quint64(0));
        QCOMPARE(f.screen->frameCount(), 0u);
    }

    void titleAndLiveViewButtonWithoutACamera()
    {
        ScreenFixture f;
        QVERIFY(f.start(0, {}, 1000));
        // The port name depends on the link opened for this run, so it is read back and joined to
        // the fixed part of the title.
        const QString port = f.bus.nmx()->communicator()->communicatorName();
        QVERIFY(!port.isEmpty());
        QCOMPARE(f.screen->nmxDeviceName(),
                 QStringLiteral("NMX Controller version: 68 address: 3 port: ") + port);
        QCOMPARE(f.screen->screenType(), int(UiButtonBase::SCREEN_NMX));
        QCOMPARE(f.screen->uiPath(), QStringLiteral("NmxScreen.qml"));

        DslrButtonModel* liveView = f.screen->dslrBtn();
        QVERIFY(liveView);
        QCOMPARE(liveView->buttonType(), 1);
        QVERIFY(!liveView->isVisible());
        QVERIFY(!f.screen->hasDslrDevice());
        QSignalSpy activeSpy(f.screen.get(), &NmxScreen::isDslrActiveChanged);
        // Calls the handler directly, as a hidden button cannot be clicked. Without a camera the
        // press must neither activate live view nor signal.
        f.screen->onButtonPressed(liveView);
        QVERIFY(!f.screen->isDslrActive());
        QCOMPARE(activeSpy.count(), 0);
        // Outside a window closing has nowhere to go and changes nothing.
        f.screen->closeNmxScreen();
        QVERIFY(!f.screen->isDslrActive());
    }

    void mirroredValuesFollowTheController()
    {
        ScreenFixture f;
        QVERIFY(f.start(0, {}, 1000));
        QSignalSpy voltageSpy(f.screen.get(), &NmxScreen::voltageChanged);
        QSignalSpy currentSpy(f.screen.get(), &NmxScreen::currentChanged);
        // The voltage reads 0 until it is asked for, so the 12.10 below must have come from the
        // controller's reply.
        QCOMPARE(f.screen->voltage(), 0.0);
        f.screen->updateVoltageAndCurrent();
        QVERIFY(lqtest::waitFor([&] { return voltageSpy.count() > 0 && currentSpy.count() > 0; },
                                lqtest::scaled(10000), "voltage and current"));
        // QCOMPARE compares doubles with a small tolerance, so the reply need not convert to
        // exactly this literal.
        QCOMPARE(f.screen->voltage(), 12.10);
        QCOMPARE(f.screen->current(), 0.85);

        QSignalSpy updateSpy(f.screen.get(), &NmxScreen::updateVoltageChanged);
        f.screen->setUpdateVoltage(true);
        // The value is read only after its change signal has arrived, because it passes through
        // the controller's thread first. The same holds for ping-pong below.
        QVERIFY(lqtest::waitFor([&] { return updateSpy.count() >= 1; }, lqtest::scaled(10000), "updateVoltage"));
        QVERIFY(f.screen->updateVoltage());

        QSignalSpy pingPongSpy(f.screen.get(), &NmxScreen::pingPongChanged);
        f.screen->setPingPong(true);
        QVERIFY(lqtest::waitFor([&] { return pingPongSpy.count() >= 1; }, lqtest::scaled(10000), "ping-pong"));
        QVERIFY(f.screen->pingPong());

        QSignalSpy separateSpy(f.screen.get(), &NmxScreen::separateSliderChanged);
        f.screen->setSeparateSlider(true);
        // Setting the same value again must stay silent, so two calls give one signal.
        f.screen->setSeparateSlider(true);
        QCOMPARE(separateSpy.count(), 1);
    }

    void busClosingUnderTheScreen()
    {
        ScreenFixture f;
        QVERIFY(f.start(0, {100, 250, 50}, 2000));
        f.bus.sim().withController([](NmxSimController& c) { c.pingPong = true; });
        // Ping-pong is switched on first so that its return to false after the bus closes is a
        // visible change.
        f.screen->setPingPong(true);
        QVERIFY(lqtest::waitFor([&] { return f.screen->pingPong(); }, lqtest::scaled(10000), "ping-pong"));
        // Delivers signals still under way before the spy is made. A late one from switching
        // ping-pong on would otherwise pass for the notice that the controller went.
        QVERIFY(f.drain());
        QSignalSpy pingPongSpy(f.screen.get(), &NmxScreen::pingPongChanged);
        QVERIFY(f.bus.closeBus());
        QVERIFY(lqtest::waitFor([&] { return pingPongSpy.count() > 0; }, lqtest::scaled(10000),
                                "the screen to tell its view the controller went"));
        // With the controller gone the getters fall back to a null device, false and an empty
        // title.
        QVERIFY(!f.screen->device());
        QVERIFY(!f.screen->pingPong());
        QCOMPARE(f.screen->nmxDeviceName(), QString());
        // Nothing reaches a controller that is gone, and nothing breaks.
        f.screen->setProgramMode(1);
        f.screen->changeDuration(1000);
        f.screen->moveMotor(2, 50.0f);
        f.screen->updateDuration();
        // The picked 1000 is kept by the screen itself, and updateDuration leaves it alone when
        // there is no controller to compute from.
        QCOMPARE(f.screen->duration(), quint64(1000));
        // Still the largest travel of the starting program: neither the mode change nor the picked
        // duration touched the frame count.
        QCOMPARE(f.screen->frameCount(), 250u);
    }
};

LQ_TEST_MAIN(TestNmxScreen)
#include "tst_nmxscreen.moc"
