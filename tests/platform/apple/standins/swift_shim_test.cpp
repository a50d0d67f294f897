// The Swift shim's own behaviour beyond the bridge's contract, through the C++ adapters over it,
// with the simulator behind the MusicKit stand-in, in virtual time: a queue replacement seen in
// order, pause, stop and seeks acting at once while a start waits (R2), a player call that never
// answers and a late start undone (R4), changes announced from another thread and before the
// change (R5), transient entries, and songs let go looked up again (a seek made meanwhile kept) or
// the start failing (R1).
// Linked with the shim built in Swift 6 language mode, whose run-time isolation checks trap where
// the Swift 5 build would only race.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/apple/sonovel_musickit.h"
#include "platform/helper_error.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/sim_fixture.hpp"
#include "swift_virtual_time.hpp"

extern "C" {
void sonovel_test_state_will_change(void);
// The stand-in's playback status read inside each objectWillChange of the player's state, as
// numbers of sonovel_musickit.h, since the last call; and whether the current entry is transient.
void sonovel_test_record_status_at_will_change(void);
size_t sonovel_test_statuses_at_will_change(int32_t* statuses, size_t capacity);
bool sonovel_test_current_entry_is_transient(void);
}

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

struct ShimRig {
  explicit ShimRig(SimConfig config = fixedDelays()) : sim(rt, std::move(config)), kit(rt, sim), apple(rt) {}

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.run(std::move(task));
  }
  std::string errorOf(asio::awaitable<void> task) {
    try {
      run(std::move(task));
    } catch (const HelperError& error) {
      return error.message();
    }
    return "(no error)";
  }
  Player& player() { return apple.service().player; }
  std::vector<Song> catalog(std::vector<std::string> ids) {
    return run(apple.service().catalog.songs(std::move(ids)));
  }
  // The id of the current entry's song, or "" without one.
  std::string currentId() {
    const auto entry = player().queue()->currentEntry();
    if (!entry || !entry->item || !std::holds_alternative<Song>(*entry->item)) return "";
    return std::get<Song>(*entry->item).id;
  }
  // Starts `task` and runs what is ready, without waiting for it.
  void start(asio::awaitable<void> task) {
    asio::co_spawn(rt.executor(), std::move(task), [](std::exception_ptr) {});
    rt.poll();
  }

  VirtualRuntime rt;
  SwiftOnVirtualTime swift{rt};
  Simulator sim;
  SimMusicKit kit;
  apple::AppleMusicService apple;
};

TEST(SwiftShim, AQueueReplacementIsSeenByEveryLaterCallInOrder) {
  ShimRig rig;
  const std::vector<Song> first = rig.catalog({"101", "102"});
  const std::vector<Song> second = rig.catalog({"201", "202"});
  rig.player().setQueue(first, first[0]);
  rig.run(rig.player().play());
  ASSERT_EQ(rig.player().playbackStatus(), PlaybackStatus::playing);

  // A skip is under way when the queue is replaced: the player is stopped and holds the new queue
  // at once, and every read from now on sees it, standing still.
  rig.start(rig.player().skipToNextEntry());
  const std::int64_t stopsBefore = rig.sim.log().stopCalls;
  rig.player().setQueue(second, second[1]);
  EXPECT_GE(rig.sim.log().stopCalls, stopsBefore + 1) << "the player is stopped before the new queue";
  EXPECT_EQ(rig.currentId(), "202");
  EXPECT_EQ(rig.player().playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(rig.player().playbackTime(), 0.0);
  int changes = 0;
  Subscription queue = rig.player().queue()->observe([&] { ++changes; });

  rig.rt.runFor(1s);
  EXPECT_NE(rig.player().playbackStatus(), PlaybackStatus::playing);

  // The observation made after the replacement follows the new queue.
  rig.run(rig.player().skipToPreviousEntry());
  rig.rt.runFor(1s);
  EXPECT_EQ(rig.currentId(), "201");
  EXPECT_GT(changes, 0);
}

TEST(SwiftShim, RightAfterANewQueueTheEntryIsTransientAndTheShimShowsItsSong) {
  ShimRig rig;
  const std::vector<Song> songs = rig.catalog({"101", "102"});
  rig.player().setQueue(songs, songs[1]);
  EXPECT_TRUE(sonovel_test_current_entry_is_transient());
  EXPECT_EQ(rig.currentId(), "102");
  rig.rt.poll();
  EXPECT_FALSE(sonovel_test_current_entry_is_transient());
  EXPECT_EQ(rig.currentId(), "102");
}

// R2: pause, stop and seeks act at once on the main thread, also while a start waits.
TEST(SwiftShim, APauseWhileAResumeWaitsIsCarriedOutInBetween) {
  ShimRig rig;
  const std::vector<Song> songs = rig.catalog({"11", "12"});
  rig.player().setQueue(songs, songs[0]);
  rig.run(rig.player().play());
  rig.player().pause();
  ASSERT_EQ(rig.player().playbackStatus(), PlaybackStatus::paused);

  // The resume waits for the player; the pause made meanwhile reaches it at once, before the
  // resume's answer, and the resume then plays (as on every backend).
  bool resumed = false;
  asio::co_spawn(rig.rt.executor(), rig.player().play(),
                 [&](std::exception_ptr error) { resumed = error == nullptr; });
  const std::int64_t pauses = rig.sim.log().pauseCalls;
  rig.player().pause();
  EXPECT_EQ(rig.sim.log().pauseCalls, pauses + 1) << "the pause waited behind the resume";
  rig.rt.runFor(1s);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(rig.player().playbackStatus(), PlaybackStatus::playing);
}

TEST(SwiftShim, AStopOrASeekWhileAStartWaitsActsAtOnceAndTheReadsSeeIt) {
  ShimRig rig;
  const std::vector<Song> songs = rig.catalog({"11", "12"});
  rig.player().setQueue(songs, songs[0]);
  rig.run(rig.player().prepareToPlay());
  rig.start(rig.player().play());

  const std::int64_t seeks = rig.sim.log().seeks;
  rig.player().setPlaybackTime(42.0);
  EXPECT_EQ(rig.sim.log().seeks, seeks + 1);
  EXPECT_DOUBLE_EQ(rig.player().playbackTime(), 42.0);

  const std::int64_t stops = rig.sim.log().stopCalls;
  rig.player().stop();
  EXPECT_EQ(rig.sim.log().stopCalls, stops + 1) << "the stop waited behind the play";
  EXPECT_EQ(rig.player().playbackStatus(), PlaybackStatus::stopped);
  rig.rt.runFor(1s);
}

TEST(SwiftShim, APlayerCallThatNeverAnswersFailsAtTheBoundAndTheCallsAfterItWaitForIt) {
  SimConfig config = fixedDelays();
  config.prepareDelay = {std::chrono::hours(1), std::chrono::hours(1)};
  ShimRig rig(config);
  const std::vector<Song> songs = rig.catalog({"101"});
  rig.player().setQueue(songs, songs[0]);

  const MonoTime start = rig.rt.monoNow();
  EXPECT_EQ(rig.errorOf(rig.player().prepareToPlay()), "The music player did not answer in time.");
  EXPECT_EQ(rig.rt.monoNow() - start, 30s);

  // A pause acts at once, the hung call notwithstanding.
  const std::int64_t pauses = rig.sim.log().pauseCalls;
  rig.player().pause();
  EXPECT_EQ(rig.sim.log().pauseCalls, pauses + 1);

  // The next player call is ordered after the hung one: it is answered at its own bound, and the
  // player is never asked while the first call runs.
  rig.sim.config().prepareDelay = {10ms, 10ms};
  EXPECT_EQ(rig.errorOf(rig.player().prepareToPlay()), "The music player did not answer in time.");
  EXPECT_EQ(rig.sim.log().prepareCalls, 1);
  // Once the first call has answered (an hour on), calls go through again.
  rig.rt.runFor(std::chrono::hours(1));
  EXPECT_EQ(rig.errorOf(rig.player().prepareToPlay()), "(no error)");
}

// R4: a start answered as failed at the bound that succeeds later is undone.
TEST(SwiftShim, AStartThatSucceedsAfterItsBoundIsStopped) {
  SimConfig config = fixedDelays();
  config.prepareDelay = {40s, 40s};
  ShimRig rig(config);
  const std::vector<Song> songs = rig.catalog({"101"});
  rig.player().setQueue(songs, songs[0]);
  EXPECT_EQ(rig.errorOf(rig.player().play()), "The music player did not answer in time.");
  rig.rt.runFor(15s);  // the simulator's play returns at 40 s, and the shim undoes it
  EXPECT_EQ(rig.sim.log().playCalls, 1);
  EXPECT_GE(rig.sim.log().pauseCalls, 1);
  EXPECT_NE(rig.player().playbackStatus(), PlaybackStatus::playing);
}

TEST(SwiftShim, AChangeAnnouncedOnAnotherThreadIsReportedOnTheMainThread) {
  ShimRig rig;
  int changes = 0;
  bool onMainThread = true;
  Subscription state = rig.player().observeState([&] {
    ++changes;
    onMainThread = onMainThread && rig.rt.isMainThread();
  });
  std::thread([] { sonovel_test_state_will_change(); }).join();
  rig.rt.poll();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(onMainThread);
}

// R5: objectWillChange comes before the change; the shim reads on a later turn.
TEST(SwiftShim, AReadAtWillChangeTimeIsStaleAndTheShimReadsTheChangedValue) {
  ShimRig rig;
  const std::vector<Song> songs = rig.catalog({"11"});
  rig.player().setQueue(songs, songs[0]);
  rig.run(rig.player().play());
  std::vector<PlaybackStatus> seenByTheAgent;
  Subscription state =
      rig.player().observeState([&] { seenByTheAgent.push_back(rig.player().playbackStatus()); });
  sonovel_test_record_status_at_will_change();

  rig.player().pause();
  rig.rt.poll();
  std::int32_t atWill[8] = {};
  ASSERT_EQ(sonovel_test_statuses_at_will_change(atWill, 8), 1u);
  EXPECT_EQ(atWill[0], SONOVEL_MK_PLAYBACK_PLAYING) << "a read inside objectWillChange is stale";
  ASSERT_FALSE(seenByTheAgent.empty());
  EXPECT_EQ(seenByTheAgent.back(), PlaybackStatus::paused);
}

// The songs kept for queues are bounded; a song let go is looked up again (R1).
std::vector<std::string> idsFrom(int first, int count) {
  std::vector<std::string> ids;
  for (int id = first; id < first + count; ++id) ids.push_back(std::to_string(id));
  return ids;
}

void lookUp(ShimRig& rig, int from, int count) {
  for (int batch = from; batch < from + count; batch += 100) rig.catalog(idsFrom(batch, 100));
}

Song songWithId(std::string id) {
  Song song;
  song.id = std::move(id);
  return song;
}

TEST(SwiftShim, AfterThousandsOfSongsAStartPlaysTheSongAsked) {
  SimConfig config = fixedDelays();
  config.catalogDelay = {0ms, 0ms};
  config.keepLog = true;
  ShimRig rig(config);
  // A song, then 4,500 more in batches of 100, more than the shim keeps.
  rig.catalog({"7"});
  lookUp(rig, 5001, 4500);

  rig.player().setQueue({songWithId("7"), songWithId("5001")}, songWithId("5001"));
  EXPECT_EQ(rig.currentId(), "5001") << "while its songs are looked up the queue shows its start";
  EXPECT_EQ(rig.player().playbackStatus(), PlaybackStatus::stopped);
  rig.run(rig.player().play());
  EXPECT_EQ(rig.currentId(), "5001");
  EXPECT_EQ(rig.player().playbackStatus(), PlaybackStatus::playing);

  rig.player().setQueue({songWithId("5003"), songWithId("5002")}, songWithId("5002"));
  rig.run(rig.player().prepareToPlay());
  rig.run(rig.player().play());
  EXPECT_EQ(rig.currentId(), "5002");
  // Songs still at hand need no look-up.
  const std::size_t requests = rig.sim.log().catalogRequests.size();
  rig.player().setQueue({songWithId("9500")}, songWithId("9500"));
  EXPECT_EQ(rig.sim.log().catalogRequests.size(), requests);
  EXPECT_EQ(rig.currentId(), "9500");
}

// MusicKit's player ignores a position set before it is prepared, and so does the stand-in. A seek
// made while the queue waits for its songs is put into effect once the player is prepared.
TEST(SwiftShim, ASeekWhileAQueueWaitsForItsSongsTakesEffectOnceThePlayerIsPrepared) {
  SimConfig config = fixedDelays();
  config.catalogDelay = {0ms, 0ms};
  ShimRig rig(config);
  const std::vector<Song> letGo = rig.catalog({"7", "8"});
  const std::vector<Song> atHand = rig.catalog({"11"});
  rig.player().setQueue(atHand, atHand[0]);
  rig.player().setPlaybackTime(42.0);
  rig.run(rig.player().prepareToPlay());
  EXPECT_LT(rig.player().playbackTime(), 1.0) << "the stand-in kept a position set before prepare";

  lookUp(rig, 5001, 4500);  // "7" and "8" are let go
  rig.player().setQueue(letGo, letGo[1]);
  rig.player().setPlaybackTime(42.0);
  EXPECT_DOUBLE_EQ(rig.player().playbackTime(), 42.0) << "the pending queue answers the read";
  rig.run(rig.player().prepareToPlay());
  rig.run(rig.player().play());
  EXPECT_EQ(rig.currentId(), "8");
  EXPECT_GE(rig.player().playbackTime(), 42.0);
  EXPECT_LT(rig.player().playbackTime(), 45.0);
}

TEST(SwiftShim, AStartSongThatCannotBeFoundAgainFailsTheStartAndPlaysNothing) {
  SimConfig config = fixedDelays();
  config.catalogDelay = {0ms, 0ms};
  config.keepLog = true;
  ShimRig rig(config);
  rig.catalog({"7"});
  lookUp(rig, 5001, 4500);
  rig.sim.config().failures[SimOperation::catalog] = SimFailure{"Offline."};

  rig.player().setQueue({songWithId("5001"), songWithId("7")}, songWithId("7"));
  EXPECT_EQ(rig.errorOf(rig.player().prepareToPlay()), "Offline.");
  EXPECT_EQ(rig.errorOf(rig.player().play()), "Offline.");
  EXPECT_EQ(rig.sim.log().playCalls, 0);
  EXPECT_NE(rig.player().playbackStatus(), PlaybackStatus::playing);
  EXPECT_NE(rig.currentId(), "5001") << "never another song than the one asked";

  // The next queue starts afresh.
  rig.sim.config().failures.clear();
  rig.player().setQueue({songWithId("5001"), songWithId("7")}, songWithId("7"));
  rig.run(rig.player().play());
  EXPECT_EQ(rig.currentId(), "7");
}

}  // namespace
