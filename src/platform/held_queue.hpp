#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "platform/music_service.hpp"
#include "platform/observers.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// One queue object of a player that keeps its queue itself. It shows the player's current entry
// while the player holds it; once the player replaces it, it keeps its last entry and notifies
// nobody again. Not thread-safe; call from the main thread only.
class HeldQueue final : public PlayerQueue {
 public:
  explicit HeldQueue(Runtime& runtime, std::optional<QueueEntry> current = std::nullopt)
      : current_(std::move(current)), observers_(runtime) {}

  std::optional<QueueEntry> currentEntry() const override { return current_; }
  Subscription observe(std::function<void()> onChange) override {
    return observers_.add(std::move(onChange));
  }

  // For the player holding it: `entry` is the current one now; the observers are told.
  void show(std::optional<QueueEntry> entry) {
    current_ = std::move(entry);
    observers_.notify();
  }

 private:
  std::optional<QueueEntry> current_;
  Observers observers_;
};

}  // namespace sonovel
