// Start-up: chooses the backends and runs the agent assembled over them.
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>
#include <utility>

#include "channel/agent_assembly.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"
#include "platform/http/curl_artwork_loader.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/sim_scenario.hpp"
#include "platform/sim/simulator.hpp"
#ifdef __APPLE__
#include "platform/apple/appkit_image_decoder.hpp"
#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/dispatch_main_queue.hpp"
#include "platform/apple/media_player_centre.hpp"
#include "runtime/main_queue_runtime.hpp"
#else
#include "platform/image/standard_image_decoder.hpp"
#include "platform/mpris/mpris_centre.hpp"
#include "runtime/asio_runtime.hpp"
#endif
#ifdef SONOVEL_GST_PLAYER
#include "platform/gst/gst_player.hpp"
#endif

using namespace sonovel;

int main(int argc, char** argv) {
  // A host that has gone must never kill the agent through a write; such writes are dropped.
  std::signal(SIGPIPE, SIG_IGN);

  // A bad command line ends the agent before its first line.
#if defined(SONOVEL_APPLE_MUSIC) || defined(SONOVEL_GST_PLAYER)
  if (!refuseScenarioArgument(argc, argv)) return 2;
#else
  SimConfig simConfig;
  if (!applyScenarioArgument(argc, argv, simConfig)) return 2;
#endif

#ifdef __APPLE__
  // MusicKit, its notifications and the remote commands need the main dispatch queue to own the
  // main thread; the agent's coroutines run in drains of it.
  apple::DispatchMainQueue mainQueue;
  MainQueueRuntime runtime(mainQueue);
#else
  AsioRuntime runtime;
#endif

#if defined(SONOVEL_APPLE_MUSIC)
  // The user's Apple Music through MusicKit.
  apple::AppleMusicService appleMusic(runtime);
  MusicService& service = appleMusic.service();
#elif defined(SONOVEL_GST_PLAYER)
  Simulator simulator(runtime);
  // The simulated catalog, account and history, with a player that sounds.
  gst::GstPlayer player(runtime);
  const MusicService& simulated = simulator.service();
  MusicService service{player, simulated.catalog, simulated.account, simulated.webApi,
                       simulated.history};
#else
  Simulator simulator(runtime, std::move(simConfig));
  MusicService& service = simulator.service();
#endif

#if defined(SONOVEL_APPLE_MUSIC)
  apple::MediaPlayerCentre mediaPlayer;
  NowPlayingCentre& centre = mediaPlayer;
  RemoteCommandCentre& commands = mediaPlayer;
  apple::AppKitImageDecoder decoder;
#elif defined(__APPLE__)
  // The simulated agent keeps the entry and the commands in memory, so that a host's CI on a Mac
  // sees no media key of the machine it runs on.
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  apple::AppKitImageDecoder decoder;
#else
  // Without a session bus the entry and the commands stay in memory, silently.
  std::unique_ptr<MprisCentre> mpris = MprisCentre::open(runtime);
  InMemoryNowPlayingCentre memoryCentre;
  InMemoryRemoteCommandCentre memoryCommands;
  NowPlayingCentre& centre = mpris ? static_cast<NowPlayingCentre&>(*mpris) : memoryCentre;
  RemoteCommandCentre& commands =
      mpris ? static_cast<RemoteCommandCentre&>(*mpris) : memoryCommands;
  StandardImageDecoder decoder;
#endif
  CurlArtworkLoader loader(runtime);

  AssembledAgent agent({runtime, service, centre, commands, loader, decoder}, standardOutput());
  // Requests read before the loop runs wait in its queue, so `ready` is always the first line.
  agent.start();
  std::thread([&] {
    readRequestBatches(
        STDIN_FILENO,
        [&](std::vector<nlohmann::json> requests) { agent.acceptBatch(std::move(requests)); },
        [&] { runtime.post([&] { agent.endOfInput([] { ::_exit(0); }); }); });
  }).detach();

  runtime.run();
  return 0;
}
