#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The seam between the agent and its GStreamer module. The module (built from module/) is loaded
// with dlopen on first use, so that the agent neither links GStreamer nor pays for it before the
// first song; only these types cross the seam, and no Asio type does.
//
// No exception crosses it either: a failure comes back as its description. The agent links its
// own copy of the C++ runtime (it starts faster without resolving the shared one), the module
// uses the shared one, and an exception thrown under one runtime cannot be caught under the other.
// Memory may cross (strings, the stream, the callbacks): both runtimes allocate with malloc.
//
// Every call below blocks (GStreamer state changes, the sound server's connection): make them on
// the backend's own thread, never on the main thread, except AudioStream::played().

namespace sonovel::gst {

// Where the sound goes.
enum class SinkChoice {
  // The sound server through pulsesink (PulseAudio or PipeWire), on the sink's own clock. When no
  // server answers, opening fails with pulsesink's description: a song that cannot be heard is
  // never played silently in its place.
  soundServer,
  // A fakesink that keeps the song's pace on the system clock: a real, timed pipeline with no
  // sound, only when asked for (tests, machines without sound; see sinkFromEnvironment).
  silent,
};

// What to play: the synthesized song (song_tone.hpp).
struct Tone {
  double pitchHz = 440.0;
  // Seconds; the stream ends there. None: it plays on.
  std::optional<double> duration;
};

// Called on GStreamer's threads; post onwards, never block.
struct StreamEvents {
  std::function<void()> ended;
  std::function<void(std::string)> failed;
};

// One pipeline, started at most once. A new one is made for every start, so a played pipeline is
// never reused and none sits prerolled: pulsesink's clock runs on in PAUSED, and a played
// pipeline that is paused, flushed and played again can lose its clock or its sound.
class AudioStream {
 public:
  virtual ~AudioStream() = default;  // tears the pipeline down (blocks 1-3 ms)
  // From READY to PLAYING with the song starting at `from` seconds; returns once the pipeline has
  // prerolled and reached PLAYING, with nothing, or with GStreamer's description of the failure
  // (or the time-out's, for a pipeline that gets neither this far nor an error).
  virtual std::optional<std::string> start(double from) noexcept = 0;
  // Seconds of the song played since start(): 0 until the sound begins; after the output failed,
  // up to the failure. One thread at a time (the one that reads the position), also while
  // start() runs; does not wait for the streaming threads.
  virtual double played() const = 0;
  // Whether the sound goes to a sound server (false: the silent fakesink).
  virtual bool audible() const = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // A pipeline for `tone`, brought to READY (with pulsesink: connected to the server); or nullptr
  // with GStreamer's description in `error` (without a server, pulsesink's "Failed to connect:
  // ..."). pulsesink shares one server connection among the pipelines open at once:
  // while a pipeline of a server that has gone is still open, a new one gets its dead connection
  // and fails; once all are torn down, the next one connects anew.
  virtual std::unique_ptr<AudioStream> open(const Tone& tone, StreamEvents events,
                                            std::string& error) noexcept = 0;
};

// The module's one entry point, looked up by this name: initialises GStreamer and returns the
// backend (owned by the caller), or nullptr with a description in `error`.
using CreateBackend = AudioBackend* (*)(SinkChoice choice, std::string* error);
inline constexpr const char* kCreateBackendSymbol = "sonovel_gst_create_backend";
// The module's file name, beside the agent's executable.
inline constexpr const char* kModuleFileName = "sonovel-gst.so";

}  // namespace sonovel::gst
