#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "channel/dispatcher.hpp"
#include "channel/event_writer.hpp"
#include "channel/output.hpp"
#include "channel/request_flow.hpp"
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
// reply and event to `lines`. The one place that wires them, for the program and its tests alike.
// Not thread-safe; create it and call it on the main thread, except acceptBatch().
class AssembledAgent {
 public:
  AssembledAgent(const Backends& backends, LineWriter lines)
      : AssembledAgent(backends, lines, lines) {}

  // The agent writing to `output`: the requests of one batch write their lines together.
  // Events are sent as such: the output drops them, never a reply, while a host that does not
  // read leaves too much waiting.
  AssembledAgent(const Backends& backends, Output& output)
      : AssembledAgent(backends, linesTo(output, Output::Kind::reply),
                       linesTo(output, Output::Kind::event)) {
    output_ = &output;
  }
  AssembledAgent(const AssembledAgent&) = delete;
  AssembledAgent& operator=(const AssembledAgent&) = delete;

  // Starts watching the player and writes the `ready` event, the first line of the session.
  void start() {
    music_.start();
    lines_(readyEvent(music_.status()));
  }
  // Queues requests that arrived together, to be served in one run of the main loop, in their
  // order; their replies and events, up to each waiting command's first wait, go out in one
  // write. Each request's ticket, when `tickets` holds one at its place, goes to serve() with
  // it. A request there is no memory for is skipped (no reply), and the others are served. Safe
  // from any thread.
  void acceptBatch(std::vector<nlohmann::json> requests,
                   std::vector<RequestFlow::Ticket> tickets = {}) {
    struct Held {
      std::vector<nlohmann::json> requests;
      std::vector<RequestFlow::Ticket> tickets;
    };
    auto batch = std::make_shared<Held>(Held{std::move(requests), std::move(tickets)});
    agent_.runtime.post([this, batch] {
      // The whole batch is served in this run: its lines stop counting at once, in one step.
      RequestFlow::startServing(batch->tickets);
      std::optional<Output::Batch> gather;
      if (output_ != nullptr) gather.emplace(*output_);
      for (std::size_t i = 0; i < batch->requests.size(); ++i) {
        RequestFlow::Ticket ticket;
        if (i < batch->tickets.size()) ticket = std::move(batch->tickets[i]);
        try {
          serve(agent_, lines_, std::move(batch->requests[i]), std::move(ticket));
        } catch (const std::bad_alloc&) {
        }
      }
    });
  }
  // Standard input has ended: the player stops (a forced state event), then `exit` runs.
  void endOfInput(const std::function<void()>& exit) { sonovel::endOfInput(music_, exit); }

 private:
  friend struct AssembledAgentTestSeam;

  AssembledAgent(const Backends& backends, LineWriter lines, LineWriter events)
      : lines_(std::move(lines)),
        events_(std::move(events)),
        music_(backends.runtime, backends.service, events_),
        nowPlaying_(backends.runtime, backends.centre, backends.commands, backends.loader,
                    backends.decoder, events_),
        agent_{backends.runtime, music_, nowPlaying_} {}
  static LineWriter linesTo(Output& output, Output::Kind kind) {
    return LineWriter([&output, kind](const nlohmann::json& line) { output.send(line, kind); },
                      [&output, kind](std::string_view line) { output.sendText(line, kind); });
  }

  LineWriter lines_;
  EventWriter events_;
  Music music_;
  NowPlaying nowPlaying_;
  Agent agent_;
  Output* output_ = nullptr;
};

// The parts of the assembled agent, for tests and the fuzzer only: they serve requests one at a
// time and look into the engine.
struct AssembledAgentTestSeam {
  static Agent& agent(AssembledAgent& assembled) { return assembled.agent_; }
  static Music& music(AssembledAgent& assembled) { return assembled.music_; }
  static const Music& music(const AssembledAgent& assembled) { return assembled.music_; }
  static const NowPlaying& nowPlaying(const AssembledAgent& assembled) {
    return assembled.nowPlaying_;
  }
  static const LineWriter& lines(const AssembledAgent& assembled) { return assembled.lines_; }
};

}  // namespace sonovel
