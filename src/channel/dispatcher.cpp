#include "channel/dispatcher.hpp"

#include <string_view>

#include "channel/wire.hpp"
#include "platform/helper_error.hpp"
#include "support/json_reading.hpp"
#include "taste/taste.hpp"

namespace sonovel {
namespace {

using Json = nlohmann::json;

using Args = RequestArguments;

std::string status(Agent& a, const Args&) {
  return std::string("\"") + authorizationName(a.music.status()) + '"';
}

asio::awaitable<Json> authorize(Agent& a, const Args&) {
  co_return co_await a.music.authorize();
}

asio::awaitable<Json> canPlayCatalog(Agent& a, const Args&) {
  co_return co_await a.music.canPlayCatalog();
}

asio::awaitable<Json> prepare(Agent& a, const Args& r) {
  co_await a.music.prepare(r.ids("ids"));
  co_return true;
}

asio::awaitable<Json> play(Agent& a, const Args& r) {
  co_await a.music.playAt(r.ids("ids"), r.integer("startIndex"), r.optionalReal("startAt"),
                          r.real("sampledAtMs"));
  co_return true;
}

asio::awaitable<Json> arm(Agent& a, const Args& r) {
  co_await a.music.arm(r.ids("ids"), r.integer("startIndex"));
  co_return true;
}

asio::awaitable<Json> handoff(Agent& a, const Args& r) {
  co_return co_await a.music.handoff(r.ids("ids"), r.integer("startIndex"), r.real("position"),
                                     r.real("sampledAtMs"));
}

asio::awaitable<Json> clock(Agent& a, const Args&) {
  co_return co_await a.music.clock();
}

std::string pause(Agent& a, const Args&) {
  a.music.pause();
  return "true";
}

asio::awaitable<Json> resume(Agent& a, const Args&) {
  co_await a.music.resume();
  co_return true;
}

asio::awaitable<Json> next(Agent& a, const Args&) {
  co_await a.music.next();
  co_return true;
}

asio::awaitable<Json> previous(Agent& a, const Args&) {
  co_await a.music.previous();
  co_return true;
}

std::string seek(Agent& a, const Args& r) {
  a.music.seek(r.real("position"));
  return "true";
}

std::string stop(Agent& a, const Args&) {
  a.music.stop();
  return "true";
}

std::string state(Agent& a, const Args&) {
  return stateJson(a.music.snapshot());
}

asio::awaitable<Json> readTaste(Agent& a, const Args& r) {
  MusicService& service = a.music.service();
  co_return co_await sonovel::readTaste(service.account, service.webApi, service.history,
                                        r.integer("limit"));
}

std::string nowPlaying(Agent& a, const Args& r) {
  a.nowPlaying.set(r.info("info"));
  return "true";
}

// The arguments of each command that has any.
constexpr ArgumentSpec kIds[] = {idsArgument("ids")};
constexpr ArgumentSpec kPlay[] = {idsArgument("ids"), integerArgument("startIndex", 0),
                                  optionalRealArgument("startAt"),
                                  instantArgument("sampledAtMs")};
constexpr ArgumentSpec kArm[] = {idsArgument("ids"), integerArgument("startIndex", 0)};
constexpr ArgumentSpec kHandoff[] = {idsArgument("ids"), integerArgument("startIndex", 0),
                                     realArgument("position", 0), instantArgument("sampledAtMs")};
constexpr ArgumentSpec kSeek[] = {realArgument("position", 0)};
constexpr ArgumentSpec kReadTaste[] = {integerArgument("limit", 200)};
constexpr ArgumentSpec kNowPlaying[] = {infoArgument("info")};

constexpr Before kState = Before::stateEvent;

// Every command, in the order the protocol document lists them.
constexpr Command kCommands[] = {
    {"status", {}, R"({"id":1,"cmd":"status"})", status},
    {"authorize", {}, R"({"id":2,"cmd":"authorize"})", authorize},
    {"canPlayCatalog", {}, R"({"id":3,"cmd":"canPlayCatalog"})", canPlayCatalog},
    {"prepare", kIds, R"({"id":4,"cmd":"prepare","ids":["1441164426","1441164430"]})", prepare},
    {"play", kPlay, R"({"id":5,"cmd":"play","ids":["1","2","3"],"startIndex":1})", play, kState},
    {"arm", kArm, R"({"id":7,"cmd":"arm","ids":["1","2"],"startIndex":0})", arm},
    {"handoff", kHandoff,
     R"({"id":8,"cmd":"handoff","ids":["1","2"],"startIndex":0,"position":12.5,"sampledAtMs":1797379200000})",
     handoff, kState},
    {"clock", {}, R"({"id":9,"cmd":"clock"})", clock},
    {"pause", {}, R"({"id":10,"cmd":"pause"})", pause, kState},
    {"resume", {}, R"({"id":11,"cmd":"resume"})", resume, kState},
    {"next", {}, R"({"id":12,"cmd":"next"})", next, kState},
    {"previous", {}, R"({"id":13,"cmd":"previous"})", previous, kState},
    {"seek", kSeek, R"({"id":14,"cmd":"seek","position":93.5})", seek, kState},
    {"stop", {}, R"({"id":15,"cmd":"stop"})", stop, kState},
    {"state", {}, R"({"id":16,"cmd":"state"})", state},
    {"readTaste", kReadTaste, R"({"id":17,"cmd":"readTaste","limit":50})", readTaste},
    {"nowPlaying", kNowPlaying,
     R"({"id":18,"cmd":"nowPlaying","info":{"title":"Song","artist":"Artist","duration":215,"position":12.5,"playing":true,"artwork":"https://example.com/a.png"}})",
     nowPlaying},
};

}  // namespace

void Command::succeeded(Agent& agent) const {
  if (before == Before::stateEvent) agent.music.reportState();
}

std::string Command::runNow(Agent& agent, const Json& request) const {
  std::string result = handler.now_(agent, RequestArguments(arguments, request, agent.runtime));
  succeeded(agent);
  return result;
}

asio::awaitable<Json> Command::runWaiting(Agent& agent, const Json& request) const {
  const RequestArguments args(arguments, request, agent.runtime);
  Json result = co_await handler.wait_(agent, args);
  succeeded(agent);
  co_return result;
}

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
  throw HelperError(kUnknownCommand + std::string(cmd));
}

}  // namespace sonovel
