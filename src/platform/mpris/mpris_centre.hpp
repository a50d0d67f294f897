#pragma once

#include <asio/awaitable.hpp>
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
#include "runtime/runtime.hpp"
#include "support/liveness.hpp"

namespace sonovel {

class BusDriver;

// The Linux Now Playing entry and remote commands: an MPRIS player on the D-Bus session bus,
// named org.mpris.MediaPlayer2.sonovel.instance<pid>. The entry becomes the player's Metadata,
// PlaybackStatus and Position; the player's PlayPause, Play, Pause, Next, Previous and
// SetPosition methods call the registered handlers.
// Nothing on the bus is needed before the first entry: the centre keeps everything in memory and
// only when the first entry is shown loads libsystemd (on a worker thread) and connects; the
// player then shows whatever was set meanwhile, handlers and enabled commands included, and stays
// on the bus for the rest of the process. Without a session bus, or should the bus refuse the
// name or drop the connection later, the centre goes on remembering the entry and the handlers
// without a bus, like the in-memory centre.
// Not thread-safe; call from the main thread only. Handlers run on the main thread.
class MprisCentre final : public NowPlayingCentre, public RemoteCommandCentre {
 public:
  // Cheap: touches neither libsystemd nor the bus until the first entry is shown.
  static std::unique_ptr<MprisCentre> open(Runtime& runtime);
  ~MprisCentre() override;
  MprisCentre(const MprisCentre&) = delete;
  MprisCentre& operator=(const MprisCentre&) = delete;

  std::optional<NowPlayingInfo> nowPlayingInfo() const override { return track_.info(); }
  void setNowPlayingInfo(std::optional<NowPlayingInfo> info) override;
  void setPlaybackState(PlaybackState state) override;

  void setEnabled(RemoteCommand command, bool enabled) override;
  RemoteTarget addTarget(RemoteCommand command, RemoteCommandHandler handler) override;
  void removeTarget(RemoteCommand command, RemoteTarget target) override;

 private:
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
  static asio::awaitable<void> connect(Runtime& runtime, Liveness<MprisCentre>::Watch alive);
  // Puts the player on the connected bus; false when that fails.
  bool attach();
  void detach();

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
  sd_bus* bus_ = nullptr;
  std::unique_ptr<BusDriver> driver_;

  MprisTrack track_;

  RemoteTarget nextTarget_ = 1;
  std::map<RemoteTarget, std::pair<RemoteCommand, RemoteCommandHandler>> handlers_;
  std::map<RemoteCommand, bool> enabled_;

  Shown shown_;
  bool flushPosted_ = false;
  Liveness<MprisCentre> alive_{this};
};

}  // namespace sonovel
