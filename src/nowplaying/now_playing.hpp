#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/artwork_source.hpp"
#include "platform/now_playing_centre.hpp"
#include "platform/remote_command_centre.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sink.hpp"

namespace sonovel {

// Fills the system's Now Playing entry from what the host sends, downloads its artwork, and turns
// the system's remote commands into `remote` events while an entry is shown.
// Not thread-safe; call from the main thread only. The remote-command handlers it registers only
// write events through the sink, so the centre may call them on any thread.
class NowPlaying {
 public:
  NowPlaying(Runtime& runtime, NowPlayingCentre& centre, RemoteCommandCentre& commands,
             ArtworkLoader& loader, const ImageDecoder& decoder, Sink send);
  NowPlaying(const NowPlaying&) = delete;
  NowPlaying& operator=(const NowPlaying&) = delete;

  // Sets the entry from `info` ("title", "artist", "duration", "position", "playing",
  // "artwork"), or clears it when "title" is missing or not a text. Never fails, never waits;
  // an artwork download it starts runs later on the main thread.
  void set(const nlohmann::json& info);
  // Registers the six remote-command handlers (once) or removes them.
  void remote(bool enabled);

  // Fields, in this order, with their initial values.
  std::vector<std::pair<RemoteCommand, RemoteTarget>> targets;
  std::optional<std::string> artworkUrl;
  std::shared_ptr<const Artwork> artwork;

 private:
  void add(RemoteCommand command, std::string name);
  // Fetches and decodes `url`; shows the image only if `url` is still the current address.
  static asio::awaitable<void> download(std::weak_ptr<NowPlaying*> alive, std::string url);
  void artworkArrived(const std::string& url, const Image& image);

  Runtime& runtime_;
  NowPlayingCentre& centre_;
  RemoteCommandCentre& commands_;
  ArtworkLoader& loader_;
  const ImageDecoder& decoder_;
  Sink send_;
  // Downloads outlive `set`; they hold this weakly and touch nothing once it is gone.
  std::shared_ptr<NowPlaying*> alive_;
};

}  // namespace sonovel
