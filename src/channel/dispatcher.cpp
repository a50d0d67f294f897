#include "channel/dispatcher.hpp"

#include <array>
#include <string_view>

#include "channel/arguments.hpp"
#include "channel/command_table.hpp"
#include "channel/helper_error.hpp"
#include "channel/wire.hpp"
#include "taste/taste.hpp"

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

asio::awaitable<Json> status(Agent& a, const Json&) {
  co_return a.music.status();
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
  co_await a.music.playAt(ids(r), startIndex(r), num(argument(r, "startAt")), sampledAtMs);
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

asio::awaitable<Json> pause(Agent& a, const Json&) {
  a.music.pause();
  co_return true;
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

asio::awaitable<Json> seek(Agent& a, const Json& r) {
  a.music.seek(real(r, "position", 0));
  co_return true;
}

asio::awaitable<Json> stop(Agent& a, const Json&) {
  a.music.stop();
  co_return true;
}

asio::awaitable<Json> state(Agent& a, const Json&) {
  co_return a.music.snapshot();
}

asio::awaitable<Json> readTaste(Agent& a, const Json& r) {
  MusicService& service = a.music.service();
  co_return co_await sonovel::readTaste(service.account, service.webApi, service.history,
                                        integer(argument(r, "limit"), 200, "limit"));
}

asio::awaitable<Json> nowPlaying(Agent& a, const Json& r) {
  a.nowPlaying.set(nowPlayingEntry(argument(r, "info")));
  co_return true;
}

struct CommandHandler {
  std::string_view name;
  Handler run;
};

// In the order of the command table.
constexpr std::array<CommandHandler, kCommands.size()> kHandlers = {{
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

constexpr bool handlersFollowTheTable() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kHandlers[i].name != kCommands[i].name) return false;
  }
  return true;
}
static_assert(handlersFollowTheTable(), "each command of the table has its handler, in order");

}  // namespace

asio::awaitable<Json> handle(Agent& agent, const Json& request) {
  const Json* cmdValue = argument(request, "cmd");
  const std::string cmd =
      cmdValue != nullptr && cmdValue->is_string() ? cmdValue->get<std::string>() : std::string();
  for (const CommandHandler& command : kHandlers) {
    if (command.name == cmd) co_return co_await command.run(agent, request);
  }
  throw HelperError(kUnknownCommand + cmd);
}

}  // namespace sonovel
