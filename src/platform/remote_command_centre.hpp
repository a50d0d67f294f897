#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace sonovel {

enum class RemoteCommand {
  togglePlayPause,
  play,
  pause,
  nextTrack,
  previousTrack,
  changePlaybackPosition
};

struct RemoteCommandEvent {
  // Present only for a change-playback-position event: the position asked for, seconds.
  std::optional<double> positionTime;
};

enum class RemoteCommandHandlerStatus : int {
  success = 0,
  noSuchContent = 100,
  commandFailed = 200
};

// May be called on any thread the centre chooses.
using RemoteCommandHandler = std::function<RemoteCommandHandlerStatus(const RemoteCommandEvent&)>;

// Opaque value returned by addTarget; hand it back to removeTarget.
using RemoteTarget = std::uint64_t;

// The system's remote commands (media keys, headset buttons).
// Not thread-safe; call from the main thread only. Handlers may run on another thread.
class RemoteCommandCentre {
 public:
  virtual ~RemoteCommandCentre() = default;
  virtual void setEnabled(RemoteCommand command, bool enabled) = 0;
  virtual RemoteTarget addTarget(RemoteCommand command, RemoteCommandHandler handler) = 0;
  virtual void removeTarget(RemoteCommand command, RemoteTarget target) = 0;
};

}  // namespace sonovel
