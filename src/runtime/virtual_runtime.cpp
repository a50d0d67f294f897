#include "runtime/virtual_runtime.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace sonovel {

VirtualRuntime::VirtualRuntime(double wallOriginMs) : wallOriginMs_(wallOriginMs) {}

VirtualRuntime::~VirtualRuntime() {
  // Sleeping coroutines are destroyed with their handlers, before the io_context goes.
  while (!sleepers_.empty()) sleepers_.pop();
}

double VirtualRuntime::nowMs() const {
  return wallOriginMs_ + std::chrono::duration<double, std::milli>(now_).count();
}

asio::awaitable<void> VirtualRuntime::sleepUntil(MonoTime deadline) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, deadline](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        sleepers_.push(Sleeper{std::max(deadline, now_), nextOrder_++, [this, shared] {
                                 asio::post(io_, [shared] { std::move (*shared)(); });
                               }});
      },
      asio::use_awaitable);
}

void VirtualRuntime::post(std::function<void()> work) {
  asio::post(io_, std::move(work));
}

void VirtualRuntime::runInBackground(std::function<void()> job, std::function<void()> done) {
  job();
  post(std::move(done));
}

void VirtualRuntime::poll() {
  for (;;) {
    io_.restart();
    const bool ran = io_.poll() > 0;
    const bool ranExternal = external_ && external_();
    if (!ran && !ranExternal) return;
  }
}

bool VirtualRuntime::wakeNext(MonoTime limit) {
  if (sleepers_.empty() || sleepers_.top().deadline > limit) return false;
  Sleeper next = sleepers_.top();
  sleepers_.pop();
  now_ = std::max(now_, next.deadline);
  next.wake();
  return true;
}

void VirtualRuntime::runUntil(MonoTime limit) {
  poll();
  while (wakeNext(limit)) poll();
  now_ = std::max(now_, limit);
}

}  // namespace sonovel
