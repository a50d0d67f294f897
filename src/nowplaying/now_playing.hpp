#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "music/engine_listener.hpp"
#include "platform/artwork_source.hpp"
#include "platform/now_playing_centre.hpp"
#include "platform/remote_command_centre.hpp"
#include "platform/subscription.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// The Now Playing entry the host asks for.
struct NowPlayingEntry {
  std::string title;
  std::string artist;
  double duration = 0;  // seconds
  double position = 0;  // seconds
  bool playing = false;
  std::optional<std::string> artwork;  // the address of the artwork image
};

// Fills the system's Now Playing entry from what the host sends, downloads its artwork, and turns
// the system's remote commands into remote reports while an entry is shown.
// Not thread-safe; call from the main thread only. The remote-command handlers it registers only
// report to the listener, so the centre may call them on any thread; they are removed when this
// goes, which waits for a report one of them has under way on another thread, and for a decoding
// of artwork under way on the runtime's worker.
class NowPlaying {
 public:
  NowPlaying(Runtime& runtime, NowPlayingCentre& centre, RemoteCommandCentre& commands,
             ArtworkLoader& loader, const ImageDecoder& decoder, const EngineListener& listener);
  NowPlaying(Runtime&, NowPlayingCentre&, RemoteCommandCentre&, ArtworkLoader&, const ImageDecoder&,
             const EngineListener&&) = delete;
  ~NowPlaying();
  NowPlaying(const NowPlaying&) = delete;
  NowPlaying& operator=(const NowPlaying&) = delete;

  // Shows `entry`, or clears the entry when none. Never fails, never waits; an artwork download
  // it starts runs later on the main thread.
  void set(std::optional<NowPlayingEntry> entry);
  // Registers the six remote-command handlers (once) or removes them.
  void remote(bool enabled);

 private:
  friend struct NowPlayingTestSeam;

  void add(RemoteCommand command, RemoteAction action);
  // Fetches and decodes `url`, then shows the image. Run as download_, which is cancelled, so
  // that nothing is shown, when the address changes, the entry is cleared or this object goes.
  asio::awaitable<void> download(std::string url);
  void artworkArrived(const std::string& url, const Image& image);

  Runtime& runtime_;
  NowPlayingCentre& centre_;
  RemoteCommandCentre& commands_;
  ArtworkLoader& loader_;
  const EngineListener& listener_;
  // What the remote-command handlers report through, shared with them; closed when this goes.
  struct RemoteGate;
  std::shared_ptr<RemoteGate> gate_;
  // What the offloaded decoding reaches the decoder through, shared with it; closed when this goes.
  struct DecoderGate;
  std::shared_ptr<DecoderGate> decoderGate_;
  std::vector<Subscription> targets_;
  std::optional<std::string> artworkUrl_;
  std::shared_ptr<const Artwork> artwork_;
  // The download of the artwork at artworkUrl_, if one runs; it goes first.
  OwnedTask download_;
};

// Reads what NowPlaying keeps to itself, for tests only.
struct NowPlayingTestSeam {
  // How many remote-command handlers are registered now.
  static std::size_t handlerCount(const NowPlaying& nowPlaying) {
    return nowPlaying.targets_.size();
  }
  // The artwork address of the last entry (kept when the entry is cleared, unless its download
  // was still under way), and the artwork downloaded for it, if any.
  static const std::optional<std::string>& artworkUrl(const NowPlaying& nowPlaying) {
    return nowPlaying.artworkUrl_;
  }
  static const std::shared_ptr<const Artwork>& heldArtwork(const NowPlaying& nowPlaying) {
    return nowPlaying.artwork_;
  }
};

}  // namespace sonovel
