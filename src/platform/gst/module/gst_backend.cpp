// The GStreamer side of the audio backend: one pipeline per start, a synthesized song in an
// appsrc, into pulsesink (or a clocked fakesink, when asked for). Built as a module that the agent
// loads on first use; nothing here touches the agent's state or its main loop.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/gst/audio_backend.hpp"
#include "platform/gst/song_tone.hpp"
#include "support/seconds.hpp"

namespace sonovel::gst {
namespace {

// 20 ms of sound per buffer; the source's queue holds at most 100 ms.
constexpr int kFramesPerBuffer = kSampleRate / 50;
constexpr int kBytesPerFrame = kChannels * 2;
constexpr guint64 kQueueBytes = kSampleRate / 10 * kBytesPerFrame;
// The last frame a song may start from or end at, far enough below the largest int64_t that a
// buffer's frames past it still count (about 6 million years at 48 kHz).
constexpr std::int64_t kLastFrame = std::numeric_limits<std::int64_t>::max() / 2;
// A preroll and the step on to PLAYING normally take 5-30 ms; this only bounds a server that
// never answers and an output that prerolls but cannot go on.
constexpr auto kStartTimeout = std::chrono::seconds(5);

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ElementUnref {
  void operator()(GstElement* element) const { gst_object_unref(element); }
};

class PipelineStream final : public AudioStream {
 public:
  PipelineStream(const Tone& tone, StreamEvents events) : tone_(tone), events_(std::move(events)) {
    if (tone.duration && std::isfinite(*tone.duration)) {
      endFrame_ = secondsToCount(*tone.duration, kSampleRate, kLastFrame);
    }
  }

  ~PipelineStream() override {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
  }

  // Builds appsrc ! <sink> and brings it to READY; false when the sink cannot open (with
  // pulsesink: no server), with the reason in `error`.
  bool build(const char* sinkFactory, std::string& error) {
    pipeline_ = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* sink = gst_element_factory_make(sinkFactory, nullptr);
    if (!source || !sink) {
      if (source) gst_object_unref(source);
      if (sink) gst_object_unref(sink);
      error = std::string("The GStreamer element is missing: ") + (source ? sinkFactory : "appsrc");
      return false;
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                        G_TYPE_INT, kSampleRate, "channels", G_TYPE_INT, kChannels,
                                        "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", kQueueBytes,
                 nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &PipelineStream::needData;
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, this, nullptr);
    if (std::string_view(sinkFactory) == "fakesink") {
      g_object_set(sink, "sync", TRUE, nullptr);
    } else {
      g_object_set(sink, "client-name", "Sonovel", nullptr);
    }
    gst_bin_add_many(GST_BIN(pipeline_), source, sink, nullptr);
    source_ = source;
    if (!gst_element_link(source, sink)) {
      error = "The audio pipeline could not be linked.";
      return false;
    }
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, &PipelineStream::onMessage, this, nullptr);
    gst_object_unref(bus);
    audible_ = std::string_view(sinkFactory) != "fakesink";
    if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      error = takeError().value_or("The audio output could not be opened.");
      return false;
    }
    return true;
  }

  std::optional<std::string> start(double from) noexcept override {
    try {
      play(from);
      return std::nullopt;
    } catch (const std::exception& failure) {
      return failure.what();
    }
  }

  // The start, throwing with GStreamer's description where it fails.
  void play(double from) {
    // A position past the song's end starts at its end, so the song ends at once, as it does there.
    startFrame_ = secondsToCount(from, kSampleRate, endFrame_ >= 0 ? endFrame_ : kLastFrame);
    nextFrame_ = startFrame_.load();
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      throw std::runtime_error(takeError().value_or("The audio pipeline could not start."));
    }
    std::unique_lock lock(lock_);
    // Prerolled and playing: a sink that prerolls but cannot go on to play (libpulse without the
    // memory for its stream) would otherwise stand still for good, its start answered true.
    if (!changed_.wait_for(lock, kStartTimeout, [this] { return playing_ || error_; })) {
      throw std::runtime_error("The audio output did not start in time.");
    }
    if (error_) throw std::runtime_error(*error_);
    startedNs_.store(steadyNs(), std::memory_order_relaxed);
    started_ = true;
  }

  double played() const override {
    // Once the server has gone, pulsesink's clock stands at its last reading: the sound went on
    // from there (or from the start) at the song's pace until the failure.
    if (const std::int64_t failedNs = failedNs_.load(std::memory_order_acquire); failedNs >= 0) {
      std::int64_t fromNs = lastReadNs_.load(std::memory_order_relaxed);
      if (fromNs == 0) fromNs = startedNs_.load(std::memory_order_relaxed);
      const double since = static_cast<double>(std::max<std::int64_t>(0, failedNs - fromNs)) / 1e9;
      return lastPlayed_.load(std::memory_order_relaxed) + since;
    }
    gint64 position = 0;
    if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0) {
      return lastPlayed_.load(std::memory_order_relaxed);
    }
    const double played = static_cast<double>(position) / GST_SECOND;
    lastPlayed_.store(played, std::memory_order_relaxed);
    lastReadNs_.store(steadyNs(), std::memory_order_relaxed);
    return played;
  }

  bool audible() const override { return audible_; }

 private:
  std::optional<std::string> takeError() {
    std::lock_guard lock(lock_);
    return error_;
  }

  static void needData(GstAppSrc* source, guint, gpointer data) {
    auto* self = static_cast<PipelineStream*>(data);
    const std::int64_t first = self->nextFrame_;
    std::int64_t count = kFramesPerBuffer;
    if (self->endFrame_ >= 0) count = std::min<std::int64_t>(count, self->endFrame_ - first);
    if (count <= 0) {
      gst_app_src_end_of_stream(source);
      return;
    }
    GstBuffer* buffer =
        gst_buffer_new_allocate(nullptr, static_cast<gsize>(count * kBytesPerFrame), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto* out = reinterpret_cast<gint16*>(map.data);
    for (std::int64_t i = 0; i < count; ++i) {
      const auto value =
          static_cast<gint16>(std::lround(songSample(self->tone_.pitchHz, first + i) * 32767.0));
      for (int c = 0; c < kChannels; ++c) *out++ = value;
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(
        static_cast<guint64>(first - self->startFrame_.load()), GST_SECOND, kSampleRate);
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(static_cast<guint64>(count), GST_SECOND, kSampleRate);
    self->nextFrame_ = first + count;
    gst_app_src_push_buffer(source, buffer);
  }

  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<PipelineStream*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error && error->message ? error->message : "The audio pipeline failed.";
        if (error) g_error_free(error);
        bool started = false;
        {
          std::lock_guard lock(self->lock_);
          if (!self->error_) self->error_ = text;
          started = self->started_;
        }
        self->changed_.notify_all();
        if (started) {
          self->failedNs_.store(steadyNs(), std::memory_order_release);
          if (self->events_.failed) self->events_.failed(text);
        }
        break;
      }
      case GST_MESSAGE_EOS:
        if (self->events_.ended) self->events_.ended();
        break;
      case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(self->pipeline_)) {
          GstState now = GST_STATE_VOID_PENDING;
          gst_message_parse_state_changed(message, nullptr, &now, nullptr);
          if (now == GST_STATE_PLAYING) {
            {
              std::lock_guard lock(self->lock_);
              self->playing_ = true;
            }
            self->changed_.notify_all();
          }
        }
        break;
      default:
        break;
    }
    // A sync handler that drops a message owns it: a message kept holds its source, and through
    // it the whole pipeline (its bus's wake-up sockets, the sink's server connection) for ever.
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  Tone tone_;
  StreamEvents events_;
  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  bool audible_ = false;
  std::int64_t endFrame_ = -1;
  // Written before PLAYING, then only by the source's streaming thread (atomic because GStreamer's
  // own hand-over between the two threads is invisible to a race checker).
  std::atomic<std::int64_t> startFrame_{0};
  std::atomic<std::int64_t> nextFrame_{0};

  std::mutex lock_;
  std::condition_variable changed_;
  bool playing_ = false;
  bool started_ = false;
  // Steady-clock nanoseconds: when start() saw the pipeline play (set before `started_`), when
  // the started pipeline failed (-1: it has not; set on a streaming thread), and when played()
  // last read the position, which it was (0: never). played() may run while start() does.
  std::atomic<std::int64_t> startedNs_{0};
  std::atomic<std::int64_t> failedNs_{-1};
  mutable std::atomic<std::int64_t> lastReadNs_{0};
  mutable std::atomic<double> lastPlayed_{0.0};
  std::optional<std::string> error_;
};

class PipelineBackend final : public AudioBackend {
 public:
  explicit PipelineBackend(SinkChoice choice) : choice_(choice) {}

  std::unique_ptr<AudioStream> open(const Tone& tone, StreamEvents events,
                                    std::string& error) noexcept override {
    try {
      const char* sink = choice_ == SinkChoice::silent ? "fakesink" : "pulsesink";
      auto stream = std::make_unique<PipelineStream>(tone, std::move(events));
      if (!stream->build(sink, error)) return nullptr;
      return stream;
    } catch (const std::exception& failure) {
      error = failure.what();
      return nullptr;
    }
  }

 private:
  SinkChoice choice_;
};

}  // namespace
}  // namespace sonovel::gst

extern "C" __attribute__((visibility("default"))) sonovel::gst::AudioBackend*
sonovel_gst_create_backend(sonovel::gst::SinkChoice choice, std::string* error) {
  GError* failure = nullptr;
  if (!gst_init_check(nullptr, nullptr, &failure)) {
    if (error) *error = failure && failure->message ? failure->message : "GStreamer did not start.";
    if (failure) g_error_free(failure);
    return nullptr;
  }
  // Nothing may be thrown to the agent, whose C++ runtime is not the module's.
  try {
    return new sonovel::gst::PipelineBackend(choice);
  } catch (const std::exception& failure) {
    if (error) *error = failure.what();
    return nullptr;
  }
}
