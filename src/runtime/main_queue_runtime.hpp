#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <system_error>

#include "runtime/main_queue.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// The runtime of a process whose main thread belongs to a system queue (the main dispatch queue
// on macOS, which the music service, its change notifications and the remote commands need).
// The agent's coroutines still run on an io_context, but nothing ever blocks in it: every post
// queues the work in the io_context and a drain of it on the main queue, and the drain runs
// whatever is ready (including what the work itself makes ready). Sleeps are timers of the main
// queue, re-armed when they fire before the deadline by now(); a cancelled sleep ends at once and
// withdraws its timer. What a sleep needs is had before its coroutine waits, so
// memory refused then is an ordinary exception (std::bad_alloc) of the sleeping coroutine; a timer
// the queue refuses later ends the sleep with asio::error::no_memory. Waking a sleep allocates
// nothing.
//
// Not thread-safe; call from the main thread only, except post(), which any thread may call.
class MainQueueRuntime final : public Runtime {
 public:
  explicit MainQueueRuntime(MainQueue& queue);
  ~MainQueueRuntime() override;
  MainQueueRuntime(const MainQueueRuntime&) = delete;
  MainQueueRuntime& operator=(const MainQueueRuntime&) = delete;

  double nowMs() const override;
  MonoTime monoNow() const override { return queue_.now(); }
  asio::awaitable<void> sleepUntil(MonoTime deadline) override;
  asio::any_io_executor executor() override { return io_.get_executor(); }
  void post(std::function<void()> work) override;
  bool isMainThread() const override;

  // Runs what is ready, then the main queue's loop for the rest of the process's life.
  void run();

 protected:
  void runInBackground(std::function<void()> job) override;

 private:
  struct Sleep;
  struct Job;

  // Queues one drain unless one is queued already.
  void scheduleDrain();
  static void drain(void* self);
  void drainNow();
  // Arms the queue's timer for what is left of the sleep, handing it `hold` (the sleep's own
  // record of it); wakes the sleep instead when nothing is left or the queue refuses the timer.
  void arm(std::unique_ptr<std::shared_ptr<Sleep>> hold);
  // Resumes the sleeper with `outcome` at the next drain, unless it was woken already.
  void wake(const std::shared_ptr<Sleep>& sleep, std::error_code outcome);
  // Resumes the sleepers woken since the last drain, in the order they were woken.
  void resumeWoken();
  static void timerFired(void* sleep);
  static void runJob(void* job);

  MainQueue& queue_;
  asio::io_context io_{1};
  std::atomic<bool> drainQueued_{false};
  bool draining_ = false;
  // The sleepers woken and not resumed yet, linked through the sleeps themselves.
  std::shared_ptr<Sleep> firstWoken_;
  Sleep* lastWoken_ = nullptr;
};

}  // namespace sonovel
