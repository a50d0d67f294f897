#include "runtime/asio_runtime.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace sonovel {

AsioRuntime::AsioRuntime() = default;

AsioRuntime::~AsioRuntime() {
  {
    std::lock_guard lock(jobsLock_);
    stopping_ = true;
  }
  jobsReady_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void AsioRuntime::runInBackground(std::function<void()> job, std::function<void()> done) {
  {
    std::lock_guard lock(jobsLock_);
    jobs_.emplace_back(std::move(job), std::move(done));
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  }
  jobsReady_.notify_one();
}

void AsioRuntime::work() {
  for (;;) {
    std::unique_lock lock(jobsLock_);
    jobsReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto [job, done] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    asio::post(io_, std::move(done));
  }
}

double AsioRuntime::nowMs() const {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

MonoTime AsioRuntime::monoNow() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

asio::awaitable<void> AsioRuntime::sleepUntil(MonoTime deadline) {
  asio::steady_timer timer(
      io_, std::chrono::steady_clock::time_point(
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
  // A sleep that ends early (cancelled) is treated as completed; callers go on either way.
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void AsioRuntime::post(std::function<void()> work) {
  asio::post(io_, std::move(work));
}

void AsioRuntime::run() {
  // Keep the loop alive while the reader thread may still post work.
  auto guard = asio::make_work_guard(io_);
  io_.run();
}

}  // namespace sonovel
