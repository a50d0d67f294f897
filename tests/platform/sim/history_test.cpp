#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;

namespace {

using HistoryTest = SimFixture;

const DataRequest kHeavyRotation{"/v1/me/history/heavy-rotation", "limit=10"};

TEST_F(HistoryTest, HeavyRotationBodyHasTheShapesReadersMeet) {
  const MonoTime t = rt.monoNow();
  const auto body = nlohmann::json::parse(rt.run(sim.service().webApi.data(kHeavyRotation)));
  EXPECT_EQ(rt.monoNow() - t, 100ms);
  ASSERT_TRUE(body["data"].is_array());
  const auto& data = body["data"];
  EXPECT_EQ(data.size(), 10u);
  auto count = [&](auto predicate) { return std::count_if(data.begin(), data.end(), predicate); };
  EXPECT_GE(count([](const auto& i) { return i["type"] == "albums"; }), 3);
  EXPECT_GE(count([](const auto& i) { return i["type"] == "library-albums"; }), 1);
  EXPECT_GE(
      count([](const auto& i) { return i["type"] != "albums" && i["type"] != "library-albums"; }),
      1);
  EXPECT_EQ(count([](const auto& i) {
              return i["type"] == "albums" && !i["attributes"].contains("artistName");
            }),
            1);
  EXPECT_EQ(count([](const auto& i) { return !i["attributes"]["name"].is_string(); }), 1);
  ASSERT_EQ(sim.log().dataRequests.size(), 1u);
  EXPECT_EQ(sim.log().dataRequests[0].path, kHeavyRotation.path);
  EXPECT_EQ(sim.log().dataRequests[0].query, "limit=10");
}

TEST_F(HistoryTest, WebApiErrors) {
  auto& webApi = sim.service().webApi;
  struct Case {
    DataRequest request;
    const char* error;
  };
  sim.config().heavyRotationBody = "[1,2]";
  EXPECT_EQ(rt.run(webApi.data(kHeavyRotation)), "[1,2]");

  const Case cases[] = {
      {{"/v1/me/recent/played", "limit=10"}, "Not Found (404)"},
      {{"/v1/me/history/heavy-rotation", "limit=10", std::chrono::seconds(0)},
       "The request timed out."},
  };
  for (const auto& c : cases) {
    try {
      rt.run(webApi.data(c.request));
      ADD_FAILURE() << c.request.path;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  sim.config().failures[SimOperation::webApi] = {"Unauthorized (401)"};
  EXPECT_THROW(rt.run(webApi.data(kHeavyRotation)), std::runtime_error);
}

TEST_F(HistoryTest, RecentlyPlayedRespectsTheLimit) {
  auto& history = sim.service().history;
  const std::pair<std::int64_t, std::size_t> cases[] = {{1, 1},   {10, 10}, {30, 30},
                                                        {50, 30}, {0, 0},   {-1, 0}};
  for (const auto& [limit, size] : cases) {
    const auto songs = rt.run(history.recentlyPlayedSongs(limit));
    EXPECT_EQ(songs.size(), size) << limit;
  }
  EXPECT_EQ(sim.log().recentlyPlayedLimits, (std::vector<std::int64_t>{1, 10, 30, 50, 0, -1}));
  const auto songs = rt.run(history.recentlyPlayedSongs(30));
  for (const auto& song : songs) {
    EXPECT_EQ(Simulator::catalogSong(song.id), song) << "recently played songs are catalog songs";
  }
  EXPECT_EQ(rt.run(history.recentlyPlayedSongs(5)),
            std::vector<Song>(songs.begin(), songs.begin() + 5))
      << "the same history every time";
}

TEST_F(HistoryTest, LibrarySongsBySortedPlayCount) {
  auto& history = sim.service().history;
  const auto all = rt.run(history.librarySongsByPlayCount(500));
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(rt.run(history.librarySongsByPlayCount(25)).size(), 25u);
  EXPECT_EQ(sim.log().libraryLimits, (std::vector<std::int64_t>{500, 25}));

  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Song& a, const Song& b) {
    return a.playCount.value_or(-1) > b.playCount.value_or(-1);
  }));
  auto count = [&](auto predicate) { return std::count_if(all.begin(), all.end(), predicate); };
  auto digitsOnly = [](const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto parameter = [](const Song& song, const char* key) {
    if (!song.playParameters) return nlohmann::json();
    const auto parameters = nlohmann::json::parse(*song.playParameters);
    return parameters.contains(key) ? parameters[key] : nlohmann::json();
  };
  EXPECT_GT(count([](const Song& s) { return !s.playCount; }), 0);
  EXPECT_GT(count([&](const Song& s) { return digitsOnly(s.id); }), 0);
  EXPECT_GT(count([&](const Song& s) {
              return !digitsOnly(s.id) && parameter(s, "catalogId").is_string();
            }),
            0);
  EXPECT_GT(count([&](const Song& s) { return parameter(s, "catalogId").is_number(); }), 0);
  EXPECT_GT(count([&](const Song& s) { return parameter(s, "purchasedId").is_string(); }), 0);
  EXPECT_GT(count([&](const Song& s) {
              return parameter(s, "catalogId") == "" && parameter(s, "purchasedId").is_number();
            }),
            0);
  EXPECT_GT(count([&](const Song& s) {
              return !digitsOnly(s.id) && parameter(s, "catalogId").is_null() &&
                     parameter(s, "purchasedId").is_null();
            }),
            0);
}

TEST_F(HistoryTest, SourcesFail) {
  auto& history = sim.service().history;
  sim.config().failures[SimOperation::recentlyPlayed] = {"recent failed"};
  sim.config().failures[SimOperation::library] = {"library failed", 1, 1};
  EXPECT_THROW(rt.run(history.recentlyPlayedSongs(10)), std::runtime_error);
  EXPECT_EQ(rt.run(history.librarySongsByPlayCount(10)).size(), 10u);
  EXPECT_THROW(rt.run(history.librarySongsByPlayCount(10)), std::runtime_error);
  EXPECT_EQ(rt.run(history.librarySongsByPlayCount(10)).size(), 10u);
}

}  // namespace
