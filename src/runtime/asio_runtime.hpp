#pragma once

#include <asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/runtime.hpp"

namespace sonovel {

// The production runtime: the system wall clock, the steady clock and Asio timers on one
// io_context that the main thread runs.
class AsioRuntime final : public Runtime {
 public:
  AsioRuntime();
  ~AsioRuntime() override;

  double nowMs() const override;
  MonoTime monoNow() const override;
  asio::awaitable<void> sleepUntil(MonoTime deadline) override;
  asio::any_io_executor executor() override { return io_.get_executor(); }
  void post(std::function<void()> work) override;
  // The thread that constructed the runtime.
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  asio::io_context& context() { return io_; }
  // Runs the main loop until nothing is left to run.
  void run();

 protected:
  void runInBackground(std::function<void()> job, std::function<void()> done) override;

 private:
  void work();

  std::thread::id mainThread_ = std::this_thread::get_id();
  asio::io_context io_{1};
  // One worker, started on first use: background jobs are rare (artwork) and run one at a time.
  std::mutex jobsLock_;
  std::condition_variable jobsReady_;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace sonovel
