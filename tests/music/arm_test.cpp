// Armed start on the simulator: the shortcuts that spare the player, and what a failure keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "music/fixture.hpp"
#include "support/sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kList = {"101", "102", "103"};

std::int64_t playerCalls(const SimLog& log) {
  return log.setQueueCalls + log.prepareCalls + log.playCalls + log.seeks + log.pauseCalls +
         log.stopCalls;
}

using MusicArm = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicArm);

}  // namespace

TEST_P(MusicArm, TwiceOnAnIdlePlayerTouchesThePlayerOnce) {
  MusicRig rig(GetParam(), fixedDelays());
  rig.run(rig.music.arm(kList, 1));
  EXPECT_EQ(MusicTestSeam::armedId(rig.music), "102");
  EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), "102");
  EXPECT_EQ(rig.sim.log().setQueueCalls, 1);
  EXPECT_EQ(rig.sim.log().prepareCalls, 1);
  const std::int64_t calls = playerCalls(rig.sim.log());

  rig.run(rig.music.arm(kList, 1));
  EXPECT_EQ(MusicTestSeam::armedId(rig.music), "102");
  EXPECT_EQ(playerCalls(rig.sim.log()), calls);
  EXPECT_EQ(rig.sim.log().catalogRequests.size(), 1u);  // the second lookup is cached
  EXPECT_FALSE(MusicTestSeam::isPlaying(rig.music));
  // Arming writes no state event of its own.
  EXPECT_TRUE(rig.states().empty());
}

TEST_P(MusicArm, ThePlayingSongIsLoadedAndPreparedAgain) {
  MusicRig rig(GetParam(), fixedDelays());
  rig.run(rig.music.arm(kList, 0));
  rig.playNow();  // armedId still names the song, but it plays now
  rig.rt.runFor(3s);
  rig.run(rig.music.arm(kList, 0));
  EXPECT_EQ(rig.sim.log().setQueueCalls, 2);
  EXPECT_EQ(rig.sim.log().prepareCalls, 2);
  EXPECT_EQ(MusicTestSeam::armedId(rig.music), "101");
  EXPECT_FALSE(MusicTestSeam::isPlaying(rig.music));
  EXPECT_EQ(rig.player().playbackTime(), 0);
}

TEST_P(MusicArm, APausedLoadedSongIsOnlyMarkedArmed) {
  MusicRig rig(GetParam(), fixedDelays());
  rig.load(kList, 1);
  rig.playNow();
  rig.rt.runFor(5s);
  rig.player().pause();
  const auto queue = rig.player().queue();
  const double position = rig.player().playbackTime();
  const std::int64_t calls = playerCalls(rig.sim.log());

  rig.run(rig.music.arm(kList, 1));
  EXPECT_EQ(MusicTestSeam::armedId(rig.music), "102");
  EXPECT_EQ(playerCalls(rig.sim.log()), calls);
  EXPECT_EQ(rig.player().queue(), queue);
  EXPECT_EQ(rig.player().playbackTime(), position);
}

TEST_P(MusicArm, AFailedPreparationKeepsTheEarlierArmedSong) {
  MusicRig rig(GetParam(), fixedDelays());
  rig.run(rig.music.arm(kList, 0));
  rig.sim.config().failures[SimOperation::prepareToPlay] = {"準備できません"};
  try {
    rig.run(rig.music.arm(kList, 2));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "準備できません");
  }
  EXPECT_EQ(MusicTestSeam::armedId(rig.music), "101");
  EXPECT_EQ(MusicTestSeam::currentSongId(rig.music), "103");  // the queue holds the new list
}

TEST_P(MusicArm, ErrorsBeforeThePlayerKeepArmedIdAndPlayer) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::int64_t startIndex;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no songs", {"", ""}, 0, "曲がありません"},
      {"start song missing", {"abc"}, 0, "始めの曲が Apple Music に見つかりません"},
      // Out of range: the first non-empty identifier, which the catalog does not know.
      {"index out of range", {"", "abc", "101"}, 7, "始めの曲が Apple Music に見つかりません"},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), fixedDelays());
    rig.run(rig.music.arm(kList, 0));
    const std::int64_t calls = playerCalls(rig.sim.log());
    try {
      rig.run(rig.music.arm(c.ids, c.startIndex));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    EXPECT_EQ(MusicTestSeam::armedId(rig.music), "101") << c.name;
    EXPECT_EQ(playerCalls(rig.sim.log()), calls) << c.name;
  }
}

TEST_P(MusicArm, PlayAfterArmClearsIt) {
  MusicRig rig(GetParam(), fixedDelays());
  rig.run(rig.music.arm(kList, 0));
  ASSERT_EQ(MusicTestSeam::armedId(rig.music), "101");
  rig.run(rig.music.playAt(kList, 0, std::nullopt, rig.rt.nowMs()));
  EXPECT_FALSE(MusicTestSeam::armedId(rig.music));
  EXPECT_TRUE(MusicTestSeam::isPlaying(rig.music));
}
