// sonovel-agent-sim on macOS: the simulated music service on the main dispatch queue. The entry
// and the commands stay in memory, so that a host's CI on a Mac sees no media key of the machine
// it runs on.
#include <utility>

#include "assembly/macos_start.hpp"
#include "assembly/platform.hpp"
#include "platform/apple/appkit_image_decoder.hpp"
#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/http/curl_artwork_loader.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/main_queue_runtime.hpp"

namespace sonovel {
namespace {

class MacSimPlatform final : public Platform {
 public:
  explicit MacSimPlatform(sim::SimConfig config)
      : runtime_(mainQueue_), simulator_(runtime_, std::move(config)), loader_(runtime_) {}

  Backends backends() override {
    return {runtime_, simulator_.service(), centre_, commands_, loader_, decoder_};
  }
  void run() override { runtime_.run(); }

 private:
  apple::DispatchMainQueue mainQueue_;
  MainQueueRuntime runtime_;
  sim::Simulator simulator_;
  InMemoryNowPlayingCentre centre_;
  InMemoryRemoteCommandCentre commands_;
  apple::AppKitImageDecoder decoder_;
  http::CurlArtworkLoader loader_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform(int argc, const char* const* argv) {
  sim::SimConfig config;
  if (!sim::applyScenarioArgument(argc, argv, config)) return nullptr;
  return startOnMainQueue(argc, argv, [&config] {
    return std::make_unique<MacSimPlatform>(std::move(config));
  });
}

}  // namespace sonovel
