#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/music_service.hpp"
#include "platform/subscription.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sink.hpp"

namespace sonovel {

// The playback engine: watches the player, reports its state, resolves and caches songs, starts
// songs in step with the wall clock and learns the start leads.
// Not thread-safe; call from the main thread only.
class Music {
 public:
  Music(Runtime& runtime, MusicService& service, Sink send);
  ~Music();
  Music(const Music&) = delete;
  Music& operator=(const Music&) = delete;

  // Player state and events.
  void start();
  void stop();
  void emit(bool force);
  nlohmann::json snapshot() const;
  void watchQueue();
  std::optional<std::string> currentSongId() const;
  bool isPlaying() const;

  // Authorization and subscription.
  std::string status() const;
  asio::awaitable<std::string> authorize();
  asio::awaitable<bool> canPlayCatalog();

  // Lookup: the songs found, keyed by the very text asked for.
  asio::awaitable<std::unordered_map<std::string, Song>> songs(std::vector<std::string> ids);
  asio::awaitable<void> prepare(std::vector<std::string> ids);

  // Starts.
  asio::awaitable<void> playAt(std::vector<std::string> ids, std::int64_t startIndex,
                               std::optional<double> startAt, double sampledAtMs);
  asio::awaitable<void> arm(std::vector<std::string> ids, std::int64_t startIndex);
  asio::awaitable<nlohmann::json> handoff(std::vector<std::string> ids, std::int64_t startIndex,
                                          double position, double sampledAtMs);

  asio::awaitable<nlohmann::json> clock();

  // Transport.
  void pause();
  asio::awaitable<void> resume();
  asio::awaitable<void> next();
  asio::awaitable<void> previous();
  void seek(double position);

  asio::awaitable<nlohmann::json> readTaste(std::int64_t limit);

  // Fields, in this order, with their initial values.
  std::optional<Subscription> stateSub;
  std::optional<Subscription> queueSub;
  std::optional<Subscription> timer;  // the one-second tick; dropping it ends the tick
  std::map<std::string, std::string> lastSent;
  std::unordered_map<std::string, Song> songCache;
  double startLead = 0.25;
  std::optional<std::string> armedId;
  double leadNear = 0.05;
  double leadFar = 0.9;

 private:
  Runtime& runtime_;
  MusicService& service_;
  Sink send_;
  // The song at the player's current queue entry; none when there is no entry or it is no song.
  std::optional<Song> currentSong() const;
  // Lets the tick and notification handlers notice that the object is gone.
  std::shared_ptr<Music*> self_;
};

// The wire name of an authorization status; any value outside the four known ones is "denied".
std::string authorizationName(AuthorizationStatus status);

}  // namespace sonovel
