#pragma once

#include <optional>
#include <string>

#include "music/engine_listener.hpp"
#include "music/readings.hpp"
#include "platform/music_service.hpp"
#include "platform/subscription.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/runtime.hpp"
#include "support/liveness.hpp"

namespace sonovel {

// Watches the player and reports its state: on every change notification of the player and of
// the queue it stands in, once a second while playing, and when an operation forces a report.
// Not thread-safe; call from the main thread only.
class PlayerWatch {
 public:
  PlayerWatch(Runtime& runtime, Player& player, const EngineListener& listener);
  PlayerWatch(const PlayerWatch&) = delete;
  PlayerWatch& operator=(const PlayerWatch&) = delete;

  // Observes the player and its queue and starts the one-second tick.
  void start();
  // Observes the queue the player holds now (each start replaces it), dropping the previous one.
  void watchQueue();
  // Reports the state; unless `force`, only when playing or the song differs from the last report.
  void emit(bool force);

  StateSnapshot snapshot() const;
  bool isPlaying() const;
  std::optional<std::string> currentSongId() const;

 private:
  friend struct MusicTestSeam;

  // The song at the player's current queue entry; none when there is no entry or it is no song.
  std::optional<Song> currentSong() const;
  asio::awaitable<void> tickEverySecond();

  Runtime& runtime_;
  Player& player_;
  const EngineListener& listener_;
  std::optional<Subscription> stateSub_;
  std::optional<Subscription> queueSub_;
  // What a report said: playing, and the song (none: at no song).
  struct Reported {
    bool playing = false;
    std::optional<std::string> nowId;
    bool operator==(const Reported&) const = default;
  };
  std::optional<Reported> lastSent_;
  // The notifications are posted callbacks that may come after the watch is gone.
  Liveness<PlayerWatch> alive_{this};
  // The one-second tick; it goes first.
  OwnedTask ticker_;
};

}  // namespace sonovel
