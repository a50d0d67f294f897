// Transport controls: one player call each, then the command's forced state event; a failing call
// writes none.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <cstdint>
#include <limits>

#include "music/fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kAlbum = {"1001", "1002", "1003"};

struct WaitingCommand {
  const char* name;
  SimOperation operation;
  asio::awaitable<void> (Music::*call)();
  std::int64_t SimLog::*calls;
};

const WaitingCommand kWaiting[] = {
    {"resume", SimOperation::play, &Music::resume, &SimLog::playCalls},
    {"next", SimOperation::skipToNextEntry, &Music::next, &SimLog::skipNextCalls},
    {"previous", SimOperation::skipToPreviousEntry, &Music::previous, &SimLog::skipPreviousCalls},
};

using MusicTransport = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicTransport);

}  // namespace

TEST_P(MusicTransport, AFailingPlayerCallGivesItsErrorAndNoStateEvent) {
  for (const WaitingCommand& c : kWaiting) {
    MusicRig rig(GetParam());
    rig.load(kAlbum, 1);
    MusicTestSeam::pretendArmed(rig.music, "1002");
    rig.sim.config().failures[c.operation] = {std::string(c.name) + " refused"};
    try {
      rig.run((rig.music.*c.call)());
      ADD_FAILURE() << c.name << " should fail";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.name) + " refused");
    }
    EXPECT_EQ(rig.sim.log().*c.calls, 1) << c.name;
    EXPECT_TRUE(rig.states().empty()) << c.name;
    EXPECT_EQ(MusicTestSeam::armedId(rig.music), "1002") << c.name;
  }
}

TEST_P(MusicTransport, ASucceedingPlayerCallEndsWithOneForcedEvent) {
  for (const WaitingCommand& c : kWaiting) {
    MusicRig rig(GetParam());
    rig.load(kAlbum, 1);
    MusicTestSeam::pretendArmed(rig.music, "1002");
    MusicTestSeam::emit(rig.music, false);
    rig.command((rig.music.*c.call)());
    EXPECT_EQ(rig.sim.log().*c.calls, 1) << c.name;
    ASSERT_EQ(rig.states().size(), 2u) << c.name;
    // Written once the player call has returned, showing the state it left.
    EXPECT_EQ(rig.states()[1], [&] {
      StateSnapshot s = rig.music.snapshot();
      s.position = rig.states()[1].position;
      return s;
    }()) << c.name;
    EXPECT_EQ(MusicTestSeam::armedId(rig.music), "1002") << c.name;
  }
}

TEST_P(MusicTransport, NextMovesToTheNextSongAndItsNotificationWritesNothingMore) {
  MusicRig rig(GetParam());
  rig.load(kAlbum, 0);
  rig.rt.runFor(1s);
  rig.run(rig.music.next());
  rig.rt.runFor(900ms);
  const auto states = rig.states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].nowId, "1002");
}

TEST_P(MusicTransport, SeekTargets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double asked;
    double target;
  };
  const Case cases[] = {
      {"inside the song", 12.5, 12.5},
      {"negative", -5, 0},
      {"not a number", nan, 0},
      {"past the end", 1e6, 1e6},
      {"far past the end", 1e300, 1e300},
      {"the largest double", std::numeric_limits<double>::max(),
       std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam());
    rig.load(kAlbum);
    MusicTestSeam::pretendArmed(rig.music, "1001");
    rig.command([&] { rig.music.seek(c.asked); });
    ASSERT_EQ(rig.sim.log().seekPositions, std::vector<double>{c.target}) << c.name;
    ASSERT_EQ(rig.states().size(), 1u) << c.name;
    EXPECT_EQ(MusicTestSeam::armedId(rig.music), "1001") << c.name;
  }
}

TEST_P(MusicTransport, PauseWhilePausedStillWrites) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  rig.playNow();
  const std::size_t before = rig.states().size();
  rig.command([&] { rig.music.pause(); });
  rig.command([&] { rig.music.pause(); });
  EXPECT_EQ(rig.sim.log().pauseCalls, 2);
  const std::vector<StateSnapshot> states = rig.states();
  ASSERT_EQ(states.size(), before + 2);
  EXPECT_EQ(states[before].playing, false);
  EXPECT_EQ(states[before + 1], states[before]);
}

TEST_P(MusicTransport, APauseDuringAResumeComesFirst) {
  MusicRig rig(GetParam());
  rig.load(kAlbum);
  bool resumed = false;
  asio::co_spawn(
      rig.rt.executor(),
      [](Music& music, bool& done) -> asio::awaitable<void> {
        co_await music.resume();
        music.reportState();
        done = true;
      }(rig.music, resumed),
      asio::detached);
  rig.rt.runFor(1ms);
  ASSERT_FALSE(resumed);
  rig.command([&] { rig.music.pause(); });
  ASSERT_EQ(rig.states().size(), 1u);
  rig.rt.runFor(500ms);  // the start's latency, short of the first tick
  ASSERT_TRUE(resumed);
  ASSERT_EQ(rig.states().size(), 2u);
  EXPECT_EQ(rig.listener.statesAt()[0], 1ms);
  EXPECT_GT(rig.listener.statesAt()[1], 1ms);
}
