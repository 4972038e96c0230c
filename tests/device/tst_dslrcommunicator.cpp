#include "lqtest.h"
#include "signallog.h"

#include "device/dslrcommandbase.h"
#include "device/dslrcommunicatorbase.h"
#include "core/threadworker.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using Clock = std::chrono::steady_clock;

// A transport that moves no bytes: it records what the pump hands it and
// completes commands the way the test asks, on its own worker thread.
class FakeTransport : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    enum Reply {
        Manual,         // the test completes the command (or stop does)
        CompleteInside, // completed with true inside sendCommand
        FailInside,     // completed with false inside sendCommand
        Deferred,       // completed with true from the next event-loop turn
        StopInside,     // the connection "drops" while sending: the transport stops itself
    };

    std::atomic<int> reply{Manual};
    std::atomic<bool> initializeOnStart{true};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> sentTotal{0};
    // Commands handed to sendCommand and not yet completed, and the largest
    // number of them at once.
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    // An object of the transport thread handed to deleteLater; read only there.
    QPointer<QObject> dropped;
    Clock::time_point closedAt;

    quint8 communicatorType() const override { return COMMUNICATOR_USB; }

    QStringList sent() const
    {
        QMutexLocker lock(&m_logMutex);
        return m_sent;
    }

    // Completes the command in progress from the transport thread.
    void completeLater(bool result)
    {
        QMetaObject::invokeMethod(this, [this, result] { complete(result); }, Qt::QueuedConnection);
    }

    // Stops the fallback timer, so only the pump's own starts remain.
    void stopPumpTimer()
    {
        onOwnThread([this] {
            const QList<QTimer*> timers = findChildren<QTimer*>();
            for (QTimer* timer : timers)
                timer->stop();
        });
    }

    // Runs `f` on the transport thread and waits for it.
    void onOwnThread(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
    }

    void setReady(bool value) { setIsInitialized(value); }

protected:
    void startConnection() override
    {
        ++opens;
        if (initializeOnStart)
            setIsInitialized(true);
    }

    void stopConnection() override
    {
        ++closes;
        closedAt = Clock::now();
    }

    void sendCommand(DslrCommandBase* command) override
    {
        // Recorded before completing: once completed, the caller may delete it.
        {
            QMutexLocker lock(&m_logMutex);
            m_sent.append(command->objectName());
        }
        ++sentTotal;
        const int now = ++inFlight;
        int most = mostInFlight;
        while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
        }
        switch (reply.load()) {
        case CompleteInside: complete(true); break;
        case FailInside: complete(false); break;
        case Deferred: QTimer::singleShot(0, this, [this] { complete(true); }); break;
        case StopInside: --inFlight; stopCommunicator(); break;
        default: break;
        }
    }

private:
    void complete(bool result)
    {
        if (currentCommand())
            --inFlight;
        completeCurrentCommand(result);
    }

    mutable QMutex m_logMutex;
    QStringList m_sent;
};

// One execute() on a thread of its own, with the moment it returned.
struct Call
{
    std::unique_ptr<DslrCommandBase> command;
    std::future<bool> result;
    Clock::time_point returnedAt;
};

class TestDslrCommunicator : public QObject
{
    Q_OBJECT

private slots:
    void priorityCommandsGoToTheHead();
    void stopFailsEveryWaiter();
    void executeRefusedWhenNotRunning();
    void startTwiceOpensOnce();
    void completionInsideSend_data();
    void completionInsideSend();
    void destroyingTransportReleasesWaiters();
    void executeOnTransportThreadIsRefused();
    void initializedSignalOnChangeOnly();
    void deferredDeletesRunWhilePumping();
    void transactionIdsAreUniqueFromOne();
    void raceExecuteAgainstStop();
    void queuedCommandsStartWithoutTheTimer_data();
    void queuedCommandsStartWithoutTheTimer();
    void commandQueuedOnCompletionKeepsItsTurn();
    void priorityArrivingWhileOneRuns();
    void stopWhileTheNextCommandStarts();
    void deletedRightAfterCommandsQueued();

private:
    enum Start { StartReady, StartNotReady, NotStarted };
    FakeTransport* startTransport(int reply, Start start = StartReady);
    void dispose(FakeTransport* transport);
    std::unique_ptr<Call> launch(FakeTransport* transport, const QString& name, bool priority = false);
    bool finished(Call& call, int timeoutMs);

    QList<QPointer<ThreadWorker>> m_workers;
};

FakeTransport* TestDslrCommunicator::startTransport(int reply, Start start)
{
    auto* transport = new FakeTransport;
    transport->reply = reply;
    transport->initializeOnStart = start == StartReady;
    m_workers.append(new ThreadWorker(QStringLiteral("fake transport"), transport));
    if (start == NotStarted)
        return transport;
    transport->startCommunicator();
    if (start == StartReady)
        lqtest::waitFor([transport] { return transport->isInitialized(); }, 5000, "transport ready");
    else
        transport->onOwnThread([] {}); // the queued start has run
    return transport;
}

void TestDslrCommunicator::dispose(FakeTransport* transport)
{
    QMetaObject::invokeMethod(transport, "deleteLater", Qt::QueuedConnection);
    // The worker thread quits once its transport is gone and deletes itself.
    const bool gone = lqtest::waitFor([this] {
        for (const auto& w : qAsConst(m_workers))
            if (w)
                return false;
        return true;
    }, 5000, "transport thread gone");
    if (gone)
        m_workers.clear();
}

std::unique_ptr<Call> TestDslrCommunicator::launch(FakeTransport* transport, const QString& name, bool priority)
{
    auto call = std::make_unique<Call>();
    call->command = std::make_unique<DslrCommandBase>();
    call->command->setObjectName(name);
    if (priority)
        call->command->setPriority();
    Call* c = call.get();
    call->result = std::async(std::launch::async, [transport, c] {
        const bool ok = transport->execute(c->command.get());
        c->returnedAt = Clock::now();
        return ok;
    });
    return call;
}

bool TestDslrCommunicator::finished(Call& call, int timeoutMs)
{
    return call.result.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void TestDslrCommunicator::priorityCommandsGoToTheHead()
{
    FakeTransport* t = startTransport(FakeTransport::Manual);
    std::vector<std::unique_ptr<Call>> calls;
    calls.push_back(launch(t, "busy"));
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 1; }, 5000, "first command sent"));

    // Queue behind the command in progress, one at a time so the order is known.
    const QList<QPair<QString, bool>> queued{{"n1", false}, {"n2", false}, {"n3", false},
                                             {"p1", true}, {"p2", true}};
    for (const auto& q : queued) {
        const int before = t->queuedCommandCount();
        calls.push_back(launch(t, q.first, q.second));
        QVERIFY(lqtest::waitFor([t, before] { return t->queuedCommandCount() == before + 1; },
                                5000, "command queued"));
    }

    t->reply = FakeTransport::CompleteInside;
    t->completeLater(true);
    for (auto& c : calls) {
        QVERIFY2(finished(*c, lqtest::scaled(10000)), qPrintable(c->command->objectName()));
        QVERIFY(c->result.get());
    }
    // Each priority command went to the head: the later one is sent first.
    QCOMPARE(t->sent(), (QStringList{"busy", "p2", "p1", "n1", "n2", "n3"}));
    dispose(t);
}

void TestDslrCommunicator::stopFailsEveryWaiter()
{
    FakeTransport* t = startTransport(FakeTransport::Manual);
    lqtest::SignalLog initialized(t, &DslrCommunicatorBase::isInitializedChanged);

    auto inProgress = launch(t, "in progress");
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 1; }, 5000, "command in progress"));
    auto first = launch(t, "queued 1");
    QVERIFY(lqtest::waitFor([t] { return t->queuedCommandCount() == 1; }, 5000, "queued 1"));
    auto second = launch(t, "queued 2");
    QVERIFY(lqtest::waitFor([t] { return t->queuedCommandCount() == 2; }, 5000, "queued 2"));

    t->stopCommunicator(); // from the test thread: re-posted to the transport thread

    for (Call* c : {inProgress.get(), first.get(), second.get()}) {
        QVERIFY2(finished(*c, lqtest::scaled(10000)), "a caller stayed blocked after stop");
        QCOMPARE(c->result.get(), false);
        QVERIFY(c->command->isCompleted());
        QCOMPARE(c->command->result(), false);
    }
    // Queued commands are released one by one, 5 ms apart: the later of the two
    // cannot have returned less than 5 ms after the connection was closed.
    const auto last = std::max(first->returnedAt, second->returnedAt);
    QVERIFY2(last - t->closedAt >= std::chrono::milliseconds(5),
             qPrintable(QString::number(std::chrono::duration_cast<std::chrono::microseconds>(last - t->closedAt).count())));

    QCOMPARE(t->closes.load(), 1);
    QCOMPARE(t->sent(), QStringList{"in progress"});
    QVERIFY(lqtest::waitFor([&] { return initialized.count() == 1; }, 5000, "isInitializedChanged"));
    QCOMPARE(initialized.at(0).at(1).toBool(), false);
    QVERIFY(!t->isStarted());
    QVERIFY(!t->isInitialized());

    // A second stop finds nothing left to do.
    t->stopCommunicator();
    t->onOwnThread([] {});
    QCOMPARE(t->closes.load(), 1);
    dispose(t);
}

void TestDslrCommunicator::executeRefusedWhenNotRunning()
{
    FakeTransport* idle = startTransport(FakeTransport::CompleteInside, NotStarted);
    auto never = launch(idle, "never started");
    QVERIFY2(finished(*never, lqtest::scaled(2000)), "execute on a transport never started blocked");
    QCOMPARE(never->result.get(), false);
    dispose(idle);

    FakeTransport* t = startTransport(FakeTransport::CompleteInside);
    t->stopCommunicator();
    QVERIFY(lqtest::waitFor([t] { return !t->isStarted(); }, 5000, "stopped"));
    const int sentBefore = t->sentTotal;
    auto late = launch(t, "after stop");
    QVERIFY2(finished(*late, lqtest::scaled(2000)), "execute after stop blocked");
    QCOMPARE(late->result.get(), false);
    // Refused without queuing: never sent, never completed.
    QVERIFY(!late->command->isCompleted());
    t->onOwnThread([] {});
    QCOMPARE(t->sentTotal.load(), sentBefore);
    QCOMPARE(t->queuedCommandCount(), 0);
    dispose(t);

    // Started, but the connection never became usable.
    FakeTransport* notReady = startTransport(FakeTransport::CompleteInside, StartNotReady);
    QVERIFY(notReady->isStarted());
    auto early = launch(notReady, "not ready");
    QVERIFY(finished(*early, lqtest::scaled(2000)));
    QCOMPARE(early->result.get(), false);
    dispose(notReady);
}

void TestDslrCommunicator::startTwiceOpensOnce()
{
    auto* t = new FakeTransport;
    t->reply = FakeTransport::CompleteInside;
    m_workers.append(new ThreadWorker(QStringLiteral("fake transport"), t));
    t->startCommunicator();
    t->startCommunicator();
    QVERIFY(lqtest::waitFor([t] { return t->isInitialized(); }, 5000, "ready"));
    t->startCommunicator();
    int timers = -1;
    t->onOwnThread([t, &timers] { timers = t->findChildren<QTimer*>().size(); });
    QCOMPARE(t->opens.load(), 1);
    QCOMPARE(timers, 1);

    // And it pumps.
    auto call = launch(t, "one");
    QVERIFY(finished(*call, lqtest::scaled(5000)));
    QVERIFY(call->result.get());
    dispose(t);
}

void TestDslrCommunicator::completionInsideSend_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("expected");
    QTest::newRow("completed inside sendCommand") << int(FakeTransport::CompleteInside) << true;
    QTest::newRow("failed inside sendCommand") << int(FakeTransport::FailInside) << false;
    QTest::newRow("completed on the next turn") << int(FakeTransport::Deferred) << true;
}

// A completion that happens before the caller starts waiting is not lost; the
// same command object may be executed again after it completed.
void TestDslrCommunicator::completionInsideSend()
{
    QFETCH(int, reply);
    QFETCH(bool, expected);
    FakeTransport* t = startTransport(reply);
    DslrCommandBase command;
    auto results = std::async(std::launch::async, [t, &command] {
        int matching = 0;
        for (int i = 0; i < 200; ++i)
            matching += t->execute(&command) ? 1 : 0;
        return matching;
    });
    QVERIFY2(results.wait_for(std::chrono::milliseconds(lqtest::scaled(30000))) == std::future_status::ready,
             "a caller stayed blocked");
    QCOMPARE(results.get(), expected ? 200 : 0);
    QCOMPARE(t->sentTotal.load(), 200);
    dispose(t);
}

void TestDslrCommunicator::destroyingTransportReleasesWaiters()
{
    FakeTransport* t = startTransport(FakeTransport::Manual);
    auto inProgress = launch(t, "in progress");
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 1; }, 5000, "in progress"));
    auto queued = launch(t, "queued");
    QVERIFY(lqtest::waitFor([t] { return t->queuedCommandCount() == 1; }, 5000, "queued"));
    dispose(t);
    QVERIFY(finished(*inProgress, lqtest::scaled(5000)));
    QVERIFY(finished(*queued, lqtest::scaled(5000)));
    QCOMPARE(inProgress->result.get(), false);
    QCOMPARE(queued->result.get(), false);
}

void TestDslrCommunicator::executeOnTransportThreadIsRefused()
{
    FakeTransport* t = startTransport(FakeTransport::CompleteInside);
    QTest::ignoreMessage(QtWarningMsg, "execute called on the transport's own thread; refused");
    bool result = true;
    DslrCommandBase command;
    t->onOwnThread([t, &command, &result] { result = t->execute(&command); });
    QCOMPARE(result, false);
    dispose(t);
}

void TestDslrCommunicator::initializedSignalOnChangeOnly()
{
    FakeTransport* t = startTransport(FakeTransport::CompleteInside, StartNotReady);
    lqtest::SignalLog changes(t, &DslrCommunicatorBase::isInitializedChanged);
    t->onOwnThread([t] { t->setReady(true); t->setReady(true); });
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).value<DslrCommunicatorBase*>(), static_cast<DslrCommunicatorBase*>(t));
    QCOMPARE(changes.at(0).at(1).toBool(), true);

    t->stopCommunicator();
    t->onOwnThread([] {});
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(1).at(1).toBool(), false);

    // A connection that finishes opening after the stop does not revive the transport.
    t->onOwnThread([t] { t->setReady(true); });
    QCOMPARE(changes.count(), 2);
    QVERIFY(!t->isInitialized());
    dispose(t);
}

// Transports drop finished replies and sockets with deleteLater from their
// notification handlers while they go on pumping, and the owner deletes a
// running transport with deleteLater. Those deletions must happen while the
// pump runs, not pile up until the transport stops.
void TestDslrCommunicator::deferredDeletesRunWhilePumping()
{
    FakeTransport* t = startTransport(FakeTransport::CompleteInside);
    for (int i = 0; i < 20; ++i) {
        // As a socket notification would: a queued call on the transport thread.
        QMetaObject::invokeMethod(t, [t] {
            auto* reply = new QObject;
            t->dropped = reply;
            reply->deleteLater();
        }, Qt::QueuedConnection);
        bool gone = false;
        lqtest::waitFor([&] {
            t->onOwnThread([&] { gone = t->dropped.isNull(); });
            return gone;
        }, 2000, "object handed to deleteLater on the transport thread deleted");
        QVERIFY(gone);
    }
    QVERIFY(t->isStarted());
    // dispose() deletes the running transport with deleteLater and waits for its thread.
    dispose(t);
    QVERIFY(m_workers.isEmpty());

    // The same for transports that are still opening their connection (the
    // discovery gives up on them): the pump runs, nothing is sent.
    for (int i = 0; i < 10; ++i) {
        FakeTransport* opening = startTransport(FakeTransport::CompleteInside, StartNotReady);
        dispose(opening);
        QVERIFY2(m_workers.isEmpty(), "a running transport was never deleted");
    }
}

void TestDslrCommunicator::transactionIdsAreUniqueFromOne()
{
    FakeTransport t;
    QCOMPARE(t.nextTransactionId(), 1u);
    std::vector<std::future<QVector<quint32>>> takers;
    for (int i = 0; i < 4; ++i)
        takers.push_back(std::async(std::launch::async, [&t] {
            QVector<quint32> ids;
            for (int k = 0; k < 5000; ++k)
                ids.append(t.nextTransactionId());
            return ids;
        }));
    QSet<quint32> all{1};
    for (auto& f : takers)
        for (quint32 id : f.get())
            all.insert(id);
    QCOMPARE(all.size(), 20001);
    QVERIFY(all.contains(20001));
}

// Thousands of rounds in which callers queue commands while the transport is
// stopped from the test thread or drops its connection from inside a send.
// Whatever the interleaving, every caller must come back.
void TestDslrCommunicator::raceExecuteAgainstStop()
{
    QRandomGenerator rng(121220);
    const int rounds = 1500;
    const int replies[] = {FakeTransport::Manual, FakeTransport::CompleteInside, FakeTransport::Deferred,
                           FakeTransport::StopInside};
    int blockedByStop = 0;
    for (int round = 0; round < rounds; ++round) {
        FakeTransport* t = startTransport(replies[rng.bounded(4)]);
        QVERIFY(t->isInitialized());
        std::vector<std::future<int>> callers;
        for (int c = 0; c < 3; ++c) {
            callers.push_back(std::async(std::launch::async, [t] {
                DslrCommandBase command;
                int failures = 0;
                for (int k = 0; k < 3; ++k)
                    failures += t->execute(&command) ? 0 : 1;
                return failures;
            }));
        }
        // Let the callers get anywhere between not started and queued.
        const int spinMicros = rng.bounded(400);
        QElapsedTimer spin;
        spin.start();
        while (spin.nsecsElapsed() < spinMicros * 1000)
            std::this_thread::yield();
        t->stopCommunicator();

        for (auto& f : callers) {
            if (f.wait_for(std::chrono::milliseconds(lqtest::scaled(10000))) != std::future_status::ready)
                QFAIL(qPrintable(QStringLiteral("round %1: a caller stayed blocked after stop").arg(round)));
            blockedByStop += f.get() > 0 ? 1 : 0;
        }
        dispose(t);
    }
    // The rounds must actually have raced: some callers were failed by the stop.
    QVERIFY(blockedByStop > 0);
}

void TestDslrCommunicator::queuedCommandsStartWithoutTheTimer_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("callers");
    QTest::newRow("completed inside sendCommand, one caller") << int(FakeTransport::CompleteInside) << 1;
    QTest::newRow("completed on the next turn, one caller") << int(FakeTransport::Deferred) << 1;
    QTest::newRow("completed inside sendCommand, three callers") << int(FakeTransport::CompleteInside) << 3;
    QTest::newRow("completed on the next turn, three callers") << int(FakeTransport::Deferred) << 3;
}

// A queued command starts as soon as the transport is free, not on a timer
// tick: with the pump's timer stopped, commands still go back to back, one
// at a time.
void TestDslrCommunicator::queuedCommandsStartWithoutTheTimer()
{
    QFETCH(int, reply);
    QFETCH(int, callers);
    FakeTransport* t = startTransport(reply);
    t->stopPumpTimer();
    const int perCaller = 300;
    std::vector<std::future<int>> results;
    for (int c = 0; c < callers; ++c)
        results.push_back(std::async(std::launch::async, [t] {
            int ok = 0;
            for (int i = 0; i < perCaller; ++i) {
                DslrCommandBase command;
                ok += t->execute(&command) ? 1 : 0;
            }
            return ok;
        }));
    for (auto& r : results) {
        QVERIFY2(r.wait_for(std::chrono::milliseconds(lqtest::scaled(30000))) == std::future_status::ready,
                 "a queued command waited for a timer tick that never came");
        QCOMPARE(r.get(), perCaller);
    }
    QCOMPARE(t->sentTotal.load(), callers * perCaller);
    QCOMPARE(t->mostInFlight.load(), 1);
    dispose(t);
}

// A caller woken by the completion of its command queues the next one at
// once; it goes behind what was already waiting, and nothing waits for a tick.
void TestDslrCommunicator::commandQueuedOnCompletionKeepsItsTurn()
{
    FakeTransport* t = startTransport(FakeTransport::Manual);
    t->stopPumpTimer();
    DslrCommandBase first;
    first.setObjectName(QStringLiteral("first"));
    DslrCommandBase follow;
    follow.setObjectName(QStringLiteral("follow-up"));
    auto chain = std::async(std::launch::async, [t, &first, &follow] {
        return t->execute(&first) && t->execute(&follow);
    });
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 1; }, 5000, "first command sent"));
    auto waiting = launch(t, "waiting");
    QVERIFY(lqtest::waitFor([t] { return t->queuedCommandCount() == 1; }, 5000, "a command waiting"));

    t->reply = FakeTransport::CompleteInside;
    t->completeLater(true);
    QVERIFY2(chain.wait_for(std::chrono::milliseconds(lqtest::scaled(10000))) == std::future_status::ready,
             "the follow-up command was never started");
    QVERIFY(chain.get());
    QVERIFY(finished(*waiting, lqtest::scaled(10000)));
    QVERIFY(waiting->result.get());
    QCOMPARE(t->sent(), (QStringList{"first", "waiting", "follow-up"}));
    dispose(t);
}

// A priority command that arrives while another is in flight is the next to
// go when that one completes, ahead of the ordinary ones queued before it.
void TestDslrCommunicator::priorityArrivingWhileOneRuns()
{
    FakeTransport* t = startTransport(FakeTransport::Manual);
    t->stopPumpTimer();
    std::vector<std::unique_ptr<Call>> calls;
    calls.push_back(launch(t, "running"));
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 1; }, 5000, "a command in flight"));
    const QList<QPair<QString, bool>> queued{{"n1", false}, {"n2", false}, {"urgent", true}};
    for (const auto& q : queued) {
        const int before = t->queuedCommandCount();
        calls.push_back(launch(t, q.first, q.second));
        QVERIFY(lqtest::waitFor([t, before] { return t->queuedCommandCount() == before + 1; }, 5000,
                                "command queued"));
    }
    // Still only the one in flight: queuing does not start a second.
    t->onOwnThread([] {});
    QCOMPARE(t->sentTotal.load(), 1);

    t->completeLater(true);
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 2; }, 5000, "the next command sent"));
    QCOMPARE(t->sent().last(), QStringLiteral("urgent"));
    t->reply = FakeTransport::CompleteInside;
    t->completeLater(true);
    for (auto& c : calls) {
        QVERIFY2(finished(*c, lqtest::scaled(10000)), qPrintable(c->command->objectName()));
        QVERIFY(c->result.get());
    }
    QCOMPARE(t->sent(), (QStringList{"running", "urgent", "n1", "n2"}));
    QCOMPARE(t->mostInFlight.load(), 1);
    dispose(t);
}

// The transport drops its connection while it starts the command that the
// completion of another one let through: that command and every one behind
// it fail, none of those behind is sent.
void TestDslrCommunicator::stopWhileTheNextCommandStarts()
{
    FakeTransport* t = startTransport(FakeTransport::Manual);
    t->stopPumpTimer();
    auto running = launch(t, "running");
    QVERIFY(lqtest::waitFor([t] { return t->sentTotal == 1; }, 5000, "a command in flight"));
    std::vector<std::unique_ptr<Call>> behind;
    for (const char* name : {"dropped while sent", "queued 1", "queued 2"}) {
        const int before = t->queuedCommandCount();
        behind.push_back(launch(t, QString::fromLatin1(name)));
        QVERIFY(lqtest::waitFor([t, before] { return t->queuedCommandCount() == before + 1; }, 5000,
                                "command queued"));
    }
    t->reply = FakeTransport::StopInside;
    t->completeLater(true);
    QVERIFY(finished(*running, lqtest::scaled(10000)));
    QVERIFY(running->result.get());
    for (auto& c : behind) {
        QVERIFY2(finished(*c, lqtest::scaled(10000)), "a caller stayed blocked after the stop");
        QCOMPARE(c->result.get(), false);
    }
    QCOMPARE(t->sent(), (QStringList{"running", "dropped while sent"}));
    QVERIFY(!t->isStarted());
    dispose(t);
}

// A camera opened and closed over and over while other threads queue
// commands: the transport is stopped (or not) and deleted on its own thread
// the moment the last caller's command is in the queue, while that caller
// may still be on its way out of the queue lock. Under the sanitizers any
// touch of the deleted transport by a caller is a report that fails the run.
void TestDslrCommunicator::deletedRightAfterCommandsQueued()
{
    const int cycles = 200;
    const int callersPerCycle = 3;
    int failedByClose = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        FakeTransport* t = startTransport(FakeTransport::CompleteInside);
        QVERIFY(t->isInitialized());
        QPointer<ThreadWorker> worker = m_workers.takeLast();
        const bool stopFirst = cycle % 2 == 0;
        // The transport thread waits (bounded) for every caller's command,
        // then closes: nothing of it runs between the queuing and the close,
        // so every caller found it free and asked for the pump.
        auto holding = std::make_shared<std::atomic<bool>>(false);
        auto allQueued = std::make_shared<std::atomic<bool>>(false);
        const int waitMs = lqtest::scaled(10000);
        QMetaObject::invokeMethod(t, [t, holding, allQueued, stopFirst, callersPerCycle, waitMs] {
            *holding = true;
            QElapsedTimer clock;
            clock.start();
            while (t->sentTotal.load() + t->queuedCommandCount() < callersPerCycle && clock.elapsed() < waitMs)
                std::this_thread::yield();
            *allQueued = t->sentTotal.load() + t->queuedCommandCount() >= callersPerCycle;
            // A caller still outside execute() would find the transport gone:
            // without every command in, it is only stopped, never deleted.
            if (stopFirst || !*allQueued)
                t->stopCommunicator();
            if (*allQueued)
                delete t;
        }, Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([holding] { return holding->load(); }, 5000, "transport thread held"));

        std::vector<std::future<bool>> callers;
        for (int c = 0; c < callersPerCycle; ++c) {
            callers.push_back(std::async(std::launch::async, [t] {
                DslrCommandBase command;
                return t->execute(&command);
            }));
        }
        for (auto& f : callers) {
            if (f.wait_for(std::chrono::milliseconds(lqtest::scaled(10000))) != std::future_status::ready)
                QFAIL(qPrintable(QStringLiteral("cycle %1: a caller stayed blocked after the close").arg(cycle)));
            failedByClose += f.get() ? 0 : 1;
        }
        QVERIFY2(allQueued->load(), qPrintable(QStringLiteral("cycle %1: commands never queued").arg(cycle)));
        QVERIFY(lqtest::waitFor([worker] { return worker.isNull(); }, 5000, "transport thread gone"));
    }
    // No command was ever sent: the close failed every one of them.
    QCOMPARE(failedByClose, cycles * callersPerCycle);
}

LQ_TEST_MAIN_CORE(TestDslrCommunicator)
#include "tst_dslrcommunicator.moc"
