#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "music/engine_listener.hpp"
#include "music/player_watch.hpp"
#include "music/readings.hpp"
#include "music/song_lookup.hpp"
#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// The starts of songs: the immediate play, the armed start and the hand-off, with the armed song
// and the leads they learn (how far ahead of the host's clock a start seeks, in seconds), which
// begin at the player's typical start delays. Not thread-safe; call from the main thread only.
class Starts {
 public:
  Starts(Runtime& runtime, Player& player, PlayerWatch& watch, SongLookup& lookup,
         const EngineListener& listener);
  Starts(const Starts&) = delete;
  Starts& operator=(const Starts&) = delete;

  asio::awaitable<void> playAt(std::vector<std::string> ids, std::int64_t startIndex,
                               std::optional<double> startAt, double sampledAtMs);
  asio::awaitable<void> arm(std::vector<std::string> ids, std::int64_t startIndex);
  asio::awaitable<HandoffMeasurement> handoff(std::vector<std::string> ids, std::int64_t startIndex,
                                              double position, double sampledAtMs);

  // Forgets the armed song (the player was stopped).
  void disarm() { armedId_.reset(); }

 private:
  friend struct MusicTestSeam;

  Runtime& runtime_;
  Player& player_;
  PlayerWatch& watch_;
  SongLookup& lookup_;
  const EngineListener& listener_;
  std::optional<std::string> armedId_;
  StartLeads leads_;
};

}  // namespace sonovel
