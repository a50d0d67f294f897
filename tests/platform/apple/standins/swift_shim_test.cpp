// The Swift shim's own behaviour beyond the bridge's contract, through the C++ adapters over it,
// with the simulator behind the MusicKit stand-in, in virtual time: the order a queue replacement
// takes, a player call that never answers, changes announced from another thread, and the bound
// on the songs it keeps for queues. Linked with the shim built in Swift 6 language mode, whose
// run-time isolation checks trap where the Swift 5 build would only race.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/service_error.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/sim_fixture.hpp"
#include "swift_virtual_time.hpp"

extern "C" void sonovel_test_state_will_change(void);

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
    } catch (const ServiceError& error) {
      return error.text();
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

  // A skip is under way when the queue is replaced: the player changes after it, but every read
  // from now on sees the new queue, standing still.
  rig.start(rig.player().skipToNextEntry());
  const std::int64_t stopsBefore = rig.sim.log().stopCalls;
  rig.player().setQueue(second, second[1]);
  EXPECT_EQ(rig.currentId(), "202");
  EXPECT_EQ(rig.player().playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(rig.player().playbackTime(), 0.0);
  int changes = 0;
  Subscription queue = rig.player().queue()->observe([&] { ++changes; });

  rig.rt.runFor(1s);
  EXPECT_EQ(rig.sim.log().stopCalls, stopsBefore + 1) << "the player is stopped before the new queue";
  EXPECT_EQ(rig.currentId(), "202");
  EXPECT_NE(rig.player().playbackStatus(), PlaybackStatus::playing);

  // The observation made while the replacement waited follows the new queue.
  rig.run(rig.player().skipToPreviousEntry());
  rig.rt.runFor(1s);
  EXPECT_EQ(rig.currentId(), "201");
  EXPECT_GT(changes, 0);
}

TEST(SwiftShim, APlayerCallThatNeverAnswersFailsAtTheBoundAndTheLineMovesOn) {
  SimConfig config = fixedDelays();
  config.prepareDelay = {std::chrono::hours(1), std::chrono::hours(1)};
  ShimRig rig(config);
  const std::vector<Song> songs = rig.catalog({"101"});
  rig.player().setQueue(songs, songs[0]);

  const MonoTime start = rig.rt.monoNow();
  EXPECT_EQ(rig.errorOf(rig.player().prepareToPlay()), "The music player did not answer in time.");
  EXPECT_EQ(rig.rt.monoNow() - start, 30s);

  // Calls made after it are not held up by the one that never answered.
  const std::int64_t pauses = rig.sim.log().pauseCalls;
  rig.player().pause();
  rig.rt.poll();
  EXPECT_EQ(rig.sim.log().pauseCalls, pauses + 1);
  rig.sim.config().prepareDelay = {10ms, 10ms};
  EXPECT_EQ(rig.errorOf(rig.player().prepareToPlay()), "(no error)");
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

TEST(SwiftShim, TheSongsKeptForQueuesAreBounded) {
  SimConfig config = fixedDelays();
  config.catalogDelay = {0ms, 0ms};
  ShimRig rig(config);
  // More distinct songs than the shim keeps: two generations of 2,000.
  auto lookUp = [&](int from, int count) {
    for (int batch = from; batch < from + count; batch += 100) {
      std::vector<std::string> ids;
      for (int id = batch; id < batch + 100; ++id) ids.push_back(std::to_string(id));
      rig.catalog(std::move(ids));
    }
  };
  const std::vector<Song> held = rig.catalog({"1"});
  rig.player().setQueue(held, held[0]);
  rig.rt.runFor(1s);
  lookUp(10000, 4200);

  // The first of the looked-up songs has been let go: a queue leaves it out, as a song never
  // handed out. The latest ones, and the song of the queue the player holds, are still there.
  Song evicted;
  evicted.id = "10000";
  Song recent;
  recent.id = "14199";
  rig.player().setQueue({evicted}, evicted);
  rig.rt.runFor(1s);
  EXPECT_EQ(rig.currentId(), "");
  rig.player().setQueue({recent}, recent);
  rig.rt.runFor(1s);
  EXPECT_EQ(rig.currentId(), "14199");
}

}  // namespace
