// Image-library loops started inside runOnCallingThread stay on the
// calling thread, and the library splits them again afterwards.

#include "lqtest.h"

#include "helper/callingthread.h"

#include <opencv2/core/utility.hpp>

#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

namespace {

// Loops until the library's workers take part (a busy machine may keep them
// waiting): a few seconds at most.
constexpr int kAttemptsToSplit = 200;

// The threads that ran the stripes of a loop split into many.
std::set<std::thread::id> threadsOfALoop()
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    cv::parallel_for_(
        cv::Range(0, 64),
        [&](const cv::Range&) {
            // Long enough per stripe that idle workers take some.
            volatile double sink = 0;
            for (int i = 0; i < 200000; ++i)
                sink = sink + i;
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        },
        64);
    return threads;
}

} // namespace

class TestCallingThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void libraryLoopsStayOnTheCallingThread()
    {
        if (cv::getNumThreads() < 2)
            QSKIP("the image library has no worker threads here");
        // The library does split such a loop, or the check below shows nothing.
        bool split = false;
        for (int attempt = 0; attempt < kAttemptsToSplit && !split; ++attempt)
            split = threadsOfALoop().size() > 1;
        QVERIFY(split);

        std::set<std::thread::id> inside;
        bool ran = false;
        runOnCallingThread([&] {
            ran = true;
            for (int attempt = 0; attempt < 5; ++attempt) {
                const std::set<std::thread::id> threads = threadsOfALoop();
                inside.insert(threads.begin(), threads.end());
            }
        });
        QVERIFY(ran);
        QCOMPARE(inside, std::set<std::thread::id>{std::this_thread::get_id()});

        // Afterwards the library splits loops again.
        split = false;
        for (int attempt = 0; attempt < kAttemptsToSplit && !split; ++attempt)
            split = threadsOfALoop().size() > 1;
        QVERIFY(split);
    }

    void anExceptionLeavesTheSection()
    {
        bool thrown = false;
        try {
            runOnCallingThread([] { throw std::runtime_error("failed"); });
        } catch (const std::exception&) {
            thrown = true;
        }
        QVERIFY(thrown);
        if (cv::getNumThreads() < 2)
            return;
        bool split = false;
        for (int attempt = 0; attempt < kAttemptsToSplit && !split; ++attempt)
            split = threadsOfALoop().size() > 1;
        QVERIFY(split);
    }
};

QTEST_GUILESS_MAIN(TestCallingThread)
#include "tst_callingthread.moc"
