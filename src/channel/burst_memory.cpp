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
  if (planned_ || flow_.answeredRequests() - servedAtReturn_ < kBurstRequests) return;
  planned_ = true;
  task_ = OwnedTask(runtime_.executor(), returnLater());
}

std::uint64_t BurstMemory::activity() const {
  return flow_.answeredRequests() + (output_ != nullptr ? output_->repliesSent() : 0);
}

std::uint64_t BurstMemory::unanswered() const {
  if (output_ == nullptr) return 0;
  // The `ready` line goes out as a reply too; a request skipped for want of memory has none.
  const std::uint64_t served = flow_.answeredRequests() + 1;
  const std::uint64_t replies = output_->repliesSent();
  return served > replies ? served - replies : 0;
}

asio::awaitable<void> BurstMemory::returnLater() {
  // Once after the burst has settled; again, as long as the burst goes on (requests served,
  // replies written, or replies still to come), so that the last return comes after its end.
  for (;;) {
    const std::uint64_t before = activity();
    co_await runtime_.sleepFor(kSettle);
    try {
      std::function<bool()> job = &returnFreeMemoryNow;
      co_await runtime_.offload(std::move(job));
    } catch (const std::system_error& failure) {
      // Cancelled: this object is gone. Otherwise no worker could be had: the memory stays with
      // the allocator until the next burst.
      if (failure.code() == asio::error::operation_aborted) throw;
    }
    if (activity() - before < kBurstRequests / 4 && unanswered() < kBurstRequests / 4) break;
  }
  servedAtReturn_ = flow_.answeredRequests();
  planned_ = false;
}

}  // namespace sonovel
