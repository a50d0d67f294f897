#pragma once

#include <asio/io_context.hpp>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/worker_thread.hpp"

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
  void runInBackground(std::function<void()> job) override;

 private:
  std::thread::id mainThread_ = std::this_thread::get_id();
  asio::io_context io_{1};
  // One worker, started on first use: background jobs are rare (artwork) and run one at a time.
  // It goes before the io_context: a job still queued then runs, and the completion it posts is
  // destroyed unrun with the io_context.
  WorkerThread worker_{"offload"};
};

}  // namespace sonovel
