#include "platform/mpris/mpris_track.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/mpris/dbus_text.hpp"
#include "runtime/virtual_runtime.hpp"

using namespace sonovel;
using namespace sonovel::mpris;
using namespace std::chrono_literals;

namespace {

NowPlayingInfo entry(std::string title, double position, bool playing, double duration = 200) {
  NowPlayingInfo info;
  info.title = std::move(title);
  info.elapsedPlaybackTime = position;
  info.playbackDuration = duration;
  info.playbackRate = playing ? 1.0 : 0.0;
  return info;
}

// What the host's `set` does to the centre: the entry, then the state.
void show(MprisTrack& track, NowPlayingInfo info) {
  const bool playing = info.playbackRate > 0;
  track.setInfo(std::move(info));
  track.setState(playing ? PlaybackState::playing : PlaybackState::paused);
}

TEST(MprisTrack, PositionMovesOnWhilePlayingAndJumpsAreSeeks) {
  struct Step {
    const char* what;
    std::chrono::milliseconds after;  // virtual time since the step before
    std::optional<NowPlayingInfo> info;
    std::int64_t position;  // microseconds right after the step
    bool seeked;
    std::string status = "Playing";
  };
  const std::vector<Step> steps = {
      {"shown playing", 0ms, entry("A", 12, true), 12'000'000, false},
      {"moves on by itself", 2500ms, std::nullopt, 14'500'000, false},
      {"the host confirms about where it is", 500ms, entry("A", 15.2, true), 15'200'000, false},
      {"the host jumps ahead", 1000ms, entry("A", 60, true), 60'000'000, true},
      {"paused holds still", 1000ms, entry("A", 61, false), 61'000'000, false, "Paused"},
      {"still paused later", 5000ms, std::nullopt, 61'000'000, false, "Paused"},
      {"paused and moved back", 0ms, entry("A", 30, false), 30'000'000, true, "Paused"},
      {"another title starting anywhere is no seek", 0ms, entry("B", 100, true), 100'000'000,
       false},
      {"stops at a known end", 150s, std::nullopt, 200'000'000, false},
  };
  VirtualRuntime rt;
  MprisTrack track(rt);
  std::string lastPath;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    rt.runFor(step.after);
    if (step.info) show(track, *step.info);
    EXPECT_EQ(track.positionMicros(), step.position);
    EXPECT_EQ(track.takeSeeked(), step.seeked);
    EXPECT_EQ(track.playbackStatus(), step.status);
  }
}

TEST(MprisTrack, WritingTheEntryBackKeepsThePositionMoving) {
  // Artwork arriving later writes the same entry back with its old elapsed time.
  VirtualRuntime rt;
  MprisTrack track(rt);
  show(track, entry("A", 10, true));
  rt.runFor(5s);
  NowPlayingInfo same = *track.info();
  same.artwork = std::make_shared<Artwork>();
  track.setInfo(same);
  EXPECT_EQ(track.positionMicros(), 15'000'000);
  EXPECT_FALSE(track.takeSeeked());
}

TEST(MprisTrack, TrackIdChangesWithTheTitleOnly) {
  VirtualRuntime rt;
  MprisTrack track(rt);
  EXPECT_EQ(track.trackPath(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  EXPECT_EQ(track.playbackStatus(), "Stopped");
  show(track, entry("A", 0, true));
  const std::string first = track.trackPath();
  EXPECT_EQ(first.rfind("/org/sonovel/track/", 0), 0u);
  show(track, entry("A", 50, false));
  EXPECT_EQ(track.trackPath(), first);
  EXPECT_TRUE(track.takeSeeked());
  // Cleared and shown again with the same title: the same track.
  track.setInfo(std::nullopt);
  track.setState(PlaybackState::stopped);
  EXPECT_EQ(track.trackPath(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  EXPECT_EQ(track.playbackStatus(), "Stopped");
  EXPECT_EQ(track.positionMicros(), 0);
  show(track, entry("A", 0, true));
  EXPECT_EQ(track.trackPath(), first);
  EXPECT_FALSE(track.takeSeeked());
  show(track, entry("B", 0, true));
  EXPECT_NE(track.trackPath(), first);
}

TEST(MprisTrack, MicrosecondsStayInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0, 0},
      {-3, 0},
      {93.5, 93'500'000},
      {1e300, INT64_MAX},
      {0.0000004, 0},
      {0.0000006, 1},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-inf, 0},
      {inf, INT64_MAX},
      {std::numeric_limits<double>::max(), INT64_MAX},
      // Within int64 the count is exact however long; saturated only past it.
      {9.22e12, 9'220'000'000'000'000'000},
      {9.2234e12, INT64_MAX},
  };
  for (const auto& [seconds, micros] : cases) EXPECT_EQ(mprisMicros(seconds), micros) << seconds;
}

TEST(DbusText, InvalidSequencesBecomeReplacementCharactersAndNulEndsTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"日本語 ✓ 🎵", "日本語 ✓ 🎵"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"cut \xE6\x97", "cut \xEF\xBF\xBD"},  // one for the cut sequence
      {std::string("before\0after", 12), "before"},
      {std::string("\xE6\0\x97", 3), "\xEF\xBF\xBD"},  // the NUL ends a cut sequence too
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dbusText(in), out) << in;
}

}  // namespace
