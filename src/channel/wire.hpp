#pragma once

// How the engine's values are written on the wire: the result of each command and the body of
// each event. nlohmann finds these to_json overloads through the value's namespace, so
// `nlohmann::json{reading}` and `reply["result"] = reading` write the wire shape. The state,
// written most, is written as text by stateJson.

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "channel/output.hpp"
#include "music/engine_listener.hpp"
#include "music/readings.hpp"
#include "platform/music_service.hpp"
#include "taste/taste_entry.hpp"

namespace sonovel {

// The wire name of an authorization status; any value outside the four known ones is "denied":
// a status added by a later platform release must not be taken for permission.
inline const char* authorizationName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined:
      return "notDetermined";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::restricted:
      return "restricted";
    case AuthorizationStatus::authorized:
      return "authorized";
  }
  return "denied";
}

inline void to_json(nlohmann::json& j, AuthorizationStatus status) {
  j = authorizationName(status);
}

// The state's one writer, for the "state" result and the state event alike:
// {"duration":215.0,"nowId":"321","playing":true,"position":42.5}, "nowId" only at a song; the
// event has "ev":"state" too. Written by hand, byte for byte what the JSON writer gives for the
// same object, as "state" is the request a host sends most. A number that is not finite (never
// one of the engine's snapshots) is written as 0, so that the line can always be written.
enum class StateLine { result, event };
inline std::string stateJson(const StateSnapshot& s, StateLine kind = StateLine::result) {
  std::string json;
  // Room for the event with two numbers of 17 digits and an identifier of 15 bytes: the line is
  // never grown.
  json.reserve(128);
  // A number as the JSON writer writes it (a form that reads back exactly), through its public
  // interface: its conversion of one double lives in its detail namespace, which may change under
  // us with any release. A dump of the number alone costs a few small allocations per number
  // (bench_state_json); the channel's tests hold the line to the writer's dump.
  auto number = [&json](double value) {
    if (!std::isfinite(value)) value = 0;
    json += nlohmann::json(value).dump();
  };
  // The keys in the order the JSON writer sorts them.
  json += "{\"duration\":";
  number(s.duration);
  if (kind == StateLine::event) json += ",\"ev\":\"state\"";
  if (s.nowId) {
    json += ",\"nowId\":";
    json += compactJson(*s.nowId);
  }
  json += s.playing ? ",\"playing\":true,\"position\":" : ",\"playing\":false,\"position\":";
  number(s.position);
  json += '}';
  return json;
}

// The state as a value, for code that reads it (tests, the fuzzer): read back from its one writer.
inline void to_json(nlohmann::json& j, const StateSnapshot& s) {
  j = nlohmann::json::parse(stateJson(s));
}

// {"position":3.2,"atMs":1797379200123.5,"playing":true,"nowId":"1"}; "nowId" is "" at no song.
inline void to_json(nlohmann::json& j, const ClockReading& c) {
  j = nlohmann::json{{"position", c.position},
                     {"atMs", c.atMs},
                     {"playing", c.playing},
                     {"nowId", c.nowId.value_or(std::string())}};
}

// {"target":12.6,"callMs":1797379200100,"armedNow":false,"dist":12.6,"near":false,
//  "confirmMs":…,"startedAtMs":…,"slope":1.0,"lead":0.07}: "dist" is null when it is not a
// number; the confirmation and fit fields appear once measured.
inline void to_json(nlohmann::json& j, const HandoffMeasurement& m) {
  j = nlohmann::json{{"target", m.target},
                     {"callMs", m.callMs},
                     {"armedNow", m.armedNow},
                     {"dist", nullptr},
                     {"near", m.near}};
  if (m.distance) j["dist"] = *m.distance;
  if (m.confirmMs) j["confirmMs"] = *m.confirmMs;
  if (m.startedAtMs) j["startedAtMs"] = *m.startedAtMs;
  if (m.slope) j["slope"] = *m.slope;
  if (m.lead) j["lead"] = *m.lead;
}

// {"title":"Song 9","artist":"Artist 9","source":"library","kind":"song","id":"9","playCount":41}:
// "id" and "playCount" only when known.
inline void to_json(nlohmann::json& j, const TasteEntry& e) {
  const char* source = e.source == TasteSource::heavy    ? "heavy"
                       : e.source == TasteSource::recent ? "recent"
                                                         : "library";
  j = nlohmann::json{{"title", e.title},
                     {"artist", e.artist},
                     {"source", source},
                     {"kind", e.kind == TasteKind::album ? "album" : "song"}};
  if (e.id) j["id"] = *e.id;
  if (e.playCount) j["playCount"] = *e.playCount;
}

// {"songs":[entries…],"artists":["Artist 3","A"]}
inline void to_json(nlohmann::json& j, const TasteResult& t) {
  j = nlohmann::json{{"songs", t.songs}, {"artists", t.artists}};
}

// The "cmd" of a remote event.
inline const char* remoteName(RemoteAction action) {
  switch (action) {
    case RemoteAction::toggle:
      return "toggle";
    case RemoteAction::play:
      return "play";
    case RemoteAction::pause:
      return "pause";
    case RemoteAction::next:
      return "next";
    case RemoteAction::previous:
      return "previous";
    case RemoteAction::seek:
      return "seek";
  }
  return "toggle";
}

// {"ev":"ready","status":"notDetermined"}
inline nlohmann::json readyEvent(AuthorizationStatus status) {
  return {{"ev", "ready"}, {"status", authorizationName(status)}};
}

// {"ev":"started","atMs":1797379200071.5,"target":12.6}
inline nlohmann::json startedEvent(double atMs, double target) {
  return {{"ev", "started"}, {"atMs", atMs}, {"target", target}};
}

// {"ev":"remote","cmd":"toggle"}, {"ev":"remote","cmd":"seek","position":93.5}
inline nlohmann::json remoteEvent(RemoteAction action, std::optional<double> position) {
  nlohmann::json line = {{"ev", "remote"}, {"cmd", remoteName(action)}};
  if (position) line["position"] = *position;
  return line;
}

}  // namespace sonovel
