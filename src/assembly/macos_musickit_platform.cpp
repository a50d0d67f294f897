// sonovel-agent on macOS: the user's Apple Music through MusicKit, Now Playing and the media keys
// through MediaPlayer, artwork decoded by ImageIO, on the main dispatch queue.
#include "assembly/macos_start.hpp"
#include "assembly/platform.hpp"
#include "platform/apple/appkit_image_decoder.hpp"
#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/apple/media_player_centre.hpp"
#include "platform/apple/swift_crash_handlers.hpp"
#include "platform/http/curl_artwork_loader.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "runtime/main_queue_runtime.hpp"

namespace sonovel {
namespace {

class MacMusicKitPlatform final : public Platform {
 public:
  MacMusicKitPlatform() : runtime_(mainQueue_), appleMusic_(runtime_), loader_(runtime_) {}

  Backends backends() override {
    return {runtime_, appleMusic_.service(), mediaPlayer_, mediaPlayer_, loader_, decoder_};
  }
  void run() override { runtime_.run(); }

 private:
  // MusicKit, its notifications and the remote commands need the main dispatch queue to own the
  // main thread; the agent's coroutines run in drains of it.
  apple::DispatchMainQueue mainQueue_;
  MainQueueRuntime runtime_;
  apple::AppleMusicService appleMusic_;
  apple::MediaPlayerCentre mediaPlayer_;
  apple::AppKitImageDecoder decoder_;
  http::CurlArtworkLoader loader_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform(int argc, const char* const* argv) {
  // Its player is not simulated: a scenario cannot be honoured.
  apple::leaveCrashesToTheSystem();
  if (!sim::refuseScenarioArgument(argc, argv)) return nullptr;
  return startOnMainQueue(argc, argv, [] { return std::make_unique<MacMusicKitPlatform>(); });
}

}  // namespace sonovel
