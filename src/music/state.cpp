// Player state and the event stream.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>

#include "music/music.hpp"

namespace sonovel {

Music::Music(Runtime& runtime, MusicService& service, Sink send)
    : runtime_(runtime), service_(service), send_(std::move(send)),
      self_(std::make_shared<Music*>(this)) {}

Music::~Music() { *self_ = nullptr; }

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

std::optional<std::string> Music::currentSongId() const {
  auto entry = service_.player.queue()->currentEntry();
  if (!entry || !entry->item) return std::nullopt;
  if (const Song* song = std::get_if<Song>(&*entry->item)) return song->id;
  return std::nullopt;
}

// {"cmd":"state"} -> {"id":null,"ok":true,"result":{"playing":false,"position":0,"duration":0}}
nlohmann::json Music::snapshot() const {
  std::optional<std::string> id;
  double duration = 0;
  if (auto entry = service_.player.queue()->currentEntry(); entry && entry->item) {
    if (const Song* song = std::get_if<Song>(&*entry->item)) {
      id = song->id;
      duration = song->duration.value_or(0);
    }
  }
  const double t = service_.player.playbackTime();
  const bool playing = isPlaying();
  const double position = std::isfinite(t) && t >= 0 ? t : 0;
  nlohmann::json s = {{"playing", playing}, {"position", position}, {"duration", duration}};
  if (id) s["nowId"] = *id;
  return s;
}

// {"ev":"state","playing":true,"position":42.5,"duration":215,"nowId":"321"}
void Music::emit(bool force) {
  nlohmann::json s = snapshot();
  std::map<std::string, std::string> pair = {
      {"playing", s["playing"].get<bool>() ? "true" : "false"},
      {"nowId", s.contains("nowId") ? s["nowId"].get<std::string>() : std::string()}};
  if (!force && pair == lastSent) return;
  lastSent = std::move(pair);
  s["ev"] = "state";
  send_(s);
}

void Music::watchQueue() {
  std::weak_ptr<Music*> self = self_;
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

  // The tick runs on a fixed schedule, start + k seconds, so repeated sleeps never drift.
  auto running = std::make_shared<bool>(true);
  asio::co_spawn(
      runtime_.executor(),
      [](Runtime& runtime, std::weak_ptr<Music*> self,
         std::shared_ptr<bool> running) -> asio::awaitable<void> {
        const MonoTime origin = runtime.monoNow();
        for (std::int64_t k = 1; *running; ++k) {
          co_await runtime.sleepUntil(origin + std::chrono::seconds(k));
          if (!*running) break;
          auto music = self.lock();
          if (!music || !*music) break;
          (*music)->emit((*music)->isPlaying());
        }
      }(runtime_, self, running),
      asio::detached);
  timer.emplace([running] { *running = false; });
}

void Music::stop() {
  service_.player.stop();
  armedId.reset();
  emit(true);
}

}  // namespace sonovel
