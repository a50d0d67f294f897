// sonovel-macos-probe on Linux: what stands behind the MusicKit stand-in, composed as in
// sonovel-agent-apple (the simulator over the main dispatch queue's runtime), its knobs from the
// scenario file SONOVEL_PROBE_SCENARIO names, if any (the probe's command line is a Mac's). It is
// made on the main queue's first turn, which comes before the probe's own first job there: the
// probe's main queues that job only after static initialisation has queued this one.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/main_queue_runtime.hpp"

namespace sonovel {
namespace {

apple::DispatchMainQueue& mainQueue() {
  static apple::DispatchMainQueue queue;
  return queue;
}

struct SimulatedWorld {
  explicit SimulatedWorld(sim::SimConfig config) : simulator(runtime, std::move(config)) {}
  MainQueueRuntime runtime{mainQueue()};
  sim::Simulator simulator;
  test::SimMusicKit kit{runtime, simulator};
};

// For the process's life, as the agent's platform.
SimulatedWorld* world = nullptr;

void makeWorld(void*) {
  sim::SimConfig config;
  if (const char* path = std::getenv("SONOVEL_PROBE_SCENARIO")) {
    try {
      config = sim::loadScenario(path);
    } catch (const sim::ScenarioError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      std::exit(2);
    }
  }
  world = new SimulatedWorld(std::move(config));
}

[[maybe_unused]] const bool queued = [] {
  mainQueue().async(&makeWorld, nullptr);
  return true;
}();

}  // namespace
}  // namespace sonovel
