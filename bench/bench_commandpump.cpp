// Commands per second through a transport's pump, back to back: a caller
// blocks in execute() while the transport thread starts each command as soon
// as it is queued and the one before has completed. Goal: at least 10,000 a
// second on the in-process transport. The baseline is
// the bare cost of the same blocking hand-over between two threads: a
// std::queue under a mutex, served by a consumer thread that completes each
// command as soon as it sees it.

#include "device/dslrcommandbase.h"
#include "device/dslrcommunicatorbase.h"
#include "core/threadworker.h"
#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>

namespace {

// Completes every command inside sendCommand (a transport whose reply is
// already there), or from the next turn of its event loop (a reply that
// arrives as a socket notification).
class InstantTransport : public DslrCommunicatorBase
{
public:
    explicit InstantTransport(bool deferred)
        : m_deferred(deferred)
    {
    }
    quint8 communicatorType() const override { return COMMUNICATOR_USB; }

protected:
    void startConnection() override { setIsInitialized(true); }
    void stopConnection() override {}
    void sendCommand(DslrCommandBase*) override
    {
        if (m_deferred)
            QTimer::singleShot(0, this, [this] { completeCurrentCommand(true); });
        else
            completeCurrentCommand(true);
    }

private:
    const bool m_deferred;
};

InstantTransport* g_instant = nullptr;
InstantTransport* g_deferred = nullptr;

void pump(benchmark::State& state, InstantTransport* transport)
{
    DslrCommandBase command;
    for (auto _ : state) {
        if (!transport->execute(&command)) {
            state.SkipWithError("transport refused the command");
            break;
        }
    }
    state.counters["commands_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Pump_CompletedInSend(benchmark::State& state) { pump(state, g_instant); }
void BM_Pump_CompletedNextTurn(benchmark::State& state) { pump(state, g_deferred); }

// The baseline: the same blocking hand-over without queue policy or timer.
struct Handoff
{
    std::mutex mutex;
    std::condition_variable ready;
    std::queue<DslrCommandBase*> queue;
    bool stop = false;
    std::thread consumer;

    Handoff()
    {
        consumer = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                ready.wait(lock, [this] { return stop || !queue.empty(); });
                if (stop)
                    return;
                DslrCommandBase* command = queue.front();
                queue.pop();
                lock.unlock();
                command->wakeWithResult(true);
                lock.lock();
            }
        });
    }
    ~Handoff()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        ready.notify_one();
        consumer.join();
    }
};

void BM_Baseline_StdQueueHandoff(benchmark::State& state)
{
    Handoff handoff;
    for (auto _ : state) {
        DslrCommandBase command; // a command completes once, so one per call
        {
            std::lock_guard<std::mutex> lock(handoff.mutex);
            handoff.queue.push(&command);
        }
        handoff.ready.notify_one();
        command.waitForCompletion();
    }
    state.counters["commands_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

InstantTransport* startTransport(bool deferred, QList<QPointer<ThreadWorker>>& workers)
{
    auto* transport = new InstantTransport(deferred);
    workers.append(new ThreadWorker(QStringLiteral("bench transport"), transport));
    transport->startCommunicator();
    QElapsedTimer timer;
    timer.start();
    while (!transport->isInitialized() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return transport;
}

} // namespace

BENCHMARK(BM_Pump_CompletedInSend)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pump_CompletedInSend)->UseRealTime()->Threads(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pump_CompletedNextTurn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_StdQueueHandoff)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QList<QPointer<ThreadWorker>> workers;
    g_instant = startTransport(false, workers);
    g_deferred = startTransport(true, workers);

    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const char* names[] = {"BM_Pump_CompletedInSend/real_time", "BM_Pump_CompletedInSend/real_time/threads:4",
                           "BM_Pump_CompletedNextTurn/real_time"};
    constexpr double kGoalPerSecond = 10000.0;
    for (const char* name : names) {
        const double rate = reporter.counter(name, "commands_per_s");
        std::printf("%s: %.0f commands per second (goal >= %.0f: %s)\n", name, rate, kGoalPerSecond,
                    rate >= kGoalPerSecond ? "met" : "NOT met");
        reporter.printRatio(name, name, "BM_Baseline_StdQueueHandoff/real_time");
    }
    std::printf("baseline (std::queue hand-over): %.0f commands per second\n",
                reporter.counter("BM_Baseline_StdQueueHandoff/real_time", "commands_per_s"));

    for (InstantTransport* t : {g_instant, g_deferred}) {
        t->stopCommunicator();
        QMetaObject::invokeMethod(t, "deleteLater", Qt::QueuedConnection);
    }
    QElapsedTimer timer;
    timer.start();
    auto alive = [&workers] {
        for (const auto& w : qAsConst(workers))
            if (w)
                return true;
        return false;
    };
    while (alive() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    benchmark::Shutdown();
    return 0;
}
