#include "runtime/virtual_runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace sonovel {

VirtualRuntime::VirtualRuntime(double wallOriginMs) : wallOriginMs_(wallOriginMs) {}

VirtualRuntime::~VirtualRuntime() {
  // Sleeping coroutines are destroyed with their handlers, before the io_context goes.
  sleepers_.clear();
}

double VirtualRuntime::nowMs() const {
  return wallOriginMs_ + std::chrono::duration<double, std::milli>(now_).count();
}

asio::awaitable<void> VirtualRuntime::sleepUntil(MonoTime deadline) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [this, deadline](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        const SleeperKey key{std::max(deadline, now_), nextOrder_++};
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        sleepers_.emplace(key, [this, shared](std::error_code outcome) {
          asio::post(io_, [shared, outcome] { std::move (*shared)(outcome); });
        });
        // The handler stays in the slot until the coroutine resumes (asio clears it then); one
        // that comes after the wake finds the sleeper gone.
        if (slot.is_connected()) {
          slot.assign([this, key](asio::cancellation_type) {
            auto found = sleepers_.extract(key);
            if (!found.empty()) found.mapped()(asio::error::operation_aborted);
          });
        }
      },
      asio::use_awaitable);
}

void VirtualRuntime::post(std::function<void()> work) {
  asio::post(io_, std::move(work));
}

void VirtualRuntime::runInBackground(std::function<void()> job) {
  job();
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
  if (sleepers_.empty() || sleepers_.begin()->first.first > limit) return false;
  auto next = sleepers_.extract(sleepers_.begin());
  now_ = std::max(now_, next.key().first);
  next.mapped()(std::error_code());
  return true;
}

void VirtualRuntime::runUntil(MonoTime limit) {
  poll();
  while (wakeNext(limit)) poll();
  now_ = std::max(now_, limit);
}

}  // namespace sonovel
