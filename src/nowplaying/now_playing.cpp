#include "nowplaying/now_playing.hpp"

#include <functional>
#include <mutex>

#include "support/main_thread.hpp"

namespace sonovel {

// The listener as the remote-command handlers reach it. Handlers may run on any thread, and one
// may be under way on another thread when its target is removed: each reports holding the lock,
// and the engine, going, takes the lock to let go of the listener, so no handler reaches a
// listener that may be gone.
struct NowPlaying::RemoteGate {
  std::mutex lock;
  const EngineListener* listener = nullptr;
};

// The decoder as the offloaded decoding reaches it. A job may still be queued or running on the
// worker when the engine goes, and the platform destroys the decoder before the runtime ends its
// worker: each job owns the gate and decodes holding its lock, and the engine, going, takes the
// lock to let go of the decoder (waiting for a decoding under way).
struct NowPlaying::DecoderGate {
  std::mutex lock;
  const ImageDecoder* decoder = nullptr;
};

NowPlaying::NowPlaying(Runtime& runtime, NowPlayingCentre& centre, RemoteCommandCentre& commands,
                       ArtworkLoader& loader, const ImageDecoder& decoder,
                       const EngineListener& listener)
    : runtime_(runtime),
      centre_(centre),
      commands_(commands),
      loader_(loader),
      listener_(listener),
      gate_(std::make_shared<RemoteGate>()),
      decoderGate_(std::make_shared<DecoderGate>()) {
  gate_->listener = &listener_;
  decoderGate_->decoder = &decoder;
}

NowPlaying::~NowPlaying() {
  // Handlers that the centre no longer calls first; then any still under way is waited for.
  targets_.clear();
  {
    std::lock_guard<std::mutex> hold(gate_->lock);
    gate_->listener = nullptr;
  }
  std::lock_guard<std::mutex> hold(decoderGate_->lock);
  decoderGate_->decoder = nullptr;
}

void NowPlaying::set(std::optional<NowPlayingEntry> request) {
  SONOVEL_ASSERT_MAIN_THREAD(runtime_);
  if (!request) {
    // Clearing keeps the address and the artwork that arrived, so the next entry with the same
    // address shows it at once without fetching it again. A download still under way is let go
    // (its connection closed), as when the address changes: nothing may show it for a long time,
    // and a stalled server would hold it up to its time-out. The next entry with the address
    // fetches it again.
    if (download_.running()) {
      download_.reset();
      artworkUrl_.reset();
    }
    centre_.setNowPlayingInfo(std::nullopt);
    centre_.setPlaybackState(PlaybackState::stopped);
    remote(false);
    return;
  }

  const bool playing = request->playing;
  NowPlayingInfo entry;
  entry.title = std::move(request->title);
  entry.artist = std::move(request->artist);
  entry.playbackDuration = request->duration;
  entry.elapsedPlaybackTime = request->position;
  entry.playbackRate = playing ? 1.0 : 0.0;

  std::optional<std::string>& url = request->artwork;
  if (url != artworkUrl_) {
    artworkUrl_ = url;
    artwork_.reset();
    // The download for the previous address, if one runs, is of no use any more.
    download_.reset();
    // An address that is not a URL is remembered all the same, so repeating it starts nothing.
    if (url && loader_.isUrl(*url)) download_ = OwnedTask(runtime_.executor(), download(*url));
  }
  entry.artwork = artwork_;

  centre_.setNowPlayingInfo(std::move(entry));
  centre_.setPlaybackState(playing ? PlaybackState::playing : PlaybackState::paused);
  remote(true);
}

asio::awaitable<void> NowPlaying::download(std::string url) {
  // Both waits end by exception, before touching this, once the task is cancelled: the address
  // changed, or this object goes.
  std::optional<std::vector<std::uint8_t>> bytes = co_await loader_.fetch(url);
  if (!bytes) co_return;
  // Decoding a large image takes long enough to hold up requests: it runs off the main thread,
  // owning what it uses.
  std::function<std::optional<Image>()> decode = [gate = decoderGate_,
                                                  bytes = std::move(*bytes)]() {
    std::lock_guard<std::mutex> hold(gate->lock);
    if (gate->decoder == nullptr) return std::optional<Image>();
    return gate->decoder->decode(bytes);
  };
  std::optional<Image> image = co_await runtime_.offload(std::move(decode));
  if (!image) co_return;
  artworkArrived(url, *image);
}

void NowPlaying::artworkArrived(const std::string& url, const Image& image) {
  auto arrived = std::make_shared<Artwork>();
  arrived->width = image.width;
  arrived->height = image.height;
  arrived->url = url;
  arrived->image = std::make_shared<const Image>(image);
  artwork_ = std::move(arrived);
  // Cleared meanwhile: the artwork waits for the next entry with the same address.
  std::optional<NowPlayingInfo> shown = centre_.nowPlayingInfo();
  if (!shown) return;
  shown->artwork = artwork_;
  centre_.setNowPlayingInfo(std::move(shown));
}

void NowPlaying::remote(bool enabled) {
  if (!enabled) {
    // The commands stay enabled; without a handler the system simply has no one to tell.
    targets_.clear();
    return;
  }
  if (!targets_.empty()) return;
  add(RemoteCommand::togglePlayPause, RemoteAction::toggle);
  add(RemoteCommand::play, RemoteAction::play);
  add(RemoteCommand::pause, RemoteAction::pause);
  add(RemoteCommand::nextTrack, RemoteAction::next);
  add(RemoteCommand::previousTrack, RemoteAction::previous);
  add(RemoteCommand::changePlaybackPosition, RemoteAction::seek);
}

void NowPlaying::add(RemoteCommand command, RemoteAction action) {
  commands_.setEnabled(command, true);
  // The handler holds the gate, not this object: the centre may call it on any thread.
  targets_.push_back(
      commands_.addTarget(command, [gate = gate_, action](const RemoteCommandEvent& event) {
        std::optional<double> position;
        if (action == RemoteAction::seek) {
          if (!event.positionTime) return RemoteCommandHandlerStatus::success;
          position = *event.positionTime;
        }
        std::lock_guard<std::mutex> hold(gate->lock);
        if (gate->listener != nullptr) gate->listener->remote(action, position);
        return RemoteCommandHandlerStatus::success;
      }));
}

}  // namespace sonovel
