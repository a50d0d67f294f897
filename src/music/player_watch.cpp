// The player's state and its reports.
#include "music/player_watch.hpp"

#include <cmath>

#include "music/tuning.hpp"
#include "support/main_thread.hpp"

namespace sonovel {

PlayerWatch::PlayerWatch(Runtime& runtime, Player& player, const EngineListener& listener)
    : runtime_(runtime), player_(player), listener_(listener) {}

bool PlayerWatch::isPlaying() const {
  switch (player_.playbackStatus()) {
    case PlaybackStatus::playing:
    case PlaybackStatus::seekingForward:
    case PlaybackStatus::seekingBackward:
      return true;
    default:
      return false;
  }
}

std::optional<Song> PlayerWatch::currentSong() const {
  std::optional<QueueEntry> entry = player_.queue()->currentEntry();
  if (!entry || !entry->item) return std::nullopt;
  if (Song* song = std::get_if<Song>(&*entry->item)) return std::move(*song);
  return std::nullopt;
}

std::optional<std::string> PlayerWatch::currentSongId() const {
  if (std::optional<Song> song = currentSong()) return std::move(song->id);
  return std::nullopt;
}

StateSnapshot PlayerWatch::snapshot() const {
  const std::optional<Song> song = currentSong();
  StateSnapshot s;
  // A duration the line could not carry (not finite) would cost the host the whole line.
  s.duration = song && song->duration && std::isfinite(*song->duration) ? *song->duration : 0;
  const double t = player_.playbackTime();
  s.playing = isPlaying();
  s.position = std::isfinite(t) && t >= 0 ? t : 0;
  if (song) s.nowId = song->id;
  return s;
}

void PlayerWatch::emit(bool force) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  const StateSnapshot s = snapshot();
  Reported reported{s.playing, s.nowId};
  if (!force && lastSent_ == reported) return;
  // Updated before the report goes out: a dropped line still counts as the last one sent.
  lastSent_ = std::move(reported);
  listener_.stateChanged(s);
}

void PlayerWatch::watchQueue() {
  // Assigning drops the previous handle, so only the queue the player holds now is observed.
  queueSub_ = player_.queue()->observe([alive = alive_.watch()] {
    if (PlayerWatch* watch = alive.get()) watch->emit(false);
  });
}

void PlayerWatch::start() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  const auto alive = alive_.watch();
  stateSub_ = player_.observeState([alive] {
    if (PlayerWatch* watch = alive.get()) watch->emit(false);
  });
  watchQueue();
  ticker_ = OwnedTask(runtime_.executor(), tickEverySecond());
}

// Reports at origin + k seconds. A tick that comes late (the main thread was busy) does not shift
// the later ones, and ticks missed meanwhile are skipped rather than fired in a burst, so at most
// one runs per second. Ends only by cancellation: a sleep of a cancelled tick throws, so nothing
// here runs once the watch is gone.
asio::awaitable<void> PlayerWatch::tickEverySecond() {
  const MonoTime period = tuning::kTickPeriod;
  MonoTime deadline = runtime_.monoNow() + period;
  for (;;) {
    co_await runtime_.sleepUntil(deadline);
    emit(isPlaying());
    const MonoTime now = runtime_.monoNow();
    deadline += period;
    if (deadline <= now) deadline += ((now - deadline) / period + 1) * period;
  }
}

}  // namespace sonovel
