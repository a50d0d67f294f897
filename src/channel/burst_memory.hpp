#pragma once

#include <chrono>
#include <cstdint>

#include "channel/reader.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// Gives the memory of a burst of requests back to the system once the burst is served: a host
// that sent 100,000 requests at once should not leave the agent holding their memory for the rest
// of the day. After every kBurstRequests requests served, once kSettle has passed (time for the
// commands that wait, such as "clock", to end), the allocator's free memory is returned to the
// system on the offload worker. An agent that serves fewer requests never does it.
// Not thread-safe; call from the main thread only.
class BurstMemory {
 public:
  static constexpr std::uint64_t kBurstRequests = 4096;
  static constexpr std::chrono::seconds kSettle{2};

  BurstMemory(Runtime& runtime, const RequestFlow& flow) : runtime_(runtime), flow_(flow) {}
  BurstMemory(const BurstMemory&) = delete;
  BurstMemory& operator=(const BurstMemory&) = delete;

  // A batch of requests has been served.
  void batchServed();

 private:
  asio::awaitable<void> returnLater();

  Runtime& runtime_;
  const RequestFlow& flow_;
  std::uint64_t servedAtReturn_ = 0;
  bool planned_ = false;
  // Last: goes first.
  OwnedTask task_;
};

}  // namespace sonovel
