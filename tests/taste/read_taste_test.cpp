#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "taste/catalog_id.hpp"
#include "taste/taste.hpp"
#include "taste/taste_print.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace std::chrono_literals;

namespace {

SimConfig authorized() {
  SimConfig config;
  config.initialStatus = AuthorizationStatus::authorized;
  return config;
}

// The engine against the simulator, on virtual time. Not thread-safe; the test's thread only.
struct TasteRig {
  explicit TasteRig(SimConfig config = authorized()) : sim(rt, keepingLog(std::move(config))) {}

  static SimConfig keepingLog(SimConfig config) {
    config.keepLog = true;
    return config;
  }

  asio::awaitable<TasteResult> read(std::int64_t limit) {
    MusicService& service = sim.service();
    return sonovel::readTaste(service.account, service.webApi, service.history, limit);
  }
  TasteResult readTaste(std::int64_t limit) { return rt.run(read(limit)); }

  VirtualRuntime rt;
  Simulator sim;
};

std::vector<TasteSource> sourcesOf(const std::vector<TasteEntry>& songs) {
  std::vector<TasteSource> sources;
  for (const TasteEntry& entry : songs) sources.push_back(entry.source);
  return sources;
}

// The sources in order, each repeated as often as it gave entries.
std::vector<TasteSource> runs(std::size_t heavy, std::size_t recent, std::size_t library) {
  std::vector<TasteSource> sources(heavy, TasteSource::heavy);
  sources.insert(sources.end(), recent, TasteSource::recent);
  sources.insert(sources.end(), library, TasteSource::library);
  return sources;
}

// The default heavy rotation of the simulator has seven albums that give entries.
constexpr std::size_t kHeavyEntries = 7;

}  // namespace

TEST(ReadTaste, LimitSetsTheSizesTheHistorySourcesAreAskedFor) {
  struct SizeCase {
    std::int64_t limit;
    std::int64_t recentlyPlayed;
    std::int64_t library;
  };
  const SizeCase cases[] = {
      {0, 1, 1},      {-1, 1, 1},      {std::numeric_limits<std::int64_t>::min(), 1, 1},
      {1, 1, 1},      {2, 2, 2},       {30, 30, 30},
      {31, 30, 31},   {200, 30, 200},  {500, 30, 500},
      {501, 30, 500}, {1000, 30, 500}, {std::numeric_limits<std::int64_t>::max(), 30, 500},
  };
  for (const SizeCase& c : cases) {
    SimConfig config = authorized();
    config.librarySongCount = 600;
    TasteRig rig(config);
    const TasteResult result = rig.readTaste(c.limit);
    const SimLog& log = rig.sim.log();
    EXPECT_EQ(log.recentlyPlayedLimits, std::vector<std::int64_t>{c.recentlyPlayed}) << c.limit;
    EXPECT_EQ(log.libraryLimits, std::vector<std::int64_t>{c.library}) << c.limit;
    // The heavy rotation asks for ten albums whatever the limit.
    ASSERT_EQ(log.dataRequests.size(), 1u) << c.limit;
    EXPECT_EQ(log.dataRequests[0].path, "/v1/me/history/heavy-rotation");
    EXPECT_EQ(log.dataRequests[0].query, "limit=10");
    EXPECT_EQ(log.dataRequests[0].timeout, 60s);
    // Nothing is cut to the limit: every source gives all it was asked for.
    EXPECT_EQ(sourcesOf(result.songs),
              runs(kHeavyEntries, static_cast<std::size_t>(c.recentlyPlayed),
                   static_cast<std::size_t>(c.library)))
        << c.limit;
  }
}

TEST(ReadTaste, EntriesFollowTheSongsOfEachSource) {
  TasteRig rig;
  // The whole simulated library (300 songs), down to the songs without a play count at its end.
  const TasteResult result = rig.readTaste(500);
  const std::vector<TasteEntry>& songs = result.songs;
  ASSERT_EQ(sourcesOf(songs), runs(kHeavyEntries, 30, 300));

  // Ask the simulator directly for what the readers saw.
  History& history = rig.sim.service().history;
  const std::vector<Song> recent = rig.rt.run(history.recentlyPlayedSongs(30));
  const std::vector<Song> library = rig.rt.run(history.librarySongsByPlayCount(500));
  auto expectEntry = [](const TasteEntry& entry, const Song& song, TasteSource source) {
    TasteEntry expected{song.title,      song.artistName, source,
                        TasteKind::song, catalogId(song), std::nullopt};
    if (source == TasteSource::library) expected.playCount = song.playCount;
    EXPECT_EQ(entry, expected) << song.id;
  };
  for (std::size_t i = 0; i < recent.size(); ++i) {
    expectEntry(songs[kHeavyEntries + i], recent[i], TasteSource::recent);
  }
  for (std::size_t i = 0; i < library.size(); ++i) {
    expectEntry(songs[kHeavyEntries + recent.size() + i], library[i], TasteSource::library);
  }
  // The simulated library mixes songs with and without play counts and catalog identifiers.
  std::size_t withoutCount = 0, withoutId = 0;
  for (std::size_t i = kHeavyEntries + recent.size(); i < songs.size(); ++i) {
    withoutCount += songs[i].playCount ? 0 : 1;
    withoutId += songs[i].id ? 0 : 1;
  }
  EXPECT_GT(withoutCount, 0u);
  EXPECT_GT(withoutId, 0u);

  // Every non-empty artist of the songs appears once, most frequent first.
  std::map<std::string, int> counts;
  for (const TasteEntry& entry : songs) {
    if (!entry.artist.empty()) ++counts[entry.artist];
  }
  const std::vector<std::string>& artists = result.artists;
  EXPECT_EQ(artists.size(), counts.size());
  EXPECT_EQ(std::set<std::string>(artists.begin(), artists.end()).size(), counts.size());
  for (std::size_t i = 1; i < artists.size(); ++i) {
    EXPECT_GE(counts[artists[i - 1]], counts[artists[i]]) << artists[i];
  }
}

TEST(ReadTaste, WithoutAuthorizationNothingIsRequested) {
  const AuthorizationStatus statuses[] = {
      AuthorizationStatus::notDetermined, AuthorizationStatus::denied,
      AuthorizationStatus::restricted, static_cast<AuthorizationStatus>(7)};
  for (AuthorizationStatus status : statuses) {
    SimConfig config;
    config.initialStatus = status;
    TasteRig rig(config);
    const TasteResult result = rig.readTaste(200);
    EXPECT_TRUE(result.songs.empty()) << static_cast<int>(status);
    EXPECT_TRUE(result.artists.empty()) << static_cast<int>(status);
    EXPECT_TRUE(rig.sim.log().dataRequests.empty());
    EXPECT_TRUE(rig.sim.log().recentlyPlayedLimits.empty());
    EXPECT_TRUE(rig.sim.log().libraryLimits.empty());
    EXPECT_EQ(rig.rt.monoNow(), MonoTime{0});
  }
}

TEST(ReadTaste, AFailingSourceContributesNothing) {
  struct FailureCase {
    const char* name;
    std::vector<SimOperation> failing;
    std::optional<std::string> heavyBody;
    std::vector<TasteSource> sources;
  };
  const FailureCase cases[] = {
      {"library fails", {SimOperation::library}, std::nullopt, runs(kHeavyEntries, 30, 0)},
      {"recently played fails",
       {SimOperation::recentlyPlayed},
       std::nullopt,
       runs(kHeavyEntries, 0, 200)},
      {"web API fails", {SimOperation::webApi}, std::nullopt, runs(0, 30, 200)},
      {"heavy-rotation body is not JSON", {}, "<html>502</html>", runs(0, 30, 200)},
      {"all fail",
       {SimOperation::webApi, SimOperation::recentlyPlayed, SimOperation::library},
       std::nullopt,
       {}},
  };
  for (const FailureCase& c : cases) {
    SimConfig config = authorized();
    for (SimOperation op : c.failing) config.failures[op] = SimFailure{"Service unavailable"};
    config.heavyRotationBody = c.heavyBody;
    TasteRig rig(config);
    const TasteResult result = rig.readTaste(200);
    EXPECT_EQ(sourcesOf(result.songs), c.sources) << c.name;
    // Every source is still asked once, in order, and only the artists of what came back count.
    EXPECT_EQ(rig.sim.log().dataRequests.size(), 1u) << c.name;
    EXPECT_EQ(rig.sim.log().recentlyPlayedLimits.size(), 1u) << c.name;
    EXPECT_EQ(rig.sim.log().libraryLimits.size(), 1u) << c.name;
    std::set<std::string> seen;
    for (const TasteEntry& entry : result.songs) {
      if (!entry.artist.empty()) seen.insert(entry.artist);
    }
    const std::vector<std::string>& artists = result.artists;
    EXPECT_EQ(std::set<std::string>(artists.begin(), artists.end()), seen) << c.name;
  }
}

TEST(ReadTaste, AHeavyRotationTimeOutStillLetsTheOthersCount) {
  SimConfig config = authorized();
  config.webApiDelay = {90s, 90s};
  TasteRig rig(config);
  const TasteResult result = rig.readTaste(5);
  EXPECT_EQ(sourcesOf(result.songs), runs(0, 5, 5));
  EXPECT_GE(rig.rt.monoNow(), 60s);
  EXPECT_LT(rig.rt.monoNow(), 90s);
}

TEST(ReadTaste, SourcesAreReadOneAfterAnotherWithoutHoldingUpTheMainThread) {
  SimConfig config = authorized();
  config.webApiDelay = {100ms, 100ms};
  config.historyDelay = {50ms, 50ms};
  TasteRig rig(config);
  std::optional<TasteResult> result;
  asio::co_spawn(
      rig.rt.executor(), [&]() -> asio::awaitable<void> { result = co_await rig.read(3); },
      asio::detached);
  // Other work on the main thread runs while the sources are awaited.
  int ticks = 0;
  asio::co_spawn(
      rig.rt.executor(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 4; ++i) {
          co_await rig.rt.sleepFor(40ms);
          ++ticks;
        }
      },
      asio::detached);
  const SimLog& log = rig.sim.log();
  rig.rt.runFor(99ms);
  EXPECT_EQ(log.dataRequests.size(), 1u);
  EXPECT_TRUE(log.recentlyPlayedLimits.empty());
  EXPECT_EQ(ticks, 2);
  rig.rt.runFor(2ms);  // 101 ms: the heavy rotation has answered
  EXPECT_EQ(log.recentlyPlayedLimits.size(), 1u);
  EXPECT_TRUE(log.libraryLimits.empty());
  rig.rt.runFor(50ms);  // 151 ms: recently played has answered
  EXPECT_EQ(log.libraryLimits.size(), 1u);
  EXPECT_FALSE(result);
  rig.rt.runFor(50ms);  // 201 ms
  ASSERT_TRUE(result);
  EXPECT_EQ(sourcesOf(result->songs), runs(kHeavyEntries, 3, 3));
  EXPECT_EQ(ticks, 4);
}
