#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What was heard: a recorder of the sound server's "testsink.monitor" and the reading of the
// synthesized songs (src/platform/gst/song_tone.hpp) out of its recording.

namespace sonovel::audio {

double wallMs();  // CLOCK_REALTIME, milliseconds since 1970

// Records the monitor in 1 ms chunks on its own thread (libpulse-simple), stamping every chunk
// with the wall clock when it arrives. The stamps late by the thread's wake-ups are set right by
// the chunks around them (the sample clock keeps its pace over a tenth of a second).
class Recorder {
 public:
  // Connects to `server` (a PULSE_SERVER text) and starts recording; throws when it cannot.
  explicit Recorder(const std::string& server);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Stops recording; the recording is complete afterwards.
  void stop();

  // The left channel, from the first sample recorded.
  const std::vector<std::int16_t>& samples() const { return samples_; }
  // The wall-clock time at which sample `index` was heard.
  double timeOf(std::size_t index) const;
  // The first sample at or after `fromMs` louder than the silence.
  std::optional<std::size_t> soundAfter(double fromMs) const;

 private:
  void record();
  void settleStamps();

  void* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::vector<std::int16_t> samples_;
  // Chunk i ends at sample chunkEnd_[i] and arrived at chunkMs_[i].
  std::vector<std::size_t> chunkEnd_;
  std::vector<double> chunkMs_;
  std::vector<double> settledMs_;  // per chunk: the wall time of sample 0, settled
};

// One marker burst: the song was at `second` when sample `at` was heard.
struct Marker {
  std::size_t at = 0;
  std::int64_t second = 0;
};

// The complete marker bursts in [from, to) of the samples, in order.
std::vector<Marker> markersIn(const std::vector<std::int16_t>& samples, std::size_t from,
                              std::size_t to);
// The pitch of the tone in `seconds` of samples from `from` (bursts left out), in Hz, to 1 Hz.
double pitchAt(const std::vector<std::int16_t>& samples, std::size_t from, double seconds);

}  // namespace sonovel::audio
