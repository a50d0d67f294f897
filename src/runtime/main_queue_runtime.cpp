#include "runtime/main_queue_runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <memory>
#include <utility>

namespace sonovel {

// One sleeping coroutine: its deadline and how to wake it, until it is woken or cancelled. The
// main queue's timers cannot be withdrawn, so a cancelled sleep only lets its timer fire into
// nothing.
struct MainQueueRuntime::Sleep {
  MainQueueRuntime* runtime;
  MonoTime deadline;
  std::function<void(std::error_code)> wake;
};

// One background job.
struct MainQueueRuntime::Job {
  std::function<void()> job;
};

MainQueueRuntime::MainQueueRuntime(MainQueue& queue) : queue_(queue) {}

MainQueueRuntime::~MainQueueRuntime() = default;

double MainQueueRuntime::nowMs() const {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

bool MainQueueRuntime::isMainThread() const {
  // The agent's main thread is the main queue, whichever thread the system serves it on.
  return queue_.isCurrent();
}

void MainQueueRuntime::post(std::function<void()> work) {
  asio::post(io_, std::move(work));
  scheduleDrain();
}

void MainQueueRuntime::scheduleDrain() {
  if (!drainQueued_.exchange(true)) queue_.async(&MainQueueRuntime::drain, this);
}

void MainQueueRuntime::drain(void* self) {
  static_cast<MainQueueRuntime*>(self)->drainNow();
}

void MainQueueRuntime::drainNow() {
  // Cleared before the work runs: a post from now on needs a drain of its own.
  drainQueued_.store(false);
  // Should some work spin the main queue's loop and so reach a drain inside this one, the outer
  // drain runs what is left.
  if (draining_) return;
  draining_ = true;
  struct Done {
    bool& draining;
    ~Done() { draining = false; }
  } done{draining_};
  // poll() stops the io_context once it runs out of work; restart() lets the next drain run.
  io_.restart();
  io_.poll();
}

asio::awaitable<void> MainQueueRuntime::sleepUntil(MonoTime deadline) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [this, deadline](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        auto sleep = std::make_shared<Sleep>(
            Sleep{this, deadline, [resume](std::error_code e) { std::move (*resume)(e); }});
        // The handler stays in the slot until the coroutine resumes; one that comes after the
        // wake finds nothing left to do.
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr(sleep)](asio::cancellation_type) {
            if (std::shared_ptr<Sleep> cancelled = weak.lock()) {
              cancelled->runtime->wake(*cancelled, asio::error::operation_aborted);
            }
          });
        }
        arm(std::move(sleep));
      },
      asio::use_awaitable);
}

void MainQueueRuntime::wake(Sleep& sleep, std::error_code outcome) {
  if (!sleep.wake) return;
  post([wake = std::move(sleep.wake), outcome] { wake(outcome); });
  sleep.wake = nullptr;
}

void MainQueueRuntime::arm(std::shared_ptr<Sleep> sleep) {
  const MonoTime left = sleep->deadline - queue_.now();
  if (!sleep->wake || left <= MonoTime::zero()) {
    wake(*sleep, std::error_code());
    return;
  }
  // The timer holds the sleep until it fires.
  queue_.after(left, &MainQueueRuntime::timerFired, new std::shared_ptr<Sleep>(std::move(sleep)));
}

void MainQueueRuntime::timerFired(void* sleep) {
  // A timer may fire before the deadline by the runtime's own clock: arm() then waits again for
  // what is left, so that no sleep ever ends early.
  std::unique_ptr<std::shared_ptr<Sleep>> fired(static_cast<std::shared_ptr<Sleep>*>(sleep));
  Sleep& s = **fired;
  s.runtime->arm(std::move(*fired));
}

void MainQueueRuntime::runInBackground(std::function<void()> job) {
  queue_.background(&MainQueueRuntime::runJob, new Job{std::move(job)});
}

void MainQueueRuntime::runJob(void* job) {
  std::unique_ptr<Job> owned(static_cast<Job*>(job));
  owned->job();
}

void MainQueueRuntime::run() {
  drainNow();
  queue_.run();
}

}  // namespace sonovel
