#include "platform/sim/sim_player.hpp"

#include <algorithm>
#include <cmath>

#include "support/main_thread.hpp"
#include "support/seconds.hpp"

namespace sonovel::sim {
namespace {

double seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

// Sorted, non-empty, non-overlapping windows, so that one pass over them answers every question.
std::vector<SimStall> normalized(std::vector<SimStall> stalls) {
  std::erase_if(stalls, [](const SimStall& s) { return s.until <= s.from; });
  std::sort(stalls.begin(), stalls.end(),
            [](const SimStall& a, const SimStall& b) { return a.from < b.from; });
  std::vector<SimStall> merged;
  for (const auto& stall : stalls) {
    if (!merged.empty() && stall.from <= merged.back().until) {
      merged.back().until = std::max(merged.back().until, stall.until);
    } else {
      merged.push_back(stall);
    }
  }
  return merged;
}

}  // namespace

SimPlayer::SimPlayer(Context& context)
    : context_(context), stateObservers_(context.runtime), queue_(context.runtime) {
  reanchor(0.0);
}

SimPlayer::~SimPlayer() = default;

StartLeads SimPlayer::typicalStartLeads() const {
  // The range as draw() reads it: a negative bound counts as 0, a reversed range as its minimum.
  const SimDelay& latency = context_.config.startLatency;
  const auto low = std::max(std::chrono::nanoseconds::zero(), latency.min);
  const auto high = std::max(low, latency.max);
  const double middle = seconds(low + high) / 2;
  return {middle, middle, middle};
}

std::chrono::nanoseconds SimPlayer::advancingTime(MonoTime from, MonoTime to) const {
  if (to <= from) return {};
  auto total = to - from;
  for (const auto& stall : stalls_) {
    const auto overlap = std::min(to, stall.until) - std::max(from, stall.from);
    if (overlap > std::chrono::nanoseconds::zero()) total -= overlap;
  }
  return total;
}

MonoTime SimPlayer::afterStalls(MonoTime at) const {
  for (const auto& stall : stalls_) {
    if (stall.from <= at && at < stall.until) at = stall.until;
  }
  return at;
}

double SimPlayer::positionAt(MonoTime at) const {
  if (status_ != PlaybackStatus::playing || at <= startAt_) return anchorPosition_;
  double position = anchorPosition_ + seconds(advancingTime(startAt_, at)) * rate_;
  // The position never runs past the end; a seek beyond the end is kept as it was set.
  const auto length = currentLength();
  if (length && anchorPosition_ <= *length) position = std::min(position, *length);
  return position;
}

void SimPlayer::reanchor(double position) {
  const MonoTime now = context_.runtime.monoNow();
  anchorPosition_ = position;
  startAt_ = std::max(startAt_, now);
  rate_ = context_.config.rate;
  stalls_ = normalized(context_.config.stalls);
}

std::optional<double> SimPlayer::currentLength() const {
  if (!queue_.hasEntry()) return std::nullopt;
  if (const Song* song = queue_.songAt(queue_.index()); song && song->duration) {
    return *song->duration;
  }
  return context_.config.lengthWithoutDuration;
}

std::optional<MonoTime> SimPlayer::endInstant() const {
  const auto length = currentLength();
  if (status_ != PlaybackStatus::playing || !length || !(rate_ > 0.0)) return std::nullopt;
  const double needed = (*length - anchorPosition_) / rate_;
  if (!(needed > 0.0)) return afterStalls(startAt_);
  // An end further away than the clock can reach is no end: the entry plays on.
  const auto reach = MonoTime::max() - startAt_;
  auto remaining = secondsToNanoseconds(needed, reach, Rounding::up);
  if (remaining >= reach) return std::nullopt;
  MonoTime at = startAt_;
  for (const auto& stall : stalls_) {
    if (stall.until <= at) continue;
    if (stall.from > at) {
      const auto gap = stall.from - at;
      if (remaining <= gap) return at + remaining;
      remaining -= gap;
    }
    at = stall.until;
  }
  if (remaining >= MonoTime::max() - at) return std::nullopt;
  return at + remaining;
}

void SimPlayer::planEnd() {
  // Replacing the sleeper cancels the one planned before, even when it is the one running now.
  endSleeper_.reset();
  const auto end = endInstant();
  if (!end) return;
  endSleeper_ = OwnedTask(context_.runtime.executor(), sleepUntilEnd(*end));
}

asio::awaitable<void> SimPlayer::sleepUntilEnd(MonoTime end) {
  // Throws instead once the player has gone or planned another end.
  co_await context_.runtime.sleepUntil(end);
  // The last use of the frame: entryEnded() plans the next end, which cancels this task.
  entryEnded(end);
}

void SimPlayer::entryEnded(MonoTime end) {
  settleStart();
  if (const auto next = queue_.nextIndex()) {
    // The next entry follows without a gap, from the very instant the last one ended.
    moveTo(*next);
    startAt_ = end;
    markPrepared();
  } else {
    dropPendingStart();
    reanchor(0.0);
    setStatus(PlaybackStatus::stopped);
  }
  planEnd();
}

void SimPlayer::setStatus(PlaybackStatus status) {
  if (status == status_) return;
  status_ = status;
  stateObservers_.notify();
}

void SimPlayer::moveTo(std::size_t index) {
  queue_.moveTo(index);
  reanchor(0.0);
}

void SimPlayer::installQueue(std::vector<QueueEntry> entries, std::size_t index) {
  settleStart();
  dropPendingStart();
  queue_.setEntries(std::move(entries), index);
  queueInstalled();
}

void SimPlayer::queueInstalled() {
  ++queueGeneration_;
  prepared_.reset();
  reanchor(0.0);
  setStatus(PlaybackStatus::stopped);
  planEnd();
}

bool SimPlayer::currentPrepared() const {
  return queue_.hasEntry() && prepared_ == std::pair(queueGeneration_, queue_.index());
}

void SimPlayer::markPrepared() {
  prepared_ = std::pair(queueGeneration_, queue_.index());
}

void SimPlayer::startAdvancing(MonoTime latencyFrom, bool recordStart) {
  const MonoTime now = context_.runtime.monoNow();
  startAt_ = std::max(now, latencyFrom + context_.draw(context_.config.startLatency));
  if (recordStart) pendingStart_ = SimStart{afterStalls(startAt_), anchorPosition_};
}

void SimPlayer::settleStart() const {
  if (pendingStart_ && context_.runtime.monoNow() >= pendingStart_->at) {
    lastStart_ = pendingStart_;
    pendingStart_.reset();
  }
}

void SimPlayer::dropPendingStart() {
  pendingStart_.reset();
}

std::optional<SimStart> SimPlayer::lastStart() const {
  settleStart();
  return lastStart_;
}

void SimPlayer::setQueue(std::vector<Song> songs, const Song& startingAt) {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.setQueueCalls;
  settleStart();
  dropPendingStart();
  queue_.setSongs(std::move(songs), startingAt);
  queueInstalled();
}

double SimPlayer::playbackTime() const {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  const std::int64_t ordinal = ++context_.log.playbackTimeReads;
  const auto& repeated = context_.config.repeatedReads;
  double value = 0.0;
  if (previousRead_ && std::find(repeated.begin(), repeated.end(), ordinal) != repeated.end()) {
    value = *previousRead_;
  } else if (!forcedReads_.empty()) {
    value = forcedReads_.front();
    forcedReads_.pop_front();
  } else if (!lateReads_.empty()) {
    value = positionAt(context_.runtime.monoNow() + lateReads_.front());
    lateReads_.pop_front();
  } else {
    value = truePosition();
  }
  previousRead_ = value;
  return value;
}

void SimPlayer::setPlaybackTime(double seconds) {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.seeks;
  context_.record(context_.log.seekPositions, seconds);
  settleStart();
  // A seek that cannot name a position goes to the start.
  if (!(seconds >= 0.0)) seconds = 0.0;
  if (pendingStart_) pendingStart_->position = seconds;
  reanchor(seconds);
  planEnd();
}

asio::awaitable<void> SimPlayer::prepareToPlay() {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.prepareCalls;
  const auto queueGeneration = queueGeneration_;
  const auto index = queue_.index();
  co_await context_.wait(currentPrepared() ? context_.config.preparedAgainDelay
                                           : context_.config.prepareDelay);
  context_.failIfConfigured(SimOperation::prepareToPlay);
  if (queueGeneration == queueGeneration_ && index == queue_.index()) markPrepared();
}

asio::awaitable<void> SimPlayer::play() {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.playCalls;
  if (!currentPrepared()) co_await context_.wait(context_.config.prepareDelay);
  const MonoTime latencyFrom = context_.runtime.monoNow();
  co_await context_.wait(context_.config.playCallDelay);
  context_.failIfConfigured(SimOperation::play);
  // An empty queue has nothing to play; the call still succeeds.
  if (!queue_.hasEntry()) co_return;
  markPrepared();
  if (status_ == PlaybackStatus::playing) co_return;
  settleStart();
  dropPendingStart();
  reanchor(anchorPosition_);
  startAdvancing(latencyFrom, true);
  setStatus(PlaybackStatus::playing);
  planEnd();
}

asio::awaitable<void> SimPlayer::skipToNextEntry() {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.skipNextCalls;
  co_await context_.wait(context_.config.skipDelay);
  context_.failIfConfigured(SimOperation::skipToNextEntry);
  if (queue_.empty()) co_return;
  settleStart();
  dropPendingStart();
  const auto next = queue_.nextIndex();
  if (!next) {
    // Past the last entry the player stops at the start of that entry.
    reanchor(0.0);
    setStatus(PlaybackStatus::stopped);
    planEnd();
    co_return;
  }
  moveTo(*next);
  markPrepared();
  if (status_ == PlaybackStatus::playing) startAdvancing(context_.runtime.monoNow(), false);
  planEnd();
}

asio::awaitable<void> SimPlayer::skipToPreviousEntry() {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.skipPreviousCalls;
  co_await context_.wait(context_.config.skipDelay);
  context_.failIfConfigured(SimOperation::skipToPreviousEntry);
  if (queue_.empty()) co_return;
  settleStart();
  dropPendingStart();
  moveTo(queue_.previousIndex());
  markPrepared();
  if (status_ == PlaybackStatus::playing) startAdvancing(context_.runtime.monoNow(), false);
  planEnd();
}

void SimPlayer::pause() {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.pauseCalls;
  settleStart();
  if (status_ != PlaybackStatus::playing) return;
  dropPendingStart();
  reanchor(truePosition());
  setStatus(PlaybackStatus::paused);
  planEnd();
}

void SimPlayer::stop() {
  SONOVEL_ASSERT_MAIN_THREAD(context_.runtime);
  ++context_.log.stopCalls;
  settleStart();
  dropPendingStart();
  reanchor(0.0);
  setStatus(PlaybackStatus::stopped);
  planEnd();
}

void SimPlayer::setQueueEntries(std::vector<QueueEntry> entries, std::size_t index) {
  installQueue(std::move(entries), index);
  markPrepared();
}

void SimPlayer::setCurrentEntry(std::optional<QueueEntry> entry) {
  queue_.setCurrent(std::move(entry));
  markPrepared();
  planEnd();
}

void SimPlayer::forceReads(std::vector<double> values) {
  forcedReads_.insert(forcedReads_.end(), values.begin(), values.end());
}

void SimPlayer::lateReads(std::vector<std::chrono::nanoseconds> lateness) {
  lateReads_.insert(lateReads_.end(), lateness.begin(), lateness.end());
}

}  // namespace sonovel::sim
