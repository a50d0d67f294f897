#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

 private:
  friend struct InMemoryCentreTestSeam;

  std::optional<NowPlayingInfo> info_;
  PlaybackState state_ = PlaybackState::stopped;
};

// A remote-command centre that only remembers its handlers; InMemoryCentreTestSeam::press plays
// the system's part in tests. Not thread-safe; call from the main thread only.
class InMemoryRemoteCommandCentre final : public RemoteCommandCentre {
 public:
  void setEnabled(RemoteCommand command, bool enabled) override { enabled_[command] = enabled; }
  [[nodiscard]] Subscription addTarget(RemoteCommand command,
                                       RemoteCommandHandler handler) override {
    const std::uint64_t target = targets_->next++;
    targets_->handlers.emplace(target, std::make_pair(command, std::move(handler)));
    return Subscription([weak = std::weak_ptr<Targets>(targets_), target] {
      if (auto targets = weak.lock()) targets->handlers.erase(target);
    });
  }

 private:
  friend struct InMemoryCentreTestSeam;

  // Shared with the handles, which may outlive the centre.
  struct Targets {
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<RemoteCommand, RemoteCommandHandler>> handlers;
  };
  std::shared_ptr<Targets> targets_ = std::make_shared<Targets>();
  std::map<RemoteCommand, bool> enabled_;
};

// Reads the in-memory centres and plays the system's part, for tests only.
struct InMemoryCentreTestSeam {
  static PlaybackState playbackState(const InMemoryNowPlayingCentre& centre) {
    return centre.state_;
  }
  static std::size_t handlerCount(const InMemoryRemoteCommandCentre& commands) {
    return commands.targets_->handlers.size();
  }
  static bool enabled(const InMemoryRemoteCommandCentre& commands, RemoteCommand command) {
    auto it = commands.enabled_.find(command);
    return it != commands.enabled_.end() && it->second;
  }
  // Delivers `event` to every handler of `command`, as the system would, and as MprisCentre does:
  // a command that is not enabled reaches no handler. A handler may add or remove handlers; call
  // the ones registered at the press.
  static void press(InMemoryRemoteCommandCentre& commands, RemoteCommand command,
                    const RemoteCommandEvent& event = {}) {
    if (!enabled(commands, command)) return;
    std::vector<RemoteCommandHandler> called;
    for (const auto& [target, entry] : commands.targets_->handlers) {
      if (entry.first == command) called.push_back(entry.second);
    }
    for (const auto& handler : called) handler(event);
  }
};

}  // namespace sonovel
