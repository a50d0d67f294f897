#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/image.hpp"

namespace sonovel {

// Artwork for the Now Playing entry: the decoded image and the address it came from.
struct Artwork {
  double width = 0;
  double height = 0;
  std::string url;
  std::shared_ptr<const Image> image;
};

enum class PlaybackState : int { playing = 1, paused = 2, stopped = 3 };

// The system's one Now Playing entry of the process.
struct NowPlayingInfo {
  std::string title;
  std::string artist;
  double playbackDuration = 0;     // seconds
  double elapsedPlaybackTime = 0;  // seconds
  double playbackRate = 0;         // 1.0 playing, 0.0 otherwise
  unsigned mediaType = 2;
  std::shared_ptr<const Artwork> artwork;  // none until downloaded and decoded
};

// Not thread-safe; call from the main thread only.
class NowPlayingCentre {
 public:
  virtual ~NowPlayingCentre() = default;
  // The entry now shown, or none.
  virtual std::optional<NowPlayingInfo> nowPlayingInfo() const = 0;
  // Replaces the whole entry; none removes it.
  virtual void setNowPlayingInfo(std::optional<NowPlayingInfo> info) = 0;
  virtual void setPlaybackState(PlaybackState state) = 0;
};

}  // namespace sonovel
