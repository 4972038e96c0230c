// The interval-channel registry: channels registered from the threads that
// build cameras and motors, their readiness answers, the operators' anchoring
// to frames, and the used/available bookkeeping the timeline screen lists.

#include "lqtest.h"
#include "signallog.h"

#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "core/singleton.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Stands in for a camera or a motor: an object on its own thread that
// receives the channel's perform signals there.
class ChannelObject : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> captureStarts{0};
    std::atomic<int> lastChannel{-1};
    std::atomic<IntervalFrame*> lastFrame{nullptr};
    std::atomic<QThread*> handledOn{nullptr};

public Q_SLOTS:
    void onPerformCapture(IntervalFrame* frame, quint8 channel)
    {
        lastFrame = frame;
        lastChannel = channel;
        handledOn = QThread::currentThread();
        ++captureStarts;
    }
};

// Deletes objects whose deleteLater() has been called.
void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs `work` on a fresh thread while this thread keeps serving events, as
// the GUI thread does while a camera thread registers its channel.
template <typename Work>
bool runOnWorkerThread(Work work, const QString& what)
{
    std::atomic<bool> finished{false};
    QThread* worker = QThread::create([&]() {
        work();
        finished = true;
    });
    worker->start();
    const bool ok = lqtest::waitFor([&]() { return finished.load(); }, 5000, what);
    worker->wait();
    delete worker;
    return ok;
}

} // namespace

class TestIntervalChannels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Must run first: it is the one test that creates the process-wide manager.
    void instanceMadeOnWorkerThreadLivesOnApplicationThread();

    void changeSignalsOnlyOnChange_data();
    void changeSignalsOnlyOnChange();
    void fullConstructorSetsEveryField();

    void readinessRequest_data();
    void readinessRequest();
    void performSignalReachesObjectThreadFromPool();

    void operatorTargetFrame();
    void operatorForgetsDeletedFrame();

    void registerFromWorkerThreads();
    void registrationGivesUpWhenManagerThreadDoesNotAnswer();
    void unregisterFromWorkerThreadIsQueued();
    void usedChannelsLeaveAndRejoinAvailableList();
    void markRefusals_data();
    void markRefusals();
    void unregisterUsedChannelClosesItOnce();
};

void TestIntervalChannels::instanceMadeOnWorkerThreadLivesOnApplicationThread()
{
    QVERIFY2(SingletonHolder<IntervalManager>::peek() == nullptr,
             "this test must be the first to reach IntervalManager::instance()");
    IntervalManager* fromWorker = nullptr;
    IntervalChannel* channel = nullptr;
    QVERIFY(runOnWorkerThread([&]() {
        fromWorker = IntervalManager::instance();
        // Registration through the instance from this thread must not
        // deadlock: the manager answers on the application thread.
        channel = fromWorker->registerChannel(QStringLiteral("DSLR"), IntervalChannel::IC_DSLR_CAMERA,
                                              nullptr, 0, true);
    }, QStringLiteral("registration through the instance from a worker thread")));
    QVERIFY(fromWorker);
    QCOMPARE(fromWorker, IntervalManager::instance());
    QCOMPARE(fromWorker->thread(), QCoreApplication::instance()->thread());
    QVERIFY(channel);
    QCOMPARE(channel->thread(), QCoreApplication::instance()->thread());
    fromWorker->unregisterChannel(channel);
    flushDeferredDeletes();
    QVERIFY(fromWorker->registeredChannels().isEmpty());
}

void TestIntervalChannels::changeSignalsOnlyOnChange_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("channel name") << "channel" << QByteArray("channelName") << QVariant(QStringLiteral("Slide"));
    QTest::newRow("channel starting value") << "channel" << QByteArray("startingValue") << QVariant(qint64(-5000000000LL));
    QTest::newRow("channel accepts operators") << "channel" << QByteArray("canAcceptOperator") << QVariant(true);
    QTest::newRow("operator channel") << "operator" << QByteArray("targetChannel") << QVariant(3);
    QTest::newRow("operator time") << "operator" << QByteArray("targetTime") << QVariant(quint64(1) << 40);
    QTest::newRow("operator duration") << "operator" << QByteArray("duration") << QVariant(quint64(10000));
    QTest::newRow("operator target value") << "operator" << QByteArray("targetValue") << QVariant(2.5f);
    QTest::newRow("operator easing") << "operator" << QByteArray("easingFunction")
                                     << QVariant::fromValue(QEasingCurve::InOutQuad);
}

void TestIntervalChannels::changeSignalsOnlyOnChange()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    std::unique_ptr<QObject> object;
    if (kind == QLatin1String("channel"))
        object.reset(new IntervalChannel());
    else
        object.reset(new IntervalOperator());

    const QMetaObject* meta = object->metaObject();
    const QMetaProperty metaProperty = meta->property(meta->indexOfProperty(property.constData()));
    QVERIFY(metaProperty.isValid());
    QVERIFY(metaProperty.hasNotifySignal());
    QSignalSpy spy(object.get(), metaProperty.notifySignal());

    // Writing the initial value again is no change.
    QVERIFY(metaProperty.write(object.get(), metaProperty.read(object.get())));
    QCOMPARE(spy.count(), 0);

    QVERIFY(metaProperty.write(object.get(), value));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(metaProperty.read(object.get()), value);

    QVERIFY(metaProperty.write(object.get(), value));
    QCOMPARE(spy.count(), 1);
}

void TestIntervalChannels::fullConstructorSetsEveryField()
{
    QObject motor;
    IntervalChannel channel(QStringLiteral("Pan"), IntervalChannel::IC_NMX_MOTOR, &motor, 1234, true, nullptr);
    QCOMPARE(channel.channelName(), QStringLiteral("Pan"));
    QCOMPARE(channel.channelType(), IntervalChannel::IC_NMX_MOTOR);
    QCOMPARE(channel.channelObject(), &motor);
    QCOMPARE(channel.startingValue(), qint64(1234));
    QVERIFY(channel.canAcceptOperator());

    IntervalChannel empty;
    QVERIFY(empty.channelName().isEmpty());
    QCOMPARE(empty.channelObject(), nullptr);
    QCOMPARE(empty.startingValue(), qint64(0));
    QVERIFY(!empty.canAcceptOperator());
}

void TestIntervalChannels::readinessRequest_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<bool>("expectPerform");

    QTest::newRow("acting object") << "alive" << true;
    QTest::newRow("interval channel, no object") << "none" << false;
    // The object went away before its queued unregistration arrived: nobody
    // could ever answer, so the channel answers for it instead of leaving the
    // run waiting.
    QTest::newRow("object already destroyed") << "destroyed" << false;
}

void TestIntervalChannels::readinessRequest()
{
    QFETCH(QString, object);
    QFETCH(bool, expectPerform);

    auto actor = std::make_unique<QObject>();
    IntervalChannel channel(QStringLiteral("ch"), IntervalChannel::IC_DSLR_CAMERA,
                            object == QLatin1String("none") ? nullptr : actor.get(), 0, true, nullptr);
    if (object == QLatin1String("destroyed"))
        actor.reset();

    QSignalSpy perform(&channel, &IntervalChannel::performChannelReady);
    QSignalSpy ready(&channel, &IntervalChannel::channelIsReady);
    IntervalFrame frame;
    channel.requestChannelReady(&frame, 4);

    QCOMPARE(perform.count(), expectPerform ? 1 : 0);
    QCOMPARE(ready.count(), expectPerform ? 0 : 1);
    if (expectPerform) {
        QCOMPARE(perform.at(0).at(0).value<IntervalFrame*>(), &frame);
        QCOMPARE(perform.at(0).at(1).value<quint8>(), quint8(4));
        // The object answers through the channel, which names itself.
        channel.emitChannelIsReady();
        QCOMPARE(ready.count(), 1);
    }
    QCOMPARE(ready.at(0).at(0).value<IntervalChannel*>(), &channel);
}

void TestIntervalChannels::performSignalReachesObjectThreadFromPool()
{
    // The runner emits from pool threads and the object's slot must run on
    // the object's own thread: queued delivery needs the frame pointer type
    // known by name, even in a process without QML.
    IntervalManager manager;
    QThread objectThread;
    objectThread.start();
    auto* actor = new ChannelObject;
    actor->moveToThread(&objectThread);

    IntervalChannel* channel = manager.registerChannel(QStringLiteral("DSLR"), IntervalChannel::IC_DSLR_CAMERA,
                                                       actor, 0, true);
    QVERIFY(connect(channel, SIGNAL(performCaptureStart(IntervalFrame*,quint8)),
                    actor, SLOT(onPerformCapture(IntervalFrame*,quint8))));
    IntervalFrame frame;
    QFuture<void> task = QtConcurrent::run([channel, &frame]() { channel->emitPerformCaptureStart(&frame, 7); });
    task.waitForFinished();

    lqtest::waitFor([actor]() { return actor->captureStarts.load() == 1; }, 5000,
                    QStringLiteral("the capture start on the object's thread"));
    QCOMPARE(actor->handledOn.load(), &objectThread);
    QCOMPARE(actor->lastFrame.load(), &frame);
    QCOMPARE(actor->lastChannel.load(), 7);

    objectThread.quit();
    objectThread.wait();
    delete actor;
}

void TestIntervalChannels::operatorTargetFrame()
{
    IntervalOperator op;
    IntervalFrame frame; // a frame at time 0
    op.setTargetTime(500);

    QSignalSpy frameSpy(&op, &IntervalOperator::targetFrameChanged);
    QSignalSpy startSpy(&op, &IntervalOperator::startFrameChanged);
    QSignalSpy timeSpy(&op, &IntervalOperator::targetTimeChanged);

    // A new frame moves the anchor time to the frame's own.
    op.setTargetFrame(&frame);
    QCOMPARE(frameSpy.count(), 1);
    QCOMPARE(startSpy.count(), 1);
    QCOMPARE(timeSpy.count(), 1);
    QCOMPARE(op.targetTime(), quint64(0));
    QCOMPARE(op.startFrame(), static_cast<QObject*>(&frame));

    // The same frame again changes nothing, not even a time set since.
    op.setTargetTime(800);
    op.setTargetFrame(&frame);
    QCOMPARE(frameSpy.count(), 1);
    QCOMPARE(startSpy.count(), 1);
    QCOMPARE(op.targetTime(), quint64(800));

    // Another frame at the same time as the anchor: no time signal.
    IntervalFrame other;
    op.setTargetTime(0);
    timeSpy.clear();
    op.setTargetFrame(&other);
    QCOMPARE(frameSpy.count(), 2);
    QCOMPARE(startSpy.count(), 2);
    QCOMPARE(timeSpy.count(), 0);

    // Clearing the frame keeps the last anchor time.
    op.setTargetTime(700);
    op.setTargetFrame(nullptr);
    QCOMPARE(op.targetFrame(), nullptr);
    QCOMPARE(op.startFrame(), nullptr);
    QCOMPARE(op.targetTime(), quint64(700));
    QCOMPARE(frameSpy.count(), 3);
}

void TestIntervalChannels::operatorForgetsDeletedFrame()
{
    // The chain deletes frames later when it shrinks; an operator that still
    // named such a frame must not hand out a dangling pointer.
    IntervalOperator op;
    auto* frame = new IntervalFrame;
    op.setTargetFrame(frame);
    frame->deleteLater();
    flushDeferredDeletes();
    QCOMPARE(op.targetFrame(), nullptr);
    QCOMPARE(op.startFrame(), nullptr);
}

void TestIntervalChannels::registerFromWorkerThreads()
{
    IntervalManager manager;
    QSignalSpy availableSpy(&manager, &IntervalManager::availableChannelsChanged);

    constexpr int threads = 4;
    constexpr int perThread = 5;
    std::vector<std::vector<QPointer<IntervalChannel>>> results(threads);
    std::atomic<int> finished{0};
    std::vector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([&, t]() {
            for (int i = 0; i < perThread; ++i) {
                results[t].push_back(manager.registerChannel(QStringLiteral("cam %1.%2").arg(t).arg(i),
                                                             IntervalChannel::IC_DSLR_CAMERA, nullptr, i, true));
            }
            ++finished;
        }));
        workers.back()->start();
    }
    QVERIFY(lqtest::waitFor([&]() { return finished.load() == threads; }, 5000,
                            QStringLiteral("every worker's registrations")));
    for (QThread* worker : workers) {
        worker->wait();
        delete worker;
    }

    QCOMPARE(manager.registeredChannels().size(), threads * perThread);
    QCOMPARE(manager.availableChannels().size(), threads * perThread);
    QCOMPARE(availableSpy.count(), threads * perThread);
    QSet<IntervalChannel*> distinct;
    for (int t = 0; t < threads; ++t) {
        QCOMPARE(int(results[t].size()), perThread);
        for (int i = 0; i < perThread; ++i) {
            IntervalChannel* channel = results[t][i].data();
            QVERIFY(channel);
            QCOMPARE(channel->thread(), QCoreApplication::instance()->thread());
            QCOMPARE(channel->parent(), &manager);
            QCOMPARE(channel->channelName(), QStringLiteral("cam %1.%2").arg(t).arg(i));
            QCOMPARE(channel->startingValue(), qint64(i));
            distinct.insert(channel);
        }
    }
    QCOMPARE(distinct.size(), threads * perThread);
}

void TestIntervalChannels::registrationGivesUpWhenManagerThreadDoesNotAnswer()
{
    // A manager whose thread runs no event loop (blocked, or shutting down):
    // the registering thread must come back, and the late call must not
    // leave behind a channel that nobody holds.
    auto* manager = new IntervalManager;
    QThread managerThread;
    manager->moveToThread(&managerThread);
    manager->setRegisterWaitMs(lqtest::scaled(200));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("registration of \"late\" not answered")));
    QElapsedTimer timer;
    timer.start();
    IntervalChannel* channel = manager->registerChannel(QStringLiteral("late"), IntervalChannel::IC_NMX_MOTOR,
                                                        nullptr, 0, true);
    QCOMPARE(channel, nullptr);
    QVERIFY(timer.elapsed() < lqtest::scaled(5000));

    // Now let the thread run the queued call, then end it and look.
    managerThread.start();
    QMetaObject::invokeMethod(manager, [&managerThread]() { managerThread.quit(); }, Qt::QueuedConnection);
    QVERIFY(managerThread.wait(lqtest::scaled(5000)));
    QVERIFY(manager->registeredChannels().isEmpty());
    QVERIFY(manager->children().isEmpty());
    delete manager;
}

void TestIntervalChannels::unregisterFromWorkerThreadIsQueued()
{
    IntervalManager manager;
    IntervalChannel* channel = manager.registerChannel(QStringLiteral("DSLR"), IntervalChannel::IC_DSLR_CAMERA,
                                                       nullptr, 0, true);
    QPointer<IntervalChannel> guard(channel);
    lqtest::SignalLog closed(channel, &IntervalChannel::channelClosed);
    lqtest::SignalLog available(&manager, &IntervalManager::availableChannelsChanged);
    std::atomic<QThread*> closedOn{nullptr};
    connect(channel, &IntervalChannel::channelClosed, channel,
            [&closedOn]() { closedOn = QThread::currentThread(); }, Qt::DirectConnection);

    QVERIFY(runOnWorkerThread([&]() { manager.unregisterChannel(channel); },
                              QStringLiteral("an unregistration from a worker thread")));
    // The wait for the worker ran this thread's events, so the queued call
    // may have run already, or not yet: what holds either way is where it
    // ran.
    QVERIFY(lqtest::waitFor([&]() { return closed.count() == 1; }, 5000,
                            QStringLiteral("channelClosed after the queued unregistration")));
    QCOMPARE(closedOn.load(), QThread::currentThread());
    // The channel may already be deleted (the wait ran the event loop): look
    // at the recorded pointer without touching the object.
    QCOMPARE(*static_cast<IntervalChannel* const*>(closed.at(0).at(0).constData()), channel);
    QCOMPARE(available.count(), 1);
    QVERIFY(manager.registeredChannels().isEmpty());
    flushDeferredDeletes();
    QVERIFY(!guard);
}

void TestIntervalChannels::usedChannelsLeaveAndRejoinAvailableList()
{
    IntervalManager manager;
    QList<IntervalChannel*> channels;
    for (int i = 0; i < 3; ++i)
        channels << manager.registerChannel(QStringLiteral("ch%1").arg(i), IntervalChannel::IC_NMX_MOTOR,
                                            nullptr, 0, true);
    QSignalSpy availableSpy(&manager, &IntervalManager::availableChannelsChanged);

    QVERIFY(manager.markUsed(channels[1]));
    QCOMPARE(manager.availableChannels(), (QList<QObject*>{channels[0], channels[2]}));
    QCOMPARE(manager.usedChannels(), (QList<IntervalChannel*>{channels[1]}));

    QVERIFY(manager.markUsed(channels[0]));
    QCOMPARE(manager.availableChannels(), (QList<QObject*>{channels[2]}));

    // Back in the list at its registration position, not at the end.
    QVERIFY(manager.markUnused(channels[1]));
    QCOMPARE(manager.availableChannels(), (QList<QObject*>{channels[1], channels[2]}));
    QCOMPARE(availableSpy.count(), 3);
}

void TestIntervalChannels::markRefusals_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("operation");

    QTest::newRow("use a used channel") << "used" << "markUsed";
    QTest::newRow("use an unregistered channel") << "unregistered" << "markUsed";
    QTest::newRow("use null") << "null" << "markUsed";
    QTest::newRow("release an unused channel") << "registered" << "markUnused";
    QTest::newRow("release an unregistered channel") << "unregistered" << "markUnused";
    QTest::newRow("release null") << "null" << "markUnused";
    QTest::newRow("unregister an unregistered channel") << "unregistered" << "unregisterChannel";
    QTest::newRow("unregister null") << "null" << "unregisterChannel";
}

void TestIntervalChannels::markRefusals()
{
    QFETCH(QString, channel);
    QFETCH(QString, operation);

    IntervalManager manager;
    IntervalChannel* registered = manager.registerChannel(QStringLiteral("reg"), IntervalChannel::IC_NMX_CAMERA,
                                                          nullptr, 0, true);
    IntervalChannel* used = manager.registerChannel(QStringLiteral("used"), IntervalChannel::IC_NMX_MOTOR,
                                                    nullptr, 0, true);
    QVERIFY(manager.markUsed(used));
    // Like a program's own interval channel: it belongs to its frame and is
    // never registered.
    IntervalChannel unregistered(QStringLiteral("Interval"), IntervalChannel::IC_INTERVAL, nullptr, 1000, true,
                                 nullptr);

    IntervalChannel* target = nullptr;
    if (channel == QLatin1String("registered"))
        target = registered;
    else if (channel == QLatin1String("used"))
        target = used;
    else if (channel == QLatin1String("unregistered"))
        target = &unregistered;

    QSignalSpy availableSpy(&manager, &IntervalManager::availableChannelsChanged);
    QSignalSpy closedSpy(&unregistered, &IntervalChannel::channelClosed);
    const auto registeredBefore = manager.registeredChannels();
    const auto usedBefore = manager.usedChannels();

    bool result = false;
    if (operation == QLatin1String("markUsed"))
        result = manager.markUsed(target);
    else if (operation == QLatin1String("markUnused"))
        result = manager.markUnused(target);
    else
        manager.unregisterChannel(target);

    QVERIFY(!result);
    QCOMPARE(availableSpy.count(), 0);
    QCOMPARE(closedSpy.count(), 0);
    QCOMPARE(manager.registeredChannels(), registeredBefore);
    QCOMPARE(manager.usedChannels(), usedBefore);
}

void TestIntervalChannels::unregisterUsedChannelClosesItOnce()
{
    IntervalManager manager;
    IntervalChannel* keep = manager.registerChannel(QStringLiteral("keep"), IntervalChannel::IC_NMX_MOTOR,
                                                    nullptr, 0, true);
    IntervalChannel* gone = manager.registerChannel(QStringLiteral("gone"), IntervalChannel::IC_DSLR_CAMERA,
                                                    nullptr, 0, true);
    QVERIFY(manager.markUsed(gone));
    QPointer<IntervalChannel> guard(gone);
    QSignalSpy closedSpy(gone, &IntervalChannel::channelClosed);
    QSignalSpy availableSpy(&manager, &IntervalManager::availableChannelsChanged);

    manager.unregisterChannel(gone);
    QCOMPARE(closedSpy.count(), 1);
    QCOMPARE(availableSpy.count(), 1);
    QCOMPARE(manager.registeredChannels(), (QList<IntervalChannel*>{keep}));
    QVERIFY(manager.usedChannels().isEmpty());
    QCOMPARE(manager.availableChannels(), (QList<QObject*>{keep}));

    // A second unregistration, before or after the deferred delete, is no change.
    manager.unregisterChannel(gone);
    QCOMPARE(closedSpy.count(), 1);
    QCOMPARE(availableSpy.count(), 1);
    flushDeferredDeletes();
    QVERIFY(!guard);
    manager.unregisterChannel(gone);
    QCOMPARE(availableSpy.count(), 1);
    QCOMPARE(manager.registeredChannels(), (QList<IntervalChannel*>{keep}));
}

LQ_TEST_MAIN_CORE(TestIntervalChannels)
#include "tst_intervalchannels.moc"
