// sonovel-agent-apple: the macOS composition of the agent, built on Linux for the tests. The main
// dispatch queue owns the main thread; the music service is the Swift shim over MusicKit, here
// the tests' stand-in of MusicKit with the simulator behind it; Now Playing and the remote
// commands stay in memory, as MediaPlayer does not exist here. Speaks the protocol exactly as
// sonovel-agent-sim, so the transcript tests that need the simulator run against it unchanged.
#include <unistd.h>

#include <csignal>
#include <thread>
#include <utility>

#include "channel/agent_assembly.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"
#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/http/curl_artwork_loader.hpp"
#include "platform/image/standard_image_decoder.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/main_queue_runtime.hpp"

using namespace sonovel;

namespace {

// Everything the agent is made of. It lives on the heap for the life of the process: on Linux the
// main thread parks in dispatch_main(), which ends the thread with pthread_exit, and that unwinds
// (and destroys) whatever main() holds on its stack.
struct Composition {
  explicit Composition(SimConfig simConfig)
      : runtime(mainQueue),
        simulator(runtime, std::move(simConfig)),
        simulatedMusicKit(runtime, simulator),
        appleMusic(runtime),
        loader(runtime),
        agent({runtime, appleMusic.service(), centre, commands, loader, decoder},
              standardOutput()) {}

  apple::DispatchMainQueue mainQueue;
  MainQueueRuntime runtime;
  // What stands behind the MusicKit stand-in; the agent itself sees only the Swift shim.
  Simulator simulator;
  test::SimMusicKit simulatedMusicKit;
  apple::AppleMusicService appleMusic;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  StandardImageDecoder decoder;
  CurlArtworkLoader loader;
  AssembledAgent agent;
};

}  // namespace

int main(int argc, char** argv) {
  // A host that has gone must never kill the agent through a write; such writes are dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // A host's scenario sets the simulator behind the MusicKit stand-in, as in sonovel-agent-sim.
  SimConfig simConfig;
  if (!applyScenarioArgument(argc, argv, simConfig)) return 2;

  auto& parts = *new Composition(std::move(simConfig));
  // Requests read before the loop runs wait in its queue, so `ready` is always the first line.
  parts.agent.start();
  std::thread([&parts] {
    readRequestBatches(
        STDIN_FILENO,
        [&parts](std::vector<nlohmann::json> requests) {
          parts.agent.acceptBatch(std::move(requests));
        },
        [&parts] {
          parts.runtime.post([&parts] { parts.agent.endOfInput([] { ::_exit(0); }); });
        });
  }).detach();

  parts.runtime.run();
  return 0;
}
