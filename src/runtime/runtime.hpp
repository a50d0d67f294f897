#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

namespace sonovel {

// Monotonic time since an arbitrary origin. Deadlines of the agent's own schedules (the tick, the
// hand-off watch, sleeps) are kept on this clock so that a wall-clock step never bends them.
using MonoTime = std::chrono::nanoseconds;

// The one seam through which the agent reads clocks, waits and queues work on the main thread.
// Production uses the system clocks and Asio timers (AsioRuntime); tests use virtual time
// (VirtualRuntime), where sleeps resume in deadline order and the clocks read each deadline
// exactly.
//
// Not thread-safe; call from the main thread only, except post(), which any thread may call.
class Runtime {
 public:
  virtual ~Runtime() = default;

  // Wall clock: real milliseconds since 1970-01-01 00:00:00 UTC, with the fraction kept.
  virtual double nowMs() const = 0;
  // Monotonic clock for deadlines.
  virtual MonoTime monoNow() const = 0;

  // Gives the main thread up until the monotonic clock reaches `deadline` (at once if it has).
  // Cancellable: when the calling coroutine's cancellation slot is emitted (its OwnedTask goes),
  // the sleep ends at the next turn of the loop by throwing asio::system_error with
  // asio::error::operation_aborted, so the coroutine unwinds without running on. A sleep never
  // ends early otherwise, except when the system refuses the memory or the timer it needs: it then
  // throws (std::bad_alloc, or asio::system_error with asio::error::no_memory) in the coroutine.
  virtual asio::awaitable<void> sleepUntil(MonoTime deadline) = 0;
  asio::awaitable<void> sleepFor(std::chrono::nanoseconds duration) {
    return sleepUntil(monoNow() + duration);
  }

  // The executor of the main thread; coroutines of the agent run on it.
  virtual asio::any_io_executor executor() = 0;

  // Queues `work` to run later on the main thread. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;

  // Whether the calling thread is the main thread, the one that runs the agent's state. Safe from
  // any thread. A runtime that cannot tell answers true.
  virtual bool isMainThread() const { return true; }

  // Runs `job` away from the main thread (CPU work such as decoding an image) and gives the main
  // thread up meanwhile; resumes on the main thread with its result or its exception. `job` must
  // not touch the agent's state; T must be default-constructible. Pass a named function: gcc 12
  // destroys a lambda temporary inside a co_await expression twice.
  // Cancellable like a sleep: the caller resumes at once with operation_aborted; the job still
  // runs to its end on the worker and its result is dropped, so it owns everything it uses. When
  // no worker can be had (no thread or descriptor left), the caller resumes with that failure and
  // the job never runs.
  template <class T>
  asio::awaitable<T> offload(std::function<T()>&& job);

 protected:
  // Runs `job` away from the main thread; the job hands its outcome back itself. May throw when no
  // worker can be had; the job then never runs.
  virtual void runInBackground(std::function<void()> job) = 0;
};

}  // namespace sonovel

// Runtime::offload is written with the completion helper, which needs Runtime whole.
#include "runtime/completion.hpp"  // IWYU pragma: export
