#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/now_playing_centre.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::mpris {

// Seconds as the microseconds MPRIS counts in, rounded to the nearest: 0 for anything not above 0
// (or not a number), the largest int64 for a count beyond it (as secondsToCount has it).
std::int64_t mprisMicros(double seconds);

// The entry as an MPRIS player shows it: its track id, playback status and a position that moves
// on by itself while playing, and whether the position jumped. Keeps no bus.
// Not thread-safe; call from the main thread only.
class MprisTrack {
 public:
  // A new elapsed time further than this from where the entry had moved to counts as a jump.
  static constexpr double kSeekToleranceSeconds = 1.0;

  explicit MprisTrack(Runtime& runtime) : runtime_(runtime) {}

  const std::optional<NowPlayingInfo>& info() const { return info_; }
  void setInfo(std::optional<NowPlayingInfo> info);
  void setState(PlaybackState state);

  // An object path of our own, new whenever the title or the artist changes (not on a clear);
  // MPRIS's "no track" path while nothing is shown.
  std::string trackPath() const;
  // "Playing", "Paused" or "Stopped" (also while nothing is shown).
  std::string playbackStatus() const;
  // The position now: the last elapsed time given, moved on by the time since while playing,
  // within 0 and a known length.
  std::int64_t positionMicros() const;
  // Whether the position jumped since the last call.
  bool takeSeeked() { return std::exchange(seeked_, false); }

 private:
  double positionAt(MonoTime now) const;

  Runtime& runtime_;
  std::optional<NowPlayingInfo> info_;
  PlaybackState state_ = PlaybackState::stopped;
  std::uint64_t track_ = 0;
  std::optional<std::pair<std::string, std::string>> trackKey_;
  double anchorSeconds_ = 0;
  MonoTime anchorAt_{};
  bool seeked_ = false;
};

}  // namespace sonovel::mpris
