// The player state, the one-second tick and the change notifications, in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "music/fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

// The order matters: a load without an index makes "1001" current, and index 1 makes "1002"
// current.
const std::vector<std::string> kAlbum = {"1001", "1002", "1003"};

using MusicState = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicState);

}  // namespace

TEST_P(MusicState, IdleTicksWriteOnlyTheFirstEvent) {
  MusicRig rig(GetParam());
  rig.rt.runFor(1s);
  ASSERT_EQ(rig.states().size(), 1u);
  EXPECT_EQ(rig.states()[0], (StateSnapshot{false, 0, 0, std::nullopt}));
  EXPECT_EQ(rig.listener.statesAt()[0], 1s);
  rig.rt.runFor(10s);
  EXPECT_EQ(rig.states().size(), 1u);
}

TEST_P(MusicState, EveryTickWhilePlayingWritesTheAdvancingPosition) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  rig.playNow();
  const std::size_t before = rig.states().size();
  const MonoTime startedAt = rig.rt.monoNow();
  rig.rt.runFor(4s);

  std::vector<Recorded> ticks;
  for (const Recorded& report : rig.listener.all()) {
    if (report.at > startedAt) ticks.push_back(report);
  }
  ASSERT_EQ(ticks.size(), 4u) << "before: " << before;
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    // The tick keeps its schedule from start(): whole seconds of virtual time.
    EXPECT_EQ(ticks[k].at % 1s, 0ns) << k;
    const StateSnapshot* tick = std::get_if<StateSnapshot>(&ticks[k].report);
    ASSERT_TRUE(tick) << k;
    EXPECT_EQ(tick->playing, true) << k;
    EXPECT_EQ(tick->nowId, "1001") << k;
    if (k > 0) {
      EXPECT_NEAR(tick->position - std::get<StateSnapshot>(ticks[k - 1].report).position, 1.0, 1e-9)
          << k;
    }
  }
}

TEST_P(MusicState, ABusyMainThreadGetsOneLateTickNotABurst) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  rig.playNow();
  rig.rt.runUntil(1200ms);
  const std::size_t before = rig.states().size();
  // A handler keeps the main thread from 1.2 s to 4.7 s: the ticks due at 2, 3 and 4 s are late.
  rig.rt.post([&] { rig.rt.stall(3500ms); });
  rig.rt.runUntil(6500ms);
  const std::vector<MonoTime> at = rig.listener.statesAt();
  const std::vector<MonoTime> ticks(at.begin() + static_cast<std::ptrdiff_t>(before), at.end());
  // One tick once the thread is free, then the schedule of whole seconds again.
  EXPECT_EQ(ticks, (std::vector<MonoTime>{4700ms, 5s, 6s}));
}

TEST_P(MusicState, PausedTicksWriteNothingAndASeekWritesOneEvent) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  rig.playNow();
  rig.rt.runFor(2500ms);
  const std::size_t playing = rig.states().size();

  rig.player().pause();
  rig.rt.runFor(5s);
  // The state notification reports the pause once, unforced; the ticks after it stay silent.
  const std::vector<StateSnapshot> states = rig.states();
  const std::vector<StateSnapshot> afterPause(states.begin() + static_cast<std::ptrdiff_t>(playing),
                                              states.end());
  ASSERT_EQ(afterPause.size(), 1u);
  EXPECT_EQ(afterPause[0].playing, false);

  rig.command([&] { rig.music.seek(30); });
  rig.rt.runFor(5s);
  ASSERT_EQ(rig.states().size(), playing + 2);
  EXPECT_EQ(rig.states().back().position, 30.0);
  EXPECT_EQ(rig.states().back().playing, false);
}

TEST_P(MusicState, ForcedEventsAlwaysWrite) {
  struct Case {
    const char* name;
    void (*call)(Music&);
  };
  const Case cases[] = {
      {"reportState", [](Music&) {}},
      {"stop", [](Music& m) { m.stop(); }},
      {"pause", [](Music& m) { m.pause(); }},
      {"seek", [](Music& m) { m.seek(0); }},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam());
      rig.rt.runFor(1s);  // the first tick sets the comparison pair
    const std::size_t before = rig.states().size();
    rig.command([&] { c.call(rig.music); });
    rig.command([&] { c.call(rig.music); });
    EXPECT_EQ(rig.states().size(), before + 2) << c.name;
    rig.rt.runFor(3s);
    EXPECT_EQ(rig.states().size(), before + 2) << c.name;
  }
}

TEST_P(MusicState, SnapshotOfOddEntriesAndPlaybackTimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Song noDuration = *Simulator::catalogSong("1001");
  noDuration.duration.reset();
  Song endless = *Simulator::catalogSong("1001");
  endless.duration = inf;

  struct Case {
    const char* name;
    std::vector<QueueEntry> entries;
    std::size_t index;
    double read;
    StateSnapshot expected;
  };
  const std::vector<Case> cases = {
      {"song",
       {{Item{*Simulator::catalogSong("1001")}}},
       0,
       12.5,
       {false, 12.5, *Simulator::catalogSong("1001")->duration, "1001"}},
      {"not a song", {{Item{OtherItem{"musicVideo"}}}}, 0, 3, {false, 3, 0, std::nullopt}},
      {"entry without item", {QueueEntry{}}, 0, 3, {false, 3, 0, std::nullopt}},
      {"no current entry", {}, 0, 3, {false, 3, 0, std::nullopt}},
      {"song without duration", {{Item{noDuration}}}, 0, 1, {false, 1, 0, "1001"}},
      {"song with an infinite duration", {{Item{endless}}}, 0, 1, {false, 1, 0, "1001"}},
      {"negative time", {QueueEntry{}}, 0, -5, {false, 0, 0, std::nullopt}},
      {"infinite time", {QueueEntry{}}, 0, inf, {false, 0, 0, std::nullopt}},
      {"minus infinite time", {QueueEntry{}}, 0, -inf, {false, 0, 0, std::nullopt}},
      {"NaN time", {QueueEntry{}}, 0, nan, {false, 0, 0, std::nullopt}},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam());
    rig.sim.setQueueEntries(c.entries, c.index);
    rig.sim.forceReads({c.read, c.read});
    EXPECT_EQ(rig.music.snapshot(), c.expected) << c.name;
    MusicTestSeam::emit(rig.music, true);
    ASSERT_EQ(rig.states().size(), 1u) << c.name;
    EXPECT_EQ(rig.states()[0], c.expected) << c.name;
    // Whatever the player reports, the report holds finite numbers only, which every line can
    // carry.
    EXPECT_TRUE(std::isfinite(rig.states()[0].position)) << c.name;
    EXPECT_TRUE(std::isfinite(rig.states()[0].duration)) << c.name;
  }
}

// "No song" is none, never an empty identifier: a song whose identifier is empty is a song, and
// its line says so ("nowId":""), so moving to it from no song is a change that is reported.
TEST_P(MusicState, NoSongAndASongWithAnEmptyIdDiffer) {
  MusicRig rig(GetParam());
  rig.sim.setQueueEntries({{Item{OtherItem{"station"}}}});
  rig.rt.runFor(1s);
  ASSERT_EQ(rig.states().size(), 1u);
  EXPECT_EQ(rig.states()[0].nowId, std::nullopt);
  Song unnamed = *Simulator::catalogSong("1001");
  unnamed.id = "";
  rig.sim.setCurrentEntry(QueueEntry{Item{unnamed}});
  rig.rt.runFor(3s);
  ASSERT_EQ(rig.states().size(), 2u);
  EXPECT_EQ(rig.states()[1].nowId, "");
}

// What the "state" command does to the events is checked with the command (ServeRequest).
TEST_P(MusicState, ASnapshotReportsNothing) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  (void)rig.music.snapshot();
  EXPECT_TRUE(rig.listener.empty());
  // So the first unforced event still goes out.
  MusicTestSeam::emit(rig.music, false);
  EXPECT_EQ(rig.states().size(), 1u);
}

TEST_P(MusicState, ANewQueueIsObservedAndItsCurrentSongReported) {
  MusicRig rig(GetParam());
  rig.rt.runFor(1s);
  // Setting a queue notifies nobody; the next tick reports the new current song.
  rig.load(kAlbum, 1);
  rig.rt.runFor(1s);
  ASSERT_EQ(rig.states().size(), 2u);
  EXPECT_EQ(rig.states()[1].nowId, "1002");
  EXPECT_EQ(rig.listener.statesAt()[1], 2s);
  // The queue object observed now reports its own changes.
  rig.sim.setCurrentEntry(QueueEntry{Item{*Simulator::catalogSong("1003")}});
  rig.rt.runFor(100ms);
  ASSERT_EQ(rig.states().size(), 3u);
  EXPECT_EQ(rig.states()[2].nowId, "1003");
  EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), "1003");
}

TEST_P(MusicState, HandlersDoNothingOnceTheEngineIsGone) {
  VirtualRuntime rt;
  Simulator sim(rt);
  const std::unique_ptr<ServiceFront> front = GetParam().make(rt, sim);
  RecordingListener out(rt);
  auto music = std::make_unique<Music>(rt, front->service(), out);
  music->start();
  rt.runFor(1s);
  ASSERT_EQ(out.states().size(), 1u);
  // A notification already queued when the engine goes must not reach it.
  sim.setQueueEntries({{Item{*Simulator::catalogSong("1001")}}});
  MusicTestSeam::watchQueue(*music);
  sim.setCurrentEntry(QueueEntry{Item{*Simulator::catalogSong("1002")}});
  music.reset();
  rt.runFor(5s);
  EXPECT_EQ(out.states().size(), 1u);
}

TEST_P(MusicState, StopStopsClearsTheArmedSongAndWritesEachTime) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  rig.playNow();
  MusicTestSeam::pretendArmed(rig.music, "1001");
  const std::size_t before = rig.states().size();
  rig.command([&] { rig.music.stop(); });
  rig.command([&] { rig.music.stop(); });
  EXPECT_FALSE(MusicTestSeam::armedId(rig.music));
  EXPECT_EQ(rig.sim.log().stopCalls, 2);
  ASSERT_EQ(rig.states().size(), before + 2);
  EXPECT_EQ(rig.states()[before].playing, false);
}
