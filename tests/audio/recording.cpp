#include "recording.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/gst/song_tone.hpp"

namespace sonovel::audio {
namespace {

constexpr int kChunkFrames = gst::kSampleRate / 1000;
// Louder than this is sound (the tone's peaks are 8191, the bursts' 16383).
constexpr int kSilence = 300;
// A sample-to-sample step this large is a burst (the tone's steps stay below 900).
constexpr int kBurstStep = 4000;

}  // namespace

double wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Recorder::Recorder(const std::string& server) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(gst::kSampleRate), 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = kChunkFrames * 4;
  int error = 0;
  auto* stream = pa_simple_new(server.c_str(), "sonovel-recorder", PA_STREAM_RECORD,
                               "testsink.monitor", "recording", &spec, nullptr, &attr, &error);
  if (!stream) throw std::runtime_error(std::string("recorder: ") + pa_strerror(error));
  stream_ = stream;
  samples_.reserve(static_cast<std::size_t>(gst::kSampleRate) * 120);
  thread_ = std::thread([this] { record(); });
}

Recorder::~Recorder() {
  stop();
}

void Recorder::stop() {
  if (!stream_) return;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  pa_simple_free(static_cast<pa_simple*>(stream_));
  stream_ = nullptr;
  settleStamps();
}

void Recorder::record() {
  std::int16_t chunk[kChunkFrames * 2];
  auto* stream = static_cast<pa_simple*>(stream_);
  while (!stopping_) {
    int error = 0;
    if (pa_simple_read(stream, chunk, sizeof chunk, &error) < 0) break;
    const double now = wallMs();
    for (int i = 0; i < kChunkFrames; ++i) samples_.push_back(chunk[2 * i]);
    chunkEnd_.push_back(samples_.size());
    chunkMs_.push_back(now);
  }
}

void Recorder::settleStamps() {
  // Each chunk's stamp says when sample 0 was heard at the latest; the earliest of its
  // neighbours within 50 chunks either way is the least delayed by the thread's wake-ups.
  const std::size_t n = chunkEnd_.size();
  std::vector<double> origin(n);
  for (std::size_t i = 0; i < n; ++i) {
    origin[i] = chunkMs_[i] - static_cast<double>(chunkEnd_[i]) * 1000.0 / gst::kSampleRate;
  }
  settledMs_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = i >= 50 ? i - 50 : 0;
    const std::size_t to = std::min(n, i + 51);
    settledMs_[i] = *std::min_element(origin.begin() + static_cast<long>(from),
                                      origin.begin() + static_cast<long>(to));
  }
}

double Recorder::timeOf(std::size_t index) const {
  if (chunkEnd_.empty()) return NAN;
  const auto it = std::upper_bound(chunkEnd_.begin(), chunkEnd_.end(), index);
  const std::size_t chunk = std::min<std::size_t>(it - chunkEnd_.begin(), chunkEnd_.size() - 1);
  return settledMs_[chunk] + static_cast<double>(index) * 1000.0 / gst::kSampleRate;
}

std::optional<std::size_t> Recorder::soundAfter(double fromMs) const {
  // The first chunk that arrived after fromMs, then back by one chunk of slack.
  const auto it = std::lower_bound(chunkMs_.begin(), chunkMs_.end(), fromMs);
  std::size_t chunk = static_cast<std::size_t>(it - chunkMs_.begin());
  std::size_t index = chunk > 0 ? chunkEnd_[chunk - 1] : 0;
  for (; index < samples_.size(); ++index) {
    if (std::abs(samples_[index]) > kSilence) return index;
  }
  return std::nullopt;
}

std::vector<Marker> markersIn(const std::vector<std::int16_t>& samples, std::size_t from,
                              std::size_t to) {
  std::vector<Marker> markers;
  to = std::min(to, samples.size());
  auto isStep = [&](std::size_t i) {
    return i > 0 && std::abs(samples[i] - samples[i - 1]) > kBurstStep;
  };
  std::size_t i = std::max<std::size_t>(from, 1);
  // A burst cut by the start of the range is not counted.
  while (i < to && isStep(i)) ++i;
  while (i < to) {
    if (!isStep(i)) {
      ++i;
      continue;
    }
    // A burst: steps no more than 16 samples apart. Its first step is its second sample (the
    // burst starts at phase 0); the step after its last sample is the tone again.
    const std::size_t first = i;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < to && j <= last + 16; ++j) {
      if (isStep(j)) last = j;
    }
    if (last + 16 >= to) break;  // cut by the end of the range
    if (const auto second = gst::secondOfMarker(static_cast<double>(last - first + 1))) {
      markers.push_back(Marker{first - 1, *second});
    }
    i = last + 1;
  }
  return markers;
}

double pitchAt(const std::vector<std::int16_t>& samples, std::size_t from, double seconds) {
  const std::size_t to =
      std::min(samples.size(), from + static_cast<std::size_t>(seconds * gst::kSampleRate));
  // Rising crossings of the tone, ignoring the bursts (and 2 ms around them).
  std::vector<double> crossings;
  std::size_t quietSince = from;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (std::abs(samples[i] - samples[i - 1]) > kBurstStep / 4) {
      quietSince = i + 96;
      continue;
    }
    if (i < quietSince) continue;
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double a = samples[i - 1], b = samples[i];
      crossings.push_back(static_cast<double>(i - 1) + (-a) / (b - a));
    }
  }
  // Median period between neighbouring crossings with no burst between them.
  std::vector<double> periods;
  for (std::size_t k = 1; k < crossings.size(); ++k) {
    const double period = crossings[k] - crossings[k - 1];
    if (period > 40 && period < 250) periods.push_back(period);
  }
  if (periods.empty()) return 0.0;
  std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2),
                   periods.end());
  return gst::kSampleRate / periods[periods.size() / 2];
}

}  // namespace sonovel::audio
