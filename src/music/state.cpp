// Player state and the event stream.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>

#include "music/music.hpp"

namespace sonovel {
namespace {

// The comparison pair of a snapshot: an absent "nowId" and an empty one compare equal.
std::map<std::string, std::string> comparisonPair(const nlohmann::json& snapshot) {
  return {{"playing", snapshot.at("playing").get<bool>() ? "true" : "false"},
          {"nowId", snapshot.value("nowId", std::string())}};
}

// Runs `tick` at origin + k seconds. A tick that comes late (the main thread was busy) does not
// shift the later ones, and ticks missed meanwhile are skipped rather than fired in a burst, so at
// most one runs per second.
asio::awaitable<void> tickEverySecond(Runtime& runtime, std::shared_ptr<bool> running,
                                      std::function<bool()> tick) {
  const MonoTime origin = runtime.monoNow();
  const MonoTime period = std::chrono::seconds(1);
  MonoTime deadline = origin + period;
  while (*running) {
    co_await runtime.sleepUntil(deadline);
    if (!*running || !tick()) co_return;
    const MonoTime now = runtime.monoNow();
    deadline += period;
    if (deadline <= now) deadline += ((now - deadline) / period + 1) * period;
  }
}

}  // namespace

Music::Music(Runtime& runtime, MusicService& service, Sink send)
    : runtime_(runtime),
      service_(service),
      send_(std::move(send)),
      self_(std::make_shared<Music*>(this)) {}

Music::~Music() {
  *self_ = nullptr;
}

bool Music::isPlaying() const {
  switch (service_.player.playbackStatus()) {
    case PlaybackStatus::playing:
    case PlaybackStatus::seekingForward:
    case PlaybackStatus::seekingBackward:
      return true;
    default:
      return false;
  }
}

std::optional<Song> Music::currentSong() const {
  std::optional<QueueEntry> entry = service_.player.queue()->currentEntry();
  if (!entry || !entry->item) return std::nullopt;
  if (Song* song = std::get_if<Song>(&*entry->item)) return std::move(*song);
  return std::nullopt;
}

std::optional<std::string> Music::currentSongId() const {
  if (std::optional<Song> song = currentSong()) return std::move(song->id);
  return std::nullopt;
}

// {"id":15,"cmd":"state"} -> {"id":15,"ok":true,"result":{"playing":true,"position":42.5,
//   "duration":215,"nowId":"321"}}
nlohmann::json Music::snapshot() const {
  const std::optional<Song> song = currentSong();
  // A duration the line could not carry (not finite) would cost the host the whole line.
  const double duration =
      song && song->duration && std::isfinite(*song->duration) ? *song->duration : 0;
  const double t = service_.player.playbackTime();
  const bool playing = isPlaying();
  const double position = std::isfinite(t) && t >= 0 ? t : 0;
  nlohmann::json s(nlohmann::json::value_t::object);
  s["playing"] = playing;
  s["position"] = position;
  s["duration"] = duration;
  if (song) s["nowId"] = song->id;
  return s;
}

// {"ev":"state","playing":true,"position":42.5,"duration":215,"nowId":"321"}
void Music::emit(bool force) {
  nlohmann::json s = snapshot();
  std::map<std::string, std::string> pair = comparisonPair(s);
  if (!force && pair == lastSent) return;
  // Updated before the line goes out: a dropped line still counts as the last one sent.
  lastSent = std::move(pair);
  s["ev"] = "state";
  send_(s);
}

void Music::watchQueue() {
  std::weak_ptr<Music*> self = self_;
  // Assigning drops the previous handle, so only the queue the player holds now is observed.
  queueSub = service_.player.queue()->observe([self] {
    if (auto music = self.lock(); music && *music) (*music)->emit(false);
  });
}

void Music::start() {
  std::weak_ptr<Music*> self = self_;
  stateSub = service_.player.observeState([self] {
    if (auto music = self.lock(); music && *music) (*music)->emit(false);
  });
  watchQueue();

  auto running = std::make_shared<bool>(true);
  asio::co_spawn(runtime_.executor(),
                 tickEverySecond(runtime_, running,
                                 [self] {
                                   auto music = self.lock();
                                   if (!music || !*music) return false;
                                   (*music)->emit((*music)->isPlaying());
                                   return true;
                                 }),
                 asio::detached);
  timer.emplace([running] { *running = false; });
}

// {"id":14,"cmd":"stop"} -> {"id":14,"ok":true,"result":true}
void Music::stop() {
  service_.player.stop();
  armedId.reset();
  emit(true);
}

}  // namespace sonovel
