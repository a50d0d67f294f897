/*
 * Drives the system player through the C bridge and gives each setQueue a queue object of its own.
 * Plain commands and reads are direct calls, while play, prepareToPlay and the two skips become
 * awaitables that the done callback ends. The order inside setQueue matters: the old queue object
 * is frozen while the player still holds its songs, then the songs are replaced, then a fresh
 * object takes over.
 */
#include "platform/apple/apple_player.hpp"

#include "platform/apple/bridge_call.hpp"
#include "platform/apple/bridge_observation.hpp"
#include "platform/apple/bridge_values.hpp"
#include "platform/apple/sonovel_musickit.h"
#include "support/main_thread.hpp"

namespace sonovel::apple {
namespace {

void visitEntry(void* context, std::int32_t kind, const sonovel_mk_song* song,
                sonovel_mk_text otherKind) noexcept {
  *static_cast<std::optional<QueueEntry>*>(context) = copyEntry(kind, song, otherKind);
}

// Relies on the visitor running before the bridge call returns, since the context is the address
// of a local. Without a visit the result stays empty.
std::optional<QueueEntry> playersEntry() {
  std::optional<QueueEntry> entry;
  sonovel_mk_current_entry(&entry, &visitEntry);
  return entry;
}

void done(void* context, const sonovel_mk_text* error) noexcept {
  auto* completion = static_cast<Completion<void>*>(context);
  if (error != nullptr) {
    completion->fail(copyText(*error));
  } else {
    completion->succeed({});
  }
}

using PlayerCall = void (*)(void* context, sonovel_mk_done done);

// The player is called only when the result is awaited; an awaitable that is dropped never reaches
// it.
asio::awaitable<void> awaitPlayer(Runtime& runtime, PlayerCall call) {
  return awaitBridge<void>(runtime,
                           [call](Completion<void>* completion) { call(completion, &done); });
}

}  // namespace

std::optional<QueueEntry> AppleQueue::currentEntry() const {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (*current_) return playersEntry();
  return lastEntry_;
}

Subscription AppleQueue::observe(std::function<void()> onChange) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  // The system may keep one queue object across replacements; this object speaks only while the
  // player holds it.
  return observeBridge(runtime_, &sonovel_mk_observe_queue,
                       [current = current_, onChange = std::move(onChange)] {
                         // The lambda shares the flag instead of holding this, so a change
                         // delivered after the queue object is gone still reads a live bool.
                         if (*current) onChange();
                       });
}

void AppleQueue::retire() {
  lastEntry_ = playersEntry();
  *current_ = false;
}

ApplePlayer::ApplePlayer(Runtime& runtime)
    : runtime_(runtime), queue_(std::make_shared<AppleQueue>(runtime)) {}

PlaybackStatus ApplePlayer::playbackStatus() const {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  // A status the system adds later passes through as a value outside the named ones.
  return static_cast<PlaybackStatus>(sonovel_mk_playback_status());
}

Subscription ApplePlayer::observeState(std::function<void()> onChange) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  // Not tied to a queue object, so unlike AppleQueue::observe this subscription is not silenced by
  // setQueue.
  return observeBridge(runtime_, &sonovel_mk_observe_state, std::move(onChange));
}

void ApplePlayer::setQueue(std::vector<Song> songs, const Song& startingAt) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  // Retired any later, the old object could store an entry of the new queue as its last one and
  // pass the replacement on to its observers.
  queue_->retire();
  std::vector<std::string> ids;
  ids.reserve(songs.size());
  for (Song& song : songs) ids.push_back(std::move(song.id));
  const std::vector<sonovel_mk_text> texts = borrowTexts(ids);
  sonovel_mk_set_queue(texts.data(), texts.size(), borrowText(startingAt.id));
  // Observers of the old object hear nothing more, so a caller must observe the new queue() too,
  // as Music::watchQueue does.
  queue_ = std::make_shared<AppleQueue>(runtime_);
}

double ApplePlayer::playbackTime() const {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  return sonovel_mk_playback_time();
}

void ApplePlayer::setPlaybackTime(double seconds) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  sonovel_mk_set_playback_time(seconds);
}

asio::awaitable<void> ApplePlayer::prepareToPlay() {
  // None of the awaitable methods here is a coroutine, so the thread check runs at the call
  // itself, not at the later co_await.
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  return awaitPlayer(runtime_, &sonovel_mk_prepare_to_play);
}

asio::awaitable<void> ApplePlayer::play() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  return awaitPlayer(runtime_, &sonovel_mk_play);
}

asio::awaitable<void> ApplePlayer::skipToNextEntry() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  return awaitPlayer(runtime_, &sonovel_mk_skip_to_next_entry);
}

asio::awaitable<void> ApplePlayer::skipToPreviousEntry() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  return awaitPlayer(runtime_, &sonovel_mk_skip_to_previous_entry);
}

void ApplePlayer::pause() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  sonovel_mk_pause();
}

void ApplePlayer::stop() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  sonovel_mk_stop();
}

}  // namespace sonovel::apple
