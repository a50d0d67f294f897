#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gst/audio_backend.hpp"
#include "platform/gst/backend_loader.hpp"
#include "platform/gst/backend_worker.hpp"
#include "platform/music_service.hpp"
#include "platform/observers.hpp"
#include "platform/queue_cursor.hpp"
#include "runtime/runtime.hpp"
#include "support/liveness.hpp"

namespace sonovel::gst {

// Where the GStreamer module is and where the sound goes (tests choose the silent sink).
struct GstPlayerOptions {
  std::string modulePath = moduleBesideExecutable();
  // The sound server, unless the environment asks for the silent output.
  SinkChoice sink = sinkFromEnvironment();
  // Tests only: when set, the backend is made here (on the backend's thread) instead of loaded
  // from the module.
  std::function<std::unique_ptr<AudioBackend>()> makeBackend;
};

// The player that sounds: each song of the queue is synthesized (song_tone.hpp) and played
// through GStreamer. Every start (play, a seek or skip while playing, the next song) gets a new
// pipeline, opened up to READY ahead where it can be (prepareToPlay, pause) and started from the
// position wanted, so no pipeline waits prerolled and none is played twice.
//
// Without a sound server every start fails with the output's own description, and a song that
// was playing when the server went stops (lastFailure). A pipeline opened ahead is started only
// while its server is still the one there: when its start fails, every pipeline open is torn down
// and the start is made once more on a new one, which connects to the server as it is now.
//
// The main thread only keeps the state and reads the position; GStreamer is loaded on the first
// song and every blocking call runs on the backend's thread (BackendWorker), whose results and
// the pipelines' events come back through runtime.post. Every wait for that thread is bounded: an
// opening or start that GStreamer never lets return (no thread left for the stream or for the
// server's connection) fails after its bound, and every later start fails at once, since the
// thread stays caught.
// Not thread-safe; call from the main thread only.
class GstPlayer final : public Player {
 public:
  explicit GstPlayer(Runtime& runtime, GstPlayerOptions options = {});
  ~GstPlayer() override;
  GstPlayer(const GstPlayer&) = delete;
  GstPlayer& operator=(const GstPlayer&) = delete;

  // Measured through a private PulseAudio (bench/audio): from the call that starts a pipeline
  // opened ahead to the first sample heard, 2.2 ms at the median (3.2 ms at p95); the engine's
  // fit of the start says 2.9 ms. Every start is a new pipeline, so near and far seeks cost alike.
  StartLeads typicalStartLeads() const override { return {0.003, 0.003, 0.003}; }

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

 private:
  friend struct GstPlayerTestSeam;

  struct Stream;

  bool hasEntry() const { return queue_.hasEntry(); }
  // Whether the current stream was told to start (it may not sound yet).
  bool running() const;
  std::optional<double> lengthOf(std::size_t index) const;
  std::optional<double> currentLength() const { return lengthOf(queue_.index()); }
  Tone toneOf(std::size_t index) const;

  // A new stream for entry `index`, opening on the worker. Throws HelperError when the worker
  // cannot be started (only on its first use: no thread or descriptor left).
  std::shared_ptr<Stream> openStream(std::size_t index);
  // The current stream, opened ahead when there is none yet or it has been started.
  std::shared_ptr<Stream> readyStream();
  // After the player came to a halt at the current entry: when it held a stream (played or
  // prepared), a fresh one stands open, so that a start from here (an armed song that stands
  // loaded) only has to start it.
  void standReady(bool heldStream);
  // Tears `stream` down on the worker and lets go of it.
  void retire(std::shared_ptr<Stream>& stream);
  // The same for the current stream; no stream is current afterwards.
  void retire();
  // Opens the next entry's stream, when there is one and it is not open yet: the end of a song
  // or a skip to the next then only has to start it.
  void openNextAhead();
  // Starts `stream` (the current one) at `from` and waits; failures become HelperError. A stream
  // `openedAhead` of this start that fails is replaced by a new one (see the class comment).
  asio::awaitable<void> startAndWait(std::shared_ptr<Stream> stream, double from,
                                     bool openedAhead);
  // Waits for `stream`'s opening on the worker; its failure becomes a HelperError.
  asio::awaitable<void> waitOpened(std::shared_ptr<Stream> stream);
  // Starts `stream` on the worker and waits: nullopt, or the text of its failure.
  asio::awaitable<std::optional<std::string>> tryStart(std::shared_ptr<Stream> stream, double from);
  // Starts `stream` at `from` without waiting; a failure stops the player. (The next song's stream
  // opened ahead is on the server of the song that ends: had that server gone, the song would
  // have stopped with it, and the stream with it.)
  void startInBackground(const std::shared_ptr<Stream>& stream, double from);
  // Tears down every stream open and makes the current entry's stream anew: the start of a stream
  // opened ahead failed, and pulsesink would hand a new pipeline the dead connection of the old.
  std::shared_ptr<Stream> reopenCurrent();
  // Waits for the worker to run `job`, at most for `bound`; its failure, or the bound's,
  // becomes a HelperError.
  asio::awaitable<void> onWorker(std::function<void()> job, BackendWorker::Bound bound);
  AudioBackend& backend();  // worker only

  void streamEnded(std::uint64_t id);
  void streamFailed(std::uint64_t id, const std::string& text);
  void setStatus(PlaybackStatus status);
  // Moves to entry `index` at position 0 and tells the queue's observers; answers the stream
  // opened ahead for that entry, if there is one.
  std::shared_ptr<Stream> moveTo(std::size_t index);
  asio::awaitable<void> skipTo(std::size_t index, bool stopsAtEnd);

  Runtime& runtime_;
  GstPlayerOptions options_;
  Observers stateObservers_;
  QueueCursor queue_;
  PlaybackStatus status_ = PlaybackStatus::stopped;
  // The position while nothing sounds; while a stream runs, the position it started from.
  double offset_ = 0.0;
  std::shared_ptr<Stream> current_;
  // Opened ahead for the entry after the current one, while a stream runs.
  std::shared_ptr<Stream> next_;
  std::uint64_t nextStreamId_ = 1;
  std::optional<std::string> lastFailure_;
  Liveness<GstPlayer> alive_{this};

  // Worker only.
  std::unique_ptr<AudioBackend> backend_;
  std::optional<std::string> loadFailure_;

  // Last: joined first, so that every queued job (and teardown) runs while the rest still exists.
  BackendWorker worker_;
};

// What only tests read of a player.
struct GstPlayerTestSeam {
  // The description of the last failure of a playing pipeline (the player then stopped).
  static const std::optional<std::string>& lastFailure(const GstPlayer& player) {
    return player.lastFailure_;
  }
};

}  // namespace sonovel::gst
