#include "nowplaying/now_playing.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_centre.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/recording_listener.hpp"

using namespace sonovel;
using namespace std::chrono_literals;
using test::RemoteReport;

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
    ++underWay;
    struct Ended {
      int& underWay;
      ~Ended() { --underWay; }
    } ended{underWay};
    co_await rt_.sleepFor(std::chrono::microseconds(static_cast<long>(plan.ms * 1000)));
    if (!plan.ok) co_return std::nullopt;
    co_return std::vector<std::uint8_t>(url.begin(), url.end());
  }

  std::map<std::string, Plan> plans;
  std::map<std::string, int> fetches;
  // Fetches begun that have neither ended nor been let go (their coroutine destroyed).
  int underWay = 0;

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

struct World {
  VirtualRuntime rt;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  FakeLoader loader{rt};
  FakeDecoder decoder;
  test::RecordingListener recorder{rt};
  std::unique_ptr<NowPlaying> nowPlaying =
      std::make_unique<NowPlaying>(rt, centre, commands, loader, decoder, recorder);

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

// At a virtual instant, one `set` of an entry, one that clears it, or only a look; `shows` is the
// artwork address the entry must show right after it ("" none), when given.
struct Step {
  double atMs;
  std::optional<NowPlayingEntry> entry;  // none: clear
  bool onlyLook = false;
  std::optional<std::string> shows = std::nullopt;
};

Step show(double atMs, NowPlayingEntry entry, std::optional<std::string> shows = std::nullopt) {
  return {atMs, std::move(entry), false, std::move(shows)};
}
Step clear(double atMs, std::optional<std::string> shows = std::nullopt) {
  return {atMs, std::nullopt, false, std::move(shows)};
}
Step look(double atMs, std::string shows) {
  return {atMs, std::nullopt, true, std::move(shows)};
}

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

// An entry titled "Song" with the defaults of everything else, but `artwork`.
NowPlayingEntry song(std::optional<std::string> artwork = std::nullopt) {
  NowPlayingEntry entry;
  entry.title = "Song";
  entry.artwork = std::move(artwork);
  return entry;
}

// `entry` with the changes `change` makes.
template <class Change>
NowPlayingEntry with(NowPlayingEntry entry, Change change) {
  change(entry);
  return entry;
}

void play(NowPlayingEntry& entry) {
  entry.playing = true;
}

TEST(NowPlaying, SetShowsClearsAndDownloadsArtwork) {
  // How a request's "info" becomes an entry (or none, which clears) is the channel's to test.
  const std::vector<Case> cases = {
      {.name = "no entry clears and unregisters",
       .steps = {show(0, song()), clear(10)},
       .shown = false,
       .state = PlaybackState::stopped,
       .handlers = 0},
      {.name = "clear before any entry removes nothing",
       .steps = {clear(0)},
       .shown = false,
       .state = PlaybackState::stopped,
       .handlers = 0},
      {.name = "an empty title is a title",
       .steps = {show(0, with(song(), [](NowPlayingEntry& e) { e.title = ""; }))},
       .title = ""},
      {.name = "title only gives the defaults", .steps = {show(0, song())}},
      {.name = "every field given",
       .steps = {show(0, {"Song", "Band", 215, 12.5, true, std::nullopt})},
       .artist = "Band",
       .duration = 215,
       .position = 12.5,
       .rate = 1,
       .state = PlaybackState::playing},
      {.name = "the same address again: one download, shown at once after it arrived",
       .plans = {{kA, {100}}},
       .steps = {show(0, song(kA), ""), show(50, song(kA), ""), look(100, kA),
                 show(200, with(song(kA), play), kA)},
       .rate = 1,
       .state = PlaybackState::playing,
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 1}}},
      {.name = "address changed during a download: the first image is dropped",
       .plans = {{kA, {300}}, {kB, {100}}},
       .steps = {show(0, song(kA)), show(100, song(kB), ""), look(250, kB)},
       .artworkShown = kB,
       .artworkUrl = kB,
       .artworkHeld = kB,
       .fetches = {{kA, 1}, {kB, 1}}},
      {.name = "address changed during a download that ends first: nothing shown meanwhile",
       .plans = {{kA, {100}}, {kB, {400}}},
       .steps = {show(0, song(kA)), show(50, song(kB)), look(200, "")},
       .artworkShown = kB,
       .artworkUrl = kB,
       .artworkHeld = kB,
       .fetches = {{kA, 1}, {kB, 1}}},
      {.name = "address changed during a download to one that is not a URL: nothing shown",
       .plans = {{kA, {100}}},
       .steps = {show(0, song(kA)), show(50, song("not a url")), look(200, "")},
       .artworkUrl = "not a url",
       .fetches = {{kA, 1}}},
      {.name = "address back to none during a download: nothing shown",
       .plans = {{kA, {100}}},
       .steps = {show(0, song(kA)), show(50, song()), look(200, "")},
       .fetches = {{kA, 1}}},
      {.name = "address back to none drops the artwork",
       .plans = {{kA, {10}}},
       .steps = {show(0, song(kA)), look(50, kA), show(60, song(), "")},
       .fetches = {{kA, 1}}},
      {.name = "cleared during a download: dropped, fetched again by the next entry",
       .plans = {{kA, {100}}},
       .steps = {show(0, song(kA)), clear(50), look(150, ""), show(200, song(kA), ""),
                 look(300, kA)},
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 2}}},
      {.name = "cleared after the artwork arrived: kept for the next entry with the address",
       .plans = {{kA, {100}}},
       .steps = {show(0, song(kA)), look(100, kA), clear(150, ""), show(200, song(kA), kA)},
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 1}}},
      {.name = "artwork arriving keeps what the last set wrote",
       .plans = {{kA, {100}}},
       .steps = {show(0, with(song(kA),
                              [](NowPlayingEntry& e) {
                                e.position = 10;
                                e.playing = true;
                              })),
                 show(50, with(song(kA),
                               [](NowPlayingEntry& e) {
                                 e.duration = 60;
                                 e.position = 20;
                               }))},
       .duration = 60,
       .position = 20,
       .artworkShown = kA,
       .artworkUrl = kA,
       .artworkHeld = kA,
       .fetches = {{kA, 1}}},
      {.name = "an address that is not a URL: no download, not tried again",
       .steps = {show(0, song("not a url")), show(10, song("not a url"))},
       .artworkUrl = "not a url"},
      {.name = "a failed download is not retried for the same address",
       .plans = {{kA, {50, false}}},
       .steps = {show(0, song(kA)), show(100, song(kA), "")},
       .artworkUrl = kA,
       .fetches = {{kA, 1}}},
      {.name = "undecodable bytes show nothing",
       .steps = {show(0, song(kBroken)), show(100, song(kBroken), "")},
       .artworkUrl = kBroken,
       .fetches = {{kBroken, 1}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.loader.plans = c.plans;
    for (const Step& step : c.steps) {
      w.at(step.atMs);
      if (!step.onlyLook) w.nowPlaying->set(step.entry);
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
    EXPECT_EQ(InMemoryCentreTestSeam::playbackState(w.centre), c.state);
    EXPECT_EQ(w.shownArtwork(), c.artworkShown);
    EXPECT_EQ(InMemoryCentreTestSeam::handlerCount(w.commands), c.handlers);
    EXPECT_EQ(NowPlayingTestSeam::handlerCount(*w.nowPlaying), c.handlers);
    EXPECT_EQ(NowPlayingTestSeam::artworkUrl(*w.nowPlaying), c.artworkUrl);
    const auto& held = NowPlayingTestSeam::heldArtwork(*w.nowPlaying);
    EXPECT_EQ(held ? held->url : "", c.artworkHeld);
    EXPECT_EQ(w.loader.fetches, c.fetches);
    EXPECT_TRUE(w.recorder.empty());
  }
}

TEST(NowPlaying, ArtworkKeepsTheImageSize) {
  World w;
  w.nowPlaying->set(song(kA));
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
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::togglePlayPause);
  EXPECT_TRUE(w.recorder.empty());

  w.nowPlaying->set(song());
  w.nowPlaying->set(with(song(), play));
  EXPECT_EQ(InMemoryCentreTestSeam::handlerCount(w.commands), 6u);
  for (auto command : {RemoteCommand::togglePlayPause, RemoteCommand::play, RemoteCommand::pause,
                       RemoteCommand::nextTrack, RemoteCommand::previousTrack,
                       RemoteCommand::changePlaybackPosition}) {
    EXPECT_TRUE(InMemoryCentreTestSeam::enabled(w.commands, command));
  }
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::togglePlayPause);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::play);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::pause);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::nextTrack);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::previousTrack);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::changePlaybackPosition, {93.5});
  // A position command without a position still succeeds but writes nothing.
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::changePlaybackPosition, {});
  const std::vector<RemoteReport> expected = {
      {RemoteAction::toggle}, {RemoteAction::play},     {RemoteAction::pause},
      {RemoteAction::next},   {RemoteAction::previous}, {RemoteAction::seek, 93.5},
  };
  EXPECT_EQ(w.recorder.remotes(), expected);
  EXPECT_EQ(w.recorder.size(), expected.size());

  // Cleared: the commands stay enabled but no press writes anything.
  w.recorder.clear();
  w.nowPlaying->set(std::nullopt);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::togglePlayPause);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::changePlaybackPosition, {1});
  EXPECT_TRUE(w.recorder.empty());
  EXPECT_TRUE(InMemoryCentreTestSeam::enabled(w.commands, RemoteCommand::play));

  // Shown again: registered once more.
  w.nowPlaying->set(song());
  EXPECT_EQ(NowPlayingTestSeam::handlerCount(*w.nowPlaying), 6u);
  InMemoryCentreTestSeam::press(w.commands, RemoteCommand::nextTrack);
  EXPECT_EQ(w.recorder.remotes(), std::vector<RemoteReport>{{RemoteAction::next}});
}

// The centre of the tests presses as the desktop's (MprisCentre) does.
TEST(InMemoryRemoteCommandCentre, PressesOnlyEnabledCommandsAndCallsTheHandlersOfThePress) {
  InMemoryRemoteCommandCentre commands;
  std::vector<std::string> called;
  std::optional<Subscription> second;
  const Subscription first = commands.addTarget(RemoteCommand::play, [&](const auto&) {
    called.push_back("first");
    second.reset();
    return RemoteCommandHandlerStatus::success;
  });
  second = commands.addTarget(RemoteCommand::play, [&](const auto&) {
    called.push_back("second");
    return RemoteCommandHandlerStatus::success;
  });
  InMemoryCentreTestSeam::press(commands, RemoteCommand::play);
  EXPECT_TRUE(called.empty()) << "not enabled";

  commands.setEnabled(RemoteCommand::play, true);
  InMemoryCentreTestSeam::press(commands, RemoteCommand::play);
  EXPECT_EQ(called, (std::vector<std::string>{"first", "second"}));
  InMemoryCentreTestSeam::press(commands, RemoteCommand::play);
  EXPECT_EQ(called, (std::vector<std::string>{"first", "second", "first"}));
}

// A download is let go as soon as nothing will show it: its connection is not held for the rest
// of a stalled transfer.
TEST(NowPlaying, ADownloadIsLetGoAtOnceWhenTheEntryIsClearedOrItsAddressChanges) {
  const std::vector<std::pair<const char*, std::optional<NowPlayingEntry>>> cases = {
      {"cleared", std::nullopt},
      {"another address", song(kB)},
      {"no address", song()},
  };
  for (const auto& [name, next] : cases) {
    SCOPED_TRACE(name);
    World w;
    w.loader.plans = {{kA, {60000}}, {kB, {60000}}};
    w.nowPlaying->set(song(kA));
    w.at(10);
    ASSERT_EQ(w.loader.underWay, 1);
    w.nowPlaying->set(next);
    w.at(20);
    EXPECT_EQ(w.loader.underWay, next && next->artwork ? 1 : 0);
  }
}

TEST(NowPlaying, ADownloadOutlivingItsOwnerTouchesNothing) {
  World w;
  w.loader.plans = {{kA, {100}}};
  w.nowPlaying->set(song(kA));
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
      : recorder(rt), nowPlaying(rt, centre, commands, loader, decoder, recorder) {}
  test::RecordingListener recorder;
  NowPlaying nowPlaying;
};

TEST(NowPlaying, AMediaKeyArrivingAsTheEngineGoesReachesNothing) {
  VirtualRuntime rt;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  FakeLoader loader{rt};
  FakeDecoder decoder;
  auto engine = std::make_unique<Engine>(rt, centre, commands, loader, decoder);
  engine->nowPlaying.set(with(song(), play));
  ASSERT_EQ(InMemoryCentreTestSeam::handlerCount(commands), 6u);

  // The keys are pressed while the loop is busy tearing the engine down: they are delivered
  // after it is gone.
  rt.post([&] { InMemoryCentreTestSeam::press(commands, RemoteCommand::togglePlayPause); });
  rt.post([&] {
    InMemoryCentreTestSeam::press(commands, RemoteCommand::changePlaybackPosition, {12});
  });
  engine.reset();
  rt.runFor(1s);

  EXPECT_EQ(InMemoryCentreTestSeam::handlerCount(commands), 0u);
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
  engine->nowPlaying.set(song());
  ASSERT_EQ(commands.held.size(), 6u);
  commands.held.front()({});
  EXPECT_EQ(engine->recorder.remotes(), std::vector<RemoteReport>{{RemoteAction::toggle}});

  engine.reset();

  EXPECT_EQ(commands.registered, 0);
  for (const RemoteCommandHandler& handler : commands.held) {
    EXPECT_EQ(handler({12}), RemoteCommandHandlerStatus::success);
  }
}
