// Song lookup through the catalog and the song cache.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <set>

#include "music/fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

// Distinct catalog ids "2001", "2002", ...
std::vector<std::string> distinctIds(int count, int first = 2001) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(std::to_string(first + i));
  return ids;
}

std::vector<std::size_t> requestSizes(const SimLog& log) {
  std::vector<std::size_t> sizes;
  for (const auto& request : log.catalogRequests) sizes.push_back(request.size());
  return sizes;
}

std::set<std::string> keys(const std::unordered_map<std::string, Song>& found) {
  std::set<std::string> k;
  for (const auto& [id, song] : found) k.insert(id);
  return k;
}

std::set<std::string> asSet(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

using MusicLookup = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicLookup);

}  // namespace

TEST_P(MusicLookup, RequestsOnlyWhatIsMissingOnceInBatchesOfAHundred) {
  struct Case {
    const char* name;
    std::vector<std::string> cachedBefore;
    std::vector<std::string> asked;
    std::vector<std::size_t> requests;
    std::set<std::string> found;
  };
  const std::vector<std::string> many = distinctIds(250);
  const std::vector<Case> cases = {
      {"empty list", {}, {}, {}, {}},
      {"empty texts only", {}, {"", ""}, {}, {}},
      {"all cached", {"1001", "1002"}, {"1002", "1001", "1002"}, {}, {"1001", "1002"}},
      {"one id three times", {}, {"1001", "1001", "1001"}, {1}, {"1001"}},
      {"cached and missing", {"1001"}, {"1001", "", "1002", "1003"}, {2}, {"1001", "1002", "1003"}},
      {"250 distinct", {}, many, {100, 100, 50}, asSet(many)},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), simConfig([](SimConfig& s) { s.catalogDelay = {50ms, 50ms}; }));
    if (!c.cachedBefore.empty()) rig.run(rig.music.songs(c.cachedBefore));
    const std::size_t before = rig.sim.log().catalogRequests.size();
    const MonoTime startedAt = rig.rt.monoNow();

    const auto found = rig.run(rig.music.songs(c.asked));

    std::vector<std::size_t> sizes = requestSizes(rig.sim.log());
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(sizes, c.requests) << c.name;
    EXPECT_EQ(keys(found), c.found) << c.name;
    for (const auto& [id, song] : found) EXPECT_EQ(song.id, id) << c.name;
    // One request after the other, never side by side.
    EXPECT_EQ(rig.rt.monoNow() - startedAt, 50ms * static_cast<int>(c.requests.size())) << c.name;
    // No id is asked twice in one lookup.
    std::set<std::string> asked;
    for (std::size_t i = before; i < rig.sim.log().catalogRequests.size(); ++i) {
      for (const std::string& id : rig.sim.log().catalogRequests[i]) {
        EXPECT_TRUE(asked.insert(id).second) << c.name << ": " << id;
      }
    }
  }
}

TEST_P(MusicLookup, AFailingBatchStopsTheRestAndKeepsWhatWasFound) {
  MusicRig rig(GetParam());
  rig.sim.config().failures[SimOperation::catalog] = {"The network connection was lost.", 1, 1};
  const std::vector<std::string> ids = distinctIds(250);
  try {
    rig.run(rig.music.songs(ids));
    FAIL() << "the lookup should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The network connection was lost.");
  }
  ASSERT_EQ(requestSizes(rig.sim.log()), (std::vector<std::size_t>{100, 100}));
  const std::vector<std::string> firstBatch = rig.sim.log().catalogRequests[0];
  EXPECT_EQ(MusicTestSeam::cachedCount(rig.music), 100u);
  for (const std::string& id : firstBatch) {
    EXPECT_TRUE(MusicTestSeam::isCached(rig.music, id)) << id;
  }

  // Asking again requests only the rest.
  const auto found = rig.run(rig.music.songs(ids));
  EXPECT_EQ(found.size(), 250u);
  ASSERT_EQ(requestSizes(rig.sim.log()), (std::vector<std::size_t>{100, 100, 100, 50}));
  for (std::size_t i = 2; i < 4; ++i) {
    for (const std::string& id : rig.sim.log().catalogRequests[i]) {
      EXPECT_FALSE(asSet(firstBatch).contains(id)) << id;
    }
  }
}

TEST_P(MusicLookup, AnIdAnsweredUnderAnotherTextIsAbsentAndAskedAgain) {
  const std::optional<Song> answered = Simulator::catalogSong("0042");
  ASSERT_TRUE(answered);
  ASSERT_NE(answered->id, "0042");

  MusicRig rig(GetParam());
  auto found = rig.run(rig.music.songs({"0042"}));
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(MusicTestSeam::isCached(rig.music, answered->id));
  EXPECT_FALSE(MusicTestSeam::isCached(rig.music, "0042"));

  found = rig.run(rig.music.songs({"0042", answered->id}));
  EXPECT_EQ(keys(found), std::set<std::string>{answered->id});
  ASSERT_EQ(rig.sim.log().catalogRequests.size(), 2u);
  EXPECT_EQ(rig.sim.log().catalogRequests[1], std::vector<std::string>{"0042"});
}

TEST_P(MusicLookup, UnknownIdsAreAbsentWithoutFailing) {
  ASSERT_FALSE(Simulator::catalogSong("no-such-song"));
  MusicRig rig(GetParam());
  const auto found = rig.run(rig.music.songs({"no-such-song", "1001"}));
  EXPECT_EQ(keys(found), std::set<std::string>{"1001"});
}

TEST_P(MusicLookup, PrepareAnswersWhileTheCatalogFails) {
  MusicRig rig(GetParam());
  rig.sim.config().failures[SimOperation::catalog] = {"offline"};
  EXPECT_NO_THROW(rig.run(rig.music.prepare({"1001", "1002"})));
  EXPECT_EQ(MusicTestSeam::cachedCount(rig.music), 0u);

  rig.sim.config().failures.clear();
  rig.run(rig.music.prepare({"1001", "1002"}));
  EXPECT_EQ(MusicTestSeam::cachedCount(rig.music), 2u);
  EXPECT_EQ(rig.sim.log().catalogRequests.size(), 2u);
}

TEST_P(MusicLookup, OverlappingLookupsSeeEachOthersSongs) {
  MusicRig rig(GetParam(), simConfig([](SimConfig& s) { s.catalogDelay = {50ms, 50ms}; }));
  std::unordered_map<std::string, Song> first;
  asio::co_spawn(
      rig.rt.executor(),
      [](Music& music, std::vector<std::string> ids,
         std::unordered_map<std::string, Song>& out) -> asio::awaitable<void> {
        out = co_await music.songs(std::move(ids));
      }(rig.music, {"1001"}, first),
      asio::detached);
  rig.rt.runFor(10ms);
  // The second lookup misses "1001" too: nothing records lookups in progress.
  const auto second = rig.run(rig.music.songs({"1002", "1001"}));
  EXPECT_EQ(keys(second), (std::set<std::string>{"1001", "1002"}));
  EXPECT_EQ(keys(first), std::set<std::string>{"1001"});
  EXPECT_EQ(rig.sim.log().catalogRequests.size(), 2u);
}

TEST_P(MusicLookup, EverySongFoundStaysForTheSessionWithoutSizeLimitOrExpiry) {
  MusicRig rig(GetParam());
  // More songs than any table of a backend keeps (the macOS shim keeps 4,000 song values).
  const std::vector<std::string> ids = distinctIds(10'000);
  EXPECT_EQ(rig.run(rig.music.songs(ids)).size(), ids.size());
  const std::size_t requests = rig.sim.log().catalogRequests.size();
  EXPECT_EQ(requests, 100u);

  // An hour later, after a start and a stop, every one is still answered without a request.
  rig.run(rig.music.playAt({"1001"}, 0, std::nullopt, rig.rt.nowMs()));
  rig.music.stop();
  rig.rt.runFor(1h);
  EXPECT_EQ(rig.run(rig.music.songs(ids)).size(), ids.size());
  EXPECT_EQ(rig.sim.log().catalogRequests.size(), requests + 1);  // "1001", by the start
  EXPECT_EQ(MusicTestSeam::cachedCount(rig.music), ids.size() + 1);
}
