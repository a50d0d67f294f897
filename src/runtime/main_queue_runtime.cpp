#include "runtime/main_queue_runtime.hpp"

#include <asio/post.hpp>
#include <memory>
#include <utility>


namespace sonovel {

// One sleeping coroutine: its deadline and how to wake it.
struct MainQueueRuntime::Sleep {
  MainQueueRuntime* runtime;
  MonoTime deadline;
  std::function<void()> wake;
};

// One background job and what runs on the main thread once it is done.
struct MainQueueRuntime::Job {
  MainQueueRuntime* runtime;
  std::function<void()> job;
  std::function<void()> done;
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
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, deadline](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        arm(new Sleep{this, deadline, [resume] { std::move (*resume)(); }});
      },
      asio::use_awaitable);
}

void MainQueueRuntime::arm(Sleep* sleep) {
  const MonoTime left = sleep->deadline - queue_.now();
  if (left <= MonoTime::zero()) {
    std::unique_ptr<Sleep> owned(sleep);
    post(std::move(owned->wake));
    return;
  }
  queue_.after(left, &MainQueueRuntime::timerFired, sleep);
}

void MainQueueRuntime::timerFired(void* sleep) {
  // A timer may fire before the deadline by the runtime's own clock: arm() then waits again for
  // what is left, so that no sleep ever ends early.
  auto* fired = static_cast<Sleep*>(sleep);
  fired->runtime->arm(fired);
}

void MainQueueRuntime::runInBackground(std::function<void()> job, std::function<void()> done) {
  queue_.background(&MainQueueRuntime::runJob, new Job{this, std::move(job), std::move(done)});
}

void MainQueueRuntime::runJob(void* job) {
  std::unique_ptr<Job> owned(static_cast<Job*>(job));
  owned->job();
  owned->runtime->post(std::move(owned->done));
}

void MainQueueRuntime::run() {
  drainNow();
  queue_.run();
}

}  // namespace sonovel
