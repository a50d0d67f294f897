#include "channel/dispatcher.hpp"

#include <string_view>

#include "channel/arguments.hpp"
#include "channel/wire.hpp"
#include "platform/service_error.hpp"
#include "support/json_reading.hpp"
#include "taste/taste.hpp"

namespace sonovel {
namespace {

using Json = nlohmann::json;

std::vector<std::string> ids(const Json& r) {
  return strings(member(r, "ids"));
}
std::int64_t startIndex(const Json& r) {
  return integer(member(r, "startIndex"), 0, "startIndex");
}
double real(const Json& r, std::string_view key, double fallback) {
  return num(member(r, key)).value_or(fallback);
}

std::string status(Agent& a, const Json&) {
  return std::string("\"") + authorizationName(a.music.status()) + '"';
}

asio::awaitable<Json> authorize(Agent& a, const Json&) {
  co_return co_await a.music.authorize();
}

asio::awaitable<Json> canPlayCatalog(Agent& a, const Json&) {
  co_return co_await a.music.canPlayCatalog();
}

asio::awaitable<Json> prepare(Agent& a, const Json& r) {
  co_await a.music.prepare(ids(r));
  co_return true;
}

asio::awaitable<Json> play(Agent& a, const Json& r) {
  const double sampledAtMs = real(r, "sampledAtMs", a.runtime.nowMs());
  co_await a.music.playAt(ids(r), startIndex(r), num(member(r, "startAt")), sampledAtMs);
  co_return true;
}

asio::awaitable<Json> arm(Agent& a, const Json& r) {
  co_await a.music.arm(ids(r), startIndex(r));
  co_return true;
}

asio::awaitable<Json> handoff(Agent& a, const Json& r) {
  const double sampledAtMs = real(r, "sampledAtMs", a.runtime.nowMs());
  co_return co_await a.music.handoff(ids(r), startIndex(r), real(r, "position", 0), sampledAtMs);
}

asio::awaitable<Json> clock(Agent& a, const Json&) {
  co_return co_await a.music.clock();
}

std::string pause(Agent& a, const Json&) {
  a.music.pause();
  return "true";
}

asio::awaitable<Json> resume(Agent& a, const Json&) {
  co_await a.music.resume();
  co_return true;
}

asio::awaitable<Json> next(Agent& a, const Json&) {
  co_await a.music.next();
  co_return true;
}

asio::awaitable<Json> previous(Agent& a, const Json&) {
  co_await a.music.previous();
  co_return true;
}

std::string seek(Agent& a, const Json& r) {
  a.music.seek(real(r, "position", 0));
  return "true";
}

std::string stop(Agent& a, const Json&) {
  a.music.stop();
  return "true";
}

std::string state(Agent& a, const Json&) {
  return stateJson(a.music.snapshot());
}

asio::awaitable<Json> readTaste(Agent& a, const Json& r) {
  MusicService& service = a.music.service();
  co_return co_await sonovel::readTaste(service.account, service.webApi, service.history,
                                        integer(member(r, "limit"), 200, "limit"));
}

std::string nowPlaying(Agent& a, const Json& r) {
  a.nowPlaying.set(nowPlayingEntry(member(r, "info")));
  return "true";
}

// Every command, in the order the protocol document lists them.
constexpr Command kCommands[] = {
    {"status", "—", R"({"id":1,"cmd":"status"})", status},
    {"authorize", "—", R"({"id":2,"cmd":"authorize"})", authorize},
    {"canPlayCatalog", "—", R"({"id":3,"cmd":"canPlayCatalog"})", canPlayCatalog},
    {"prepare", "ids", R"({"id":4,"cmd":"prepare","ids":["1441164426","1441164430"]})", prepare},
    {"play", "ids; startIndex (0); startAt (absent); sampledAtMs (now)",
     R"({"id":5,"cmd":"play","ids":["1","2","3"],"startIndex":1})", play},
    {"arm", "ids; startIndex (0)", R"({"id":7,"cmd":"arm","ids":["1","2"],"startIndex":0})", arm},
    {"handoff", "ids; startIndex (0); position (0); sampledAtMs (now)",
     R"({"id":8,"cmd":"handoff","ids":["1","2"],"startIndex":0,"position":12.5,"sampledAtMs":1797379200000})",
     handoff},
    {"clock", "—", R"({"id":9,"cmd":"clock"})", clock},
    {"pause", "—", R"({"id":10,"cmd":"pause"})", pause},
    {"resume", "—", R"({"id":11,"cmd":"resume"})", resume},
    {"next", "—", R"({"id":12,"cmd":"next"})", next},
    {"previous", "—", R"({"id":13,"cmd":"previous"})", previous},
    {"seek", "position (0)", R"({"id":14,"cmd":"seek","position":93.5})", seek},
    {"stop", "—", R"({"id":15,"cmd":"stop"})", stop},
    {"state", "—", R"({"id":16,"cmd":"state"})", state},
    {"readTaste", "limit (200)", R"({"id":17,"cmd":"readTaste","limit":50})", readTaste},
    {"nowPlaying", "info (`{}` unless an object)",
     R"({"id":18,"cmd":"nowPlaying","info":{"title":"Song","artist":"Artist","duration":215,"position":12.5,"playing":true,"artwork":"https://example.com/a.png"}})",
     nowPlaying},
};

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

const Command& commandOf(const Json& request) {
  const Json* cmdValue = member(request, "cmd");
  const std::string_view cmd = cmdValue != nullptr && cmdValue->is_string()
                                   ? std::string_view(cmdValue->get_ref<const std::string&>())
                                   : std::string_view();
  for (const Command& command : kCommands) {
    if (command.name == cmd) return command;
  }
  throw ServiceError(kUnknownCommand + std::string(cmd));
}

}  // namespace sonovel
