#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/runtime.hpp"

namespace sonovel {

// Deterministic virtual time for tests, benchmarks and the fuzzer. Nothing here waits for real:
// `runUntil` runs whatever is ready, then jumps the clock straight to the earliest sleeper's
// deadline and wakes it, and so on. Sleepers with the same deadline wake in the order they went
// to sleep. The wall clock is the monotonic clock plus a fixed origin, so both read each deadline
// exactly.
//
// Not thread-safe; call from the thread that drives it, except post(), which any thread may call.
class VirtualRuntime final : public Runtime {
 public:
  // 2026-12-16T00:00:00Z: an arbitrary but realistic wall-clock origin.
  static constexpr double kDefaultWallOriginMs = 1797379200000.0;

  explicit VirtualRuntime(double wallOriginMs = kDefaultWallOriginMs);
  ~VirtualRuntime() override;

  double nowMs() const override;
  MonoTime monoNow() const override { return now_; }
  asio::awaitable<void> sleepUntil(MonoTime deadline) override;
  asio::any_io_executor executor() override { return io_.get_executor(); }
  void post(std::function<void()> work) override;
  // The thread that constructed the runtime.
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  // Runs ready work and wakes sleepers in deadline order until the next deadline lies beyond
  // `limit`; the clock then stands at `limit`.
  void runUntil(MonoTime limit);
  void runFor(std::chrono::nanoseconds duration) { runUntil(now_ + duration); }
  // Runs ready work only; the clock does not move.
  void poll();
  // The main thread is busy for `duration`, as in a handler that runs that long: the clocks move
  // on and nothing runs meanwhile; the sleepers whose deadlines fell within it wake afterwards,
  // late, each once, in deadline order. Call it between runs or from work running on the loop.
  void stall(std::chrono::nanoseconds duration) { now_ += duration; }
  // Another queue of the driving thread whose work counts as ready work: `drain` runs what it
  // holds and says whether it ran anything. Tests of platform code that posts to a queue of its
  // own (the main dispatch queue) drain it here, so that it runs in virtual time too.
  void setExternalQueue(std::function<bool()> drain) { external_ = std::move(drain); }
  // Number of coroutines asleep right now.
  std::size_t sleepers() const { return sleepers_.size(); }

  // Spawns `task` on the main executor and drives virtual time until it finishes (or `limit` of
  // virtual time has passed, which throws). Returns its result or rethrows its exception.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::nanoseconds limit = std::chrono::hours(1));

 protected:
  // Background jobs run at once, on the driving thread, so tests stay deterministic; the caller
  // still resumes later, from the queue.
  void runInBackground(std::function<void()> job) override;

 private:
  // Sleepers wake in deadline order, then in the order they went to sleep; a cancelled one leaves
  // at once, so it neither counts nor moves the clock.
  using SleeperKey = std::pair<MonoTime, std::uint64_t>;
  // Wakes the earliest sleeper if its deadline is not beyond `limit`; false if there was none.
  bool wakeNext(MonoTime limit);

  std::thread::id mainThread_ = std::this_thread::get_id();
  asio::io_context io_{1};
  MonoTime now_{};
  double wallOriginMs_;
  std::uint64_t nextOrder_ = 0;
  std::map<SleeperKey, std::function<void(std::error_code)>> sleepers_;
  std::function<bool()> external_;
};

template <class T>
T VirtualRuntime::run(asio::awaitable<T> task, std::chrono::nanoseconds limit) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
  } else {
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
      error = e;
      if (!e) result.emplace(std::move(value));
      done = true;
    });
  }
  const MonoTime end = now_ + limit;
  poll();
  while (!done && wakeNext(end)) poll();
  if (!done) throw std::logic_error("virtual task did not finish in time");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace sonovel
