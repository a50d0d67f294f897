#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <functional>

#include "platform/mpris/sd_bus_library.hpp"
#include "runtime/owned_task.hpp"
#include "support/liveness.hpp"

namespace sonovel::mpris {

// Runs one sd-bus connection on the Asio loop: it waits for the bus socket to become readable or
// writable and for the bus's own time-out, and calls sd_bus_process when any of them is due, so
// the main thread never blocks on the bus. The connection stays owned by the caller.
// Not thread-safe; call from the main thread only.
class BusDriver {
 public:
  // `onFailure` runs later on the main thread, once, when the connection breaks.
  BusDriver(asio::any_io_executor executor, const SdBusLibrary& sd, sd_bus* bus,
            std::function<void()> onFailure);
  ~BusDriver();
  BusDriver(const BusDriver&) = delete;
  BusDriver& operator=(const BusDriver&) = delete;

  // Call after queuing a message outside of a bus callback, so that it is written out.
  void kick();

 private:
  // Drains the bus; false when the connection is broken.
  bool process();
  void fail();
  asio::awaitable<void> serve();
  asio::awaitable<void> watchReadable();
  asio::awaitable<void> watchWritable();

  asio::any_io_executor executor_;
  const SdBusLibrary& sd_;
  sd_bus* bus_;
  std::function<void()> onFailure_;
  asio::posix::stream_descriptor socket_;
  // Sleeps until the bus's time-out; cancelled to wake `serve` early.
  asio::steady_timer wake_;
  bool writeWatched_ = false;
  bool failed_ = false;
  // The failure report is posted, and may come after the driver is gone.
  Liveness<BusDriver> alive_{this};
  // The loops: draining the bus, and waiting for its socket to become readable and writable.
  OwnedTask server_;
  OwnedTask reader_;
  OwnedTask writer_;
};

}  // namespace sonovel::mpris
