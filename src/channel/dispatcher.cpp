#include "channel/dispatcher.hpp"

#include <array>
#include <string_view>

#include "channel/arguments.hpp"
#include "channel/helper_error.hpp"

namespace sonovel {
namespace {

using Json = nlohmann::json;
using Handler = asio::awaitable<Json> (*)(Agent&, const Json&);

std::vector<std::string> ids(const Json& r) {
  return strings(argument(r, "ids"));
}
std::int64_t startIndex(const Json& r) {
  return integer(argument(r, "startIndex"), 0, "startIndex");
}
double real(const Json& r, std::string_view key, double fallback) {
  return num(argument(r, key)).value_or(fallback);
}

// {"id":1,"cmd":"status"} -> {"id":1,"ok":true,"result":"notDetermined"}
asio::awaitable<Json> status(Agent& a, const Json&) {
  co_return a.music.status();
}

// {"id":2,"cmd":"authorize"} -> {"id":2,"ok":true,"result":"authorized"}
asio::awaitable<Json> authorize(Agent& a, const Json&) {
  co_return co_await a.music.authorize();
}

// {"id":3,"cmd":"canPlayCatalog"} -> {"id":3,"ok":true,"result":true}
asio::awaitable<Json> canPlayCatalog(Agent& a, const Json&) {
  co_return co_await a.music.canPlayCatalog();
}

// {"id":4,"cmd":"prepare","ids":["1","2"]} -> {"id":4,"ok":true,"result":true}
asio::awaitable<Json> prepare(Agent& a, const Json& r) {
  co_await a.music.prepare(ids(r));
  co_return true;
}

// {"id":5,"cmd":"play","ids":["1","2"],"startIndex":1,"startAt":12.5,"sampledAtMs":1797379200000}
//   -> {"id":5,"ok":true,"result":true}
asio::awaitable<Json> play(Agent& a, const Json& r) {
  const double sampledAtMs = real(r, "sampledAtMs", a.runtime.nowMs());
  co_await a.music.playAt(ids(r), startIndex(r), num(argument(r, "startAt")), sampledAtMs);
  co_return true;
}

// {"id":6,"cmd":"arm","ids":["1","2"],"startIndex":0} -> {"id":6,"ok":true,"result":true}
asio::awaitable<Json> arm(Agent& a, const Json& r) {
  co_await a.music.arm(ids(r), startIndex(r));
  co_return true;
}

// {"id":7,"cmd":"handoff","ids":["1"],"position":12.5,"sampledAtMs":1797379200000}
//   -> {"id":7,"ok":true,"result":{"target":12.55,"callMs":10.2,"armedNow":false,...}}
asio::awaitable<Json> handoff(Agent& a, const Json& r) {
  const double sampledAtMs = real(r, "sampledAtMs", a.runtime.nowMs());
  co_return co_await a.music.handoff(ids(r), startIndex(r), real(r, "position", 0), sampledAtMs);
}

// {"id":8,"cmd":"clock"} ->
// {"id":8,"ok":true,"result":{"position":3.2,"atMs":...,"playing":true,"nowId":"1"}}
asio::awaitable<Json> clock(Agent& a, const Json&) {
  co_return co_await a.music.clock();
}

// {"id":9,"cmd":"pause"} -> {"id":9,"ok":true,"result":true}
asio::awaitable<Json> pause(Agent& a, const Json&) {
  a.music.pause();
  co_return true;
}

// {"id":10,"cmd":"resume"} -> {"id":10,"ok":true,"result":true}
asio::awaitable<Json> resume(Agent& a, const Json&) {
  co_await a.music.resume();
  co_return true;
}

// {"id":11,"cmd":"next"} -> {"id":11,"ok":true,"result":true}
asio::awaitable<Json> next(Agent& a, const Json&) {
  co_await a.music.next();
  co_return true;
}

// {"id":12,"cmd":"previous"} -> {"id":12,"ok":true,"result":true}
asio::awaitable<Json> previous(Agent& a, const Json&) {
  co_await a.music.previous();
  co_return true;
}

// {"id":13,"cmd":"seek","position":12.5} -> {"id":13,"ok":true,"result":true}
asio::awaitable<Json> seek(Agent& a, const Json& r) {
  a.music.seek(real(r, "position", 0));
  co_return true;
}

// {"id":14,"cmd":"stop"} -> {"id":14,"ok":true,"result":true}
asio::awaitable<Json> stop(Agent& a, const Json&) {
  a.music.stop();
  co_return true;
}

// {"id":15,"cmd":"state"} ->
// {"id":15,"ok":true,"result":{"playing":false,"position":0,"duration":0}}
asio::awaitable<Json> state(Agent& a, const Json&) {
  co_return a.music.snapshot();
}

// {"id":16,"cmd":"readTaste","limit":50} ->
// {"id":16,"ok":true,"result":{"songs":[...],"artists":[...]}}
asio::awaitable<Json> readTaste(Agent& a, const Json& r) {
  co_return co_await a.music.readTaste(integer(argument(r, "limit"), 200, "limit"));
}

// {"id":17,"cmd":"nowPlaying","info":{"title":"Song","artist":"Artist","playing":true}}
//   -> {"id":17,"ok":true,"result":true}
asio::awaitable<Json> nowPlaying(Agent& a, const Json& r) {
  const Json* info = argument(r, "info");
  a.nowPlaying.set(info != nullptr && info->is_object() ? *info : Json::object());
  co_return true;
}

struct Command {
  std::string_view name;
  Handler run;
};

// In the order of the comparisons.
constexpr std::array<Command, 17> kCommands = {{
    {"status", status},
    {"authorize", authorize},
    {"canPlayCatalog", canPlayCatalog},
    {"prepare", prepare},
    {"play", play},
    {"arm", arm},
    {"handoff", handoff},
    {"clock", clock},
    {"pause", pause},
    {"resume", resume},
    {"next", next},
    {"previous", previous},
    {"seek", seek},
    {"stop", stop},
    {"state", state},
    {"readTaste", readTaste},
    {"nowPlaying", nowPlaying},
}};

}  // namespace

asio::awaitable<Json> handle(Agent& agent, const Json& request) {
  const Json* cmdValue = argument(request, "cmd");
  const std::string cmd =
      cmdValue != nullptr && cmdValue->is_string() ? cmdValue->get<std::string>() : std::string();
  for (const Command& command : kCommands) {
    if (command.name == cmd) co_return co_await command.run(agent, request);
  }
  throw HelperError(kUnknownCommand + cmd);
}

}  // namespace sonovel
