// The NMX motors and camera trigger as channels of an interval program,
// run by the interval controller against the simulated controller over the
// real serial link: the readiness moves, the trigger at every frame's start
// and each motor's move to its frame's value after the capture.

#include "lqtest.h"
#include "signallog.h"

#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "moco/mocodevicenmx.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxmotor.h"

#include "nmxtestbus.h"

#include <QEasingCurve>
#include <QSignalSpy>
#include <QThreadPool>

namespace {

using E = NmxTestBus;

QString stepMove(qint64 from, qint64 to)
{
    const qint64 d = from - to;
    return E::entry(2, 15, E::u8(d < 0 ? 1 : 0) + E::u32(quint32(d < 0 ? -d : d)));
}

} // namespace

class TestMocoInterval : public QObject
{
    Q_OBJECT

private slots:
    void readinessAtTheCurrentPositionOnlyChecks();
    void readinessWithoutAFrameReportsAtOnce();
    void programDrivesPanAndTrigger();
};

void TestMocoInterval::readinessAtTheCurrentPositionOnlyChecks()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { c.motors[1].position = 70; }));
    MocoNmxMotor* pan = t.nmx()->pan();
    IntervalFrame first;
    QVERIFY(first.addChannel(pan->channel()));
    lqtest::SignalLog ready(pan->channel(), &IntervalChannel::channelIsReady);
    t.clearLog();
    QVERIFY(t.onDevice([&] { pan->onPerformChannelReady(&first, 1); }));
    const QStringList expected = QStringList{E::entry(2, 3, E::u8(1)), E::entry(2, 100), E::entry(0, 23, E::u8(0)),
                                             E::entry(0, 14, E::u8(0)), E::entry(1, 106), E::entry(2, 106),
                                             E::entry(3, 106), E::entry(0, 120), E::entry(2, 106)};
    QCOMPARE(t.log(), expected);
    QCOMPARE(ready.count(), 1);
}

void TestMocoInterval::readinessWithoutAFrameReportsAtOnce()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoNmxMotor* tilt = t.nmx()->tilt();
    lqtest::SignalLog ready(tilt->channel(), &IntervalChannel::channelIsReady);
    t.clearLog();
    QVERIFY(t.onDevice([&] {
        tilt->onPerformChannelReady(nullptr, 1);
        tilt->onPerformCaptureFinished(nullptr, 1);
    }));
    QVERIFY(t.log().isEmpty());
    QCOMPARE(ready.count(), 1);
}

void TestMocoInterval::programDrivesPanAndTrigger()
{
    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) {
        c.motors[1].position = 50;
        c.camera.triggerTime = 100;
        c.moveTimeMs = 100;
    }));
    MocoDeviceNmx* nmx = t.nmx();
    MocoNmxMotor* pan = nmx->pan();
    MocoNmxCamera* camera = nmx->camera();

    IntervalController controller;
    controller.setStartingInterval(1500);
    controller.setTargetDuration(3000);
    controller.setCaptureFinishedTime(300);
    controller.setCaptureFinishedEvent(true);
    IntervalFrame* first = controller.intervalFrame();
    QVERIFY(first->addChannel(pan->channel()));
    QVERIFY(first->addChannel(camera->channel()));
    QCOMPARE(first->frameCount(), 3);
    auto* op = new IntervalOperator(first);
    op->setTargetChannel(1);
    op->setTargetFrame(first);
    QVERIFY(first->applyOperatorEdit(op, 3000, QEasingCurve::Linear, 650));
    const qint64 v0 = first->frameAt(0)->channelValue(1);
    const qint64 v1 = first->frameAt(1)->channelValue(1);
    const qint64 v2 = first->frameAt(2)->channelValue(1);
    QCOMPARE(v0, 50);
    QCOMPARE(v2, 650);
    QVERIFY(v1 > v0 && v1 < v2);

    // The motor was moved by hand since it was read: the readiness check
    // brings it back to the first frame's value.
    t.sim().withController([](NmxSimController& c) { c.motors[1].position = 250; });
    t.clearLog();
    // Heard, not looked for: a slow look could miss the whole short run.
    QSignalSpy started(&controller, &IntervalController::isStartedChanged);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return !started.isEmpty(); }, 10000, "the program to start"));
    QVERIFY(lqtest::waitFor([&] { return !controller.isStarted() && controller.liveWorkerCount() == 0; }, 30000,
                            "the program to end"));
    QVERIFY(lqtest::waitFor([&] { return pan->motorPosition() == v2 && !pan->isMotorRunning(); }, 10000,
                            "the last frame's move"));
    QVERIFY(t.onDevice([] {}));

    // What the program asked of the controller, in order: the readiness
    // move, then per frame the exposure at its start and, after its capture,
    // the move to that frame's own value (none after frame 0: pan is there).
    QStringList marks;
    for (const QString& e : t.log()) {
        if (e == E::entry(4, 3) || e.startsWith(QLatin1String("2/15 ")) || e.startsWith(QLatin1String("4/4 ")))
            marks << e;
    }
    const QStringList expected{stepMove(250, v0), E::entry(4, 3), E::entry(4, 3), stepMove(v0, v1),
                               E::entry(4, 3), stepMove(v1, v2)};
    QCOMPARE(marks, expected);
    // Readiness also switched the trigger on.
    QVERIFY(t.log().contains(E::entry(4, 2, E::u8(1))));
    QVERIFY(camera->cameraEnabled());
    double simPosition = 0;
    t.sim().withController([&](NmxSimController& c) { simPosition = c.motors[1].position; });
    QCOMPARE(simPosition, double(v2));
    qInfo("program log: %s", qPrintable(marks.join(QLatin1String(" | "))));

    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    first->removeChannel(camera->channel());
    first->removeChannel(pan->channel());
}

LQ_TEST_MAIN_CORE(TestMocoInterval)
#include "tst_mocointerval.moc"
