#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "channel/dispatcher.hpp"
#include "channel/event_writer.hpp"
#include "channel/serve.hpp"
#include "channel/wire.hpp"
#include "music/music.hpp"
#include "nowplaying/now_playing.hpp"
#include "platform/artwork_source.hpp"
#include "platform/music_service.hpp"
#include "platform/now_playing_centre.hpp"
#include "platform/remote_command_centre.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// The backends the agent runs on, as the caller chose them; each must outlive the agent.
struct Backends {
  Runtime& runtime;
  MusicService& service;
  NowPlayingCentre& centre;
  RemoteCommandCentre& commands;
  ArtworkLoader& loader;
  const ImageDecoder& decoder;
};

// The agent, assembled: the engine (Music, NowPlaying) wired to the protocol, which writes every
// reply and event to `sink`. The one place that wires them, for the program and its tests alike.
// Not thread-safe; create it and call it on the main thread, except accept().
class AssembledAgent {
 public:
  AssembledAgent(const Backends& backends, Sink sink)
      : sink_(std::move(sink)),
        music_(backends.runtime, backends.service, sink_),
        nowPlaying_(backends.runtime, backends.centre, backends.commands, backends.loader,
                    backends.decoder, sink_),
        agent_{backends.runtime, music_, nowPlaying_} {}
  AssembledAgent(const AssembledAgent&) = delete;
  AssembledAgent& operator=(const AssembledAgent&) = delete;

  // Starts watching the player and writes the `ready` event, the first line of the session.
  void start() {
    music_.start();
    sink_(readyEvent(music_.status()));
  }
  // Queues one accepted request; its reply is written once it has run. Safe from any thread.
  void accept(nlohmann::json request) { spawnRequest(agent_, sink_, std::move(request)); }
  // Standard input has ended: the player stops (a forced state event), then `exit` runs.
  void endOfInput(const std::function<void()>& exit) { sonovel::endOfInput(music_, exit); }

  Agent& agent() { return agent_; }
  Music& music() { return music_; }
  const Music& music() const { return music_; }
  NowPlaying& nowPlaying() { return nowPlaying_; }
  const NowPlaying& nowPlaying() const { return nowPlaying_; }
  const Sink& sink() const { return sink_; }

 private:
  Sink sink_;
  Music music_;
  NowPlaying nowPlaying_;
  Agent agent_;
};

}  // namespace sonovel
