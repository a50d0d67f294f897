// Clock sampling.
#include "music/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "music/sample.hpp"
#include "music/tuning.hpp"

namespace sonovel {
namespace {

// Where the player stood at the last sample: each sample projected to that moment at one second
// per second, and the median taken, so that one read delayed by other work does not move it.
double medianProjection(const std::vector<Sample>& samples) {
  const Sample& last = samples.back();
  std::vector<double> projected;
  projected.reserve(samples.size());
  for (const Sample& s : samples) projected.push_back(s.position + (last.ms - s.ms) / 1000.0);
  std::sort(projected.begin(), projected.end());
  return projected[projected.size() / 2];
}

}  // namespace

asio::awaitable<ClockReading> readClock(Runtime& runtime, Player& player,
                                        const PlayerWatch& watch) {
  std::vector<Sample> samples;
  samples.reserve(tuning::kClockSamples);
  for (int i = 0; i < tuning::kClockSamples; ++i) {
    // Wall clock first, playback time right after, nothing in between.
    const double ms = runtime.nowMs();
    const double t = player.playbackTime();
    // A time the reply could not carry (not finite) counts as 0, as in the state events;
    // negative reads are kept as they are.
    samples.push_back({ms, std::isfinite(t) ? t : 0.0});
    co_await runtime.sleepFor(tuning::kClockSampleGap);
  }
  const bool playing = watch.isPlaying();
  const Sample& last = samples.back();
  co_return ClockReading{playing ? medianProjection(samples) : last.position, last.ms, playing,
                         watch.currentSongId()};
}

}  // namespace sonovel
