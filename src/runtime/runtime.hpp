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
  virtual asio::awaitable<void> sleepUntil(MonoTime deadline) = 0;
  asio::awaitable<void> sleepFor(std::chrono::nanoseconds duration) {
    return sleepUntil(monoNow() + duration);
  }

  // The executor of the main thread; coroutines of the agent run on it.
  virtual asio::any_io_executor executor() = 0;

  // Queues `work` to run later on the main thread. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace sonovel
