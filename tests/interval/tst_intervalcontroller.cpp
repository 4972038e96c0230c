// The interval controller and its frame loop, driven against recording
// channel objects on threads of their own (as cameras and motors are): the
// readiness check, the order of capture-start and capture-finished per frame
// in timed and event modes, pause, resume and stop, a channel that goes away
// during a run or a readiness check, and a stopped run's late exit after a
// new run has begun.

#include "lqtest.h"
#include "signallog.h"

#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerworker.h"
#include "interval/intervalrunplan.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"

#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Event
{
    char kind; // 'R' ready request, 'S' capture start, 'F' capture finished
    quint64 frame;
    int channel;
    qint64 value;
};

// Stands in for a camera: records what its channel asks of it, answers the
// readiness request when told to and may report a completed exposure.
class RecordingActor : public QObject
{
    Q_OBJECT
public:
    std::atomic<IntervalChannel*> channel{nullptr};
    std::atomic<bool> answerReady{true};
    std::atomic<bool> completeOnStart{false};
    // Off when the program may be gone before a queued signal arrives: the
    // frame is then not read.
    std::atomic<bool> readFrames{true};
    // When set, a capture start tells `inStart` that it has begun and then
    // waits for `holdInStart` before it reads the frame.
    QSemaphore* inStart = nullptr;
    QSemaphore* holdInStart = nullptr;

    QList<Event> events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    int count(char kind) const
    {
        int n = 0;
        for (const Event& e : events())
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    // Highest frame number that has had a capture start, or -1.
    int lastStartedFrame() const
    {
        int last = -1;
        for (const Event& e : events()) {
            if (e.kind == 'S')
                last = std::max(last, int(e.frame));
        }
        return last;
    }

public Q_SLOTS:
    void onReady(IntervalFrame* frame, quint8 ch)
    {
        record('R', frame, ch);
        if (answerReady)
            if (IntervalChannel* c = channel.load())
                c->emitChannelIsReady();
    }
    void onStart(IntervalFrame* frame, quint8 ch)
    {
        if (inStart)
            inStart->release();
        if (holdInStart)
            holdInStart->acquire();
        record('S', frame, ch);
        if (completeOnStart)
            if (IntervalChannel* c = channel.load())
                c->emitDslrCaptureComplete();
    }
    void onFinished(IntervalFrame* frame, quint8 ch) { record('F', frame, ch); }

private:
    void record(char kind, IntervalFrame* frame, quint8 ch)
    {
        const bool read = readFrames;
        QMutexLocker locker(&m_mutex);
        m_events.append(Event{kind, read ? frame->frameNumber() : 0, ch, read ? frame->channelValue(ch) : 0});
    }

    mutable QMutex m_mutex;
    QList<Event> m_events;
};

// Checks that each frame got one capture start followed by `finishedPerFrame`
// capture-finished signals before the next frame's start, and that every
// start carried the frame's value of the channel.
QString checkFrameOrder(const QList<Event>& events, IntervalFrame* first, int frames, int finishedPerFrame)
{
    int expectedFrame = 0;
    int finished = -1;
    for (const Event& e : events) {
        if (e.kind == 'R')
            continue;
        if (e.kind == 'S') {
            if (finished >= 0 && finished != finishedPerFrame)
                return QStringLiteral("frame %1 had %2 capture-finished").arg(expectedFrame - 1).arg(finished);
            if (int(e.frame) != expectedFrame)
                return QStringLiteral("start of frame %1, expected %2").arg(e.frame).arg(expectedFrame);
            const qint64 value = first->frameAt(uint(e.frame))->channelValue(quint8(e.channel));
            if (e.value != value)
                return QStringLiteral("frame %1 started with %2, not %3").arg(e.frame).arg(e.value).arg(value);
            ++expectedFrame;
            finished = 0;
        } else {
            if (finished < 0 || int(e.frame) != expectedFrame - 1)
                return QStringLiteral("capture-finished of frame %1 out of order").arg(e.frame);
            ++finished;
        }
    }
    if (finished != finishedPerFrame && frames > 0)
        return QStringLiteral("last frame had %1 capture-finished").arg(finished);
    if (expectedFrame != frames)
        return QStringLiteral("%1 frames started, expected %2").arg(expectedFrame).arg(frames);
    return QString();
}

} // namespace

class TestIntervalController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void leadRule_data();
    void leadRule();
    void managerKeepsOneController();
    void startingIntervalAndDuration();
    void readinessBeforeRun();
    void runOrder_data();
    void runOrder();
    void singleFrameEndsByItself();
    void pauseResumeStop();
    void channelVanishesMidRun();
    void channelVanishesDuringReadiness();
    void readinessTimesOut();
    void staleExitAfterRestart();
    void shortFrames_data();
    void shortFrames();
    void framesTimedFromThePlan();
    void lateFrameIsLateAlone_data();
    void lateFrameIsLateAlone();
    void controllerDeletedMidRun();
    void lateReadinessAnswerNotCounted();
    void deliveriesFromAnEditedProgramDropped();
    void frameKeptWhileObjectReadsIt();
    void programEditedDuringRunEndsIt();

private:
    // Holds the actor's thread until the returned gate is released.
    std::shared_ptr<QSemaphore> holdActorThread(RecordingActor* actor);
    RecordingActor* addActor(IntervalController* controller, const QString& name, qint64 startingValue);
    void removeActor(RecordingActor* actor);
    bool runToEnd(IntervalController* controller, int timeoutMs);
    // Lets every queued capture signal reach its actor while the program
    // still exists.
    void drain();

    struct ActorHome
    {
        RecordingActor* actor;
        QThread* thread;
    };
    std::vector<ActorHome> m_actors;
};

RecordingActor* TestIntervalController::addActor(IntervalController* controller, const QString& name,
                                                 qint64 startingValue)
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    thread->start();
    auto* actor = new RecordingActor;
    actor->moveToThread(thread);
    IntervalChannel* channel = IntervalManager::instance()->registerChannel(
        name, IntervalChannel::IC_DSLR_CAMERA, actor, startingValue, true);
    actor->channel = channel;
    connect(channel, &IntervalChannel::performChannelReady, actor, &RecordingActor::onReady);
    connect(channel, &IntervalChannel::performCaptureStart, actor, &RecordingActor::onStart);
    connect(channel, &IntervalChannel::performCaptureFinished, actor, &RecordingActor::onFinished);
    if (!controller->intervalFrame()->addChannel(channel))
        qWarning("channel not added");
    m_actors.push_back({actor, thread});
    return actor;
}

// The camera goes away: its channel is unregistered and the object deleted.
void TestIntervalController::removeActor(RecordingActor* actor)
{
    IntervalChannel* channel = actor->channel.exchange(nullptr);
    if (channel) {
        disconnect(channel, nullptr, actor, nullptr);
        IntervalManager::instance()->unregisterChannel(channel);
    }
}

std::shared_ptr<QSemaphore> TestIntervalController::holdActorThread(RecordingActor* actor)
{
    auto gate = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(actor, [gate, entered] {
        entered->release();
        gate->acquire();
    }, Qt::QueuedConnection);
    if (!entered->tryAcquire(1, lqtest::scaled(5000)))
        qWarning("actor thread not held");
    return gate;
}

bool TestIntervalController::runToEnd(IntervalController* controller, int timeoutMs)
{
    return lqtest::waitFor([&] { return !controller->isStarted() && controller->liveWorkerCount() == 0; },
                           lqtest::scaled(timeoutMs), "run ends and its worker is deleted");
}

void TestIntervalController::drain()
{
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    for (const ActorHome& home : m_actors)
        QMetaObject::invokeMethod(home.actor, [] {}, Qt::BlockingQueuedConnection);
}

void TestIntervalController::cleanup()
{
    for (const ActorHome& home : m_actors)
        removeActor(home.actor);
    QThreadPool::globalInstance()->waitForDone(lqtest::scaled(5000));
    for (const ActorHome& home : m_actors) {
        home.thread->quit();
        home.thread->wait();
        delete home.actor;
        delete home.thread;
    }
    m_actors.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestIntervalController::leadRule_data()
{
    QTest::addColumn<quint64>("captureFinishedTime");
    QTest::addColumn<qint64>("firstInterval");
    QTest::addColumn<qint64>("lead");
    QTest::addColumn<qint64>("laterInterval");
    QTest::addColumn<qint64>("laterLead");

    QTest::newRow("fits") << quint64(2000) << qint64(3000) << qint64(2000) << qint64(3000) << qint64(2000);
    QTest::newRow("equal to the interval") << quint64(3000) << qint64(3000) << qint64(500) << qint64(3000) << qint64(500);
    QTest::newRow("longer than the interval") << quint64(9000) << qint64(3000) << qint64(500) << qint64(800) << qint64(500);
    // A later frame not longer than the run's lead gets its capture-finished
    // in its middle rather than before its start.
    QTest::newRow("later frame shorter than the lead")
        << quint64(2000) << qint64(3000) << qint64(2000) << qint64(1500) << qint64(750);
    QTest::newRow("tiny first frame") << quint64(500) << qint64(5) << qint64(500) << qint64(5) << qint64(2);
    QTest::newRow("zero interval") << quint64(0) << qint64(0) << qint64(500) << qint64(0) << qint64(0);
}

void TestIntervalController::leadRule()
{
    QFETCH(quint64, captureFinishedTime);
    QFETCH(qint64, firstInterval);
    QFETCH(qint64, lead);
    QFETCH(qint64, laterInterval);
    QFETCH(qint64, laterLead);
    QCOMPARE(IntervalControllerWorker::leadFor(captureFinishedTime, firstInterval), lead);
    QCOMPARE(IntervalControllerWorker::frameLead(lead, laterInterval), laterLead);
}

void TestIntervalController::managerKeepsOneController()
{
    IntervalController* controller = IntervalManager::instance()->intervalController();
    QVERIFY(controller);
    QCOMPARE(IntervalManager::instance()->intervalController(), controller);
    QCOMPARE(controller->channelManager(), static_cast<QObject*>(IntervalManager::instance()));
    // A new program starts with the interval channel's own 1000 ms.
    QCOMPARE(controller->intervalFrame()->frameAt(1)->frameTime(), quint64(1000));
    QCOMPARE(controller->targetDuration(), controller->intervalFrame()->duration());
}

void TestIntervalController::startingIntervalAndDuration()
{
    IntervalController controller;
    QSignalSpy spy(&controller, &IntervalController::startingIntervalChanged);
    controller.setStartingInterval(5000);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(controller.intervalFrame()->frameAt(1)->frameTime(), quint64(5000));
    controller.setStartingInterval(5000);
    QCOMPARE(spy.count(), 1);
    controller.setStartingInterval(0);
    QCOMPARE(controller.startingInterval(), 0u);
    QCOMPARE(controller.intervalFrame()->frameAt(1)->frameTime(), quint64(5000));

    controller.setTargetDuration(20000);
    QCOMPARE(controller.intervalFrame()->frameCount(), 5);
}

void TestIntervalController::readinessBeforeRun()
{
    IntervalController controller;
    controller.setStartingInterval(200);
    controller.setTargetDuration(60000);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 4);
    RecordingActor* b = addActor(&controller, QStringLiteral("b"), 9);
    b->answerReady = false;

    controller.startTimer();
    QVERIFY(controller.isBusy());
    QVERIFY(lqtest::waitFor([&] { return a->count('R') == 1 && b->count('R') == 1; }, lqtest::scaled(5000),
                            "both channels asked to get ready"));
    QCOMPARE(a->events().first().channel, 1);
    QCOMPARE(a->events().first().value, qint64(4));
    QCOMPARE(b->events().first().channel, 2);
    QCOMPARE(b->events().first().frame, quint64(0));
    // A second start during the check does nothing.
    controller.startTimer();
    QTest::qWait(100);
    QCOMPARE(a->count('R'), 1);
    QVERIFY(!controller.isStarted());
    QCOMPARE(a->count('S'), 0);

    b->channel.load()->emitChannelIsReady();
    QVERIFY(lqtest::waitFor([&] { return controller.isStarted(); }, lqtest::scaled(5000), "run starts"));
    QVERIFY(!controller.isBusy());
    QVERIFY(controller.worker());
    // Starting again while a run is in progress does nothing either.
    controller.startTimer();
    QVERIFY(!controller.isBusy());
    QVERIFY(lqtest::waitFor([&] { return a->count('S') >= 1; }, lqtest::scaled(5000), "first capture start"));
    controller.stopTimer();
    QVERIFY(runToEnd(&controller, 5000));
    drain();
}

void TestIntervalController::runOrder_data()
{
    QTest::addColumn<bool>("timedMode");
    QTest::addColumn<bool>("cameraReports");
    QTest::addColumn<int>("finishedPerFrame");

    QTest::newRow("timed") << true << false << 1;
    // A camera's completion report is ignored in timed mode.
    QTest::newRow("timed, camera reports") << true << true << 1;
    // In event mode the one reporting camera's completion tells every channel.
    QTest::newRow("event, camera reports") << false << true << 1;
    QTest::newRow("event, nobody reports") << false << false << 0;
}

void TestIntervalController::runOrder()
{
    QFETCH(bool, timedMode);
    QFETCH(bool, cameraReports);
    QFETCH(int, finishedPerFrame);

    IntervalController controller;
    controller.setStartingInterval(200);
    controller.setTargetDuration(400);
    controller.setCaptureFinishedTime(50);
    controller.setCaptureFinishedEvent(timedMode);
    RecordingActor* camera = addActor(&controller, QStringLiteral("camera"), 30);
    RecordingActor* motor = addActor(&controller, QStringLiteral("motor"), 7);
    camera->completeOnStart = cameraReports;
    IntervalFrame* first = controller.intervalFrame();
    QCOMPARE(first->frameCount(), 3);

    lqtest::SignalLog flags(&controller, &IntervalController::beforeCaptureFlagChanged);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return controller.isStarted(); }, lqtest::scaled(5000), "run starts"));
    QVERIFY(runToEnd(&controller, 10000));
    drain();

    QVERIFY(!controller.isPaused());
    QCOMPARE(controller.currentFrame(), nullptr);
    QCOMPARE(controller.worker(), nullptr);
    QCOMPARE(checkFrameOrder(camera->events(), first, 3, finishedPerFrame), QString());
    QCOMPARE(checkFrameOrder(motor->events(), first, 3, finishedPerFrame), QString());
    if (finishedPerFrame > 0)
        QVERIFY(flags.count() >= 2);
}

void TestIntervalController::singleFrameEndsByItself()
{
    IntervalController controller;
    controller.setStartingInterval(300);
    controller.setTargetDuration(0);
    controller.setCaptureFinishedEvent(true);
    controller.setCaptureFinishedTime(100);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 1);
    QCOMPARE(controller.intervalFrame()->frameCount(), 1);

    QSignalSpy startedSpy(&controller, &IntervalController::isStartedChanged);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return startedSpy.count() >= 1; }, lqtest::scaled(5000), "run starts"));
    QVERIFY(runToEnd(&controller, 10000));
    QCOMPARE(startedSpy.count(), 2);
    drain();
    QCOMPARE(checkFrameOrder(a->events(), controller.intervalFrame(), 1, 1), QString());
    QCOMPARE(controller.currentFrame(), nullptr);
    QVERIFY(!controller.beforeCaptureFlag());
}

void TestIntervalController::pauseResumeStop()
{
    IntervalController controller;
    controller.pauseResume(); // not started: nothing
    QVERIFY(!controller.isPaused());

    controller.setStartingInterval(150);
    controller.setTargetDuration(60000);
    controller.setCaptureFinishedEvent(true);
    controller.setCaptureFinishedTime(50);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 1);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return a->lastStartedFrame() >= 1; }, lqtest::scaled(5000), "frame 1 starts"));
    QPointer<IntervalControllerWorker> worker = controller.worker();
    QVERIFY(worker);

    controller.pauseResume();
    QVERIFY(controller.isPaused());
    const int pausedAt = a->lastStartedFrame();
    QTest::qWait(700);
    // A frame that ran out before the loop saw the pause may still start
    // the next one; nothing further while paused.
    QVERIFY2(a->lastStartedFrame() <= pausedAt + 2, qPrintable(QString::number(a->lastStartedFrame() - pausedAt)));
    const int whilePaused = a->lastStartedFrame();
    // Past the paused loop's periodic look-around: the pause still holds.
    QTest::qWait(800);
    QCOMPARE(a->lastStartedFrame(), whilePaused);
    // The paused frame is overdue: no time left, not a wrapped-around lot.
    QCOMPARE(controller.intervalRemain(), quint64(0));

    controller.pauseResume();
    QVERIFY(!controller.isPaused());
    QVERIFY(lqtest::waitFor([&] { return a->lastStartedFrame() >= whilePaused + 2; }, lqtest::scaled(5000),
                            "frames continue after resume"));

    controller.stopTimer();
    // Over at once from the screen's point of view.
    QVERIFY(!controller.isStarted());
    QCOMPARE(controller.currentFrame(), nullptr);
    QCOMPARE(controller.worker(), nullptr);
    QVERIFY(lqtest::waitFor([&] { return worker.isNull(); }, lqtest::scaled(5000), "worker deleted"));
    drain();
    const int afterStop = a->count('S');
    QTest::qWait(400);
    QCOMPARE(a->count('S'), afterStop);
    controller.stopTimer(); // a second stop does nothing
}

void TestIntervalController::channelVanishesMidRun()
{
    IntervalController controller;
    controller.setStartingInterval(100);
    controller.setTargetDuration(60000);
    controller.setCaptureFinishedEvent(true);
    controller.setCaptureFinishedTime(30);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 11);
    RecordingActor* b = addActor(&controller, QStringLiteral("b"), 22);
    RecordingActor* c = addActor(&controller, QStringLiteral("c"), 33);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return a->lastStartedFrame() >= 2; }, lqtest::scaled(5000), "run under way"));

    QSignalSpy busySpy(&controller, &IntervalController::isBusyChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("channel \"b\" left the program during a run"));
    removeActor(b);
    // The run ends before the positions move; c now sits where b was.
    QVERIFY(!controller.isStarted());
    QCOMPARE(controller.intervalFrame()->channelCount(), 3);
    QCOMPARE(controller.intervalFrame()->channelAt(2), c->channel.load());
    QCOMPARE(controller.intervalFrame()->frameAt(5)->channelValue(2), qint64(33));
    QVERIFY(runToEnd(&controller, 5000));
    drain();

    // A new run uses the remaining channels at their new positions.
    const int before = c->count('S');
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return c->count('S') > before; }, lqtest::scaled(5000), "c captures again"));
    controller.stopTimer();
    drain();
    QCOMPARE(c->events().last().channel, 2);
    QCOMPARE(c->events().last().value, qint64(33));
    QVERIFY(runToEnd(&controller, 5000));
    drain();
    QCOMPARE(busySpy.count(), 2);
}

void TestIntervalController::channelVanishesDuringReadiness()
{
    IntervalController controller;
    RecordingActor* silent = addActor(&controller, QStringLiteral("silent"), 0);
    silent->answerReady = false;
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return silent->count('R') == 1; }, lqtest::scaled(5000), "ready request"));
    QVERIFY(controller.isBusy());
    removeActor(silent);
    QVERIFY(!controller.isBusy());
    QTest::qWait(100);
    QVERIFY(!controller.isStarted());
    QCOMPARE(controller.worker(), nullptr);
}

void TestIntervalController::readinessTimesOut()
{
    IntervalController controller;
    controller.setReadinessTimeout(200);
    RecordingActor* silent = addActor(&controller, QStringLiteral("silent"), 0);
    silent->answerReady = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not get ready within 200 ms"));
    controller.startTimer();
    QVERIFY(controller.isBusy());
    QVERIFY(lqtest::waitFor([&] { return !controller.isBusy(); }, lqtest::scaled(5000), "readiness check gives up"));
    QVERIFY(!controller.isStarted());
    // The late answer belongs to no check and starts nothing.
    silent->channel.load()->emitChannelIsReady();
    QTest::qWait(100);
    QVERIFY(!controller.isStarted());
    // The next start asks again.
    silent->answerReady = true;
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return controller.isStarted(); }, lqtest::scaled(5000), "second start runs"));
    controller.stopTimer();
    QVERIFY(runToEnd(&controller, 5000));
    drain();
}

void TestIntervalController::staleExitAfterRestart()
{
    IntervalController controller;
    controller.setStartingInterval(200);
    controller.setTargetDuration(60000);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 1);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return controller.isStarted() && a->count('S') >= 1; }, lqtest::scaled(5000),
                            "first run"));
    QPointer<IntervalControllerWorker> firstWorker = controller.worker();
    QVERIFY(firstWorker);

    // Stop and start again before the first worker's exit has arrived.
    controller.stopTimer();
    controller.onChannelsReady(true);
    QPointer<IntervalControllerWorker> secondWorker = controller.worker();
    QVERIFY(secondWorker);
    QVERIFY(secondWorker != firstWorker);
    QVERIFY(controller.isStarted());

    QVERIFY(lqtest::waitFor([&] { return firstWorker.isNull(); }, lqtest::scaled(5000), "first worker deleted"));
    // The late exit of the first run left the second alone.
    QVERIFY(controller.isStarted());
    QCOMPARE(controller.worker(), secondWorker.data());
    QVERIFY(lqtest::waitFor([&] { return controller.currentFrame() != nullptr; }, lqtest::scaled(5000),
                            "second run has a frame"));
    QTest::qWait(300);
    QVERIFY(controller.isStarted());
    QVERIFY(controller.currentFrame());

    controller.stopTimer();
    QVERIFY(runToEnd(&controller, 5000));
    drain();
    // The worker is deleted on its own thread, some time after the
    // controller let it go.
    QVERIFY(lqtest::waitFor([&] { return secondWorker.isNull(); }, lqtest::scaled(5000), "second worker deleted"));
}

void TestIntervalController::shortFrames_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("timedMode");
    QTest::addColumn<quint64>("captureFinishedTime");

    QTest::newRow("5 ms, timed") << 5 << true << quint64(500);
    QTest::newRow("5 ms, event") << 5 << false << quint64(500);
    QTest::newRow("12 ms, lead of 11") << 12 << true << quint64(11);
    QTest::newRow("40 ms, lead above the interval") << 40 << true << quint64(100000);
}

void TestIntervalController::shortFrames()
{
    QFETCH(int, interval);
    QFETCH(bool, timedMode);
    QFETCH(quint64, captureFinishedTime);

    IntervalController controller;
    controller.setStartingInterval(uint(interval));
    controller.setTargetDuration(quint64(interval) * 20);
    controller.setCaptureFinishedEvent(timedMode);
    controller.setCaptureFinishedTime(captureFinishedTime);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 1);
    const int frames = controller.intervalFrame()->frameCount();
    QCOMPARE(frames, 21);

    // The whole run may be over before a poll would see it started.
    QSignalSpy startedSpy(&controller, &IntervalController::isStartedChanged);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return startedSpy.count() >= 1; }, lqtest::scaled(5000), "run starts"));
    // Every wait stays bounded: the run ends by itself, quickly.
    QVERIFY(runToEnd(&controller, 5000));
    drain();
    QCOMPARE(a->count('S'), frames);
    QCOMPARE(a->count('F'), timedMode ? frames : 0);
}

void TestIntervalController::framesTimedFromThePlan()
{
    constexpr qint64 interval = 40;
    constexpr int frames = 16;
    IntervalController controller;
    controller.setStartingInterval(uint(interval));
    controller.setTargetDuration(quint64(interval) * (frames - 1));
    controller.setCaptureFinishedEvent(true);
    controller.setCaptureFinishedTime(10);
    addActor(&controller, QStringLiteral("a"), 1);
    QCOMPARE(controller.intervalFrame()->frameCount(), frames);

    // Where each frame's interval counts from, as the loop hands it over.
    QMutex mutex;
    std::vector<qint64> starts;
    connect(&controller, &IntervalController::currentFrameChanged, &controller, [&] {
        if (!controller.currentFrame())
            return;
        QMutexLocker locker(&mutex);
        starts.push_back(controller.frameStartClock());
    }, Qt::DirectConnection);

    QSignalSpy startedSpy(&controller, &IntervalController::isStartedChanged);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return startedSpy.count() >= 1; }, lqtest::scaled(5000), "run starts"));
    QVERIFY(runToEnd(&controller, 10000));
    drain();

    QMutexLocker locker(&mutex);
    QCOMPARE(int(starts.size()), frames);
    // Timed from when the loop happened to start them, frames would fall
    // ever further off the program's times. Timed from the plan, each frame
    // counts from exactly one interval after the one before; only a frame a
    // busy machine started later than half its interval counts from its
    // real start, which then lies beyond that.
    const qint64 kept = IntervalRunPlan::keptLateness(interval);
    for (int n = 1; n < frames; ++n) {
        const qint64 gap = starts[size_t(n)] - starts[size_t(n - 1)];
        QVERIFY2(gap == interval || gap > interval + kept,
                 qPrintable(QStringLiteral("frame %1 timed %2 ms after frame %3").arg(n).arg(gap).arg(n - 1)));
    }
}

void TestIntervalController::lateFrameIsLateAlone_data()
{
    QTest::addColumn<bool>("timedMode");
    QTest::newRow("timed mode") << true;
    QTest::newRow("event mode") << false;
}

// One frame starts late (the machine stalls as it is due): the frames after
// it are due at their planned times all the same, and the late frame's
// remaining time counts to its planned end. Checked on the times the loop
// hands over, not on how punctual the machine was.
void TestIntervalController::lateFrameIsLateAlone()
{
    QFETCH(bool, timedMode);
    constexpr qint64 interval = 400;
    constexpr int frames = 8;
    constexpr int lateFrame = 3;
    // Far later than the loop ever started frames before, and with room
    // left within half the interval for a loaded machine's wake-ups: a frame
    // that late keeps the plan.
    constexpr qint64 stall = 60;
    IntervalController controller;
    controller.setStartingInterval(uint(interval));
    controller.setTargetDuration(quint64(interval) * (frames - 1));
    controller.setCaptureFinishedEvent(timedMode);
    controller.setCaptureFinishedTime(50);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 1);
    QCOMPARE(controller.intervalFrame()->frameCount(), frames);
    controller.setFrameDueHook([](int index) {
        if (index == lateFrame)
            QThread::msleep(stall);
    });

    // When each frame is planned to start, and when the loop began it.
    QMutex mutex;
    std::vector<qint64> planned;
    std::vector<qint64> begun;
    connect(&controller, &IntervalController::currentFrameChanged, &controller, [&] {
        if (!controller.currentFrame())
            return;
        QMutexLocker locker(&mutex);
        planned.push_back(controller.frameStartClock());
        begun.push_back(controller.clockMs());
    }, Qt::DirectConnection);

    QSignalSpy startedSpy(&controller, &IntervalController::isStartedChanged);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return startedSpy.count() >= 1; }, lqtest::scaled(5000), "run starts"));
    QVERIFY(runToEnd(&controller, 20000));
    drain();
    QCOMPARE(a->count('S'), frames);

    QMutexLocker locker(&mutex);
    QCOMPARE(int(planned.size()), frames);
    QVERIFY2(begun[lateFrame] - planned[lateFrame] >= stall, "the stall made the frame late");
    for (int n = 1; n < frames; ++n) {
        QVERIFY2(planned[size_t(n)] == planned[0] + n * interval,
                 qPrintable(QStringLiteral("frame %1 planned %2 ms after the first, not %3")
                                .arg(n)
                                .arg(planned[size_t(n)] - planned[0])
                                .arg(n * interval)));
    }
}

void TestIntervalController::controllerDeletedMidRun()
{
    auto* controller = new IntervalController;
    controller->setStartingInterval(100);
    controller->setTargetDuration(60000);
    RecordingActor* a = addActor(controller, QStringLiteral("a"), 1);
    controller->startTimer();
    QVERIFY(lqtest::waitFor([&] { return a->count('S') >= 1; }, lqtest::scaled(5000), "run under way"));
    QPointer<IntervalControllerWorker> worker = controller->worker();
    a->readFrames = false;
    delete controller;
    QVERIFY(lqtest::waitFor([&] { return worker.isNull(); }, lqtest::scaled(5000), "worker deleted"));
    // The channel went back to the registry with the program.
    QVERIFY(IntervalManager::instance()->availableChannels().contains(a->channel.load()));
}

void TestIntervalController::lateReadinessAnswerNotCounted()
{
    IntervalController controller;
    controller.setStartingInterval(200);
    controller.setReadinessTimeout(200);
    RecordingActor* a = addActor(&controller, QStringLiteral("late"), 0);
    a->answerReady = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not get ready within 200 ms"));
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return !controller.isBusy(); }, lqtest::scaled(5000), "first check gives up"));

    // The next request waits in the busy object's queue while the object
    // still answers the first one.
    std::shared_ptr<QSemaphore> gate = holdActorThread(a);
    a->answerReady = true;
    controller.setReadinessTimeout(0);
    controller.startTimer();
    QVERIFY(controller.isBusy());
    QTest::qWait(50); // the interval channel answers
    a->channel.load()->emitChannelIsReady();
    QTest::qWait(100);
    QVERIFY2(!controller.isStarted(), "a late answer to the earlier check started the run");
    QVERIFY(controller.isBusy());

    gate->release();
    QVERIFY(lqtest::waitFor([&] { return controller.isStarted(); }, lqtest::scaled(5000), "run starts on the answer"));
    QCOMPARE(a->count('R'), 2);
    controller.stopTimer();
    QVERIFY(runToEnd(&controller, 5000));
    drain();
}

void TestIntervalController::deliveriesFromAnEditedProgramDropped()
{
    IntervalController controller;
    controller.setStartingInterval(100);
    controller.setTargetDuration(1000);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 5);
    IntervalFrame* first = controller.intervalFrame();
    QCOMPARE(first->frameCount(), 11);

    std::shared_ptr<QSemaphore> gate = holdActorThread(a);
    QPointer<IntervalFrame> doomed = first->frameAt(10);
    first->sendCaptureStart(doomed);
    first->sendCaptureFinished(first->frameAt(2));
    // The program shrinks while both are on their way: frame 10 goes.
    controller.setTargetDuration(500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(doomed.isNull());
    gate->release();
    drain();
    // Neither reached the object; reading frame 10 would have been a read of
    // freed memory (ASan).
    QCOMPARE(a->events().size(), 0);

    first->sendCaptureStart(first->frameAt(3));
    drain();
    QCOMPARE(a->events().size(), 1);
    QCOMPARE(a->events().first().frame, quint64(3));
    QCOMPARE(a->events().first().value, qint64(5));
}

void TestIntervalController::frameKeptWhileObjectReadsIt()
{
    IntervalController controller;
    controller.setStartingInterval(100);
    controller.setTargetDuration(1000);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 7);
    IntervalFrame* first = controller.intervalFrame();
    QSemaphore inStart;
    QSemaphore holdInStart;
    a->inStart = &inStart;
    a->holdInStart = &holdInStart;

    QPointer<IntervalFrame> frame = first->frameAt(9);
    first->sendCaptureStart(frame);
    QVERIFY(inStart.tryAcquire(1, lqtest::scaled(5000)));
    // The object is inside its slot and has not read the frame yet. The
    // shrinking edit must wait for it; a helper lets the slot go on.
    std::thread release([&] {
        QThread::msleep(200);
        holdInStart.release();
    });
    controller.setTargetDuration(500);
    release.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(frame.isNull());
    a->inStart = nullptr;
    a->holdInStart = nullptr;
    drain();
    QCOMPARE(a->events().size(), 1);
    QCOMPARE(a->events().first().frame, quint64(9));
    QCOMPARE(a->events().first().value, qint64(7));
}

void TestIntervalController::programEditedDuringRunEndsIt()
{
    IntervalController controller;
    controller.setStartingInterval(100);
    controller.setTargetDuration(60000);
    RecordingActor* a = addActor(&controller, QStringLiteral("a"), 1);
    controller.startTimer();
    QVERIFY(lqtest::waitFor([&] { return a->lastStartedFrame() >= 1; }, lqtest::scaled(5000), "run under way"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the program changed during a run; the run ends"));
    controller.setTargetDuration(30000);
    QVERIFY(!controller.isStarted());
    QVERIFY(runToEnd(&controller, 5000));
    drain();
    const int starts = a->count('S');
    QTest::qWait(300);
    QCOMPARE(a->count('S'), starts);
}

LQ_TEST_MAIN_CORE(TestIntervalController)
#include "tst_intervalcontroller.moc"
