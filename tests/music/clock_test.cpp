// Clock sampling: ten reads 5 ms apart, the median projection while playing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "music/fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

using MusicClock = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicClock);

// A rig whose player has been playing song "1001" for a while at exactly one second per second.
struct Playing {
  explicit Playing(const Backend& backend) : rig(backend) {
    rig.load({"1001", "1002"});
    rig.playNow();
    rig.rt.runFor(3s);
  }
  MusicRig rig;
};

}  // namespace

TEST_P(MusicClock, OneLateOrEarlyReadDoesNotMoveThePosition) {
  // A read delayed by other work sees the position ahead of its wall-clock time; one whose wall
  // clock was read late sees it behind. Either way the others outvote it.
  const struct {
    std::size_t index;
    std::chrono::nanoseconds off;
  } cases[] = {{0, 20ms}, {4, 20ms}, {9, 20ms}, {0, -20ms}, {4, -20ms}, {9, -20ms}};
  for (const auto& c : cases) {
    const std::size_t index = c.index;
    Playing p(GetParam());
    std::vector<std::chrono::nanoseconds> lateness(10, 0ns);
    lateness[index] = c.off;
    p.rig.sim.lateReads(lateness);
    const ClockReading reply = p.rig.run(p.rig.music.clock());

    // The last read was taken 5 ms before the call returned.
    const double lastReadMs = p.rig.rt.nowMs() - 5;
    const double truePositionThen = p.rig.sim.truePosition() - 0.005;
    const std::string label = std::to_string(index) + ", " + std::to_string(c.off.count()) + " ns";
    EXPECT_EQ(reply.atMs, lastReadMs) << label;
    EXPECT_NEAR(reply.position, truePositionThen, 1e-9) << label;
    EXPECT_EQ(reply.playing, true) << label;
    EXPECT_EQ(reply.nowId, "1001") << label;
  }
}

TEST_P(MusicClock, TakesTenReadsFiveMillisecondsApart) {
  Playing p(GetParam());
  const std::int64_t reads = p.rig.sim.log().playbackTimeReads;
  const MonoTime before = p.rig.rt.monoNow();
  const std::size_t reports = p.rig.listener.size();
  p.rig.run(p.rig.music.clock());
  EXPECT_EQ(p.rig.rt.monoNow() - before, 50ms);
  EXPECT_EQ(p.rig.sim.log().playbackTimeReads - reads, 10);
  // Nothing is written and nothing changes.
  EXPECT_EQ(p.rig.listener.size(), reports);
}

TEST_P(MusicClock, WhenNotPlayingReportsTheRawLastRead) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double lastRead;
    double position;
  };
  const Case cases[] = {
      {"plain", 7.25, 7.25},
      {"negative is kept", -3, -3},
      {"not a number", nan, 0},
      {"infinite", inf, 0},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam());
    rig.load({"1001"});
    std::vector<double> reads = {1, 2, 3, 4, 5, 6, 7, 8, 9, c.lastRead};
    rig.sim.forceReads(reads);
    const double firstMs = rig.rt.nowMs();
    const ClockReading reply = rig.run(rig.music.clock());
    EXPECT_EQ(reply.playing, false) << c.name;
    EXPECT_EQ(reply.position, c.position) << c.name;
    EXPECT_EQ(reply.atMs, firstMs + 45) << c.name;
  }
}

TEST_P(MusicClock, BadReadsWhilePlayingStillGiveAWritableAnswer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Playing p(GetParam());
  p.rig.sim.forceReads({nan, nan, nan, nan, nan, nan, nan, nan, nan, nan});
  const ClockReading reply = p.rig.run(p.rig.music.clock());
  // Finite numbers only, which the reply can carry.
  EXPECT_TRUE(std::isfinite(reply.position));
  EXPECT_TRUE(std::isfinite(reply.atMs));
}

// A reading names the song, or none where there is none (the reply always carries "nowId", ""
// for none: the channel's tests check the shape).
TEST_P(MusicClock, NowIdNamesTheSongOrNone) {
  struct Case {
    const char* name;
    std::vector<QueueEntry> entries;
    std::optional<std::string> nowId;
  };
  const std::vector<Case> cases = {
      {"song", {{Item{*Simulator::catalogSong("1001")}}}, "1001"},
      {"not a song", {{Item{OtherItem{"station"}}}}, std::nullopt},
      {"no entry", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam());
    rig.sim.setQueueEntries(c.entries);
    const ClockReading reply = rig.run(rig.music.clock());
    EXPECT_EQ(reply.nowId, c.nowId) << c.name;
  }
}
