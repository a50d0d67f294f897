#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/now_playing_centre.hpp"
#include "platform/remote_command_centre.hpp"

namespace sonovel::apple {

// The system's Now Playing entry of the process (MPNowPlayingInfoCenter) and its remote commands
// (MPRemoteCommandCenter), from MediaPlayer. The entry's artwork is shown from the bitmap the
// decoder (AppKitImageDecoder) put into the artwork's image, at whatever size MediaPlayer asks
// for. Dropping a target's handle removes it from the command object it was added to, whatever
// object the system's centre gives for that command by then; targets still registered are removed
// when the centre goes, and a handle may outlive the centre.
// Not thread-safe; call from the main thread only. Handlers, and the artwork's image handler, run
// on the thread MediaPlayer calls them on.
class MediaPlayerCentre final : public NowPlayingCentre, public RemoteCommandCentre {
 public:
  MediaPlayerCentre();
  ~MediaPlayerCentre() override;
  MediaPlayerCentre(const MediaPlayerCentre&) = delete;
  MediaPlayerCentre& operator=(const MediaPlayerCentre&) = delete;

  std::optional<NowPlayingInfo> nowPlayingInfo() const override;
  void setNowPlayingInfo(std::optional<NowPlayingInfo> info) override;
  void setPlaybackState(PlaybackState state) override;

  void setEnabled(RemoteCommand command, bool enabled) override;
  [[nodiscard]] Subscription addTarget(RemoteCommand command,
                                       RemoteCommandHandler handler) override;

 private:
  // The Objective-C objects, kept out of this header so that C++ sources can include it. Shared
  // with the targets' handles, which may outlive the centre.
  struct Objects;
  std::shared_ptr<Objects> objects_;
  std::optional<NowPlayingInfo> info_;
};

}  // namespace sonovel::apple
