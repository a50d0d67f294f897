#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::apple {

class ApplePlayer;

// One queue object of the player as the agent sees it. While the player holds it, it shows the
// player's current entry and passes on the changes of the player's queue; once a later setQueue
// has replaced it, it keeps the entry it showed last and notifies nobody again, whatever the
// system does with its own queue object.
// Not thread-safe; call from the main thread only.
class AppleQueue final : public PlayerQueue {
 public:
  explicit AppleQueue(Runtime& runtime) : runtime_(runtime) {}
  std::optional<QueueEntry> currentEntry() const override;
  Subscription observe(std::function<void()> onChange) override;

 private:
  friend class ApplePlayer;
  // Freezes the entry and silences the observers.
  void retire();

  Runtime& runtime_;
  std::shared_ptr<bool> current_ = std::make_shared<bool>(true);
  std::optional<QueueEntry> lastEntry_;
};

// The system's application music player, through the C bridge.
// Not thread-safe; call from the main thread only.
class ApplePlayer final : public Player {
 public:
  explicit ApplePlayer(Runtime& runtime);

  // MusicKit's player streams: a far seek fetches new audio.
  StartLeads typicalStartLeads() const override { return {0.25, 0.05, 0.9}; }
  PlaybackStatus playbackStatus() const override;
  Subscription observeState(std::function<void()> onChange) override;
  std::shared_ptr<PlayerQueue> queue() override { return queue_; }
  void setQueue(std::vector<Song> songs, const Song& startingAt) override;
  double playbackTime() const override;
  void setPlaybackTime(double seconds) override;
  asio::awaitable<void> prepareToPlay() override;
  asio::awaitable<void> play() override;
  asio::awaitable<void> skipToNextEntry() override;
  asio::awaitable<void> skipToPreviousEntry() override;
  void pause() override;
  void stop() override;

 private:
  Runtime& runtime_;
  std::shared_ptr<AppleQueue> queue_;
};

}  // namespace sonovel::apple
