#include "platform/mpris/mpris_track.hpp"

#include <algorithm>
#include <chrono>

#include "support/seconds.hpp"

namespace sonovel::mpris {

std::int64_t mprisMicros(double seconds) { return secondsToCount(seconds, 1e6); }

void MprisTrack::setInfo(std::optional<NowPlayingInfo> info) {
  if (!info) {
    info_.reset();
    return;
  }
  const MonoTime now = runtime_.monoNow();
  std::pair<std::string, std::string> key{info->title, info->artist};
  const bool sameTrack = trackKey_ == key;
  if (!sameTrack) {
    ++track_;
    trackKey_ = std::move(key);
  }
  // Writing the entry back unchanged (as when artwork arrives) keeps the position moving; a new
  // elapsed time or rate starts it again from the value given.
  const bool restarted = !info_ || !sameTrack ||
                         info->elapsedPlaybackTime != info_->elapsedPlaybackTime ||
                         info->playbackRate != info_->playbackRate;
  if (restarted) {
    if (info_ && sameTrack &&
        std::fabs(info->elapsedPlaybackTime - positionAt(now)) > kSeekToleranceSeconds) {
      seeked_ = true;
    }
    anchorSeconds_ = info->elapsedPlaybackTime;
    anchorAt_ = now;
  }
  info_ = std::move(info);
}

void MprisTrack::setState(PlaybackState state) {
  const MonoTime now = runtime_.monoNow();
  anchorSeconds_ = positionAt(now);
  anchorAt_ = now;
  state_ = state;
}

std::string MprisTrack::trackPath() const {
  return info_ ? "/org/sonovel/track/" + std::to_string(track_)
               : "/org/mpris/MediaPlayer2/TrackList/NoTrack";
}

std::string MprisTrack::playbackStatus() const {
  if (!info_) return "Stopped";
  switch (state_) {
    case PlaybackState::playing:
      return "Playing";
    case PlaybackState::paused:
      return "Paused";
    case PlaybackState::stopped:
      break;
  }
  return "Stopped";
}

double MprisTrack::positionAt(MonoTime now) const {
  double seconds = anchorSeconds_;
  if (info_ && state_ == PlaybackState::playing && info_->playbackRate > 0) {
    seconds += std::chrono::duration<double>(now - anchorAt_).count() * info_->playbackRate;
  }
  if (info_ && info_->playbackDuration > 0) seconds = std::min(seconds, info_->playbackDuration);
  return std::max(seconds, 0.0);
}

std::int64_t MprisTrack::positionMicros() const {
  return info_ ? mprisMicros(positionAt(runtime_.monoNow())) : 0;
}

}  // namespace sonovel::mpris
