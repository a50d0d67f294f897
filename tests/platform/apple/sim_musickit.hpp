#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/music_service.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::test {

// How the code on the other side of the C bridge has used it. Read it from the test's thread.
struct BridgeProbe {
  int callsStarted = 0;   // asynchronous calls
  int callbacksMade = 0;  // their callbacks
  // Callbacks made inside a bridge function (the bridge's fault) and bridge functions called from
  // inside a callback or a visitor (the caller's fault).
  int callbacksInsideACall = 0;
  int callsInsideACallback = 0;
  // Calls whose callback came more than once (the bridge's fault).
  int repeatedCallbacks = 0;
  int liveObservations = 0;
  int unobserveCalls = 0;
};

// The functions of sonovel_musickit.h over the simulator, as the Swift shim implements them over
// MusicKit: one instance at a time is the bridge of the process. Every asynchronous call runs the
// simulator's operation as a coroutine on the runtime and calls back once it ends, always later;
// the values handed to a callback live in a heap block that is scribbled over and freed as soon
// as the callback returns, so a caller that keeps a borrowed pointer reads freed memory (which
// AddressSanitizer reports). Queues are built from the songs the bridge has handed out, as the
// shim must build them from MusicKit's own song values.
// Not thread-safe; use from the test's thread only.
class SimMusicKit {
 public:
  SimMusicKit(Runtime& runtime, sim::Simulator& simulator);
  ~SimMusicKit();
  SimMusicKit(const SimMusicKit&) = delete;
  SimMusicKit& operator=(const SimMusicKit&) = delete;

  const BridgeProbe& probe() const { return probe_; }
  // Answers every playback-status read with this value instead of the simulator's.
  std::optional<std::int32_t> playbackStatusOverride;
  // Queue observations stay with the player across new queues, as if the platform kept one queue
  // object; by default each queue object is observed on its own, as the simulator has it.
  bool oneQueueObject = false;

  // The implementation of the C functions (sim_musickit.cpp); public for the extern "C" entries.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  BridgeProbe probe_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sonovel::test
