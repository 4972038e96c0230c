/*
 * Queues a call on another thread and waits on a semaphore for its end; one mutex settles whether
 * the call starts or the caller abandons it first.
 */
#include "core/blockingcall.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

#include <memory>

namespace BlockingCall {

namespace {

// Shared between the caller that waits and the thread that runs the call.
struct State
{
    QMutex mutex;
    QSemaphore done;
    bool started = false;
    bool abandoned = false;
};

} // namespace

Result run(QObject* context, const std::function<void()>& call, int sliceMs, const std::function<bool()>& giveUp)
{
    // Owned by both sides, since after Abandoned the queued lambda may still run and read the flag
    // when this frame is gone.
    auto state = std::make_shared<State>();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [state, call] {
            {
                QMutexLocker locker(&state->mutex);
                if (state->abandoned)
                    return;
                state->started = true;
            }
            call();
            state->done.release();
        },
        Qt::QueuedConnection);
    if (!posted)
        return NotPosted;
    for (;;) {
        if (state->done.tryAcquire(1, sliceMs))
            return Ran;
        if (giveUp()) {
            QMutexLocker locker(&state->mutex);
            // Once the call has started, a true giveUp changes nothing and the loop waits another
            // slice.
            if (!state->started) {
                state->abandoned = true;
                return Abandoned;
            }
        }
    }
}

} // namespace BlockingCall
