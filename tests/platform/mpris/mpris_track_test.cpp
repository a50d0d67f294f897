#include "platform/mpris/mpris_track.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/mpris/art_url.hpp"
#include "platform/mpris/dbus_text.hpp"
#include "platform/mpris/session_bus_address.hpp"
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

// sd-bus refuses a string holding a noncharacter (valid UTF-8 all the same), and with it the whole
// Metadata: each becomes one U+FFFD; the characters next to them stay.
TEST(DbusText, NoncharactersBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xEF\xBF\xBE", r},                          // U+FFFE
      {"\xEF\xBF\xBF", r},                          // U+FFFF
      {"a\xEF\xB7\x90"
       "b",
       "a" + r + "b"},                               // U+FDD0
      {"\xEF\xB7\xAF", r},                          // U+FDEF
      {"\xF0\x9F\xBF\xBE", r},                      // U+1FFFE
      {"\xF0\xAF\xBF\xBF", r},                      // U+2FFFF
      {"\xF3\xBF\xBF\xBE", r},                      // U+FFFFE
      {"\xF4\x8F\xBF\xBF", r},                      // U+10FFFF
      {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},          // two in a row: two
      // Their neighbours are characters.
      {"\xEF\xB7\x8F \xEF\xB7\xB0 \xEF\xBF\xBD \xEF\xBF\xBC",
       "\xEF\xB7\x8F \xEF\xB7\xB0 \xEF\xBF\xBD \xEF\xBF\xBC"},  // U+FDCF, U+FDF0, U+FFFD, U+FFFC
      {"\xF0\x9F\xBF\xBD \xF0\x9F\x8E\xB5",
       "\xF0\x9F\xBF\xBD \xF0\x9F\x8E\xB5"},  // U+1FFFD, U+1F3B5
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dbusText(in), out) << in;
}

// Any client of the session bus reads mpris:artUrl: the address goes there without the user name
// and password it may carry, which only the download uses.
TEST(ArtUrl, TheAddressOnTheBusCarriesNoCredentials) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://art.example/a.png", "https://art.example/a.png"},
      {"https://user:secret@art.example/a.png", "https://art.example/a.png"},
      {"http://user@art.example:8080/a.png?s=1", "http://art.example:8080/a.png?s=1"},
      {"http://:secret@art.example", "http://art.example"},
      // The last "@" of the authority ends the user information (a raw "@" in a password).
      {"https://u:p@ss@art.example/a.png", "https://art.example/a.png"},
      // An "@" past the authority is the path's, the query's or the fragment's.
      {"https://art.example/a@2x.png", "https://art.example/a@2x.png"},
      {"https://art.example?by=a@b", "https://art.example?by=a@b"},
      {"https://art.example#a@b", "https://art.example#a@b"},
      {"HTTPS://user:secret@[::1]:8443/a.png", "HTTPS://[::1]:8443/a.png"},
      // No authority: nothing to take out.
      {"mailto:user@example.org", "mailto:user@example.org"},
      {"not a url", "not a url"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(artUrlForBus(in), out) << in;
}

// The session bus as dbus-daemon prints its address, guid and all, is joined again after it
// restarted with another guid: the address is used without it.
TEST(SessionBusAddress, GuidsAreLeftOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unix:path=/tmp/bus", "unix:path=/tmp/bus"},
      {"unix:path=/tmp/bus,guid=0123456789abcdef0123456789abcdef", "unix:path=/tmp/bus"},
      {"unix:guid=0123,path=/tmp/bus", "unix:path=/tmp/bus"},
      {"unix:abstract=/tmp/x,guid=01,z=1", "unix:abstract=/tmp/x,z=1"},
      {"unix:path=/a,guid=01;tcp:host=localhost,port=5,guid=02",
       "unix:path=/a;tcp:host=localhost,port=5"},
      // A value that merely contains the word stays.
      {"unix:path=/tmp/guid=1", "unix:path=/tmp/guid=1"},
      {"unix:path=/tmp/bus,noguid=1", "unix:path=/tmp/bus,noguid=1"},
      {"", ""},
      {"nonsense", "nonsense"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutGuid(in), out) << in;
}

}  // namespace
