// sonovel-agent-apple: the macOS composition of the agent, built on Linux for the tests. The main
// dispatch queue owns the main thread; the music service is the Swift shim over MusicKit, here
// the tests' stand-in of MusicKit with the simulator behind it; Now Playing and the remote
// commands stay in memory, as MediaPlayer does not exist here. Speaks the protocol exactly as
// sonovel-agent-sim, so the transcript tests that need the simulator run against it unchanged.
#include <utility>

#include "assembly/macos_start.hpp"
#include "assembly/platform.hpp"
#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/apple/swift_crash_handlers.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/http/curl_artwork_loader.hpp"
#include "platform/image/standard_image_decoder.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/main_queue_runtime.hpp"

namespace sonovel {
namespace {

class AppleOnLinuxPlatform final : public Platform {
 public:
  explicit AppleOnLinuxPlatform(sim::SimConfig config)
      : runtime_(mainQueue_),
        simulator_(runtime_, std::move(config)),
        simulatedMusicKit_(runtime_, simulator_),
        appleMusic_(runtime_),
        loader_(runtime_) {}

  Backends backends() override {
    return {runtime_, appleMusic_.service(), centre_, commands_, loader_, decoder_};
  }
  // The main thread parks in dispatch_main().
  void run() override { runtime_.run(); }

 private:
  apple::DispatchMainQueue mainQueue_;
  MainQueueRuntime runtime_;
  // What stands behind the MusicKit stand-in; the agent itself sees only the Swift shim.
  sim::Simulator simulator_;
  test::SimMusicKit simulatedMusicKit_;
  apple::AppleMusicService appleMusic_;
  InMemoryNowPlayingCentre centre_;
  InMemoryRemoteCommandCentre commands_;
  image::StandardImageDecoder decoder_;
  http::CurlArtworkLoader loader_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform(int argc, const char* const* argv) {
  // A host's scenario sets the simulator behind the MusicKit stand-in, as in sonovel-agent-sim.
  apple::leaveCrashesToTheSystem();
  sim::SimConfig config;
  if (!sim::applyScenarioArgument(argc, argv, config)) return nullptr;
  return startOnMainQueue(argc, argv, [&config] {
    return std::make_unique<AppleOnLinuxPlatform>(std::move(config));
  });
}

}  // namespace sonovel
