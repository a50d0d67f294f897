#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;

namespace {

using PlayerTest = SimFixture;

// Counts the posted notifications of one subscription.
struct Counter {
  int calls = 0;
  std::function<void()> handler() {
    return [this] { ++calls; };
  }
};

TEST_F(PlayerTest, PrepareAndPlayTakeTheirDelaysAndThePositionStartsAfterTheLatency) {
  load({"42", "43"});
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(currentId(), "42");
  EXPECT_EQ(player.playbackTime(), 0.0);

  MonoTime t = rt.monoNow();
  rt.run(player.prepareToPlay());
  EXPECT_EQ(rt.monoNow() - t, 100ms);
  t = rt.monoNow();
  rt.run(player.prepareToPlay());
  EXPECT_EQ(rt.monoNow() - t, 3ms) << "an entry already prepared";

  const MonoTime called = rt.monoNow();
  rt.run(player.play());
  EXPECT_EQ(rt.monoNow() - called, 10ms);
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::playing) << "playing before the sound";
  EXPECT_EQ(player.playbackTime(), 0.0);
  EXPECT_FALSE(sim.lastStart()) << "the latency has not run out yet";

  rt.runUntil(called + 50ms);
  EXPECT_EQ(player.playbackTime(), 0.0);
  ASSERT_TRUE(sim.lastStart());
  EXPECT_EQ(sim.lastStart()->at, called + 50ms);
  EXPECT_EQ(sim.lastStart()->position, 0.0);
  rt.runUntil(called + 1050ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.0);
  EXPECT_EQ(sim.log().prepareCalls, 2);
  EXPECT_EQ(sim.log().playCalls, 1);
}

TEST_F(PlayerTest, PlayWithoutPrepareFirstPreparesTheEntry) {
  load({"42"});
  const MonoTime called = rt.monoNow();
  rt.run(player.play());
  EXPECT_EQ(rt.monoNow() - called, 110ms);
  rt.runUntil(called + 1150ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.0);
  EXPECT_EQ(sim.lastStart()->at, called + 150ms);
}

TEST(PlayerJitter, DelaysStayInsideTheirRangesAndFollowTheSeed) {
  auto measure = [](std::uint64_t seed) {
    VirtualRuntime rt;
    SimConfig config;
    config.seed = seed;
    Simulator sim(rt, config);
    auto& player = sim.service().player;
    player.setQueue(catalogSongs({"7"}), *Simulator::catalogSong("7"));
    MonoTime t = rt.monoNow();
    rt.run(player.prepareToPlay());
    const auto prepare = rt.monoNow() - t;
    t = rt.monoNow();
    rt.run(player.play());
    const auto playCall = rt.monoNow() - t;
    rt.runFor(1s);
    return std::tuple(prepare, playCall, sim.lastStart()->at - t);
  };
  for (std::uint64_t seed : {1, 2, 3, 99, 12345}) {
    const auto [prepare, playCall, latency] = measure(seed);
    EXPECT_GE(prepare, 80ms) << seed;
    EXPECT_LE(prepare, 150ms) << seed;
    EXPECT_GE(playCall, 8ms) << seed;
    EXPECT_LE(playCall, 12ms) << seed;
    EXPECT_GE(latency, 40ms) << seed;
    EXPECT_LE(latency, 90ms) << seed;
    EXPECT_EQ(measure(seed), measure(seed)) << "same seed, same delays";
  }
  EXPECT_NE(measure(1), measure(2));
}

TEST_F(PlayerTest, SeeksActAtOnceWhilePlayingAndWhilePaused) {
  load({"42"});
  const MonoTime called = startPlaying();
  rt.runUntil(called + 2050ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 2.0);

  player.setPlaybackTime(30.0);
  EXPECT_EQ(player.playbackTime(), 30.0);
  rt.runFor(500ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 30.5);

  player.pause();
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::paused);
  rt.runFor(1s);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 30.5);
  player.setPlaybackTime(5.0);
  rt.runFor(1s);
  EXPECT_EQ(player.playbackTime(), 5.0);

  // Resuming starts after a fresh latency, from where the player was paused.
  const MonoTime resumed = rt.monoNow();
  rt.run(player.play());
  rt.runUntil(resumed + 50ms);
  EXPECT_EQ(player.playbackTime(), 5.0);
  EXPECT_EQ(sim.lastStart()->at, resumed + 50ms);
  EXPECT_EQ(sim.lastStart()->position, 5.0);
  rt.runFor(250ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 5.25);

  // A seek that names no position goes to the start.
  for (double bad : {-3.0, std::numeric_limits<double>::quiet_NaN()}) {
    player.setPlaybackTime(bad);
    EXPECT_EQ(player.playbackTime(), 0.0) << bad;
  }
  EXPECT_EQ(sim.log().seeks, 4);
  EXPECT_EQ(sim.log().seekPositions[1], 5.0);
}

TEST_F(PlayerTest, SeekDuringTheStartLatencyMovesTheRecordedStart) {
  load({"42"});
  const MonoTime called = startPlaying();
  player.setPlaybackTime(12.5);
  rt.runUntil(called + 50ms);
  EXPECT_EQ(sim.lastStart()->at, called + 50ms);
  EXPECT_EQ(sim.lastStart()->position, 12.5);
  rt.runFor(100ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 12.6);
}

TEST_F(PlayerTest, TheEndOfASongStartsTheNextAndTheLastOneStops) {
  load({"1", "2"});  // 121 s and 122 s long
  Counter queueChanges, stateChanges;
  auto queueSub = player.queue()->observe(queueChanges.handler());
  auto stateSub = player.observeState(stateChanges.handler());
  const MonoTime called = startPlaying();
  rt.poll();
  EXPECT_EQ(stateChanges.calls, 1);

  rt.runUntil(called + 50ms);
  player.setPlaybackTime(120.0);
  rt.runFor(999ms);
  EXPECT_EQ(currentId(), "1");
  EXPECT_DOUBLE_EQ(player.playbackTime(), 120.999);
  EXPECT_EQ(queueChanges.calls, 0);

  rt.runFor(1ms);
  EXPECT_EQ(currentId(), "2");
  EXPECT_EQ(player.playbackTime(), 0.0);
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::playing);
  rt.poll();
  EXPECT_EQ(queueChanges.calls, 1);
  EXPECT_EQ(stateChanges.calls, 1) << "a new entry is a queue change, not a state change";
  rt.runFor(250ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 0.25) << "the next song follows without a gap";

  player.setPlaybackTime(121.5);
  rt.runFor(500ms);
  rt.poll();
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(player.playbackTime(), 0.0);
  EXPECT_EQ(currentId(), "2");
  EXPECT_EQ(stateChanges.calls, 2);
  EXPECT_EQ(queueChanges.calls, 1);
  rt.runFor(1h);
  EXPECT_EQ(player.playbackTime(), 0.0);
}

TEST_F(PlayerTest, ASeekBeyondTheEndEndsTheSongWhenItStarts) {
  for (const double beyond : {500.0, 1e300, std::numeric_limits<double>::max()}) {
    load({"1", "2"});
    player.setPlaybackTime(beyond);
    EXPECT_EQ(player.playbackTime(), beyond);
    const MonoTime called = startPlaying();
    rt.runUntil(called + 49ms);
    EXPECT_EQ(currentId(), "1") << beyond;
    rt.runUntil(called + 50ms);
    EXPECT_EQ(currentId(), "2") << beyond;
  }
}

TEST_F(PlayerTest, EntriesWithoutDurationPlayForTheConfiguredLength) {
  load({"1000", "2"});
  const MonoTime called = startPlaying();
  rt.runUntil(called + 50ms + 299s);
  EXPECT_EQ(currentId(), "1000");
  rt.runUntil(called + 50ms + 300s);
  EXPECT_EQ(currentId(), "2");

  sim.config().lengthWithoutDuration = std::nullopt;
  sim.setQueueEntries({QueueEntry{Item(OtherItem{"musicVideo"})}, QueueEntry{}});
  rt.run(player.play());
  rt.runFor(10h);
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::playing);
  EXPECT_FALSE(currentId());
  EXPECT_NEAR(player.playbackTime(), 36000.0 - 0.04, 1e-6);

  // A length further away than the clock can count plays on as well.
  for (const double far : {1e300, std::numeric_limits<double>::max()}) {
    sim.config().lengthWithoutDuration = far;
    sim.setQueueEntries({QueueEntry{Item(OtherItem{"musicVideo"})}, QueueEntry{}});
    rt.run(player.play());
    rt.runFor(10h);
    EXPECT_EQ(player.playbackStatus(), PlaybackStatus::playing) << far;
    EXPECT_FALSE(currentId()) << far;
  }
}

TEST_F(PlayerTest, PauseAndStop) {
  load({"42", "43"});
  const MonoTime called = startPlaying();
  rt.runUntil(called + 3050ms);
  player.pause();
  EXPECT_DOUBLE_EQ(player.playbackTime(), 3.0);
  player.pause();
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::paused);
  rt.run(player.skipToNextEntry());
  EXPECT_EQ(currentId(), "43");
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::paused);
  player.stop();
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(player.playbackTime(), 0.0);
  EXPECT_EQ(currentId(), "43");
  // Stop during the start latency: the position never moves.
  rt.run(player.play());
  player.stop();
  rt.runFor(1s);
  EXPECT_EQ(player.playbackTime(), 0.0);
  EXPECT_EQ(sim.lastStart()->at, called + 50ms) << "the cancelled start is not recorded";
  EXPECT_EQ(sim.log().pauseCalls, 2);
  EXPECT_EQ(sim.log().stopCalls, 2);
}

TEST_F(PlayerTest, SkipsMoveAlongTheQueue) {
  load({"42", "43", "44"});
  const MonoTime called = startPlaying();
  rt.runUntil(called + 1050ms);

  MonoTime t = rt.monoNow();
  rt.run(player.skipToNextEntry());
  EXPECT_EQ(rt.monoNow() - t, 20ms);
  EXPECT_EQ(currentId(), "43");
  // While playing, the new entry starts after a start latency.
  rt.runFor(50ms);
  EXPECT_EQ(player.playbackTime(), 0.0);
  rt.runFor(100ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 0.1);

  rt.run(player.skipToPreviousEntry());
  EXPECT_EQ(currentId(), "42");
  rt.runFor(1050ms);
  rt.run(player.skipToPreviousEntry());
  EXPECT_EQ(currentId(), "42") << "on the first entry: back to its start";
  EXPECT_EQ(player.playbackTime(), 0.0);

  rt.run(player.skipToNextEntry());
  rt.run(player.skipToNextEntry());
  EXPECT_EQ(currentId(), "44");
  rt.run(player.skipToNextEntry());
  EXPECT_EQ(currentId(), "44") << "past the last entry the player stops on it";
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(sim.log().skipNextCalls, 4);
  EXPECT_EQ(sim.log().skipPreviousCalls, 2);
}

TEST_F(PlayerTest, AQueueSetLeavesThePlayerStoppedAtTheStartSong) {
  load({"42"});
  startPlaying();
  rt.runFor(2s);
  auto songs = catalogSongs({"5", "6", "7"});
  player.setQueue(songs, songs[1]);
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(player.playbackTime(), 0.0);
  EXPECT_EQ(currentId(), "6");
  // The new entry is not prepared yet.
  const MonoTime t = rt.monoNow();
  rt.run(player.prepareToPlay());
  EXPECT_EQ(rt.monoNow() - t, 100ms);
}

TEST_F(PlayerTest, NotificationsArePostedAndBelongToOneQueueObject) {
  load({"42", "43", "44"});
  Counter state, dropped, oldQueue, newQueue;
  auto stateSub = player.observeState(state.handler());
  auto droppedSub = player.observeState(dropped.handler());
  auto oldSub = player.queue()->observe(oldQueue.handler());
  startPlaying();
  EXPECT_EQ(state.calls, 1);  // playing
  player.pause();
  EXPECT_EQ(state.calls, 1) << "never inside the call";
  droppedSub.reset();
  rt.poll();
  EXPECT_EQ(state.calls, 2);
  EXPECT_EQ(dropped.calls, 1) << "dropped before its posted call ran";

  rt.run(player.skipToNextEntry());
  EXPECT_EQ(oldQueue.calls, 1);
  const auto oldQueueObject = player.queue();
  load({"42", "43"});
  EXPECT_NE(player.queue(), oldQueueObject) << "a queue set installs a new object";
  EXPECT_EQ(oldQueueObject->currentEntry()->item, Item(*Simulator::catalogSong("43")))
      << "the old object keeps its last entry";
  auto newSub = player.queue()->observe(newQueue.handler());
  rt.run(player.skipToNextEntry());
  EXPECT_EQ(oldQueue.calls, 1);
  EXPECT_EQ(newQueue.calls, 1);
  EXPECT_EQ(state.calls, 3);  // the queue set stopped the player
}

TEST_F(PlayerTest, RateKnob) {
  sim.config().rate = 2.0;
  load({"1", "2"});  // 121 s
  const MonoTime called = startPlaying();
  rt.runUntil(called + 1050ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 2.0);
  rt.runUntil(called + 50ms + 60500ms);
  EXPECT_EQ(currentId(), "2");
}

TEST_F(PlayerTest, StallsHoldThePositionAndDelayTheEnd) {
  load({"1", "2"});  // 121 s
  sim.config().stalls = {{1s, 1500ms}, {10s, 10100ms}, {1300ms, 1600ms}};
  startPlaying();  // called at 100 ms, starts at 150 ms
  rt.runUntil(1s);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 0.85);
  rt.runUntil(1600ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 0.85) << "overlapping stalls merge";
  rt.runUntil(2600ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.85);
  rt.runUntil(20s);
  EXPECT_NEAR(player.playbackTime(), 20.0 - 0.15 - 0.6 - 0.1, 1e-9);
  // 121 s of sound from 150 ms, plus 700 ms of stalls.
  rt.runUntil(121850ms - 1ms);
  EXPECT_EQ(currentId(), "1");
  rt.runUntil(121850ms);
  EXPECT_EQ(currentId(), "2");
}

TEST_F(PlayerTest, AStartInsideAStallIsRecordedAtTheStallsEnd) {
  load({"42"});
  sim.config().stalls = {{120ms, 400ms}};
  startPlaying();  // starts at 160 ms
  rt.runFor(1s);
  EXPECT_EQ(sim.lastStart()->at, 400ms);
}

TEST_F(PlayerTest, ShapedReads) {
  load({"42"});
  const MonoTime called = startPlaying();
  rt.runUntil(called + 1050ms);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  sim.forceReads({-1.0, inf, nan});
  EXPECT_EQ(player.playbackTime(), -1.0);
  EXPECT_EQ(player.playbackTime(), inf);
  EXPECT_TRUE(std::isnan(player.playbackTime()));
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.0);

  sim.lateReads({100ms, 0ms});
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.1);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.0);
  EXPECT_DOUBLE_EQ(sim.truePosition(), 1.0);

  const auto next = sim.log().playbackTimeReads + 2;
  sim.config().repeatedReads = {next};
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.0);
  rt.runFor(5ms);
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.0) << "repeated once";
  EXPECT_DOUBLE_EQ(player.playbackTime(), 1.005);
}

TEST_F(PlayerTest, FailingPlayerCallsChangeNothing) {
  load({"42", "43"});
  sim.config().failures[SimOperation::play] = {"The operation couldn't be completed.", 1, 1};
  sim.config().failures[SimOperation::skipToNextEntry] = {"skip failed"};
  sim.config().failures[SimOperation::prepareToPlay] = {"prepare failed", 0, 1};
  EXPECT_THROW(rt.run(player.prepareToPlay()), std::runtime_error);
  startPlaying();  // the first play() succeeds
  player.pause();
  try {
    rt.run(player.play());
    FAIL() << "the second play() fails";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The operation couldn't be completed.");
  }
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::paused);
  EXPECT_THROW(rt.run(player.skipToNextEntry()), std::runtime_error);
  EXPECT_EQ(currentId(), "42");
  rt.run(player.play());
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::playing) << "the third play() succeeds";
}

TEST_F(PlayerTest, HooksPutEntriesDirectly) {
  Counter queueChanges;
  sim.setQueueEntries({QueueEntry{Item(*Simulator::catalogSong("9"))}, QueueEntry{}});
  auto sub = player.queue()->observe(queueChanges.handler());
  EXPECT_EQ(currentId(), "9");
  MonoTime t = rt.monoNow();
  rt.run(player.prepareToPlay());
  EXPECT_EQ(rt.monoNow() - t, 3ms) << "entries put directly are prepared";

  sim.setCurrentEntry(QueueEntry{Item(OtherItem{"station"})});
  EXPECT_FALSE(currentId());
  sim.setCurrentEntry(std::nullopt);
  EXPECT_FALSE(player.queue()->currentEntry());
  rt.poll();
  EXPECT_EQ(queueChanges.calls, 2);
  t = rt.monoNow();
  rt.run(player.play());
  EXPECT_EQ(player.playbackStatus(), PlaybackStatus::stopped) << "nothing to play";
}

}  // namespace

namespace {

TEST(PlayerLifetime, PlannedEndsAndPostedNotificationsOutliveTheSimulator) {
  VirtualRuntime rt;
  auto sim = std::make_unique<Simulator>(rt, fixedDelays());
  auto& player = sim->service().player;
  player.setQueue(catalogSongs({"1"}), *Simulator::catalogSong("1"));
  rt.run(player.play());
  int calls = 0;
  auto sub = player.queue()->observe([&] { ++calls; });
  sim->setCurrentEntry(QueueEntry{Item(*Simulator::catalogSong("2"))});  // posts, plans the end
  sim.reset();
  rt.runFor(1h);
  EXPECT_EQ(calls, 0);
  sub.reset();
}

}  // namespace
