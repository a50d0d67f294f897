#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/helper_error.hpp"
#include "runtime/completion.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::apple {

// One asynchronous bridge call in flight: the context pointer handed to the C function. The C
// callback ends it with succeed() or fail(), exactly once; that deletes it and hands the outcome
// to the waiting coroutine's completion (runtime/completion.hpp), which resumes the coroutine
// through runtime.post, so that it always continues inside the main loop, whichever way the
// callback reached the main thread. When the wait was cancelled first, the outcome lands in
// nothing: the completion still holds what it needs to drop it.
// Not thread-safe; end it on the main thread.
template <class T>
class Completion {
 public:
  explicit Completion(sonovel::Completion<T> done) : done_(std::move(done)) {}

  void succeed(Carried<T> value) {
    std::unique_ptr<Completion> self(this);
    done_.succeed(std::move(value));
  }
  void fail(std::string text) {
    std::unique_ptr<Completion> self(this);
    done_.fail(std::make_exception_ptr(HelperError(std::move(text))));
  }

 private:
  sonovel::Completion<T> done_;
};

// An awaitable that calls `start` with a new completion when it is awaited and resumes with what
// the completion carries. `start` hands the completion to exactly one bridge call, as the last
// thing it does; should it throw, it has handed it to none, and the waiter resumes with that
// exception. Cancellable as every awaitCompletion is: a cancelled wait ends at once with
// operation_aborted; the bridge call, which cannot be called off, runs to its end and its answer
// is dropped.
template <class T>
asio::awaitable<T> awaitBridge(Runtime& runtime, std::function<void(Completion<T>*)> start) {
  std::function<CancelOperation(sonovel::Completion<T>)> begin =
      [start = std::move(start)](sonovel::Completion<T> done) -> CancelOperation {
    auto call = std::make_unique<Completion<T>>(std::move(done));
    start(call.get());
    // The bridge's callback deletes it from now on.
    call.release();
    return nullptr;
  };
  return awaitCompletion<T>(runtime, std::move(begin));
}

}  // namespace sonovel::apple
