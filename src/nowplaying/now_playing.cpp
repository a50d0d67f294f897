#include "nowplaying/now_playing.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <functional>

namespace sonovel {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON number in seconds; a text or a boolean counts as missing.
double seconds(const Json& info, const char* key) {
  const Json* value = member(info, key);
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

std::optional<std::string> text(const Json& info, const char* key) {
  const Json* value = member(info, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

NowPlaying::NowPlaying(Runtime& runtime, NowPlayingCentre& centre, RemoteCommandCentre& commands,
                       ArtworkLoader& loader, const ImageDecoder& decoder, Sink send)
    : runtime_(runtime),
      centre_(centre),
      commands_(commands),
      loader_(loader),
      decoder_(decoder),
      send_(std::move(send)),
      alive_(std::make_shared<NowPlaying*>(this)) {}

// {"id":17,"cmd":"nowPlaying","info":{"title":"Song","artist":"Artist","duration":215,
//  "position":12.5,"playing":true,"artwork":"https://example.com/a.jpg"}} ->
//  {"id":17,"ok":true,"result":true}
void NowPlaying::set(const Json& info) {
  const std::optional<std::string> title = info.is_object() ? text(info, "title") : std::nullopt;
  if (!title) {
    // Clearing keeps the address and any artwork, so the next entry with the same address shows
    // it at once without fetching it again.
    centre_.setNowPlayingInfo(std::nullopt);
    centre_.setPlaybackState(PlaybackState::stopped);
    remote(false);
    return;
  }

  const Json* playingValue = member(info, "playing");
  const bool playing =
      playingValue != nullptr && playingValue->is_boolean() && playingValue->get<bool>();
  NowPlayingInfo entry;
  entry.title = *title;
  entry.artist = text(info, "artist").value_or("");
  entry.playbackDuration = seconds(info, "duration");
  entry.elapsedPlaybackTime = seconds(info, "position");
  entry.playbackRate = playing ? 1.0 : 0.0;

  std::optional<std::string> url = text(info, "artwork");
  if (url != artworkUrl) {
    artworkUrl = url;
    artwork.reset();
    // An address that is not a URL is remembered all the same, so repeating it starts nothing.
    if (url && loader_.isUrl(*url)) {
      asio::co_spawn(runtime_.executor(), download(alive_, *url), asio::detached);
    }
  }
  entry.artwork = artwork;

  centre_.setNowPlayingInfo(std::move(entry));
  centre_.setPlaybackState(playing ? PlaybackState::playing : PlaybackState::paused);
  remote(true);
}

asio::awaitable<void> NowPlaying::download(std::weak_ptr<NowPlaying*> alive, std::string url) {
  ArtworkLoader* loader = nullptr;
  if (auto self = alive.lock()) loader = &(*self)->loader_;
  if (loader == nullptr) co_return;
  std::optional<std::vector<std::uint8_t>> bytes = co_await loader->fetch(url);
  auto self = alive.lock();
  if (!self || !bytes) co_return;
  NowPlaying& nowPlaying = **self;
  // A later `set` switched to another address (or to none) while this one was fetched.
  if (nowPlaying.artworkUrl != url) co_return;
  // Decoding a large image takes long enough to hold up requests: it runs off the main thread.
  const ImageDecoder* decoder = &nowPlaying.decoder_;
  std::function<std::optional<Image>()> decode = [decoder, bytes = std::move(*bytes)] {
    return decoder->decode(bytes);
  };
  std::optional<Image> image = co_await nowPlaying.runtime_.offload(std::move(decode));
  self = alive.lock();
  if (!self || !image || (*self)->artworkUrl != url) co_return;
  (*self)->artworkArrived(url, *image);
}

void NowPlaying::artworkArrived(const std::string& url, const Image& image) {
  auto arrived = std::make_shared<Artwork>();
  arrived->width = image.width;
  arrived->height = image.height;
  arrived->url = url;
  arrived->image = std::make_shared<const Image>(image);
  artwork = std::move(arrived);
  // Cleared meanwhile: the artwork waits for the next entry with the same address.
  std::optional<NowPlayingInfo> shown = centre_.nowPlayingInfo();
  if (!shown) return;
  shown->artwork = artwork;
  centre_.setNowPlayingInfo(std::move(shown));
}

void NowPlaying::remote(bool enabled) {
  if (!enabled) {
    // The commands stay enabled; without a handler the system simply has no one to tell.
    for (const auto& [command, target] : targets) commands_.removeTarget(command, target);
    targets.clear();
    return;
  }
  if (!targets.empty()) return;
  add(RemoteCommand::togglePlayPause, "toggle");
  add(RemoteCommand::play, "play");
  add(RemoteCommand::pause, "pause");
  add(RemoteCommand::nextTrack, "next");
  add(RemoteCommand::previousTrack, "previous");

  // {"ev":"remote","cmd":"seek","position":93.5}
  commands_.setEnabled(RemoteCommand::changePlaybackPosition, true);
  const RemoteTarget target = commands_.addTarget(
      RemoteCommand::changePlaybackPosition, [send = send_](const RemoteCommandEvent& event) {
        if (event.positionTime) {
          send({{"ev", "remote"}, {"cmd", "seek"}, {"position", *event.positionTime}});
        }
        return RemoteCommandHandlerStatus::success;
      });
  targets.emplace_back(RemoteCommand::changePlaybackPosition, target);
}

// {"ev":"remote","cmd":"toggle"}
void NowPlaying::add(RemoteCommand command, std::string name) {
  commands_.setEnabled(command, true);
  // The handler copies the sink, not this object: the centre may call it on any thread.
  const RemoteTarget target = commands_.addTarget(
      command, [send = send_, name = std::move(name)](const RemoteCommandEvent&) {
        send({{"ev", "remote"}, {"cmd", name}});
        return RemoteCommandHandlerStatus::success;
      });
  targets.emplace_back(command, target);
}

}  // namespace sonovel
