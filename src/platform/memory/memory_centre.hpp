#pragma once

#include <map>
#include <optional>
#include <utility>

#include "platform/now_playing_centre.hpp"
#include "platform/remote_command_centre.hpp"

namespace sonovel {

// A Now Playing centre that only remembers: the agent's centre where the system has none, and the
// centre of tests. Not thread-safe; call from the main thread only.
class InMemoryNowPlayingCentre final : public NowPlayingCentre {
 public:
  std::optional<NowPlayingInfo> nowPlayingInfo() const override { return info_; }
  void setNowPlayingInfo(std::optional<NowPlayingInfo> info) override { info_ = std::move(info); }
  void setPlaybackState(PlaybackState state) override { state_ = state; }
  PlaybackState playbackState() const { return state_; }

 private:
  std::optional<NowPlayingInfo> info_;
  PlaybackState state_ = PlaybackState::stopped;
};

// A remote-command centre that only remembers its handlers; `press` plays the system's part in
// tests. Not thread-safe; call from the main thread only.
class InMemoryRemoteCommandCentre final : public RemoteCommandCentre {
 public:
  void setEnabled(RemoteCommand command, bool enabled) override { enabled_[command] = enabled; }
  RemoteTarget addTarget(RemoteCommand command, RemoteCommandHandler handler) override {
    const RemoteTarget target = next_++;
    handlers_.emplace(target, std::make_pair(command, std::move(handler)));
    return target;
  }
  void removeTarget(RemoteCommand, RemoteTarget target) override { handlers_.erase(target); }

  // Delivers `event` to every handler of `command`, as the system would.
  void press(RemoteCommand command, const RemoteCommandEvent& event = {}) {
    for (auto& [target, entry] : handlers_) {
      if (entry.first == command) entry.second(event);
    }
  }
  std::size_t handlerCount() const { return handlers_.size(); }
  bool enabled(RemoteCommand command) const {
    auto it = enabled_.find(command);
    return it != enabled_.end() && it->second;
  }

 private:
  RemoteTarget next_ = 1;
  std::map<RemoteTarget, std::pair<RemoteCommand, RemoteCommandHandler>> handlers_;
  std::map<RemoteCommand, bool> enabled_;
};

}  // namespace sonovel
