// The start selection and the immediate play's rules that need no player.
#include "music/start_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "music/start_plan.hpp"
#include "platform/helper_error.hpp"

using namespace sonovel;

namespace {

Song song(std::string id, std::optional<double> duration = 200.0) {
  Song s;
  s.id = std::move(id);
  s.duration = duration;
  return s;
}

std::vector<std::string> idsOf(const std::vector<Song>& songs) {
  std::vector<std::string> ids;
  for (const auto& s : songs) ids.push_back(s.id);
  return ids;
}

}  // namespace

TEST(StartSelection, ChoosesQueueAndStartSong) {
  constexpr const char* kNotFound = "始めの曲が Apple Music に見つかりません";
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::int64_t startIndex;
    std::vector<std::string> found;  // the songs the lookup returned
    std::string start;               // expected start song, or empty when it must fail
    std::vector<std::string> queue;
  };
  const std::vector<Case> cases = {
      {"index in range", {"a", "b", "c"}, 1, {"a", "b", "c"}, "b", {"a", "b", "c"}},
      {"index -1 takes the first non-empty", {"", "b", "c"}, -1, {"b", "c"}, "b", {"b", "c"}},
      {"index == size takes the first non-empty", {"", "b", "c"}, 3, {"b", "c"}, "b", {"b", "c"}},
      {"index at an empty text fails", {"a", "", "c"}, 1, {"a", "c"}, "", {}},
      {"start song not returned", {"a", "b"}, 1, {"a"}, "", {}},
      {"missing songs are left out", {"a", "b", "c", "d"}, 2, {"a", "c"}, "c", {"a", "c"}},
      {"duplicates stay", {"a", "b", "a"}, 0, {"a", "b"}, "a", {"a", "b", "a"}},
      // The index counts the list as received, empty texts included.
      {"index counts empty texts", {"", "", "x", "y"}, 3, {"x", "y"}, "y", {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::unordered_map<std::string, Song> found;
    for (const auto& id : c.found) found[id] = song(id);
    const auto clean = cleanIds(c.ids);
    if (c.start.empty()) {
      try {
        chooseStart(c.ids, c.startIndex, clean, found);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const HelperError& e) {
        EXPECT_EQ(e.message(), kNotFound) << c.name;
      }
      continue;
    }
    const StartSelection s = chooseStart(c.ids, c.startIndex, clean, found);
    EXPECT_EQ(s.startSong.id, c.start) << c.name;
    EXPECT_EQ(idsOf(s.songList), c.queue) << c.name;
  }
}

TEST(StartPlan, LastSecondMovesToTheFollowingEntry) {
  const std::vector<Song> list = {song("a"), song("b"), song("a"), song("c")};
  EXPECT_EQ(followingEntry(list, song("a")).id, "b");  // the first "a" decides
  EXPECT_EQ(followingEntry(list, song("b")).id, "a");
  EXPECT_EQ(followingEntry(list, song("c")).id, "c");  // the last entry starts itself
  EXPECT_EQ(followingEntry(list, song("z")).id, "z");
}

TEST(StartPlan, Decisions) {
  struct Case {
    const char* name;
    std::optional<double> startAt;
    std::optional<double> duration;
    double elapsed;
    StartMode mode;
    std::string start;
  };
  // Song "a" of the list a, b; startLead 0.25.
  const std::vector<Case> cases = {
      {"no startAt", std::nullopt, 203.0, 2, StartMode::now, "a"},
      {"unknown duration", 5000.0, std::nullopt, 2, StartMode::prepared, "a"},
      {"estimate 202.25 of 203 s", 200.0, 203.0, 2, StartMode::now, "b"},
      {"estimate exactly d - 1", 199.75, 203.0, 2, StartMode::now, "b"},
      {"past the end", 400.0, 203.0, 2, StartMode::now, "b"},
      {"240 s song", 200.0, 240.0, 2, StartMode::prepared, "a"},
      {"negative startAt", -3.0, 240.0, 0, StartMode::prepared, "a"},
      {"NaN estimate", std::nan(""), 240.0, 0, StartMode::prepared, "a"},
  };
  const StartSelection selection{{song("a", 0), song("b")}, song("a")};
  for (const auto& c : cases) {
    StartSelection s = selection;
    s.startSong.duration = c.duration;
    s.songList.front().duration = c.duration;
    const StartPlan plan = planStart(s, c.startAt, c.elapsed, 0.25);
    EXPECT_EQ(plan.mode, c.mode) << c.name;
    EXPECT_EQ(plan.startSong.id, c.start) << c.name;
  }
}

TEST(StartPlan, LearningMovesHalfwayAndCapsTheCall) {
  EXPECT_DOUBLE_EQ(learnStartLead(0.25, 0.35), 0.3);
  EXPECT_DOUBLE_EQ(learnStartLead(0.25, 4.0), 0.875);
  EXPECT_DOUBLE_EQ(learnStartLead(0.25, 1.5), 0.875);
}
