#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sim/simulator.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::sim {

// What every part of the simulator shares: the runtime, the knobs, the log, the jitter and the
// failure counters. Not thread-safe; call from the main thread only.
class Context {
 public:
  Context(Runtime& runtime, SimConfig config);

  Runtime& runtime;
  SimConfig config;
  SimLog log;
  // The user's answer once requestAuthorization() has answered; until then the status is the
  // live `initialStatus` knob.
  std::optional<AuthorizationStatus> answeredStatus;

  // The authorization status now.
  AuthorizationStatus status() const { return answeredStatus.value_or(config.initialStatus); }
  // Throws kAccessRefusedText when the user refused access (any status but authorized and
  // notDetermined), as the catalog, the history, the library and the web API answer a user
  // who did.
  void failIfRefused() const;

  // A delay drawn from `delay` with the seeded generator.
  std::chrono::nanoseconds draw(const SimDelay& delay);
  // Appends `value` to one of the log's lists when the configuration keeps them.
  template <class T>
  void record(std::vector<T>& list, T value) {
    if (config.keepLog) list.push_back(std::move(value));
  }
  // Sleeps for a delay drawn from `delay`.
  asio::awaitable<void> wait(SimDelay delay);
  // Throws the configured failure of `operation` when this call is one that fails; counts the call.
  void failIfConfigured(SimOperation operation);

 private:
  struct FailureCount {
    SimFailure failure;
    int calls = 0;
  };

  std::uint64_t nextRandom();

  std::uint64_t randomState_;
  std::map<SimOperation, FailureCount> failureCounts_;
};

}  // namespace sonovel::sim
