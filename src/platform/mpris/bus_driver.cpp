#include "platform/mpris/bus_driver.hpp"

#include <poll.h>
#include <time.h>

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
  reader_ = OwnedTask(executor_, watchReadable());
  server_ = OwnedTask(executor_, serve());
}

BusDriver::~BusDriver() {
  // Cancelling the loops cancels the waits on the socket and the timer, so none resumes into this
  // driver.
  server_.reset();
  reader_.reset();
  writer_.reset();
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

asio::awaitable<void> BusDriver::serve() {
  for (;;) {
    if (failed_) co_return;
    if (!process()) {
      fail();
      co_return;
    }
    const int events = sd_.get_events(bus_);
    std::uint64_t deadline = UINT64_MAX;
    if (events < 0 || sd_.get_timeout(bus_, &deadline) < 0) {
      fail();
      co_return;
    }
    if ((events & POLLOUT) != 0 && !writeWatched_) {
      writeWatched_ = true;
      writer_ = OwnedTask(executor_, watchWritable());
    }
    if (deadline == UINT64_MAX) {
      wake_.expires_at(asio::steady_timer::time_point::max());
    } else {
      const std::uint64_t now = monotonicMicros();
      wake_.expires_after(std::chrono::microseconds(deadline > now ? deadline - now : 0));
    }
    asio::error_code ec;
    // Woken by the time-out or by kick(); either way the bus is drained again. kick() ends the
    // wait as operation_aborted too, so only the task's own state tells a cancellation.
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await stopIfCancelled();
  }
}

asio::awaitable<void> BusDriver::watchReadable() {
  for (;;) {
    asio::error_code ec;
    co_await socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
    co_await stopIfCancelled();
    if (failed_ || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      fail();
      co_return;
    }
    kick();
  }
}

asio::awaitable<void> BusDriver::watchWritable() {
  asio::error_code ec;
  co_await socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                              asio::redirect_error(asio::use_awaitable, ec));
  co_await stopIfCancelled();
  writeWatched_ = false;
  if (failed_ || ec == asio::error::operation_aborted) co_return;
  if (ec) {
    fail();
    co_return;
  }
  kick();
}

}  // namespace sonovel::mpris
