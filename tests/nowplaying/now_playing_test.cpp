#include "nowplaying/now_playing.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/arguments.hpp"
#include "platform/memory/memory_centre.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/recorder.hpp"

using namespace sonovel;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Downloads that end at virtual instants the case chooses: each address takes its planned time
// and then succeeds (its bytes are the address itself) or fails.
class FakeLoader final : public ArtworkLoader {
 public:
  struct Plan {
    double ms = 0;
    bool ok = true;
  };
  explicit FakeLoader(VirtualRuntime& rt) : rt_(rt) {}

  bool isUrl(std::string_view text) const override {
    return text.starts_with("https://") || text.starts_with("http://");
  }
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch(std::string url) override {
    ++fetches[url];
    const Plan plan = plans.count(url) != 0 ? plans.at(url) : Plan{};
    co_await rt_.sleepFor(std::chrono::microseconds(static_cast<long>(plan.ms * 1000)));
    if (!plan.ok) co_return std::nullopt;
    co_return std::vector<std::uint8_t>(url.begin(), url.end());
  }

  std::map<std::string, Plan> plans;
  std::map<std::string, int> fetches;

 private:
  VirtualRuntime& rt_;
};

// Decodes any bytes except those of an address containing "broken"; the width is the byte count.
class FakeDecoder final : public ImageDecoder {
 public:
  std::optional<Image> decode(const std::vector<std::uint8_t>& bytes) const override {
    if (std::string(bytes.begin(), bytes.end()).find("broken") != std::string::npos) {
      return std::nullopt;
    }
    return Image{static_cast<int>(bytes.size()), 1, {}};
  }
};

// Sets the entry from a request's "info", read as the protocol reads it.
void setInfo(NowPlaying& nowPlaying, const Json& info) {
  nowPlaying.set(nowPlayingEntry(&info));
}

struct World {
  VirtualRuntime rt;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  FakeLoader loader{rt};
  FakeDecoder decoder;
  test::Recorder recorder;
  std::unique_ptr<NowPlaying> nowPlaying =
      std::make_unique<NowPlaying>(rt, centre, commands, loader, decoder, recorder.sink());

  void at(double ms) { rt.runUntil(std::chrono::microseconds(static_cast<long>(ms * 1000))); }
  // The address of the artwork the entry shows, or "" when it shows none (or there is no entry).
  std::string shownArtwork() const {
    auto info = centre.nowPlayingInfo();
    return info && info->artwork ? info->artwork->url : "";
  }
};

const std::string kA = "https://art.example/a.png";
const std::string kB = "https://art.example/b.png";
const std::string kBroken = "https://art.example/broken.png";

// One `set` (or, with a null info, only a look) at a virtual instant; `shows` is the artwork
// address the entry must show right after it ("" none), when given.
struct Step {
  double atMs;
  Json info;
  std::optional<std::string> shows = std::nullopt;
};

struct Case {
  const char* name;
  std::map<std::string, FakeLoader::Plan> plans = {};
  std::vector<Step> steps = {};
  // The state once every download has ended.
  bool shown = true;
  std::string title = "Song";
  std::string artist = "";
  double duration = 0;
  double position = 0;
  double rate = 0;
  PlaybackState state = PlaybackState::paused;
  std::string artworkShown = "";
  std::size_t handlers = 6;
  std::optional<std::string> artworkUrl = std::nullopt;
  std::string artworkHeld = "";
  std::map<std::string, int> fetches = {};
};

Json song(Json extra = Json::object()) {
  Json info = {{"title", "Song"}};
  info.update(extra);
  return info;
}

TEST(NowPlaying, SetShowsClearsAndDownloadsArtwork) {
  const std::vector<Case> cases = {
      {.name = "empty info clears and unregisters",
       .steps = {{0, song()}, {10, Json::object()}},
       .shown = false,
       .state = PlaybackState::stopped,
       .handlers = 0},
      {.name = "clear before any entry removes nothing",
       .steps = {{0, Json::object()}},
       .shown = false,
       .state = PlaybackState::stopped,
       .handlers = 0},
      {.name = "a title that is not a text clears",
       .steps = {{0, song()}, {10, {{"title", 7}, {"artist", "X"}}}},
       .shown = false,
       .state = PlaybackState::stopped,
       .handlers = 0},
      {.name = "an empty title is a title", .steps = {{0, {{"title", ""}}}}, .title = ""},
      {.name = "title only gives the defaults", .steps = {{0, song()}}},
      {.name = "every key given",
       .steps =
           {{0,
             song({{"artist", "Band"}, {"duration", 215}, {"position", 12.5}, {"playing", true}})}},
       .artist = "Band",
       .duration = 215,
       .position = 12.5,
       .rate = 1,
       .state = PlaybackState::playing},
      {.name = "texts and booleans are not numbers, only true is playing",
       .steps = {{0,
                  song({{"artist", 5}, {"duration", "215"}, {"position", true}, {"playing", 1}})}}},
      {.name = "the same address again: one download, shown at once after it arrived",
       .plans = {{kA, {100}}},
       .steps = {{0, song({{"artwork", kA}}), ""},
                 {50, song({{"artwork", kA}}), ""},
                 {100, nullptr, kA},
                 {200, song({{"artwork", kA}, {"playing", true}}), kA}},
       .rate = 1,
       .state = PlaybackState::playing,
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 1}}},
      {.name = "address changed during a download: the first image is dropped",
       .plans = {{kA, {300}}, {kB, {100}}},
       .steps = {{0, song({{"artwork", kA}})},
                 {100, song({{"artwork", kB}}), ""},
                 {250, nullptr, kB}},
       .artworkShown = kB,
       .artworkUrl = kB,
       .artworkHeld = kB,
       .fetches = {{kA, 1}, {kB, 1}}},
      {.name = "address changed during a download that ends first: nothing shown meanwhile",
       .plans = {{kA, {100}}, {kB, {400}}},
       .steps = {{0, song({{"artwork", kA}})}, {50, song({{"artwork", kB}})}, {200, nullptr, ""}},
       .artworkShown = kB,
       .artworkUrl = kB,
       .artworkHeld = kB,
       .fetches = {{kA, 1}, {kB, 1}}},
      {.name = "address back to none drops the artwork",
       .plans = {{kA, {10}}},
       .steps = {{0, song({{"artwork", kA}})}, {50, nullptr, kA}, {60, song(), ""}},
       .fetches = {{kA, 1}}},
      {.name = "cleared during a download: kept for the next entry with the same address",
       .plans = {{kA, {100}}},
       .steps = {{0, song({{"artwork", kA}})},
                 {50, Json::object()},
                 {150, nullptr, ""},
                 {200, song({{"artwork", kA}}), kA}},
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 1}}},
      {.name = "artwork arriving keeps what the last set wrote",
       .plans = {{kA, {100}}},
       .steps = {{0, song({{"artwork", kA}, {"position", 10}, {"playing", true}})},
                 {50, song({{"artwork", kA}, {"position", 20}, {"duration", 60}})}},
       .duration = 60,
       .position = 20,
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 1}}},
      {.name = "an address that is not a URL: no download, not tried again",
       .steps = {{0, song({{"artwork", "not a url"}})}, {10, song({{"artwork", "not a url"}})}},
       .artworkUrl = "not a url"},
      {.name = "a failed download is not retried for the same address",
       .plans = {{kA, {50, false}}},
       .steps = {{0, song({{"artwork", kA}})}, {100, song({{"artwork", kA}}), ""}},
       .artworkUrl = kA,
       .fetches = {{kA, 1}}},
      {.name = "undecodable bytes show nothing",
       .steps = {{0, song({{"artwork", kBroken}})}, {100, song({{"artwork", kBroken}}), ""}},
       .artworkUrl = kBroken,
       .fetches = {{kBroken, 1}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.loader.plans = c.plans;
    for (const Step& step : c.steps) {
      w.at(step.atMs);
      if (!step.info.is_null()) setInfo(*w.nowPlaying, step.info);
      if (step.shows) {
        EXPECT_EQ(w.shownArtwork(), *step.shows) << "at " << step.atMs << " ms";
      }
    }
    w.rt.runFor(10s);

    const auto info = w.centre.nowPlayingInfo();
    ASSERT_EQ(info.has_value(), c.shown);
    if (info) {
      EXPECT_EQ(info->title, c.title);
      EXPECT_EQ(info->artist, c.artist);
      EXPECT_EQ(info->playbackDuration, c.duration);
      EXPECT_EQ(info->elapsedPlaybackTime, c.position);
      EXPECT_EQ(info->playbackRate, c.rate);
      EXPECT_EQ(info->mediaType, 2u);
    }
    EXPECT_EQ(w.centre.playbackState(), c.state);
    EXPECT_EQ(w.shownArtwork(), c.artworkShown);
    EXPECT_EQ(w.commands.handlerCount(), c.handlers);
    EXPECT_EQ(w.nowPlaying->handlerCount(), c.handlers);
    EXPECT_EQ(w.nowPlaying->artworkUrl(), c.artworkUrl);
    EXPECT_EQ(w.nowPlaying->heldArtwork() ? w.nowPlaying->heldArtwork()->url : "", c.artworkHeld);
    EXPECT_EQ(w.loader.fetches, c.fetches);
    EXPECT_TRUE(w.recorder.lines.empty());
  }
}

TEST(NowPlaying, ArtworkKeepsTheImageSize) {
  World w;
  setInfo(*w.nowPlaying, song({{"artwork", kA}}));
  w.rt.runFor(1s);
  const auto info = w.centre.nowPlayingInfo();
  ASSERT_TRUE(info && info->artwork && info->artwork->image);
  EXPECT_EQ(info->artwork->width, static_cast<double>(kA.size()));
  EXPECT_EQ(info->artwork->height, 1.0);
  EXPECT_EQ(info->artwork->image->width, static_cast<int>(kA.size()));
}

TEST(NowPlaying, RemoteCommandsWriteOneEventEachWhileAnEntryIsShown) {
  World w;
  // Nothing is registered before the first entry.
  w.commands.press(RemoteCommand::togglePlayPause);
  EXPECT_TRUE(w.recorder.lines.empty());

  setInfo(*w.nowPlaying, song());
  setInfo(*w.nowPlaying, song({{"playing", true}}));
  EXPECT_EQ(w.commands.handlerCount(), 6u);
  for (auto command : {RemoteCommand::togglePlayPause, RemoteCommand::play, RemoteCommand::pause,
                       RemoteCommand::nextTrack, RemoteCommand::previousTrack,
                       RemoteCommand::changePlaybackPosition}) {
    EXPECT_TRUE(w.commands.enabled(command));
  }
  w.commands.press(RemoteCommand::togglePlayPause);
  w.commands.press(RemoteCommand::play);
  w.commands.press(RemoteCommand::pause);
  w.commands.press(RemoteCommand::nextTrack);
  w.commands.press(RemoteCommand::previousTrack);
  w.commands.press(RemoteCommand::changePlaybackPosition, {93.5});
  // A position command without a position still succeeds but writes nothing.
  w.commands.press(RemoteCommand::changePlaybackPosition, {});
  const std::vector<Json> expected = {
      {{"ev", "remote"}, {"cmd", "toggle"}},
      {{"ev", "remote"}, {"cmd", "play"}},
      {{"ev", "remote"}, {"cmd", "pause"}},
      {{"ev", "remote"}, {"cmd", "next"}},
      {{"ev", "remote"}, {"cmd", "previous"}},
      {{"ev", "remote"}, {"cmd", "seek"}, {"position", 93.5}},
  };
  EXPECT_EQ(w.recorder.lines, expected);

  // Cleared: the commands stay enabled but no press writes anything.
  w.recorder.lines.clear();
  setInfo(*w.nowPlaying, Json::object());
  w.commands.press(RemoteCommand::togglePlayPause);
  w.commands.press(RemoteCommand::changePlaybackPosition, {1});
  EXPECT_TRUE(w.recorder.lines.empty());
  EXPECT_TRUE(w.commands.enabled(RemoteCommand::play));

  // Shown again: registered once more.
  setInfo(*w.nowPlaying, song());
  EXPECT_EQ(w.nowPlaying->handlerCount(), 6u);
  w.commands.press(RemoteCommand::nextTrack);
  EXPECT_EQ(w.recorder.lines, std::vector<Json>({{{"ev", "remote"}, {"cmd", "next"}}}));
}

TEST(NowPlaying, ADownloadOutlivingItsOwnerTouchesNothing) {
  World w;
  w.loader.plans = {{kA, {100}}};
  setInfo(*w.nowPlaying, song({{"artwork", kA}}));
  w.at(50);
  w.nowPlaying.reset();
  w.rt.runFor(1s);
  EXPECT_EQ(w.loader.fetches[kA], 1);
  EXPECT_EQ(w.shownArtwork(), "");
}

}  // namespace

// The engine together with the listener it reports to, owned as the agent owns them: both go at
// once, while the centres (the system's) stay.
struct Engine {
  Engine(VirtualRuntime& rt, InMemoryNowPlayingCentre& centre, RemoteCommandCentre& commands,
         FakeLoader& loader, const FakeDecoder& decoder)
      : nowPlaying(rt, centre, commands, loader, decoder, recorder.sink()) {}
  test::Recorder recorder;
  NowPlaying nowPlaying;
};

TEST(NowPlaying, AMediaKeyArrivingAsTheEngineGoesReachesNothing) {
  VirtualRuntime rt;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  FakeLoader loader{rt};
  FakeDecoder decoder;
  auto engine = std::make_unique<Engine>(rt, centre, commands, loader, decoder);
  setInfo(engine->nowPlaying, song({{"playing", true}}));
  ASSERT_EQ(commands.handlerCount(), 6u);

  // The keys are pressed while the loop is busy tearing the engine down: they are delivered
  // after it is gone.
  rt.post([&] { commands.press(RemoteCommand::togglePlayPause); });
  rt.post([&] { commands.press(RemoteCommand::changePlaybackPosition, {12}); });
  engine.reset();
  rt.runFor(1s);

  EXPECT_EQ(commands.handlerCount(), 0u);
}

// A centre whose system holds on to every handler it was given: a call it has under way on
// another thread when the target is removed still runs to its end.
class LingeringCentre final : public RemoteCommandCentre {
 public:
  void setEnabled(RemoteCommand, bool) override {}
  Subscription addTarget(RemoteCommand, RemoteCommandHandler handler) override {
    held.push_back(std::move(handler));
    ++registered;
    return Subscription([this] { --registered; });
  }
  std::vector<RemoteCommandHandler> held;
  int registered = 0;
};

TEST(NowPlaying, AHandlerStillUnderWayWhenTheEngineGoesReachesNothing) {
  VirtualRuntime rt;
  InMemoryNowPlayingCentre centre;
  LingeringCentre commands;
  FakeLoader loader{rt};
  FakeDecoder decoder;
  auto engine = std::make_unique<Engine>(rt, centre, commands, loader, decoder);
  setInfo(engine->nowPlaying, song());
  ASSERT_EQ(commands.held.size(), 6u);
  commands.held.front()({});
  EXPECT_EQ(engine->recorder.lines, std::vector<Json>({{{"ev", "remote"}, {"cmd", "toggle"}}}));

  engine.reset();

  EXPECT_EQ(commands.registered, 0);
  for (const RemoteCommandHandler& handler : commands.held) {
    EXPECT_EQ(handler({12}), RemoteCommandHandlerStatus::success);
  }
}
