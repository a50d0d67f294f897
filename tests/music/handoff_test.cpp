// Synchronized hand-off on the simulator: the path it takes, where it seeks, how it confirms the
// start, what it reports and learns, and how close it gets to the simulator's ground truth.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "music/fixture.hpp"
#include "support/sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

using MusicHandoff = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicHandoff);

// The optional fields a measurement has: none before a confirmed start, the confirmation's once
// the start was seen, the fit's once enough samples followed it.
const std::set<std::string> kUnconfirmed = {};
const std::set<std::string> kConfirmedAndFitted = {"confirmMs", "startedAtMs", "slope", "lead"};

std::set<std::string> measuredFields(const HandoffMeasurement& m) {
  std::set<std::string> fields;
  if (m.confirmMs) fields.insert("confirmMs");
  if (m.startedAtMs) fields.insert("startedAtMs");
  if (m.slope) fields.insert("slope");
  if (m.lead) fields.insert("lead");
  return fields;
}

double wallMs(MonoTime at) {
  return VirtualRuntime::kDefaultWallOriginMs +
         std::chrono::duration<double, std::milli>(at).count();
}

SimConfig withLatency(std::chrono::milliseconds latency) {
  SimConfig config = fixedDelays();
  config.startLatency = {latency, latency};
  return config;
}

// Arms "120" (a 240 s song), optionally seeks it, then hands off at `position` sampled now.
HandoffMeasurement armedHandoff(MusicRig& rig, double position, double before = 0) {
  rig.run(rig.music.arm({"120"}, 0));
  if (before != 0) rig.player().setPlaybackTime(before);
  return rig.command(rig.music.handoff({"120"}, 0, position, rig.rt.nowMs()));
}

// The reply follows the started report (if any) and the command's forced state report, made last.
void expectEventsOfASuccess(const MusicRig& rig, bool started, const char* name) {
  const std::vector<Recorded> reports = rig.listener.all();
  ASSERT_FALSE(reports.empty()) << name;
  EXPECT_TRUE(std::holds_alternative<StateSnapshot>(reports.back().report)) << name;
  EXPECT_EQ(reports.back().at, rig.rt.monoNow()) << name;
  EXPECT_EQ(rig.listener.starts().size(), started ? 1u : 0u) << name;
}

}  // namespace

TEST_P(MusicHandoff, UsesTheArmedSongOnlyWhileItIsLoaded) {
  struct Case {
    const char* name;
    std::vector<std::string> armed;  // armed before (at startIndex), if not empty
    bool dropEntry;                  // then the queue loses its current entry
    std::vector<std::string> ids;
    std::int64_t startIndex;
    bool armedNow;
    std::string nowId;
  };
  const std::vector<Case> cases = {
      {"armed song", {"101", "102"}, false, {"101", "102"}, 0, false, "101"},
      {"index out of range compares the first song",
       {"101", "102"},
       false,
       {"101", "102"},
       5,
       false,
       "101"},
      // The start song of the hand-off is the start song of the arm: the first non-empty id.
      {"index out of range skips an empty id", {"", "102"}, false, {"", "102"}, 5, false, "102"},
      {"nothing armed", {}, false, {"101", "102"}, 1, true, "102"},
      {"another song armed", {"102"}, false, {"101"}, 0, true, "101"},
      {"armed but no current entry", {"101"}, true, {"101"}, 0, true, "101"},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), fixedDelays());
    if (!c.armed.empty()) rig.run(rig.music.arm(c.armed, c.startIndex));
    if (c.dropEntry) rig.sim.setCurrentEntry(std::nullopt);
    const int setQueueCalls = rig.sim.log().setQueueCalls;
    const HandoffMeasurement result =
        rig.command(rig.music.handoff(c.ids, c.startIndex, 30, rig.rt.nowMs()));
    EXPECT_EQ(result.armedNow, c.armedNow) << c.name;
    EXPECT_EQ(rig.sim.log().setQueueCalls, setQueueCalls + (c.armedNow ? 1 : 0)) << c.name;
    EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), c.nowId) << c.name;
    EXPECT_TRUE(MusicTestSeam::isPlaying(rig.music)) << c.name;
    EXPECT_FALSE(MusicTestSeam::armedId(rig.music)) << c.name;
    EXPECT_EQ(measuredFields(result), kConfirmedAndFitted) << c.name;
    expectEventsOfASuccess(rig, true, c.name);
  }
}

TEST_P(MusicHandoff, FailuresEndItWithoutEventsOrLearning) {
  {
    MusicRig rig(GetParam(), fixedDelays());
    try {
      rig.command(rig.music.handoff({}, 0, 30, rig.rt.nowMs()));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "曲がありません");
    }
    EXPECT_TRUE(rig.listener.empty());
  }
  SimConfig config = fixedDelays();
  config.failures[SimOperation::play] = {"再生できません"};
  MusicRig rig(GetParam(), config);
  rig.run(rig.music.arm({"120"}, 0));
  MusicTestSeam::pretendReported(rig.music, false, "120");
  const StartLeads before = MusicTestSeam::leads(rig.music);
  try {
    rig.command(rig.music.handoff({"120"}, 0, 30, rig.rt.nowMs()));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "再生できません");
  }
  EXPECT_EQ(rig.sim.log().seekPositions.size(), 1u);  // the seek was made
  EXPECT_EQ(MusicTestSeam::armedId(rig.music), "120");
  EXPECT_EQ(MusicTestSeam::leads(rig.music), before);
  EXPECT_TRUE(rig.listener.empty());
}

TEST_P(MusicHandoff, NearAndFarSeeks) {
  struct Case {
    const char* name;
    double position;
    double before;  // the armed song's position before the hand-off
    bool near;
    double dist;
    double target;
    double leadNear;  // after learning from a measured lead of 0.1 s
    double leadFar;
  };
  const double kLargest = std::numeric_limits<double>::max();
  const std::vector<Case> cases = {
      {"8 s is far", 8, 0, false, 8, 8.9, 0.05, 0.58},
      {"just under 8 s is near", 7.999, 0, true, 7.999, 8.049, 0.07, 0.9},
      {"-1 s is far", 0, 1, false, -1, 0.9, 0.05, 0.58},
      {"just over -1 s is near", 0.001, 1, true, -0.999, 0.051, 0.07, 0.9},
      // sampledAtMs 5 s ahead of our clock: the target -4 + lead goes to 0.
      {"negative seek clamped to 0", -4, 0, false, -4, 0, 0.05, 0.9},
      // Far past the song's end, which the player takes as the end: the song ends at once.
      {"1e300 is far", 1e300, 0, false, 1e300, 1e300, 0.05, 0.9},
      {"the largest double is far", kLargest, 0, false, kLargest, kLargest, 0.05, 0.9},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), withLatency(100ms));
    // A streaming service's leads, distinct, so that each row shows which one was used.
    MusicTestSeam::setLeads(rig.music, StartLeads{});
    const HandoffMeasurement result = armedHandoff(rig, c.position, c.before);
    EXPECT_EQ(result.near, c.near) << c.name;
    EXPECT_NEAR(result.distance.value(), c.dist, 1e-12) << c.name;
    EXPECT_NEAR(result.target, c.target, 1e-12) << c.name;
    EXPECT_NEAR(rig.sim.log().seekPositions.back(), c.target, 1e-12) << c.name;
    if (c.target >= 1e300) {
      // The song ends as it starts: no start is seen, nothing is learned.
      EXPECT_TRUE(rig.listener.starts().empty()) << c.name;
      EXPECT_FALSE(result.confirmMs) << c.name;
      continue;
    }
    EXPECT_EQ(rig.listener.starts().at(0).target, result.target) << c.name;
    if (c.target > 0) {
      EXPECT_NEAR(result.lead.value(), 0.1, 1e-6) << c.name;
      EXPECT_NEAR(MusicTestSeam::leads(rig.music).leadNear, c.leadNear, 1e-6) << c.name;
      EXPECT_NEAR(MusicTestSeam::leads(rig.music).leadFar, c.leadFar, 1e-6) << c.name;
    }
  }
}

TEST_P(MusicHandoff, APositionBeforeTheSeekThatIsNotANumberIsAFarSeekReportedAsNull) {
  MusicRig rig(GetParam(), withLatency(100ms));
  MusicTestSeam::setLeads(rig.music, StartLeads{});  // a far lead unlike the near one
  rig.run(rig.music.arm({"120"}, 0));
  rig.sim.forceReads({std::numeric_limits<double>::quiet_NaN()});
  const HandoffMeasurement result = rig.command(rig.music.handoff({"120"}, 0, 30, rig.rt.nowMs()));
  EXPECT_FALSE(result.distance.has_value());
  EXPECT_EQ(result.near, false);
  EXPECT_NEAR(result.target, 30 + StartLeads{}.leadFar, 1e-12);
  EXPECT_TRUE(result.startedAtMs.has_value());
  expectEventsOfASuccess(rig, true, "NaN before the seek");
}

// A hand-off at seek position 0 measures a start that lies before it began (the player was at
// 0 all along), so nothing is learned: covered by the row above, whose leads stay unchanged.

TEST_P(MusicHandoff, StartedAtMatchesTheSimulatedStart) {
  struct Case {
    const char* name;
    SimConfig config;
    double jitterMs;  // each position read is taken up to this much early or late
  };
  std::vector<Case> cases = {
      {"L 40 ms", withLatency(40ms), 0},     {"L 60 ms", withLatency(60ms), 0},
      {"L 90 ms", withLatency(90ms), 0},     {"L 250 ms", withLatency(250ms), 0},
      {"L 1000 ms", withLatency(1000ms), 0}, {"L 60 ms, jitter", withLatency(60ms), 1},
  };
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    SimConfig jittered;  // the documented defaults: every delay jittered
    jittered.seed = seed;
    cases.push_back({"default delays", jittered, 0});
    cases.push_back({"default, jitter", jittered, 1});
  }
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), c.config);
    rig.run(rig.music.arm({"120"}, 0));
    if (c.jitterMs > 0) {
      std::mt19937_64 random(c.config.seed);
      std::uniform_real_distribution<double> lateness(-c.jitterMs, c.jitterMs);
      std::vector<std::chrono::nanoseconds> reads;
      for (int i = 0; i < 4000; ++i) {
        reads.push_back(
            std::chrono::nanoseconds(static_cast<std::int64_t>(lateness(random) * 1e6)));
      }
      rig.sim.lateReads(reads);
    }
    const HandoffMeasurement result =
        rig.command(rig.music.handoff({"120"}, 0, 30, rig.rt.nowMs()));
    ASSERT_EQ(measuredFields(result), kConfirmedAndFitted) << c.name;
    const auto start = rig.sim.lastStart();
    ASSERT_TRUE(start) << c.name;
    const double truth = wallMs(start->at);
    const double startedAt = result.startedAtMs.value();
    const double atMs = rig.listener.starts().at(0).atMs;
    std::printf(
        "%-16s seed %llu: startedAtMs - truth %+.3f ms, atMs - truth %+.3f ms, "
        "lead %.4f s, slope %.4f\n",
        c.name, static_cast<unsigned long long>(c.config.seed), startedAt - truth, atMs - truth,
        result.lead.value(), result.slope.value());
    EXPECT_NEAR(startedAt, truth, 2) << c.name;
    EXPECT_NEAR(start->position, result.target, 1e-12) << c.name;
    EXPECT_NEAR(result.slope.value(), 1, 0.05) << c.name;
    if (c.jitterMs == 0) {
      // Exact reads: the confirming sample alone already tells the start.
      EXPECT_NEAR(atMs, truth, 1e-6) << c.name;
    }
  }
}

TEST_P(MusicHandoff, AStallRestartsTheStartSamples) {
  // Armed, the hand-off calls play() at once: the player leaves the seek position 50 ms later.
  auto confirmAfterCall = [](bool stall) {
    MusicRig rig(GetParam(), withLatency(50ms));
    rig.run(rig.music.arm({"120"}, 0));
    const MonoTime call = rig.rt.monoNow();
    if (stall) rig.sim.config().stalls = {{call + 56ms, call + 66ms}};
    const HandoffMeasurement result =
        rig.command(rig.music.handoff({"120"}, 0, 30, rig.rt.nowMs()));
    return result.confirmMs.value() - wallMs(call);
  };
  const double plain = confirmAfterCall(false);
  const double stalled = confirmAfterCall(true);
  EXPECT_LE(plain, 66);
  // The repeated positions during the stall each restart the count: 12 ms of advance after it.
  EXPECT_GE(stalled, 66 + 12);
  EXPECT_LT(stalled, 66 + 16);
}

TEST_P(MusicHandoff, APlayerTooFastNeverConfirms) {
  MusicRig rig(GetParam(), fixedDelays());
  rig.run(rig.music.arm({"120"}, 0));
  rig.sim.config().rate = 1.6;
  const StartLeads before = MusicTestSeam::leads(rig.music);
  const HandoffMeasurement result = rig.command(rig.music.handoff({"120"}, 0, 30, rig.rt.nowMs()));
  EXPECT_EQ(measuredFields(result), kUnconfirmed);
  EXPECT_GE(wallMs(rig.rt.monoNow()), result.callMs + 4000);
  EXPECT_LT(wallMs(rig.rt.monoNow()), result.callMs + 4010);
  EXPECT_EQ(MusicTestSeam::leads(rig.music), before);
  expectEventsOfASuccess(rig, false, "rate 1.6");
}

namespace {

// The virtual runtime, except that every sleep of the engine wakes 5 ms late, as on a busy
// machine; the simulator keeps the exact clock.
class LateWakeRuntime final : public Runtime {
 public:
  explicit LateWakeRuntime(VirtualRuntime& inner) : inner_(inner) {}
  double nowMs() const override { return inner_.nowMs(); }
  MonoTime monoNow() const override { return inner_.monoNow(); }
  asio::awaitable<void> sleepUntil(MonoTime deadline) override {
    return inner_.sleepUntil(deadline + std::chrono::milliseconds(5));
  }
  asio::any_io_executor executor() override { return inner_.executor(); }
  void post(std::function<void()> work) override { inner_.post(std::move(work)); }

 protected:
  void runInBackground(std::function<void()> job) override { job(); }

 private:
  VirtualRuntime& inner_;
};

}  // namespace

TEST_P(MusicHandoff, AConfirmationWithThreeSamplesReportsNoFit) {
  // Passes 7 ms apart from 10 ms after the call; the player leaves the seek position at
  // 3974 ms, so the samples at 3979, 3986 and 3993 ms confirm in the last pass before 4000 ms.
  VirtualRuntime rt;
  LateWakeRuntime late(rt);
  Simulator sim(rt, withLatency(3974ms));
  const std::unique_ptr<ServiceFront> front = GetParam().make(rt, sim);
  RecordingListener out(rt);
  Music music(late, front->service(), out);
  rt.run(music.arm({"120"}, 0));
  const MonoTime call = rt.monoNow();
  const StartLeads before = MusicTestSeam::leads(music);
  const HandoffMeasurement result = rt.run(music.handoff({"120"}, 0, 30, rt.nowMs()));

  EXPECT_EQ(measuredFields(result), (std::set<std::string>{"confirmMs", "startedAtMs"}));
  EXPECT_EQ(result.confirmMs.value(), wallMs(call + 3993ms));
  EXPECT_EQ(result.startedAtMs, result.confirmMs);
  EXPECT_EQ(MusicTestSeam::leads(music), before);
  EXPECT_EQ(out.starts().size(), 1u);
}

TEST_P(MusicHandoff, LearnsOnlyLeadsBetween0And2Point5Seconds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds latency;
    double position;  // 30: far from the armed song's 0; 3: near
    double leadNear;
    double leadFar;
  };
  const std::vector<Case> cases = {
      {"0.5 s after a near seek", 500ms, 3, 0.23, 0.9},
      {"0.5 s after a far seek", 500ms, 30, 0.05, 0.74},
      {"3 s: reported, not learned", 3000ms, 3, 0.05, 0.9},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), withLatency(c.latency));
    MusicTestSeam::setLeads(rig.music, StartLeads{});  // a streaming service's, as in the table
    const HandoffMeasurement result = armedHandoff(rig, c.position);
    EXPECT_NEAR(result.lead.value(), std::chrono::duration<double>(c.latency).count(), 1e-6)
        << c.name;
    EXPECT_NEAR(MusicTestSeam::leads(rig.music).leadNear, c.leadNear, 1e-6) << c.name;
    EXPECT_NEAR(MusicTestSeam::leads(rig.music).leadFar, c.leadFar, 1e-6) << c.name;
  }
}

TEST_P(MusicHandoff, ThreeHandoffsPutThePlayerOnTheHostsTimeline) {
  // The host's song was at 2 s at `host`; each hand-off re-arms it (the player plays), seeks near
  // and learns. The offset from the host's timeline is the lead used minus the real one.
  for (auto latency : {40ms, 60ms, 90ms}) {
    MusicRig rig(GetParam(), withLatency(latency));
    const double host = rig.rt.nowMs();
    std::printf("L %3lld ms: offset from the host's timeline after each hand-off:",
                static_cast<long long>(latency.count()));
    std::vector<double> offsets;
    for (int k = 0; k < 4; ++k) {
      const HandoffMeasurement result = rig.command(rig.music.handoff({"120"}, 0, 2, host));
      EXPECT_TRUE(result.near);
      const double hostPosition = 2 + (rig.rt.nowMs() - host) / 1000;
      offsets.push_back((rig.sim.truePosition() - hostPosition) * 1000);
      std::printf(" %+.3f", offsets.back());
    }
    std::printf(" ms\n");
    if (latency == 60ms) {
      EXPECT_LT(std::abs(offsets[2]), 5);
    }
    // The offset shrinks by the learning weight at every hand-off.
    for (std::size_t k = 1; k < offsets.size(); ++k) {
      EXPECT_LT(std::abs(offsets[k]), std::abs(offsets[k - 1]) + 1e-9);
    }
  }
}

TEST_P(MusicHandoff, TheArmedSongIsStartedAsItStandsOnlyWhileThePlayerStandsAtIt) {
  const std::vector<std::string> list = {"930", "931", "932"};  // armed and wanted: "931"
  auto arm = [&list](MusicRig& rig) { rig.run(rig.music.arm(list, 1)); };
  struct Case {
    const char* name;
    std::function<void(MusicRig&)> arrange;  // the arm and what happens before the hand-off
    bool armedNow;
  };
  const std::vector<Case> cases = {
      {"next",
       [&](MusicRig& rig) {
         arm(rig);
         rig.run(rig.music.next());
       },
       true},
      {"previous",
       [&](MusicRig& rig) {
         arm(rig);
         rig.run(rig.music.previous());
       },
       true},
      {"overlapped by a play of another song",
       [&](MusicRig& rig) {
         rig.run(rig.music.prepare({"930", "931", "932", "940"}));  // cached: no lookup waits
         asio::co_spawn(rig.rt.executor(), rig.music.arm(list, 1), asio::detached);
         rig.rt.runFor(1ms);  // the arm waits for its preparation while the play starts
         rig.command(rig.music.playAt({"940"}, 0, std::nullopt, rig.rt.nowMs()));
         rig.rt.runFor(1s);
         ASSERT_EQ(MusicTestSeam::armedId(rig.music), "931");  // the arm finished last
       },
       true},
      // Transport commands keep the armed song where the player still stands at it.
      {"pause",
       [&](MusicRig& rig) {
         arm(rig);
         rig.music.pause();
       },
       false},
      {"seek",
       [&](MusicRig& rig) {
         arm(rig);
         rig.music.seek(30);
       },
       false},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), fixedDelays());
    c.arrange(rig);
    const HandoffMeasurement result = rig.command(rig.music.handoff(list, 1, 60, rig.rt.nowMs()));
    EXPECT_EQ(result.armedNow, c.armedNow) << c.name;
    EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), "931") << c.name;
    EXPECT_TRUE(MusicTestSeam::isPlaying(rig.music)) << c.name;
  }
}
