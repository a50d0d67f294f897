// How the engine's values and reports are written on the wire: the shapes a host reads.
#include "channel/wire.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "channel/event_writer.hpp"

using namespace sonovel;
using nlohmann::json;

TEST(Wire, AuthorizationNames) {
  struct Case {
    AuthorizationStatus status;
    const char* name;
  } const cases[] = {
      {AuthorizationStatus::notDetermined, "notDetermined"},
      {AuthorizationStatus::denied, "denied"},
      {AuthorizationStatus::restricted, "restricted"},
      {AuthorizationStatus::authorized, "authorized"},
      // A status a later platform release adds must not be taken for permission.
      {static_cast<AuthorizationStatus>(7), "denied"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(authorizationName(c.status), c.name) << static_cast<int>(c.status);
    EXPECT_EQ(json(c.status), c.name) << static_cast<int>(c.status);
    EXPECT_EQ(readyEvent(c.status), (json{{"ev", "ready"}, {"status", c.name}}));
  }
}

TEST(Wire, AClockReadingAlwaysCarriesItsFourKeysWithNoSongAsTheEmptyText) {
  EXPECT_EQ(
      json(ClockReading{3.25, 1797379200123.5, true, "1001"}),
      (json{{"position", 3.25}, {"atMs", 1797379200123.5}, {"playing", true}, {"nowId", "1001"}}));
  EXPECT_EQ(json(ClockReading{0, 5, false, std::nullopt}),
            (json{{"position", 0}, {"atMs", 5}, {"playing", false}, {"nowId", ""}}));
}

TEST(Wire, AHandoffMeasurementCarriesWhatWasMeasured) {
  HandoffMeasurement unconfirmed;
  unconfirmed.target = 30.1;
  unconfirmed.callMs = 1000;
  unconfirmed.distance = 30;
  HandoffMeasurement noDistance = unconfirmed;
  noDistance.distance.reset();
  HandoffMeasurement confirmed = unconfirmed;
  confirmed.near = true;
  confirmed.armedNow = true;
  confirmed.confirmMs = 1070;
  confirmed.startedAtMs = 1050;
  HandoffMeasurement fitted = confirmed;
  fitted.slope = 1.0;
  fitted.lead = 0.05;
  struct Case {
    const char* name;
    HandoffMeasurement measurement;
    const char* written;
  } const cases[] = {
      {"not confirmed", unconfirmed,
       R"({"target":30.1,"callMs":1000.0,"armedNow":false,"dist":30.0,"near":false})"},
      // Before the seek the position was not a number.
      {"no distance", noDistance,
       R"({"target":30.1,"callMs":1000.0,"armedNow":false,"dist":null,"near":false})"},
      {"confirmed with too few samples to fit", confirmed,
       R"({"target":30.1,"callMs":1000.0,"armedNow":true,"dist":30.0,"near":true,
           "confirmMs":1070.0,"startedAtMs":1050.0})"},
      {"confirmed and fitted", fitted,
       R"({"target":30.1,"callMs":1000.0,"armedNow":true,"dist":30.0,"near":true,
           "confirmMs":1070.0,"startedAtMs":1050.0,"slope":1.0,"lead":0.05})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.measurement), json::parse(c.written)) << c.name;
  }
}

TEST(Wire, TasteEntriesCarryIdAndPlayCountOnlyWhenKnown) {
  struct Case {
    TasteEntry entry;
    const char* written;
  } const cases[] = {
      {{"Blue", "Joni", TasteSource::heavy, TasteKind::album, "1440857781", std::nullopt},
       R"({"title":"Blue","artist":"Joni","source":"heavy","kind":"album","id":"1440857781"})"},
      {{"Kid A", "", TasteSource::heavy, TasteKind::album, std::nullopt, std::nullopt},
       R"({"title":"Kid A","artist":"","source":"heavy","kind":"album"})"},
      {{"Song 3", "A", TasteSource::recent, TasteKind::song, "", std::nullopt},
       R"({"title":"Song 3","artist":"A","source":"recent","kind":"song","id":""})"},
      {{"Song 9", "B", TasteSource::library, TasteKind::song, "9", 41},
       R"({"title":"Song 9","artist":"B","source":"library","kind":"song","id":"9",
           "playCount":41})"},
      {{"Song 10", "B", TasteSource::library, TasteKind::song, std::nullopt, 0},
       R"({"title":"Song 10","artist":"B","source":"library","kind":"song","playCount":0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.entry), json::parse(c.written)) << c.entry.title;
  }
  const TasteResult none;
  EXPECT_EQ(json(none), json::parse(R"({"songs":[],"artists":[]})"));
  const TasteResult some{{cases[0].entry}, {"Joni"}};
  EXPECT_EQ(json(some), (json{{"songs", {json::parse(cases[0].written)}}, {"artists", {"Joni"}}}));
}

TEST(Wire, EachReportIsWrittenAsItsEventLine) {
  std::vector<json> lines;
  const EventWriter events([&lines](const json& line) { lines.push_back(line); });
  const double nan = std::numeric_limits<double>::quiet_NaN();

  events.stateChanged({false, 0, 0, std::nullopt});
  events.stateChanged({true, 12.5, 215, "1001"});
  events.stateChanged({false, 3, 0, ""});
  // Numbers a line cannot carry become 0, so that the line can always be written.
  events.stateChanged({true, nan, std::numeric_limits<double>::infinity(), "1"});
  events.started(1797379200071.5, 12.6);
  events.remote(RemoteAction::toggle, std::nullopt);
  events.remote(RemoteAction::play, std::nullopt);
  events.remote(RemoteAction::pause, std::nullopt);
  events.remote(RemoteAction::next, std::nullopt);
  events.remote(RemoteAction::previous, std::nullopt);
  events.remote(RemoteAction::seek, 93.5);

  const std::vector<json> expected = {
      {{"ev", "state"}, {"playing", false}, {"position", 0.0}, {"duration", 0.0}},
      {{"ev", "state"},
       {"playing", true},
       {"position", 12.5},
       {"duration", 215.0},
       {"nowId", "1001"}},
      {{"ev", "state"}, {"playing", false}, {"position", 3.0}, {"duration", 0.0}, {"nowId", ""}},
      {{"ev", "state"}, {"playing", true}, {"position", 0.0}, {"duration", 0.0}, {"nowId", "1"}},
      {{"ev", "started"}, {"atMs", 1797379200071.5}, {"target", 12.6}},
      {{"ev", "remote"}, {"cmd", "toggle"}},
      {{"ev", "remote"}, {"cmd", "play"}},
      {{"ev", "remote"}, {"cmd", "pause"}},
      {{"ev", "remote"}, {"cmd", "next"}},
      {{"ev", "remote"}, {"cmd", "previous"}},
      {{"ev", "remote"}, {"cmd", "seek"}, {"position", 93.5}},
  };
  EXPECT_EQ(lines, expected);
  for (const json& line : lines) {
    EXPECT_NO_THROW(line.dump(-1, ' ', false, json::error_handler_t::strict)) << line;
  }
  // The state as a result has no "ev".
  EXPECT_FALSE(json(StateSnapshot{true, 1, 2, "3"}).contains("ev"));
}
