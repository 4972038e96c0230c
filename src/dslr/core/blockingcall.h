#pragma once

#include <QObject>

#include <functional>

// A call run on another object's thread while the caller waits for it, that
// the caller can give up while the call has not started yet: the call then
// never runs, because what it refers to on the caller's side may be gone.
// Once it has started, the caller waits until it ends.
namespace BlockingCall {

enum Result {
    Ran,       // the call ran to its end
    NotPosted, // the other thread takes no calls
    Abandoned, // given up before the call started; it will not run
};

// Posts `call` to the thread of `context` and waits in slices of `sliceMs`.
// After each slice in which the call has not ended, `giveUp` is asked; when
// it says so and the call has not started, the wait ends with Abandoned.
Result run(QObject* context, const std::function<void()>& call, int sliceMs, const std::function<bool()>& giveUp);

} // namespace BlockingCall
