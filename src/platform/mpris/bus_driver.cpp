#include "platform/mpris/bus_driver.hpp"

#include <poll.h>
#include <time.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>

namespace sonovel::mpris {

namespace {

// sd-bus gives its time-outs on CLOCK_MONOTONIC in microseconds.
std::uint64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

BusDriver::BusDriver(asio::any_io_executor executor, const SdBusLibrary& sd, sd_bus* bus,
                     std::function<void()> onFailure)
    : executor_(executor),
      sd_(sd),
      bus_(bus),
      onFailure_(std::move(onFailure)),
      socket_(executor, sd.get_fd(bus)),
      wake_(executor) {
  // The reader waits before the first drain, so no readiness between the two is missed.
  asio::co_spawn(executor_, watchReadable(alive_.watch()), asio::detached);
  asio::co_spawn(executor_, serve(alive_.watch()), asio::detached);
}

BusDriver::~BusDriver() {
  asio::error_code ignored;
  wake_.cancel();
  socket_.cancel(ignored);
  // The descriptor belongs to the bus connection, which closes it.
  socket_.release();
}

void BusDriver::kick() {
  wake_.cancel();
}

bool BusDriver::process() {
  for (;;) {
    const int r = sd_.process(bus_, nullptr);
    if (r < 0) return false;
    if (r == 0) return true;
  }
}

void BusDriver::fail() {
  if (failed_) return;
  failed_ = true;
  // Never inside our own coroutine: the callback may well destroy this driver.
  asio::post(executor_, [alive = alive_.watch()] {
    BusDriver* self = alive.get();
    if (self == nullptr) return;
    // A copy: the callback may destroy this driver, and with it onFailure_.
    const std::function<void()> onFailure = self->onFailure_;
    onFailure();
  });
}

asio::awaitable<void> BusDriver::serve(Liveness<BusDriver>::Watch alive) {
  for (;;) {
    BusDriver* self = alive.get();
    if (self == nullptr) co_return;
    BusDriver& d = *self;
    if (d.failed_) co_return;
    if (!d.process()) {
      d.fail();
      co_return;
    }
    const int events = d.sd_.get_events(d.bus_);
    std::uint64_t deadline = UINT64_MAX;
    if (events < 0 || d.sd_.get_timeout(d.bus_, &deadline) < 0) {
      d.fail();
      co_return;
    }
    if ((events & POLLOUT) != 0 && !d.writeWatched_) {
      d.writeWatched_ = true;
      asio::co_spawn(d.executor_, watchWritable(alive), asio::detached);
    }
    if (deadline == UINT64_MAX) {
      d.wake_.expires_at(asio::steady_timer::time_point::max());
    } else {
      const std::uint64_t now = monotonicMicros();
      d.wake_.expires_after(std::chrono::microseconds(deadline > now ? deadline - now : 0));
    }
    asio::error_code ec;
    asio::steady_timer& wake = d.wake_;
    // Woken by the time-out or by kick(); either way the bus is drained again.
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> BusDriver::watchReadable(Liveness<BusDriver>::Watch alive) {
  for (;;) {
    BusDriver* self = alive.get();
    if (self == nullptr) co_return;
    asio::error_code ec;
    co_await self->socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::redirect_error(asio::use_awaitable, ec));
    self = alive.get();
    if (self == nullptr || self->failed_ || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      self->fail();
      co_return;
    }
    self->kick();
  }
}

asio::awaitable<void> BusDriver::watchWritable(Liveness<BusDriver>::Watch alive) {
  BusDriver* self = alive.get();
  if (self == nullptr) co_return;
  asio::error_code ec;
  co_await self->socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                                    asio::redirect_error(asio::use_awaitable, ec));
  self = alive.get();
  if (self == nullptr) co_return;
  self->writeWatched_ = false;
  if (self->failed_ || ec == asio::error::operation_aborted) co_return;
  if (ec) {
    self->fail();
    co_return;
  }
  self->kick();
}

}  // namespace sonovel::mpris
