#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "music/engine_listener.hpp"
#include "music/player_watch.hpp"
#include "music/readings.hpp"
#include "music/song_lookup.hpp"
#include "music/starts.hpp"
#include "music/transport.hpp"
#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// The playback engine: watches the player and reports its state (PlayerWatch), resolves and
// caches songs (SongLookup), starts songs in step with the wall clock and learns the start leads
// (Starts), and passes the transport controls on (Transport). Reports go to `listener`, which
// must outlive the engine.
// Not thread-safe; call from the main thread only.
class Music {
 public:
  Music(Runtime& runtime, MusicService& service, const EngineListener& listener);
  // The engine keeps a reference to its listener: a temporary one would be gone at once.
  Music(Runtime&, MusicService&, const EngineListener&&) = delete;
  Music(const Music&) = delete;
  Music& operator=(const Music&) = delete;

  // Player state and reports.
  void start() { watch_.start(); }
  StateSnapshot snapshot() const { return watch_.snapshot(); }
  // Reports the state now, even when it looks unchanged since the last report. The operations
  // below that change the player report nothing of their own: whoever calls one reports once it
  // has succeeded (a command, before its reply).
  void reportState() { watch_.emit(true); }

  // Authorization and subscription.
  AuthorizationStatus status() const { return service_.account.currentStatus(); }
  asio::awaitable<AuthorizationStatus> authorize();
  asio::awaitable<bool> canPlayCatalog();

  // Lookup: the songs found, keyed by the very text asked for.
  asio::awaitable<std::unordered_map<std::string, Song>> songs(std::vector<std::string> ids) {
    return lookup_.songs(std::move(ids));
  }
  asio::awaitable<void> prepare(std::vector<std::string> ids) {
    return lookup_.prepare(std::move(ids));
  }

  // Starts.
  asio::awaitable<void> playAt(std::vector<std::string> ids, std::int64_t startIndex,
                               std::optional<double> startAt, double sampledAtMs) {
    return starts_.playAt(std::move(ids), startIndex, startAt, sampledAtMs);
  }
  asio::awaitable<void> arm(std::vector<std::string> ids, std::int64_t startIndex) {
    return starts_.arm(std::move(ids), startIndex);
  }
  asio::awaitable<HandoffMeasurement> handoff(std::vector<std::string> ids, std::int64_t startIndex,
                                              double position, double sampledAtMs) {
    return starts_.handoff(std::move(ids), startIndex, position, sampledAtMs);
  }
  asio::awaitable<ClockReading> clock();

  // Transport.
  void pause() { transport_.pause(); }
  asio::awaitable<void> resume() { return transport_.resume(); }
  asio::awaitable<void> next() { return transport_.next(); }
  asio::awaitable<void> previous() { return transport_.previous(); }
  void seek(double position) { transport_.seek(position); }
  void stop() { transport_.stop(); }

  // The service the engine plays on (the taste reader asks the same account).
  MusicService& service() const { return service_; }

 private:
  friend struct MusicTestSeam;

  Runtime& runtime_;
  MusicService& service_;
  PlayerWatch watch_;
  SongLookup lookup_;
  Starts starts_;
  Transport transport_;
};

// Sets up engine states that no sequence of operations reaches quickly, and reads what the
// engine keeps to itself, for tests, benchmarks and the fuzzer only.
struct MusicTestSeam {
  // What the player holds and does now, as the engine sees it.
  static std::optional<std::string> currentSongId(const Music& music) {
    return music.watch_.currentSongId();
  }
  static bool isPlaying(const Music& music) { return music.watch_.isPlaying(); }
  // The song armed and standing ready, if any.
  static const std::optional<std::string>& armedId(const Music& music) {
    return music.starts_.armedId_;
  }
  static const StartLeads& leads(const Music& music) { return music.starts_.leads_; }
  // Whether the song reported under `id` is in the song cache, and how many songs are.
  static bool isCached(const Music& music, const std::string& id) {
    return music.lookup_.songCache_.contains(id);
  }
  static std::size_t cachedCount(const Music& music) { return music.lookup_.songCache_.size(); }
  // As if `id` had been armed and the player had moved on since.
  static void pretendArmed(Music& music, std::string id) { music.starts_.armedId_ = std::move(id); }
  static void setLeads(Music& music, StartLeads leads) { music.starts_.leads_ = leads; }
  // As if the last state report had said `playing` at `nowId` (none: at no song).
  static void pretendReported(Music& music, bool playing, std::optional<std::string> nowId) {
    music.watch_.lastSent_ = PlayerWatch::Reported{playing, std::move(nowId)};
  }
  // Reports the state as the watch does on a change (force: as an operation does).
  static void emit(Music& music, bool force) { music.watch_.emit(force); }
  // Observes the queue the player holds now, as a start does.
  static void watchQueue(Music& music) { music.watch_.watchQueue(); }
};

}  // namespace sonovel
