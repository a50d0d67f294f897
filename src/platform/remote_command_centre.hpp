#pragma once

#include <functional>
#include <optional>

#include "platform/subscription.hpp"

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

// The system's remote commands (media keys, headset buttons).
// Not thread-safe; call from the main thread only. Handlers may run on another thread.
class RemoteCommandCentre {
 public:
  virtual ~RemoteCommandCentre() = default;
  virtual void setEnabled(RemoteCommand command, bool enabled) = 0;
  // Adds `handler` as a target of `command` for as long as the handle is kept: dropping it
  // removes the target from the command it was added to. The handle may outlive the centre.
  [[nodiscard]] virtual Subscription addTarget(RemoteCommand command,
                                               RemoteCommandHandler handler) = 0;
};

}  // namespace sonovel
