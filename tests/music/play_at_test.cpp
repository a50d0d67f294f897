// Immediate play on the simulator: how it starts, where it seeks, what it learns, how it fails.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "music/fixture.hpp"
#include "support/sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

// With the fixed delays a prepared start seeks 140 ms after the call began (catalog 40 ms,
// prepare 100 ms), and checks its position after the 10 ms play call, 150 ms after it began.
struct PlayCase {
  const char* name;
  std::vector<std::string> ids;
  std::int64_t startIndex;
  std::optional<double> startAt;
  double agoMs;  // sampledAtMs lies this far before the call
  double startLead;
  std::chrono::milliseconds playCall;
  // Expected:
  std::string nowId;
  std::vector<double> seeks;
  double startLeadAfter;
};

const std::vector<PlayCase> kPlayCases = {
    {"no startAt: play now, no seek",
     {"101", "102"},
     1,
     std::nullopt,
     0,
     0.25,
     10ms,
     "102",
     {},
     0.25},
    {"unknown duration: prepared whatever the startAt",
     {"2000"},
     0,
     5000.0,
     0,
     0.25,
     10ms,
     "2000",
     {5000.39},
     0.13},
    // Estimate 2.04 + 200 + 0.25 = 202.29 of a 203 s song: the next entry from its beginning.
    {"last second: the following entry", {"83", "84"}, 0, 200.0, 2000, 0.25, 10ms, "84", {}, 0.25},
    {"last second of the last entry: itself",
     {"84", "83"},
     1,
     200.0,
     2000,
     0.25,
     10ms,
     "83",
     {},
     0.25},
    {"240 s song: prepared, no correction",
     {"120"},
     0,
     200.0,
     2000,
     0.25,
     10ms,
     "120",
     {202.39},
     0.13},
    // The seek goes to 0, the correction to the expected -3 + 0.15.
    {"negative startAt", {"101"}, 0, -3.0, 0, 0.25, 10ms, "101", {0, -2.85}, 0.13},
    // Off by 0.99 s after the play call: corrected to the expected position.
    {"more than 0.5 s off: corrected",
     {"120"},
     0,
     10.0,
     0,
     1.0,
     10ms,
     "120",
     {11.14, 10.15},
     0.505},
    // The simulated player starts to run when play() returns: after a 350 ms call it stands
    // 0.1 s behind the expected position, after a 4 s call 3.75 s behind, which is corrected.
    {"learning: a 0.35 s call", {"120"}, 0, 10.0, 0, 0.25, 350ms, "120", {10.39}, 0.3},
    {"learning: a 4 s call counts 1.5 s",
     {"120"},
     0,
     10.0,
     0,
     0.25,
     4000ms,
     "120",
     {10.39, 14.14},
     0.875},
};

using MusicPlayAt = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicPlayAt);

}  // namespace

TEST_P(MusicPlayAt, Decisions) {
  for (const PlayCase& c : kPlayCases) {
    SimConfig config = fixedDelays();
    config.playCallDelay = {c.playCall, c.playCall};
    MusicRig rig(GetParam(), config);
    StartLeads leads = MusicTestSeam::leads(rig.music);
    leads.startLead = c.startLead;
    MusicTestSeam::setLeads(rig.music, leads);
    MusicTestSeam::pretendArmed(rig.music, "999");
    rig.command(rig.music.playAt(c.ids, c.startIndex, c.startAt, rig.rt.nowMs() - c.agoMs));

    EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), c.nowId) << c.name;
    EXPECT_TRUE(MusicTestSeam::isPlaying(rig.music)) << c.name;
    EXPECT_FALSE(MusicTestSeam::armedId(rig.music)) << c.name;
    const auto& seeks = rig.sim.log().seekPositions;
    ASSERT_EQ(seeks.size(), c.seeks.size()) << c.name;
    for (std::size_t i = 0; i < seeks.size(); ++i)
      EXPECT_NEAR(seeks[i], c.seeks[i], 1e-9) << c.name;
    EXPECT_NEAR(MusicTestSeam::leads(rig.music).startLead, c.startLeadAfter, 1e-12) << c.name;
    if (seeks.empty()) {
      EXPECT_EQ(rig.sim.log().prepareCalls, 0) << c.name;
    }

    // The start ends with a forced state report, the last before the reply.
    const std::vector<Recorded> reports = rig.listener.all();
    ASSERT_FALSE(reports.empty()) << c.name;
    const StateSnapshot* last = std::get_if<StateSnapshot>(&reports.back().report);
    ASSERT_TRUE(last) << c.name;
    EXPECT_EQ(last->nowId, c.nowId) << c.name;
    EXPECT_EQ(last->playing, true) << c.name;
    EXPECT_EQ(reports.back().at, rig.rt.monoNow()) << c.name;
  }
}

TEST_P(MusicPlayAt, ErrorsBeforeThePlayerChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::int64_t startIndex;
    const char* error;
    std::size_t catalogRequests;
  };
  const std::vector<Case> cases = {
      {"no ids", {}, 0, "曲がありません", 0},
      {"only empty ids", {"", ""}, 0, "曲がありません", 0},
      {"start song not in the catalog",
       {"abc", "101"},
       0,
       "始めの曲が Apple Music に見つかりません",
       1},
      {"start index at an empty text",
       {"101", "", "102"},
       1,
       "始めの曲が Apple Music に見つかりません",
       1},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), fixedDelays());
    MusicTestSeam::pretendArmed(rig.music, "999");
    const double startLead = MusicTestSeam::leads(rig.music).startLead;
    try {
      rig.command(rig.music.playAt(c.ids, c.startIndex, 12.0, rig.rt.nowMs()));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    EXPECT_EQ(rig.sim.log().catalogRequests.size(), c.catalogRequests) << c.name;
    EXPECT_EQ(rig.sim.log().setQueueCalls, 0) << c.name;
    EXPECT_EQ(MusicTestSeam::armedId(rig.music), "999") << c.name;
    EXPECT_EQ(MusicTestSeam::leads(rig.music).startLead, startLead) << c.name;
    EXPECT_TRUE(rig.listener.empty()) << c.name;
  }
  // The songs found before the start song was missed stay cached.
  MusicRig rig(GetParam(), fixedDelays());
  EXPECT_THROW(rig.command(rig.music.playAt({"101", "", "102"}, 1, std::nullopt, rig.rt.nowMs())),
               std::runtime_error);
  EXPECT_TRUE(MusicTestSeam::isCached(rig.music, "101"));
  EXPECT_TRUE(MusicTestSeam::isCached(rig.music, "102"));
}

TEST_P(MusicPlayAt, PlayerFailuresLeaveTheNewQueueAndNoStateEvent) {
  struct Case {
    const char* name;
    SimOperation failing;
    std::optional<double> startAt;
    std::size_t seeks;
  };
  const std::vector<Case> cases = {
      {"prepare fails", SimOperation::prepareToPlay, 30.0, 0},
      {"play fails in a prepared start", SimOperation::play, 30.0, 1},
      {"play fails in a start now", SimOperation::play, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SimConfig config = fixedDelays();
    config.failures[c.failing] = {"再生できません"};
    MusicRig rig(GetParam(), config);
    MusicTestSeam::pretendArmed(rig.music, "999");
    // The new queue's own notifications then match the last event and write nothing, so any
    // state event would be a forced one.
    MusicTestSeam::pretendReported(rig.music, false, "101");
    const double startLead = MusicTestSeam::leads(rig.music).startLead;
    try {
      rig.command(rig.music.playAt({"101", "102"}, 0, c.startAt, rig.rt.nowMs()));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "再生できません") << c.name;
    }
    rig.rt.runFor(10ms);
    EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), "101") << c.name;
    EXPECT_FALSE(MusicTestSeam::armedId(rig.music)) << c.name;
    EXPECT_EQ(rig.sim.log().seekPositions.size(), c.seeks) << c.name;
    EXPECT_EQ(MusicTestSeam::leads(rig.music).startLead, startLead) << c.name;
    EXPECT_TRUE(rig.states().empty()) << c.name;
  }
}

TEST_P(MusicPlayAt, WithoutSampledAtTheElapsedTimeIsTheTimeSinceTheRequest) {
  // The dispatcher passes "now" for a missing sampledAtMs; the lookup and preparation then make
  // up the whole elapsed time.
  MusicRig rig(GetParam(), fixedDelays());
  const double startLead = MusicTestSeam::leads(rig.music).startLead;
  rig.command(rig.music.playAt({"120"}, 0, 30.0, rig.rt.nowMs()));
  ASSERT_EQ(rig.sim.log().seekPositions.size(), 1u);
  // The catalog's 40 ms and the prepare's 100 ms have passed since the request.
  EXPECT_NEAR(rig.sim.log().seekPositions[0], 30.14 + startLead, 1e-9);
  // It plays on the host's timeline: 30 s at the request, give or take the lead.
  rig.rt.runFor(1s);
  const double expected = 30 + std::chrono::duration<double>(rig.rt.monoNow()).count();
  EXPECT_NEAR(rig.sim.truePosition(), expected, startLead);
}
