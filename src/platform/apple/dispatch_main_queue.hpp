#pragma once

#include "runtime/main_queue.hpp"

namespace sonovel::apple {

// The main dispatch queue of macOS as the main queue of MainQueueRuntime: blocks with
// dispatch_async_f, sleeps as strict main-queue timers without leeway, background jobs on a
// global queue, and the main thread's loop for the life of the process (CFRunLoopRun on macOS,
// dispatch_main() on Linux, where the tests build the macOS composition). Its clock is the one
// dispatch timers count (mach absolute time on macOS, the monotonic clock on Linux), so that a
// timer and now() agree.
class DispatchMainQueue final : public MainQueue {
 public:
  // Has libdispatch make what its timers need (descriptors, its threads) at once (startDispatch);
  // throws std::system_error, saying which, when the system refuses them. Make it first.
  DispatchMainQueue();
  MonoTime now() const override;
  void async(Function function, void* context) override;
  Timer after(std::chrono::nanoseconds delay, Function function, void* context) override;
  void withdraw(Timer timer) override;
  void background(Function function, void* context) override;
  void run() override;
  bool isCurrent() const override;
};

}  // namespace sonovel::apple
