#include "runtime/main_queue_runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace sonovel {

// One sleeping coroutine: its deadline and how to resume it, until it is woken, and the queue's
// timer while one is armed for it (withdrawn when the sleep is woken otherwise, so that a
// cancelled sleep leaves nothing behind).
struct MainQueueRuntime::Sleep {
  using Resume =
      asio::async_result<asio::use_awaitable_t<>, void(std::error_code)>::handler_type;
  MainQueueRuntime* runtime;
  MonoTime deadline;
  // Resumes the coroutine; empty until it waits and once it has been woken.
  std::optional<Resume> resume;
  bool woken = false;
  std::error_code outcome;
  // The armed timer and the hold on this sleep it was handed.
  MainQueue::Timer timer = nullptr;
  std::shared_ptr<Sleep>* timerHold = nullptr;
  // The next sleeper in the runtime's list of those woken.
  std::shared_ptr<Sleep> nextWoken;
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
  resumeWoken();
  // poll() stops the io_context once it runs out of work; restart() lets the next drain run.
  io_.restart();
  io_.poll();
  // Sleeps that the work itself woke (a cancellation, a deadline already passed).
  while (firstWoken_) {
    resumeWoken();
    io_.restart();
    io_.poll();
  }
}

asio::awaitable<void> MainQueueRuntime::sleepUntil(MonoTime deadline) {
  // Had before the coroutine waits: memory refused here throws in the sleeping coroutine.
  auto sleep = std::make_shared<Sleep>(
      Sleep{this, deadline, std::nullopt, false, {}, nullptr, nullptr, nullptr});
  auto hold = std::make_unique<std::shared_ptr<Sleep>>(sleep);
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [this, &sleep, &hold](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        sleep->resume.emplace(std::move(handler));
        // The handler stays in the slot until the coroutine resumes; one that comes after the
        // wake finds nothing left to do.
        if (slot.is_connected()) {
          try {
            slot.assign([weak = std::weak_ptr(sleep)](asio::cancellation_type) {
              if (std::shared_ptr<Sleep> cancelled = weak.lock()) {
                cancelled->runtime->wake(cancelled, asio::error::operation_aborted);
              }
            });
          } catch (const std::bad_alloc&) {
            // A sleep that could not be cancelled could outlive its owner: it ends at once.
            wake(sleep, asio::error::no_memory);
            return;
          }
        }
        arm(std::move(hold));
      },
      asio::use_awaitable);
}

void MainQueueRuntime::wake(const std::shared_ptr<Sleep>& sleep, std::error_code outcome) {
  if (sleep->woken || !sleep->resume) return;
  sleep->woken = true;
  sleep->outcome = outcome;
  if (sleep->timer != nullptr) {
    queue_.withdraw(sleep->timer);
    sleep->timer = nullptr;
    // The caller holds the sleep too.
    delete std::exchange(sleep->timerHold, nullptr);
  }
  if (lastWoken_ != nullptr) {
    lastWoken_->nextWoken = sleep;
  } else {
    firstWoken_ = sleep;
  }
  lastWoken_ = sleep.get();
  scheduleDrain();
}

void MainQueueRuntime::resumeWoken() {
  std::shared_ptr<Sleep> sleep = std::move(firstWoken_);
  lastWoken_ = nullptr;
  while (sleep) {
    std::shared_ptr<Sleep> next = std::move(sleep->nextWoken);
    Sleep::Resume resume = std::move(*sleep->resume);
    sleep->resume.reset();
    std::move(resume)(sleep->outcome);
    sleep = std::move(next);
  }
}

void MainQueueRuntime::arm(std::unique_ptr<std::shared_ptr<Sleep>> hold) {
  const std::shared_ptr<Sleep>& sleep = *hold;
  if (sleep->woken) return;
  const MonoTime left = sleep->deadline - queue_.now();
  if (left <= MonoTime::zero()) {
    wake(sleep, std::error_code());
    return;
  }
  // The timer holds the sleep until it fires or is withdrawn.
  try {
    sleep->timer = queue_.after(left, &MainQueueRuntime::timerFired, hold.get());
  } catch (const std::bad_alloc&) {
    wake(sleep, asio::error::no_memory);
    return;
  }
  sleep->timerHold = hold.release();
}

void MainQueueRuntime::timerFired(void* sleep) {
  // A timer may fire before the deadline by the runtime's own clock: arm() then waits again for
  // what is left, so that no sleep ever ends early.
  std::unique_ptr<std::shared_ptr<Sleep>> fired(static_cast<std::shared_ptr<Sleep>*>(sleep));
  (*fired)->timer = nullptr;
  (*fired)->timerHold = nullptr;
  MainQueueRuntime* runtime = (*fired)->runtime;
  runtime->arm(std::move(fired));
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
