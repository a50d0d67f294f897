#include <gtest/gtest.h>

#include "sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;

namespace {

using CatalogTest = SimFixture;

TEST(CatalogSong, IdentifiersOfOneTo18DigitsNameSongs) {
  struct Case {
    const char* asked;
    std::optional<std::string> id;  // nullopt: unknown
    std::optional<double> duration;
  };
  const Case cases[] = {
      {"42", "42", 120 + 42},
      {"0042", "42", 120 + 42},
      {"7", "7", 127},
      {"181", "181", 120},
      {"1000", "1000", std::nullopt},
      {"0", "0", std::nullopt},
      {"999999999999999999", "999999999999999999", 120 + 999999999999999999ULL % 181},
      {"1234567890123456789", std::nullopt, std::nullopt},  // 19 digits
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt},
      {"4 2", std::nullopt, std::nullopt},
      {"i.AbC123", std::nullopt, std::nullopt},
      {"\xd9\xa4\xd9\xa2", std::nullopt, std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    const auto song = Simulator::catalogSong(c.asked);
    ASSERT_EQ(song.has_value(), c.id.has_value()) << c.asked;
    if (!song) continue;
    EXPECT_EQ(song->id, *c.id) << c.asked;
    EXPECT_EQ(song->title, "Song " + *c.id) << c.asked;
    EXPECT_EQ(song->artistName, "Artist " + c.id->substr(c.id->size() - 1)) << c.asked;
    EXPECT_EQ(song->duration, c.duration) << c.asked;
    EXPECT_EQ(song->playParameters, R"({"id":")" + *c.id + R"(","kind":"song"})");
    EXPECT_FALSE(song->playCount);
  }
}

TEST_F(CatalogTest, OneRequestAnswersTheKnownSongsOnce) {
  auto& catalog = sim.service().catalog;
  const std::vector<std::string> asked = {"42", "0042", "abc", "", "7", "42"};
  const MonoTime t = rt.monoNow();
  const auto songs = rt.run(catalog.songs(asked));
  EXPECT_EQ(rt.monoNow() - t, 40ms);
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].id, "42");
  EXPECT_EQ(songs[1].id, "7");
  ASSERT_EQ(sim.log().catalogRequests.size(), 1u);
  EXPECT_EQ(sim.log().catalogRequests[0], asked);

  EXPECT_TRUE(rt.run(catalog.songs({})).empty());
  // The service's limit: a full request is answered, one more identifier fails it.
  EXPECT_EQ(rt.run(catalog.songs(std::vector<std::string>(100, "1"))).size(), 1u);
  std::vector<std::string> tooMany(101, "1");
  try {
    rt.run(catalog.songs(tooMany));
    ADD_FAILURE() << "a request for 101 identifiers was answered";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.message(), "A catalog request can ask for at most 100 identifiers.");
  }
}

TEST(CatalogJitter, ARequestTakes30To60Ms) {
  for (std::uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8}) {
    VirtualRuntime rt;
    SimConfig config;
    config.seed = seed;
    Simulator sim(rt, config);
    rt.run(sim.service().catalog.songs({"1"}));
    EXPECT_GE(rt.monoNow(), 30ms) << seed;
    EXPECT_LE(rt.monoNow(), 60ms) << seed;
  }
}

TEST_F(CatalogTest, FailuresFollowSucceedFirstAndTimes) {
  auto& catalog = sim.service().catalog;
  auto outcomes = [&](int calls) {
    std::string seen;
    for (int i = 0; i < calls; ++i) {
      try {
        rt.run(catalog.songs({"1"}));
        seen += '.';
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The Internet connection appears to be offline.");
        seen += 'x';
      }
    }
    return seen;
  };
  sim.config().failures[SimOperation::catalog] = {"The Internet connection appears to be offline.",
                                                  2, 3};
  EXPECT_EQ(outcomes(7), "..xxx..");
  sim.config().failures[SimOperation::catalog].times = -1;
  EXPECT_EQ(outcomes(4), "..xx") << "a changed failure counts afresh";
  sim.config().failures.erase(SimOperation::catalog);
  EXPECT_EQ(outcomes(1), ".");
}

}  // namespace
