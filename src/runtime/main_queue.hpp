#pragma once

#include <chrono>

#include "runtime/runtime.hpp"

namespace sonovel {

// The main thread's queue as MainQueueRuntime needs it: on macOS the main dispatch queue (and a
// worker queue for background jobs), in tests a queue the test drives by hand.
class MainQueue {
 public:
  using Function = void (*)(void* context);
  // An armed timer, until it fires or is withdrawn.
  using Timer = void*;

  virtual ~MainQueue() = default;

  // The monotonic clock the timers run on.
  virtual MonoTime now() const = 0;
  // Runs `function(context)` later on the main thread. Safe from any thread.
  virtual void async(Function function, void* context) = 0;
  // Runs `function(context)` on the main thread once `delay` has passed, by the queue's reckoning:
  // it may come a little early by now(). Throws std::bad_alloc, arming nothing, when the system
  // refuses the memory for it. Call from the main thread only.
  virtual Timer after(std::chrono::nanoseconds delay, Function function, void* context) = 0;
  // Withdraws a timer that has not fired yet: its function never runs, and what the queue held
  // for it is let go at once. Call from the main thread only.
  virtual void withdraw(Timer timer) = 0;
  // Runs `function(context)` on some thread other than the main thread. Safe from any thread.
  virtual void background(Function function, void* context) = 0;
  // Runs the main thread's loop; does not return. Call from the main thread only.
  virtual void run() = 0;
  // Whether the caller runs on this queue (the agent's main thread, whichever thread serves it).
  virtual bool isCurrent() const = 0;
};

}  // namespace sonovel
