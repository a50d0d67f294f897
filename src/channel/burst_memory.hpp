#pragma once

#include <chrono>
#include <cstdint>

#include "channel/output.hpp"
#include "channel/request_flow.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// Gives the memory of a burst of requests back to the system once the burst is served: a host
// that sent 100,000 requests at once should not leave the agent holding their memory for the rest
// of the day. After every kBurstRequests requests served, once kSettle has passed, the
// allocator's free memory is returned to the system on the offload worker, and again after each
// further kSettle as long as the burst goes on: a quarter as many requests were served or replies
// written meanwhile, or as many requests still wait for their replies (a command that waits, such
// as "clock", answers well after it was served when thousands wait together). So the last return
// follows the burst's last reply. An agent that serves fewer requests never does it.
// Not thread-safe; call from the main thread only.
class BurstMemory {
 public:
  static constexpr std::uint64_t kBurstRequests = 4096;
  static constexpr std::chrono::seconds kSettle{2};

  // `output`, when given, is where the replies go: the burst lasts until they are written.
  BurstMemory(Runtime& runtime, const RequestFlow& flow, const Output* output = nullptr)
      : runtime_(runtime), flow_(flow), output_(output) {}
  BurstMemory(const BurstMemory&) = delete;
  BurstMemory& operator=(const BurstMemory&) = delete;

  // A batch of requests has been served.
  void batchServed();

 private:
  asio::awaitable<void> returnLater();
  // Requests served and replies written so far.
  std::uint64_t activity() const;
  // Requests served whose replies have not been written yet (without an output: none).
  std::uint64_t unanswered() const;

  Runtime& runtime_;
  const RequestFlow& flow_;
  const Output* output_;
  std::uint64_t servedAtReturn_ = 0;
  bool planned_ = false;
  // Last: goes first.
  OwnedTask task_;
};

}  // namespace sonovel
