#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/music_service.hpp"
#include "platform/observers.hpp"
#include "platform/queue_cursor.hpp"
#include "platform/sim/sim_context.hpp"
#include "runtime/owned_task.hpp"

namespace sonovel::sim {

// A real-time model of a streaming player. The position is computed from the runtime's
// monotonic clock: from an anchor (a position at an instant) it advances at the rate once the
// start instant has passed, except inside the stall windows. The end of the current entry is one
// sleeper on the runtime, re-planned on every change; re-planning cancels the one before.
// Not thread-safe; call from the main thread only.
class SimPlayer final : public Player {
 public:
  explicit SimPlayer(Context& context);
  ~SimPlayer() override;

  // Every start, near or far, waits for the start latency after the play() call (a seek acts at
  // once): each lead begins at the middle of that range, read from the knobs.
  StartLeads typicalStartLeads() const override;
  PlaybackStatus playbackStatus() const override { return status_; }
  Subscription observeState(std::function<void()> onChange) override {
    return stateObservers_.add(std::move(onChange));
  }
  std::shared_ptr<PlayerQueue> queue() override { return queue_.object(); }
  void setQueue(std::vector<Song> songs, const Song& startingAt) override;
  double playbackTime() const override;
  void setPlaybackTime(double seconds) override;
  asio::awaitable<void> prepareToPlay() override;
  asio::awaitable<void> play() override;
  asio::awaitable<void> skipToNextEntry() override;
  asio::awaitable<void> skipToPreviousEntry() override;
  void pause() override;
  void stop() override;

  // Test hooks (see Simulator).
  double truePosition() const { return positionAt(context_.runtime.monoNow()); }
  std::optional<SimStart> lastStart() const;
  void setQueueEntries(std::vector<QueueEntry> entries, std::size_t index);
  void setCurrentEntry(std::optional<QueueEntry> entry);
  void forceReads(std::vector<double> values);
  void lateReads(std::vector<std::chrono::nanoseconds> lateness);

 private:
  // The position is anchorPosition_ until startAt_, then advances with rate_ outside stalls_,
  // while the player plays.
  double positionAt(MonoTime at) const;
  // Time during which the position advances in [from, to).
  std::chrono::nanoseconds advancingTime(MonoTime from, MonoTime to) const;
  // The first instant at or after `at` that lies in no stall.
  MonoTime afterStalls(MonoTime at) const;
  // Fixes the position now as the new anchor and takes the rate and stalls from the knobs.
  void reanchor(double position);
  std::optional<double> currentLength() const;
  std::optional<MonoTime> endInstant() const;
  // Re-plans the end of the current entry; retires the sleeper planned before.
  void planEnd();
  asio::awaitable<void> sleepUntilEnd(MonoTime end);
  void entryEnded(MonoTime end);

  void setStatus(PlaybackStatus status);
  // Moves to entry `index` at position 0 and tells the queue's observers.
  void moveTo(std::size_t index);
  void installQueue(std::vector<QueueEntry> entries, std::size_t index);
  // After a new queue: nothing prepared, stopped at the start of its entry.
  void queueInstalled();
  bool currentPrepared() const;
  void markPrepared();
  // Starts the position after a start latency drawn now; records it as the last start when
  // `recordStart`.
  void startAdvancing(MonoTime latencyFrom, bool recordStart);
  void settleStart() const;
  void dropPendingStart();

  Context& context_;
  Observers stateObservers_;
  QueueCursor queue_;
  std::uint64_t queueGeneration_ = 0;
  std::optional<std::pair<std::uint64_t, std::size_t>> prepared_;  // queue generation, index
  PlaybackStatus status_ = PlaybackStatus::stopped;

  double anchorPosition_ = 0.0;
  MonoTime startAt_{};
  double rate_ = 1.0;
  std::vector<SimStall> stalls_;

  // Start bookkeeping and read shaping change inside const reads.
  mutable std::optional<SimStart> pendingStart_;
  mutable std::optional<SimStart> lastStart_;
  mutable std::deque<double> forcedReads_;
  mutable std::deque<std::chrono::nanoseconds> lateReads_;
  mutable std::optional<double> previousRead_;

  // The sleeper until the end of the current entry; it goes first.
  OwnedTask endSleeper_;
};

}  // namespace sonovel::sim
