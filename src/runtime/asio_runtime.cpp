#include "runtime/asio_runtime.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace sonovel {

AsioRuntime::AsioRuntime() = default;

AsioRuntime::~AsioRuntime() {
  worker_.stop();
}

void AsioRuntime::runInBackground(std::function<void()> job) {
  worker_.post(std::move(job));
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
  // The timer honours the coroutine's cancellation slot: a cancelled sleep throws
  // operation_aborted.
  co_await timer.async_wait(asio::use_awaitable);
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
