#pragma once

#include <asio/io_context.hpp>

#include "runtime/runtime.hpp"

namespace sonovel {

// The production runtime: the system wall clock, the steady clock and Asio timers on one
// io_context that the main thread runs.
class AsioRuntime final : public Runtime {
 public:
  AsioRuntime();

  double nowMs() const override;
  MonoTime monoNow() const override;
  asio::awaitable<void> sleepUntil(MonoTime deadline) override;
  asio::any_io_executor executor() override { return io_.get_executor(); }
  void post(std::function<void()> work) override;

  asio::io_context& context() { return io_; }
  // Runs the main loop until nothing is left to run.
  void run();

 private:
  asio::io_context io_{1};
};

}  // namespace sonovel
