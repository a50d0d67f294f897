#include "channel/burst_memory.hpp"

#include <asio/error.hpp>
#include <exception>
#include <functional>
#include <system_error>

#include "support/free_memory.hpp"
#include "support/main_thread.hpp"

namespace sonovel {

namespace {

bool returnFreeMemoryNow() {
  returnFreeMemory();
  return true;
}

}  // namespace

void BurstMemory::batchServed() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (planned_ || flow_.servedRequests() - servedAtReturn_ < kBurstRequests) return;
  planned_ = true;
  task_ = OwnedTask(runtime_.executor(), returnLater());
}

asio::awaitable<void> BurstMemory::returnLater() {
  co_await runtime_.sleepFor(kSettle);
  servedAtReturn_ = flow_.servedRequests();
  try {
    std::function<bool()> job = &returnFreeMemoryNow;
    co_await runtime_.offload(std::move(job));
  } catch (const std::system_error& failure) {
    // Cancelled: this object is gone. Otherwise no worker could be had: the memory stays with the
    // allocator until the next burst.
    if (failure.code() == asio::error::operation_aborted) throw;
  }
  planned_ = false;
}

}  // namespace sonovel
