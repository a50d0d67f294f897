#include "platform/mpris/mpris_centre.hpp"

#include <unistd.h>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "platform/mpris/art_url.hpp"
#include "platform/mpris/bus_driver.hpp"
#include "platform/mpris/dbus_text.hpp"
#include "platform/mpris/session_bus.hpp"
#include "support/main_thread.hpp"

namespace sonovel::mpris {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// Only called once libsystemd is loaded: the bus and its callbacks exist only then.
const SdBusLibrary& sd() {
  return *SdBusLibrary::load();
}

// Replies of RequestName that leave the name to us.
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

int appendEntry(sd_bus_message* m, const char* key, const char* type, const char* value) {
  int r = sd().message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd().message_append(m, "s", key);
  if (r >= 0) r = sd().message_append(m, "v", type, value);
  if (r >= 0) r = sd().message_close_container(m);
  return r;
}

int getFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  return sd().message_append(reply, "b", 0);
}

int getOne(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
           sd_bus_error*) {
  return sd().message_append(reply, "d", 1.0);
}

int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd().message_append(reply, "s", "Sonovel");
}

int getNothing(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
  return sd().message_append(reply, "as", 0);
}

int doNothing(sd_bus_message* call, void*, sd_bus_error*) {
  return sd().reply_method_return(call, nullptr);
}

// SD_BUS_VTABLE_START without the address of libsystemd's format marker, which the agent cannot
// link to; attach() puts it in once libsystemd is loaded.
constexpr sd_bus_vtable vtableStart() {
  return {.type = _SD_BUS_VTABLE_START,
          .flags = 0,
          .x = {.start = {.element_size = sizeof(sd_bus_vtable),
                          .features = _SD_BUS_VTABLE_PARAM_NAMES,
                          .vtable_format_reference = nullptr}}};
}

constexpr auto kChanges = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;

}  // namespace

// The player does not raise or quit: the host owns the window and the process.
sd_bus_vtable MprisCentre::rootVtable[] = {
    vtableStart(),
    SD_BUS_METHOD("Raise", "", "", doNothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", doNothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", getFalse, 0, kConst),
    SD_BUS_PROPERTY("CanRaise", "b", getFalse, 0, kConst),
    SD_BUS_PROPERTY("HasTrackList", "b", getFalse, 0, kConst),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, kConst),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getNothing, 0, kConst),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getNothing, 0, kConst),
    SD_BUS_VTABLE_END};

// Stop, Seek and OpenUri have no remote command to call; they answer and do nothing.
sd_bus_vtable MprisCentre::playerVtable[] = {
    vtableStart(),
    SD_BUS_METHOD("PlayPause", "", "", onPress<RemoteCommand::togglePlayPause>,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", onPress<RemoteCommand::play>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", onPress<RemoteCommand::pause>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Next", "", "", onPress<RemoteCommand::nextTrack>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", onPress<RemoteCommand::previousTrack>,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", onSetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getPlaybackStatus, 0, kChanges),
    SD_BUS_PROPERTY("Rate", "d", getOne, 0, kConst),
    SD_BUS_PROPERTY("MinimumRate", "d", getOne, 0, kConst),
    SD_BUS_PROPERTY("MaximumRate", "d", getOne, 0, kConst),
    SD_BUS_PROPERTY("Volume", "d", getOne, 0, kConst),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, kChanges),
    // Position moves by itself; MPRIS has it read on demand and signals only jumps (Seeked).
    SD_BUS_PROPERTY("Position", "x", getPosition, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", getCapability, 0, kChanges),
    SD_BUS_PROPERTY("CanGoPrevious", "b", getCapability, 0, kChanges),
    SD_BUS_PROPERTY("CanPlay", "b", getCapability, 0, kChanges),
    SD_BUS_PROPERTY("CanPause", "b", getCapability, 0, kChanges),
    SD_BUS_PROPERTY("CanSeek", "b", getCapability, 0, kChanges),
    SD_BUS_PROPERTY("CanControl", "b", getCapability, 0, kChanges), SD_BUS_VTABLE_END};

std::unique_ptr<MprisCentre> MprisCentre::open(Runtime& runtime) {
  return std::unique_ptr<MprisCentre>(new MprisCentre(runtime));
}

MprisCentre::MprisCentre(Runtime& runtime) : runtime_(runtime), track_(runtime) {
  shown_ = shownNow();
}

MprisCentre::~MprisCentre() {
  detach();
}

MprisCentre::Shown MprisCentre::shownNow() const {
  return {metadataKey(), track_.playbackStatus(), capabilities()};
}

void MprisCentre::connectOnce() {
  if (connectStarted_) return;
  connectStarted_ = true;
  loading_ = OwnedTask(runtime_.executor(), load());
}

asio::awaitable<void> MprisCentre::load() {
  // Loading libsystemd reads and relocates several libraries: not on the main thread. The wait
  // ends by exception, before touching this, when the centre goes meanwhile.
  std::function<const SdBusLibrary*()> load = &SdBusLibrary::load;
  const SdBusLibrary* library = nullptr;
  try {
    library = co_await runtime_.offload(std::move(load));
  } catch (const std::system_error& failure) {
    if (failure.code() == asio::error::operation_aborted) throw;
    // No worker to load it on (no thread or descriptor left): the next entry shown tries again.
    connectStarted_ = false;
    co_return;
  }
  // Without libsystemd everything stays in memory.
  if (library == nullptr) co_return;
  library_ = library;
  join();
}

void MprisCentre::join() {
  if (bus_ != nullptr || refused_) return;
  ++attempts_;
  // Connecting to a local socket does not wait: the handshake is driven by the loop like any
  // other traffic. Without a session bus the attempt fails at once.
  sd_bus* bus = nullptr;
  if (openSessionBus(*library_, &bus) < 0) {
    retryLater();
    return;
  }
  bus_ = bus;
  if (!attach()) {
    detach();
    retryLater();
  }
}

void MprisCentre::lost() {
  detach();
  retryLater();
}

void MprisCentre::retryLater() {
  if (retryPlanned_ || refused_) return;
  retryPlanned_ = true;
  const std::chrono::milliseconds delay = retryDelay_;
  retryDelay_ = std::min(retryDelay_ * 2, kLongestRetry);
  retrying_ = OwnedTask(runtime_.executor(), retry(delay));
}

asio::awaitable<void> MprisCentre::retry(std::chrono::milliseconds delay) {
  // Throws instead once the centre has gone.
  co_await runtime_.sleepFor(delay);
  retryPlanned_ = false;
  join();
}

bool MprisCentre::attach() {
  rootVtable[0].x.start.vtable_format_reference = sd().vtable_format;
  playerVtable[0].x.start.vtable_format_reference = sd().vtable_format;
  if (sd().add_object_vtable(bus_, nullptr, kPath, kRootInterface, rootVtable, this) < 0 ||
      sd().add_object_vtable(bus_, nullptr, kPath, kPlayerInterface, playerVtable, this) < 0) {
    return false;
  }
  // The name carries the process id, so two agents never compete for it; the bus answers
  // later, and a refusal only takes the player off the bus.
  const std::string name = "org.mpris.MediaPlayer2.sonovel.instance" + std::to_string(::getpid());
  if (sd().request_name_async(bus_, nullptr, name.c_str(), 0, onNameReply, this) < 0) {
    return false;
  }
  if (sd().get_fd(bus_) < 0) return false;
  try {
    driver_ = std::make_unique<BusDriver>(runtime_.executor(), sd(), bus_, [this] { lost(); });
  } catch (const std::system_error&) {
    // The loop could not watch the socket: no player rather than a player that never answers.
    return false;
  }
  // Whoever looks at the player from now on reads its properties as they are; only later
  // changes are signalled.
  shown_ = shownNow();
  track_.takeSeeked();
  return true;
}

void MprisCentre::detach() {
  driver_.reset();
  if (bus_ != nullptr) bus_ = sd().close_unref(bus_);
}

int MprisCentre::onNameReply(sd_bus_message* reply, void* self, sd_bus_error*) {
  MprisCentre& centre = *static_cast<MprisCentre*>(self);
  std::uint32_t result = 0;
  // sd-bus answers a call itself with NoReply when the connection ends (or the bus never
  // answers): the connection failed, the name was not refused.
  const bool noAnswer = sd().message_is_method_error(reply, SD_BUS_ERROR_NO_REPLY) > 0;
  const bool owned = !sd().message_is_method_error(reply, nullptr) &&
                     sd().message_read(reply, "u", &result) >= 0 &&
                     (result == kPrimaryOwner || result == kAlreadyOwner);
  if (owned) {
    // On the bus again: a later loss starts its attempts from the shortest wait.
    centre.retryDelay_ = kFirstRetry;
    return 0;
  }
  // Not from inside the bus's own callback: detaching closes the bus.
  asio::post(centre.runtime_.executor(), [alive = centre.alive_.watch(), noAnswer,
                                           connection = centre.attempts_] {
    MprisCentre* c = alive.get();
    // The connection may have been replaced meanwhile; this answer was about an older one.
    if (c == nullptr || c->attempts_ != connection || c->bus_ == nullptr) return;
    if (noAnswer) {
      c->lost();
    } else {
      c->refused_ = true;
      c->detach();
    }
  });
  return 0;
}

void MprisCentre::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (info) connectOnce();
  track_.setInfo(std::move(info));
  changed();
}

void MprisCentre::setPlaybackState(PlaybackState state) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  track_.setState(state);
  changed();
}

void MprisCentre::setEnabled(RemoteCommand command, bool enabled) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  enabled_[command] = enabled;
  changed();
}

Subscription MprisCentre::addTarget(RemoteCommand command, RemoteCommandHandler handler) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  const std::uint64_t target = nextTarget_++;
  handlers_.emplace(target, std::make_pair(command, std::move(handler)));
  changed();
  return Subscription([alive = alive_.watch(), target] {
    MprisCentre* self = alive.get();
    if (self == nullptr) return;
    SONOVEL_ASSERT_MAIN_THREAD(self->runtime_);
    self->handlers_.erase(target);
    self->changed();
  });
}

bool MprisCentre::capable(RemoteCommand command) const {
  auto enabled = enabled_.find(command);
  if (enabled == enabled_.end() || !enabled->second) return false;
  for (const auto& [target, entry] : handlers_) {
    if (entry.first == command) return true;
  }
  return false;
}

std::map<std::string, bool> MprisCentre::capabilities() const {
  return {{"CanGoNext", capable(RemoteCommand::nextTrack)},
          {"CanGoPrevious", capable(RemoteCommand::previousTrack)},
          {"CanPlay", capable(RemoteCommand::play)},
          {"CanPause", capable(RemoteCommand::pause)},
          {"CanSeek", capable(RemoteCommand::changePlaybackPosition)},
          {"CanControl", !handlers_.empty()}};
}

std::string MprisCentre::metadataKey() const {
  const auto& info = track_.info();
  if (!info) return track_.trackPath();
  return track_.trackPath() + '\0' + info->title + '\0' + info->artist + '\0' +
         std::to_string(mprisMicros(info->playbackDuration)) + '\0' +
         (info->artwork ? info->artwork->url : "");
}

void MprisCentre::changed() {
  if (flushPosted_) return;
  flushPosted_ = true;
  asio::post(runtime_.executor(), [alive = alive_.watch()] {
    if (MprisCentre* self = alive.get()) self->flush();
  });
}

// Emits, for everything that changed since the last flush, one PropertiesChanged with the new
// values, then Seeked when the position jumped.
void MprisCentre::flush() {
  flushPosted_ = false;
  std::vector<std::string> names;
  if (const std::string metadata = metadataKey(); metadata != shown_.metadata) {
    shown_.metadata = metadata;
    names.push_back("Metadata");
  }
  if (const std::string status = track_.playbackStatus(); status != shown_.playbackStatus) {
    shown_.playbackStatus = status;
    names.push_back("PlaybackStatus");
  }
  const std::map<std::string, bool> now = capabilities();
  for (const auto& [name, value] : now) {
    if (shown_.capabilities[name] != value) names.push_back(name);
  }
  shown_.capabilities = now;
  const bool seeked = track_.takeSeeked();
  // Not connected (yet, or any more): nobody to tell.
  if (bus_ == nullptr) return;

  if (!names.empty()) {
    std::vector<char*> strv;
    for (auto& name : names) strv.push_back(name.data());
    strv.push_back(nullptr);
    sd().emit_properties_changed_strv(bus_, kPath, kPlayerInterface, strv.data());
  }
  if (seeked) {
    sd().emit_signal(bus_, kPath, kPlayerInterface, "Seeked", "x", track_.positionMicros());
  }
  driver_->kick();
}

// Metadata of the entry: the track id, title, artist, length and, once it arrived, the artwork's
// address (without credentials: any client of the bus reads it). Without an entry only the
// "no track" id.
int MprisCentre::getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* m,
                             void* self, sd_bus_error*) {
  const MprisCentre& c = *static_cast<const MprisCentre*>(self);
  const std::string track = c.track_.trackPath();
  int r = sd().message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = appendEntry(m, "mpris:trackid", "o", track.c_str());
  if (r >= 0 && c.track_.info()) {
    const NowPlayingInfo& info = *c.track_.info();
    r = appendEntry(m, "xesam:title", "s", dbusText(info.title).c_str());
    if (r >= 0 && !info.artist.empty()) {
      r = sd().message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd().message_append(m, "s", "xesam:artist");
      if (r >= 0) r = sd().message_append(m, "v", "as", 1, dbusText(info.artist).c_str());
      if (r >= 0) r = sd().message_close_container(m);
    }
    if (r >= 0 && info.playbackDuration > 0) {
      r = sd().message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd().message_append(m, "s", "mpris:length");
      if (r >= 0) r = sd().message_append(m, "v", "x", mprisMicros(info.playbackDuration));
      if (r >= 0) r = sd().message_close_container(m);
    }
    if (r >= 0 && info.artwork) {
      const std::string shown = dbusText(artUrlForBus(info.artwork->url));
      r = appendEntry(m, "mpris:artUrl", "s", shown.c_str());
    }
  }
  if (r >= 0) r = sd().message_close_container(m);
  return r;
}

int MprisCentre::getPlaybackStatus(sd_bus*, const char*, const char*, const char*,
                                   sd_bus_message* reply, void* self, sd_bus_error*) {
  return sd().message_append(
      reply, "s", static_cast<const MprisCentre*>(self)->track_.playbackStatus().c_str());
}

int MprisCentre::getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* self, sd_bus_error*) {
  return sd().message_append(reply, "x",
                             static_cast<const MprisCentre*>(self)->track_.positionMicros());
}

int MprisCentre::getCapability(sd_bus*, const char*, const char*, const char* property,
                               sd_bus_message* reply, void* self, sd_bus_error*) {
  const auto all = static_cast<const MprisCentre*>(self)->capabilities();
  auto it = all.find(property);
  return sd().message_append(reply, "b", it != all.end() && it->second ? 1 : 0);
}

bool MprisCentre::press(RemoteCommand command, const RemoteCommandEvent& event) {
  if (!capable(command)) return false;
  // A handler may add or remove handlers; call the ones registered at the press.
  std::vector<RemoteCommandHandler> called;
  for (const auto& [target, entry] : handlers_) {
    if (entry.first == command) called.push_back(entry.second);
  }
  for (const auto& handler : called) handler(event);
  return true;
}

template <RemoteCommand command>
int MprisCentre::onPress(sd_bus_message* call, void* self, sd_bus_error*) {
  static_cast<MprisCentre*>(self)->press(command, {});
  return sd().reply_method_return(call, nullptr);
}

// A position for another track (the host has moved on), before the start or past a known end is
// not passed on: MPRIS asks the player to ignore such requests.
int MprisCentre::onSetPosition(sd_bus_message* call, void* self, sd_bus_error*) {
  MprisCentre& c = *static_cast<MprisCentre*>(self);
  const char* track = nullptr;
  std::int64_t position = 0;
  const int r = sd().message_read(call, "ox", &track, &position);
  if (r < 0) return r;
  const auto& info = c.track_.info();
  const bool current = info && std::strcmp(track, c.track_.trackPath().c_str()) == 0;
  const bool inside = position >= 0 && (!info || info->playbackDuration <= 0 ||
                                        position <= mprisMicros(info->playbackDuration));
  if (current && inside) {
    c.press(RemoteCommand::changePlaybackPosition, {static_cast<double>(position) / 1e6});
  }
  return sd().reply_method_return(call, nullptr);
}

int MprisCentre::onIgnored(sd_bus_message* call, void*, sd_bus_error*) {
  return sd().reply_method_return(call, nullptr);
}

}  // namespace sonovel::mpris
