#include "platform/gst/gst_player.hpp"

#include <algorithm>
#include <asio/error.hpp>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "platform/gst/song_tone.hpp"
#include "support/main_thread.hpp"

namespace sonovel::gst {

// One pipeline's handle. `audio` is set and reset on the worker only; the main thread reads it
// after `opened` says it is there, and only while the stream is current (it is reset on the
// worker only after the main thread has let go of it).
struct GstPlayer::Stream {
  std::uint64_t id = 0;
  Tone tone;
  std::unique_ptr<AudioStream> audio;
  std::atomic<bool> opened{false};
  std::string openFailure;   // worker only
  bool startPosted = false;  // main thread only
};

GstPlayer::GstPlayer(Runtime& runtime, GstPlayerOptions options)
    : runtime_(runtime),
      options_(std::move(options)),
      stateObservers_(runtime),
      queue_(runtime),
      worker_(runtime) {}

GstPlayer::~GstPlayer() {
  retire(current_);
  retire(next_);
}

bool GstPlayer::running() const {
  return current_ && current_->startPosted;
}

std::optional<double> GstPlayer::lengthOf(std::size_t index) const {
  const Song* song = queue_.songAt(index);
  return song ? song->duration : std::nullopt;
}

Tone GstPlayer::toneOf(std::size_t index) const {
  Tone tone;
  const std::optional<QueueEntry> entry = queue_.entry(index);
  const auto& item = entry ? entry->item : std::nullopt;
  if (item && std::holds_alternative<Song>(*item)) {
    tone.pitchHz = songPitch(std::get<Song>(*item).id);
  } else if (item) {
    tone.pitchHz = songPitch(std::get<OtherItem>(*item).kind);
  }
  tone.duration = lengthOf(index);
  return tone;
}

AudioBackend& GstPlayer::backend() {
  if (!backend_) {
    // One attempt: a module or GStreamer that cannot load will not load later either.
    if (loadFailure_) throw std::runtime_error(*loadFailure_);
    try {
      backend_ = options_.makeBackend ? options_.makeBackend()
                                      : loadBackend(options_.modulePath, options_.sink);
    } catch (const std::exception& failure) {
      loadFailure_ = failure.what();
      throw;
    }
  }
  return *backend_;
}

std::shared_ptr<GstPlayer::Stream> GstPlayer::openStream(std::size_t index) {
  auto stream = std::make_shared<Stream>();
  stream->id = nextStreamId_++;
  stream->tone = toneOf(index);
  Runtime* runtime = &runtime_;
  const Liveness<GstPlayer>::Watch alive = alive_.watch();
  const std::uint64_t id = stream->id;
  StreamEvents events;
  events.ended = [runtime, alive, id] {
    runtime->post([alive, id] {
      if (GstPlayer* self = alive.get()) self->streamEnded(id);
    });
  };
  events.failed = [runtime, alive, id](std::string text) {
    runtime->post([alive, id, text = std::move(text)] {
      if (GstPlayer* self = alive.get()) self->streamFailed(id, text);
    });
  };
  try {
    worker_.post([this, stream, events = std::move(events)] {
      try {
        std::string failure;
        stream->audio = backend().open(stream->tone, events, failure);
        if (stream->audio) {
          stream->opened.store(true, std::memory_order_release);
        } else {
          stream->openFailure = std::move(failure);
        }
      } catch (const std::exception& failure) {
        stream->openFailure = failure.what();
      }
    });
  } catch (const std::system_error& failure) {
    // The worker could not be started (no thread or descriptor left): the start that needed it
    // fails; the next one tries again.
    throw HelperError(std::string("The audio backend could not be started: ") + failure.what());
  }
  return stream;
}

std::shared_ptr<GstPlayer::Stream> GstPlayer::readyStream() {
  if (!current_ || current_->startPosted) {
    retire();
    current_ = openStream(queue_.index());
  }
  return current_;
}

void GstPlayer::standReady(bool heldStream) {
  if (heldStream && hasEntry()) {
    readyStream();
  } else {
    retire();
  }
}

void GstPlayer::retire(std::shared_ptr<Stream>& stream) {
  if (!stream) return;
  worker_.post([stream = std::move(stream)] {
    stream->opened.store(false, std::memory_order_relaxed);
    stream->audio.reset();
  });
  stream.reset();
}

void GstPlayer::retire() {
  retire(current_);
}

void GstPlayer::openNextAhead() {
  if (next_) return;
  if (const auto next = queue_.nextIndex()) next_ = openStream(*next);
}

asio::awaitable<void> GstPlayer::onWorker(std::function<void()> job, BackendWorker::Bound bound) {
  std::optional<std::string> failure;
  try {
    co_await worker_.run(std::move(job), bound);
  } catch (const std::system_error& error) {
    // A cancelled wait unwinds the caller; it is no failure of the job.
    if (error.code() == asio::error::operation_aborted) throw;
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) throw HelperError(*failure);
}

namespace {

using namespace std::chrono_literals;

// To the host both are the song's start, and fail alike.
constexpr const char* kLate = "The audio output did not start in time.";
// The module bounds a start at 5 s itself; this leaves room for the teardowns queued before it,
// and catches a start that GStreamer never lets return (no thread for the stream).
constexpr BackendWorker::Bound kStartBound{8s, kLate};
// An opening waits for the server's answer and, on the first song, for GStreamer's loading (a
// plugin registry built anew takes seconds); pulsesink waits for its server connection without
// a bound of its own, for good when libpulse has no thread for it.
constexpr BackendWorker::Bound kOpenBound{15s, kLate};

void startStream(AudioStream* audio, const std::string& openFailure, double from) {
  if (!audio) throw std::runtime_error(openFailure);
  if (auto failure = audio->start(from)) throw std::runtime_error(*failure);
}

}  // namespace

asio::awaitable<void> GstPlayer::waitOpened(std::shared_ptr<Stream> stream) {
  // After the opening queued before it: whether it succeeded.
  std::function<void()> check = [stream] {
    if (!stream->audio) throw std::runtime_error(stream->openFailure);
  };
  co_await onWorker(std::move(check), kOpenBound);
}

asio::awaitable<std::optional<std::string>> GstPlayer::tryStart(std::shared_ptr<Stream> stream,
                                                                double from) {
  std::function<void()> start = [stream, from] {
    startStream(stream->audio.get(), stream->openFailure, from);
  };
  std::optional<std::string> failure;
  try {
    // The opening queued before it (with GStreamer's loading, on the first song) has its own bound.
    if (!stream->opened.load(std::memory_order_acquire)) co_await waitOpened(stream);
    co_await onWorker(std::move(start), kStartBound);
  } catch (const HelperError& error) {
    failure = error.message();
  }
  co_return failure;
}

std::shared_ptr<GstPlayer::Stream> GstPlayer::reopenCurrent() {
  retire();
  retire(next_);
  // Opened after the teardowns queued before it: no pipeline of the old connection is left.
  current_ = openStream(queue_.index());
  return current_;
}

asio::awaitable<void> GstPlayer::startAndWait(std::shared_ptr<Stream> stream, double from,
                                              bool openedAhead) {
  stream->startPosted = true;
  openNextAhead();
  auto failure = co_await tryStart(stream, from);
  // A pause, stop, seek or new queue meanwhile has replaced the stream: no second try for it.
  if (failure && openedAhead && current_ == stream) {
    // Opened while the server was away, or on a connection that has gone since (the server was
    // restarted): never used. The start is made once more on a stream opened now.
    stream = reopenCurrent();
    stream->startPosted = true;
    openNextAhead();
    failure = co_await tryStart(stream, from);
  }
  if (!failure) co_return;
  // The failed pipeline is dropped, and the next entry's opened for it; the next start makes a new
  // one.
  if (current_ == stream) {
    retire();
    retire(next_);
  }
  throw HelperError(*failure);
}

void GstPlayer::startInBackground(const std::shared_ptr<Stream>& stream, double from) {
  stream->startPosted = true;
  openNextAhead();
  Runtime* runtime = &runtime_;
  worker_.post([runtime, alive = alive_.watch(), stream, from] {
    try {
      startStream(stream->audio.get(), stream->openFailure, from);
    } catch (const std::exception& failure) {
      runtime->post([alive, id = stream->id, text = std::string(failure.what())] {
        if (GstPlayer* self = alive.get()) self->streamFailed(id, text);
      });
    }
  });
}

void GstPlayer::setStatus(PlaybackStatus status) {
  if (status == status_) return;
  status_ = status;
  stateObservers_.notify();
}

std::shared_ptr<GstPlayer::Stream> GstPlayer::moveTo(std::size_t index) {
  std::shared_ptr<Stream> ahead;
  if (index == queue_.index() + 1) std::swap(ahead, next_);
  retire(next_);
  queue_.moveTo(index);
  offset_ = 0.0;
  return ahead;
}

void GstPlayer::setQueue(std::vector<Song> songs, const Song& startingAt) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  retire();
  retire(next_);
  queue_.setSongs(std::move(songs), startingAt);
  offset_ = 0.0;
  setStatus(PlaybackStatus::stopped);
}

double GstPlayer::playbackTime() const {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  double position = offset_;
  if (status_ == PlaybackStatus::playing && running() &&
      current_->opened.load(std::memory_order_acquire)) {
    position += current_->audio->played();
  }
  // The stream ends at the song's end; a seek beyond the end is kept as it was set.
  const auto length = currentLength();
  if (length && offset_ <= *length) position = std::min(position, *length);
  return position;
}

void GstPlayer::setPlaybackTime(double seconds) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  // A seek that cannot name a position goes to the start.
  if (!(seconds >= 0.0)) seconds = 0.0;
  const bool restart = running();
  offset_ = seconds;
  if (!restart) return;
  // A played pipeline is never sought: the song goes on from a new one.
  retire();
  current_ = openStream(queue_.index());
  startInBackground(current_, seconds);
}

asio::awaitable<void> GstPlayer::prepareToPlay() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (!hasEntry() || running()) co_return;
  const auto stream = readyStream();
  try {
    co_await waitOpened(stream);
  } catch (const HelperError&) {
    if (current_ == stream) retire();
    throw;
  }
}

asio::awaitable<void> GstPlayer::play() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  // An empty queue has nothing to play; the call still succeeds.
  if (!hasEntry() || running()) co_return;
  const bool openedAhead = current_ && !current_->startPosted;
  co_await startAndWait(readyStream(), offset_, openedAhead);
  // A pause, stop or new queue while it started has retired the stream; a seek restarted it.
  if (running()) setStatus(PlaybackStatus::playing);
}

asio::awaitable<void> GstPlayer::skipTo(std::size_t index, bool stopsAtEnd) {
  const bool wasRunning = running();
  if (stopsAtEnd) {
    // Past the last entry the player stops at the start of that entry.
    retire(next_);
    offset_ = 0.0;
    setStatus(PlaybackStatus::stopped);
    standReady(current_ != nullptr);
    co_return;
  }
  retire();
  auto ahead = moveTo(index);
  if (!wasRunning) {
    retire(ahead);
    co_return;
  }
  const bool openedAhead = ahead != nullptr;
  current_ = openedAhead ? std::move(ahead) : openStream(queue_.index());
  try {
    co_await startAndWait(current_, 0.0, openedAhead);
  } catch (const HelperError&) {
    setStatus(PlaybackStatus::stopped);
    throw;
  }
}

asio::awaitable<void> GstPlayer::skipToNextEntry() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (queue_.empty()) co_return;
  const auto next = queue_.nextIndex();
  co_await skipTo(next.value_or(queue_.index()), !next);
}

asio::awaitable<void> GstPlayer::skipToPreviousEntry() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (queue_.empty()) co_return;
  co_await skipTo(queue_.previousIndex(), false);
}

void GstPlayer::pause() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (!running()) return;
  offset_ = playbackTime();
  retire();
  setStatus(PlaybackStatus::paused);
  // Opened ahead, so that a resume only has to start it.
  current_ = openStream(queue_.index());
}

void GstPlayer::stop() {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  retire(next_);
  offset_ = 0.0;
  setStatus(PlaybackStatus::stopped);
  standReady(current_ != nullptr);
}

void GstPlayer::streamEnded(std::uint64_t id) {
  if (!current_ || current_->id != id || !running()) return;
  if (const auto next = queue_.nextIndex()) {
    retire();
    auto ahead = moveTo(*next);
    current_ = ahead ? std::move(ahead) : openStream(queue_.index());
    startInBackground(current_, 0.0);
  } else {
    offset_ = 0.0;
    setStatus(PlaybackStatus::stopped);
    standReady(true);
  }
}

void GstPlayer::streamFailed(std::uint64_t id, const std::string& text) {
  if (!current_ || current_->id != id) return;
  lastFailure_ = text;
  offset_ = playbackTime();
  retire();
  retire(next_);
  setStatus(PlaybackStatus::stopped);
}

}  // namespace sonovel::gst
