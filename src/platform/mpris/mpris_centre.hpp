#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/mpris/mpris_track.hpp"
#include "platform/mpris/sd_bus_library.hpp"
#include "platform/now_playing_centre.hpp"
#include "platform/remote_command_centre.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/runtime.hpp"
#include "support/liveness.hpp"

namespace sonovel::mpris {

class BusDriver;

// The Linux Now Playing entry and remote commands: an MPRIS player on the D-Bus session bus,
// named org.mpris.MediaPlayer2.sonovel.instance<pid>. The entry becomes the player's Metadata,
// PlaybackStatus and Position; the player's PlayPause, Play, Pause, Next, Previous and
// SetPosition methods call the registered handlers.
// Nothing on the bus is needed before the first entry: the centre keeps everything in memory and
// only when the first entry is shown loads libsystemd (on a worker thread) and connects; the
// player then shows whatever was set meanwhile, handlers and enabled commands included, and stays
// on the bus for the rest of the process. Without a session bus, or when the connection breaks
// (the bus was restarted, or is gone), the centre goes on remembering the entry and the handlers
// in memory, like the in-memory centre, and connects again later: after kFirstRetry, then after
// twice as long each time up to kLongestRetry, one attempt at a time, each a non-blocking connect
// that costs nothing while the bus is away. Once back on a bus the player shows the entry and the
// commands as they are then. A bus that refuses the name is not asked again.
// Not thread-safe; call from the main thread only. Handlers run on the main thread.
class MprisCentre final : public NowPlayingCentre, public RemoteCommandCentre {
 public:
  // The waits before the connection attempts that follow a failed or broken one.
  static constexpr std::chrono::milliseconds kFirstRetry{100};
  static constexpr std::chrono::milliseconds kLongestRetry{3200};

  // Cheap: touches neither libsystemd nor the bus until the first entry is shown.
  static std::unique_ptr<MprisCentre> open(Runtime& runtime);
  ~MprisCentre() override;
  MprisCentre(const MprisCentre&) = delete;
  MprisCentre& operator=(const MprisCentre&) = delete;

  std::optional<NowPlayingInfo> nowPlayingInfo() const override { return track_.info(); }
  void setNowPlayingInfo(std::optional<NowPlayingInfo> info) override;
  void setPlaybackState(PlaybackState state) override;

  void setEnabled(RemoteCommand command, bool enabled) override;
  // The handle may outlive the centre.
  [[nodiscard]] Subscription addTarget(RemoteCommand command,
                                       RemoteCommandHandler handler) override;

 private:
  friend struct MprisCentreTestSeam;

  // What the player's properties that signal their changes showed last.
  struct Shown {
    std::string metadata;
    std::string playbackStatus;
    std::map<std::string, bool> capabilities;
  };

  explicit MprisCentre(Runtime& runtime);
  Shown shownNow() const;
  // Starts connecting once, at the first entry.
  void connectOnce();
  asio::awaitable<void> load();
  // One attempt to connect and put the player on the bus; another is planned when it fails.
  void join();
  // Puts the player on the connected bus; false when that fails.
  bool attach();
  void detach();
  // The connection broke: off the bus until a later attempt succeeds.
  void lost();
  // Plans the next attempt, unless one is planned.
  void retryLater();
  asio::awaitable<void> retry(std::chrono::milliseconds delay);

  bool capable(RemoteCommand command) const;
  std::map<std::string, bool> capabilities() const;
  // A stable text of everything Metadata shows, to tell whether it changed.
  std::string metadataKey() const;
  bool press(RemoteCommand command, const RemoteCommandEvent& event);

  // Coalesces the changes of one turn of the loop into one PropertiesChanged (and Seeked).
  void changed();
  void flush();

  static int onNameReply(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* self, sd_bus_error*);
  static int getPlaybackStatus(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* self, sd_bus_error*);
  static int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* self, sd_bus_error*);
  static int getCapability(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* self, sd_bus_error*);
  template <RemoteCommand command>
  static int onPress(sd_bus_message* call, void* self, sd_bus_error*);
  static int onSetPosition(sd_bus_message* call, void* self, sd_bus_error*);
  static int onIgnored(sd_bus_message* call, void*, sd_bus_error*);

  // Filled in with libsystemd's format marker when the player is put on the bus.
  static sd_bus_vtable rootVtable[];
  static sd_bus_vtable playerVtable[];

  Runtime& runtime_;
  bool connectStarted_ = false;
  const SdBusLibrary* library_ = nullptr;
  sd_bus* bus_ = nullptr;
  // The bus refused the name: the player stays off the bus.
  bool refused_ = false;
  bool retryPlanned_ = false;
  std::chrono::milliseconds retryDelay_ = kFirstRetry;
  std::uint64_t attempts_ = 0;
  std::unique_ptr<BusDriver> driver_;

  MprisTrack track_;

  std::uint64_t nextTarget_ = 1;
  std::map<std::uint64_t, std::pair<RemoteCommand, RemoteCommandHandler>> handlers_;
  std::map<RemoteCommand, bool> enabled_;

  Shown shown_;
  bool flushPosted_ = false;
  // The bus's answers, the coalesced flush and the targets' handles reach the centre through
  // this: they may come after it is gone.
  Liveness<MprisCentre> alive_{this};
  // Loading libsystemd and the planned connection attempt; they go first.
  OwnedTask loading_;
  OwnedTask retrying_;
};

// What only tests read of a centre.
struct MprisCentreTestSeam {
  // How many times the centre has tried to connect to the bus so far.
  static std::uint64_t connectionAttempts(const MprisCentre& centre) { return centre.attempts_; }
};

}  // namespace sonovel::mpris
