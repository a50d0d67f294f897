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
// Not thread-safe; call from the main thread only.
class NowPlaying {
 public:
  NowPlaying(Runtime& runtime, NowPlayingCentre& centre, RemoteCommandCentre& commands,
             ArtworkLoader& loader, const ImageDecoder& decoder, Sink send);
  NowPlaying(const NowPlaying&) = delete;
  NowPlaying& operator=(const NowPlaying&) = delete;

  void set(const nlohmann::json& info);
  void remote(bool enabled);

  // Fields, in this order, with their initial values.
  std::vector<std::pair<RemoteCommand, RemoteTarget>> targets;
  std::optional<std::string> artworkUrl;
  std::shared_ptr<const Artwork> artwork;

 private:
  void add(RemoteCommand command, std::string name);

  Runtime& runtime_;
  NowPlayingCentre& centre_;
  RemoteCommandCentre& commands_;
  ArtworkLoader& loader_;
  const ImageDecoder& decoder_;
  Sink send_;
};

}  // namespace sonovel
