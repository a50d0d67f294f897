#pragma once

#include "runtime/main_queue.hpp"

namespace sonovel::apple {

// The main dispatch queue of macOS as the main queue of MainQueueRuntime: blocks with
// dispatch_async_f, sleeps as strict main-queue timers without leeway, background jobs on a
// global queue, and CFRunLoopRun for the life of the process. Its clock is the one dispatch
// timers count (mach absolute time), so that a timer and now() agree.
class DispatchMainQueue final : public MainQueue {
 public:
  MonoTime now() const override;
  void async(Function function, void* context) override;
  void after(std::chrono::nanoseconds delay, Function function, void* context) override;
  void background(Function function, void* context) override;
  void run() override;
};

}  // namespace sonovel::apple
