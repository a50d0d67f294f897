// Start-up and wiring only.
#include <unistd.h>

#include <csignal>
#include <thread>

#include "channel/dispatcher.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"
#include "channel/serve.hpp"
#include "music/music.hpp"
#include "nowplaying/now_playing.hpp"
#include "platform/http/curl_artwork_loader.hpp"
#include "platform/image/standard_image_decoder.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/mpris/mpris_centre.hpp"
#include "platform/sim/simulator.hpp"
#ifdef SONOVEL_GST_PLAYER
#include "platform/gst/gst_player.hpp"
#endif
#include "runtime/asio_runtime.hpp"

using namespace sonovel;

int main() {
  // A host that has gone must never kill the agent through a write; such writes are dropped.
  std::signal(SIGPIPE, SIG_IGN);

  AsioRuntime runtime;
  const Sink sink = [](const nlohmann::json& object) { send(object); };

  Simulator simulator(runtime);
#ifdef SONOVEL_GST_PLAYER
  // The simulated catalog, account and history, with a player that sounds.
  gst::GstPlayer player(runtime);
  const MusicService& simulated = simulator.service();
  MusicService service{player, simulated.catalog, simulated.account, simulated.webApi,
                       simulated.history};
#else
  MusicService& service = simulator.service();
#endif
  Music music(runtime, service, sink);

  // Without a session bus the entry and the commands stay in memory, silently.
  std::unique_ptr<MprisCentre> mpris = MprisCentre::open(runtime);
  InMemoryNowPlayingCentre memoryCentre;
  InMemoryRemoteCommandCentre memoryCommands;
  NowPlayingCentre& centre = mpris ? static_cast<NowPlayingCentre&>(*mpris) : memoryCentre;
  RemoteCommandCentre& commands =
      mpris ? static_cast<RemoteCommandCentre&>(*mpris) : memoryCommands;
  CurlArtworkLoader loader(runtime);
  StandardImageDecoder decoder;
  NowPlaying nowPlaying(runtime, centre, commands, loader, decoder, sink);

  music.start();

  // Requests read before the loop runs wait in its queue, so `ready` is always the first line.
  Agent agent{runtime, music, nowPlaying};
  std::thread([&] {
    readRequests(
        STDIN_FILENO,
        [&](nlohmann::json request) { spawnRequest(agent, sink, std::move(request)); },
        [&] { runtime.post([&] { endOfInput(music, [] { ::_exit(0); }); }); });
  }).detach();

  send({{"ev", "ready"}, {"status", music.status()}});
  runtime.run();
  return 0;
}
