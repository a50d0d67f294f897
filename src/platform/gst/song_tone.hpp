#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

// The sound of a song of the simulated catalog, synthesized where it is played: a steady tone
// whose pitch names the song, and at every whole second k a short burst of a high tone whose
// length names k. A recording of the output therefore says which second of which song was heard
// when. Shared by the audio backend (which plays it) and the recorded checks (which read it).

namespace sonovel::gst {

inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;
inline constexpr double kMarkerHz = 6000.0;
inline constexpr double kToneLevel = 0.25;
inline constexpr double kMarkerLevel = 0.5;
inline constexpr int kPitchCount = 30;

// 220 Hz to 800 Hz in steps of 20 Hz, chosen by a hash of the song's identifier.
inline double songPitch(std::string_view id) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : id) hash = (hash ^ c) * 16777619u;
  return 220.0 + 20.0 * static_cast<double>(hash % kPitchCount);
}

// Length of the burst at second k: 5 ms plus 1 ms per second, counted modulo 400.
inline int markerFrames(std::int64_t second) {
  return (5 + static_cast<int>(second % 400)) * (kSampleRate / 1000);
}
// The second whose burst is `frames` long (modulo 400), or nullopt when no burst is that long.
inline std::optional<std::int64_t> secondOfMarker(double frames) {
  const double ms = frames * 1000.0 / kSampleRate;
  const auto k = static_cast<std::int64_t>(std::lround(ms - 5.0));
  if (k < 0 || k >= 400 || std::abs(ms - 5.0 - static_cast<double>(k)) > 0.3) return std::nullopt;
  return k;
}

// The sample of the song at `frame` frames from its start, in [-1, 1].
inline double songSample(double pitchHz, std::int64_t frame) {
  const std::int64_t second = frame / kSampleRate;
  const std::int64_t inSecond = frame % kSampleRate;
  const double t = static_cast<double>(frame) / kSampleRate;
  constexpr double kTwoPi = 6.283185307179586;
  if (inSecond < markerFrames(second)) return kMarkerLevel * std::sin(kTwoPi * kMarkerHz * t);
  return kToneLevel * std::sin(kTwoPi * pitchHz * t);
}

}  // namespace sonovel::gst
