// The engine's Now Playing part where other threads reach it: the system's remote-command
// handlers, called on a thread of the system's, and the decoding of artwork on the runtime's
// worker. Both may still be under way when the engine goes.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "nowplaying/now_playing.hpp"
#include "platform/memory/memory_centre.hpp"
#include "runtime/asio_runtime.hpp"
#include "support/no_artwork.hpp"
#include "support/recording_listener.hpp"

using namespace sonovel;
using namespace std::chrono_literals;

namespace {

// A centre whose system holds on to every handler it was given, and calls them on a thread of
// its own: a call under way when the target is removed still runs to its end.
class LingeringCentre final : public RemoteCommandCentre {
 public:
  void setEnabled(RemoteCommand, bool) override {}
  Subscription addTarget(RemoteCommand, RemoteCommandHandler handler) override {
    held.push_back(std::move(handler));
    return Subscription([] {});
  }
  std::vector<RemoteCommandHandler> held;
};

// The engine's Now Playing part with the listener it reports to, both going at once.
struct Engine {
  Engine(Runtime& rt, NowPlayingCentre& centre, RemoteCommandCentre& commands,
         ArtworkLoader& loader, const ImageDecoder& decoder)
      : recorder(rt), nowPlaying(rt, centre, commands, loader, decoder, recorder) {}
  test::RecordingListener recorder;
  NowPlaying nowPlaying;
};

TEST(NowPlayingThreads, AHandlerCalledOnAnotherThreadAsTheEngineGoesReachesNoListenerGone) {
  AsioRuntime rt;
  InMemoryNowPlayingCentre centre;
  LingeringCentre commands;
  NoArtworkLoader loader;
  NoImageDecoder decoder;
  auto engine = std::make_unique<Engine>(rt, centre, commands, loader, decoder);
  engine->nowPlaying.set(NowPlayingEntry{"Song", "", 0, 0, true, std::nullopt});
  ASSERT_EQ(commands.held.size(), 6u);

  std::atomic<bool> pressing{true};
  std::atomic<int> presses{0};
  std::thread system([&] {
    while (pressing.load()) {
      commands.held.front()({});
      presses.fetch_add(1);
    }
  });
  while (presses.load() < 100) std::this_thread::yield();
  engine.reset();
  const int after = presses.load();
  while (presses.load() < after + 100) std::this_thread::yield();
  pressing.store(false);
  system.join();
}

// Bytes at once, for every address.
class InstantLoader final : public ArtworkLoader {
 public:
  bool isUrl(std::string_view) const override { return true; }
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch(std::string) override {
    co_return std::vector<std::uint8_t>{1, 2, 3};
  }
};

class SizeDecoder final : public ImageDecoder {
 public:
  std::optional<Image> decode(const std::vector<std::uint8_t>& bytes) const override {
    return Image{static_cast<int>(bytes.size()) * scale_, 1, {}};
  }

 private:
  int scale_ = 1;
};

TEST(NowPlayingThreads, ADecodingQueuedWhenTheEngineAndItsDecoderGoUsesNeither) {
  AsioRuntime rt;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  InstantLoader loader;
  auto decoder = std::make_unique<SizeDecoder>();
  auto engine = std::make_unique<Engine>(rt, centre, commands, loader, *decoder);

  // The worker is busy with another job until the engine and the decoder are gone.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::function<int()> busy = [released] {
    released.wait();
    return 0;
  };
  OwnedTask other(rt.executor(),
                  [](Runtime& rt, std::function<int()> job) -> asio::awaitable<void> {
                    co_await rt.offload(std::move(job));
                  }(rt, std::move(busy)));
  engine->nowPlaying.set(NowPlayingEntry{"Song", "", 0, 0, true, "https://art.example/a.png"});
  // The download reaches its decoding, queued behind the busy job.
  rt.context().poll();
  rt.context().restart();
  rt.context().poll();

  engine.reset();
  decoder.reset();
  release.set_value();
  // The runtime's worker runs the queued decoding as it ends.
}

}  // namespace
