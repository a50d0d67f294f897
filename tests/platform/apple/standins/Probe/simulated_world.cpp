// sonovel-macos-probe on Linux: what stands behind the MusicKit stand-in, composed as in
// sonovel-agent-apple (the simulator over the main dispatch queue's runtime). It is made on the
// main queue's first turn, which comes before the probe's own first job there: the probe's main
// queues that job only after static initialisation has queued this one.
#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/main_queue_runtime.hpp"

namespace sonovel {
namespace {

apple::DispatchMainQueue& mainQueue() {
  static apple::DispatchMainQueue queue;
  return queue;
}

struct SimulatedWorld {
  MainQueueRuntime runtime{mainQueue()};
  sim::Simulator simulator{runtime};
  test::SimMusicKit kit{runtime, simulator};
};

// For the process's life, as the agent's platform.
SimulatedWorld* world = nullptr;

void makeWorld(void*) { world = new SimulatedWorld; }

[[maybe_unused]] const bool queued = [] {
  mainQueue().async(&makeWorld, nullptr);
  return true;
}();

}  // namespace
}  // namespace sonovel
