// Frame-start accuracy of the interval controller's frame loop: when each
// frame starts on the "interval worker" thread, against the times the
// program plans (the first frame's start plus each frame's time), after 10
// and after 100 frames, and how long the capture start then takes to reach a
// channel's object on its own thread. The baseline, run beside it, is a
// bare thread that sleeps until each planned time
// (std::this_thread::sleep_until) and notes when it woke.
//
// One frame is made late on purpose, as a stalled machine would: the loop
// stalls for a while when that frame is due (the controller's frame-due
// hook). It must be late alone; the frames after it are printed on their
// own, and their mean shows an offset that stayed.
//
// Usage: bench_intervaljitter [frames] [interval ms] [late frame] [stall ms]
// (default 100 frames, 1000 ms apart, frame 50 stalled for 80 ms: under two
// minutes; a stall of 0 makes no frame late)

#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

QElapsedTimer g_clock;

double nowMs()
{
    return double(g_clock.nsecsElapsed()) / 1e6;
}

// Lives on a thread of its own, as a camera does.
struct Receiver : public QObject
{
    QMutex mutex;
    std::vector<double> received;

    void onStart()
    {
        QMutexLocker locker(&mutex);
        received.push_back(nowMs());
    }
};

struct Stats
{
    double mean = 0, meanAbs = 0, min = 0, max = 0, worst = 0;
    size_t count = 0;
};

// Over the first `count` values (all of them when there are fewer).
Stats stats(const std::vector<double>& all, size_t count = size_t(-1))
{
    Stats s;
    const std::vector<double> v(all.begin(), all.begin() + std::min(count, all.size()));
    s.count = v.size();
    if (v.empty())
        return s;
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    s.worst = std::fabs(s.min) > std::fabs(s.max) ? s.min : s.max;
    for (double x : v) {
        s.mean += x;
        s.meanAbs += std::fabs(x);
    }
    s.mean /= double(v.size());
    s.meanAbs /= double(v.size());
    return s;
}

void print(const char* label, const Stats& s)
{
    std::printf("  %-46s mean %+8.3f  mean|.| %7.3f  min %+8.3f  max %+8.3f ms\n", label, s.mean, s.meanAbs, s.min,
                s.max);
}

// Over the first `frames` frames, and the last of them on its own: errors
// that add up show as a last frame further off than the mean.
void printAfter(const char* label, const std::vector<double>& errors, size_t frames)
{
    const Stats s = stats(errors, frames);
    const double last = s.count > 0 ? errors[s.count - 1] : 0.0;
    std::printf("  %-22s after %3zu frames: mean %+8.3f ms  worst %+8.3f ms  frame %3zu %+8.3f ms\n", label, s.count,
                s.mean, s.worst, s.count, last);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    const int intervalMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const int lateFrame = argc > 3 ? std::max(1, std::atoi(argv[3])) : frames / 2;
    const int stallMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 80;
    g_clock.start();

    // --- the controller's loop
    IntervalController controller;
    controller.setStartingInterval(uint(intervalMs));
    controller.setTargetDuration(quint64(intervalMs) * quint64(frames - 1));
    controller.setCaptureFinishedEvent(true);
    controller.setCaptureFinishedTime(500);
    controller.setFrameDueHook([lateFrame, stallMs](int index) {
        if (index == lateFrame && stallMs > 0)
            QThread::msleep(ulong(stallMs));
    });

    QThread receiverThread;
    receiverThread.start();
    auto* receiver = new Receiver;
    receiver->moveToThread(&receiverThread);
    // The receiver acts for the channel, as a camera does: the capture start
    // goes from the frame loop straight to the receiver's thread.
    IntervalChannel* channel = IntervalManager::instance()->registerChannel(
        QStringLiteral("bench"), IntervalChannel::IC_DSLR_CAMERA, receiver, 0, true);
    QObject::connect(channel, &IntervalChannel::performChannelReady, receiver,
                     [channel](IntervalFrame*, quint8) { channel->emitChannelIsReady(); });
    QObject::connect(channel, &IntervalChannel::performCaptureStart, receiver,
                     [receiver](IntervalFrame*, quint8) { receiver->onStart(); });
    controller.intervalFrame()->addChannel(channel);

    // The worker sets the current frame at each frame start, on its thread.
    QMutex startsMutex;
    std::vector<double> starts;
    QObject::connect(&controller, &IntervalController::currentFrameChanged, &controller, [&]() {
        if (!controller.currentFrame())
            return;
        QMutexLocker locker(&startsMutex);
        starts.push_back(nowMs());
    }, Qt::DirectConnection);

    // --- baseline, on a thread of its own beside the run: sleep until each
    // planned time
    std::vector<double> baseErr;
    std::thread baseline([&]() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point t0 = Clock::now();
        baseErr.push_back(0.0);
        for (int n = 1; n < frames; ++n) {
            const Clock::time_point planned = t0 + std::chrono::milliseconds(qint64(n) * intervalMs);
            std::this_thread::sleep_until(planned);
            baseErr.push_back(std::chrono::duration<double, std::milli>(Clock::now() - planned).count());
        }
    });

    std::printf("interval controller: %d frames, %d ms apart, frame %d stalled %d ms; baseline beside it (%s)\n",
                frames, intervalMs, lateFrame, stallMs, lqbench::kDirection);
    std::fflush(stdout);
    controller.startTimer();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&]() {
        if (!controller.isStarted() && !controller.isBusy() && controller.liveWorkerCount() == 0)
            app.quit();
    });
    poll.start(20);
    app.exec();
    baseline.join();
    QThread::msleep(100);

    std::vector<double> planErr, intervalErr, delivery;
    {
        QMutexLocker a(&startsMutex);
        QMutexLocker b(&receiver->mutex);
        for (size_t n = 0; n < starts.size(); ++n) {
            const double planned = starts[0] + double(controller.intervalFrame()->frameAt(uint(n))->frameTime());
            planErr.push_back(starts[n] - planned);
            if (n > 0)
                intervalErr.push_back(starts[n] - starts[n - 1] - intervalMs);
            if (n < receiver->received.size())
                delivery.push_back(receiver->received[n] - starts[n]);
        }
    }
    std::printf("frames started: %zu of %d\n", starts.size(), frames);
    std::printf("frame start - planned time (the first frame's start plus the frame's time):\n");
    for (size_t after : {size_t(10), size_t(100)}) {
        if (after > size_t(frames))
            continue;
        printAfter("interval controller", planErr, after);
        printAfter("baseline (sleep_until)", baseErr, after);
    }
    print("frame start - planned time, all frames", stats(planErr));
    if (stallMs > 0 && size_t(lateFrame) < planErr.size()) {
        std::vector<double> others(planErr);
        others.erase(others.begin() + lateFrame);
        const std::vector<double> after(planErr.begin() + lateFrame + 1, planErr.end());
        std::printf("  the stalled frame %d: %+8.3f ms\n", lateFrame, planErr[size_t(lateFrame)]);
        print("frame start - planned time, all but the stalled", stats(others));
        print("frame start - planned time, frames after it", stats(after));
    }
    print("frame-to-frame interval - the interval", stats(intervalErr));
    print("capture start reaching the channel's object", stats(delivery));
    print("baseline: wake - planned time", stats(baseErr));

    const Stats ours = stats(planErr);
    const Stats base = stats(baseErr);
    if (base.meanAbs > 0)
        std::printf("mean |frame start - planned|: %.3f ms vs baseline %.3f ms -> %.3gx the baseline's error\n",
                    ours.meanAbs, base.meanAbs, ours.meanAbs / base.meanAbs);
    if (stallMs > 0 && size_t(lateFrame) + 1 < planErr.size()) {
        const Stats after = stats(std::vector<double>(planErr.begin() + lateFrame + 1, planErr.end()));
        std::printf("offset staying after the stalled frame (mean start - planned of the frames after it): %+.3f ms\n",
                    after.mean);
    }

    IntervalManager::instance()->unregisterChannel(channel);
    receiverThread.quit();
    receiverThread.wait();
    delete receiver;
    return 0;
}
