#include "channel/dispatcher.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

#include "channel/arguments.hpp"
#include "channel/command_table.hpp"
#include "channel/helper_error.hpp"
#include "channel/wire.hpp"
#include "taste/taste.hpp"

namespace sonovel {
namespace {

using Json = nlohmann::json;
// A command that may wait, and one that never does.
using Handler = asio::awaitable<Json> (*)(Agent&, const Json&);
using AtOnce = std::string (*)(Agent&, const Json&);

std::vector<std::string> ids(const Json& r) {
  return strings(argument(r, "ids"));
}
std::int64_t startIndex(const Json& r) {
  return integer(argument(r, "startIndex"), 0, "startIndex");
}
double real(const Json& r, std::string_view key, double fallback) {
  return num(argument(r, key)).value_or(fallback);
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
  std::optional<std::string> json = stateJson(a.music.snapshot());
  if (!json) throw std::runtime_error(kUnwritableResult);
  return std::move(*json);
}

asio::awaitable<Json> readTaste(Agent& a, const Json& r) {
  MusicService& service = a.music.service();
  co_return co_await sonovel::readTaste(service.account, service.webApi, service.history,
                                        integer(argument(r, "limit"), 200, "limit"));
}

std::string nowPlaying(Agent& a, const Json& r) {
  a.nowPlaying.set(nowPlayingEntry(argument(r, "info")));
  return "true";
}

// A command's handler: `wait` for a command that may wait, `now` for one that never does.
struct CommandHandler {
  std::string_view name;
  Handler wait = nullptr;
  AtOnce now = nullptr;
};

// In the order of the command table.
constexpr std::array<CommandHandler, kCommands.size()> kHandlers = {{
    {"status", nullptr, status},
    {"authorize", authorize},
    {"canPlayCatalog", canPlayCatalog},
    {"prepare", prepare},
    {"play", play},
    {"arm", arm},
    {"handoff", handoff},
    {"clock", clock},
    {"pause", nullptr, pause},
    {"resume", resume},
    {"next", next},
    {"previous", previous},
    {"seek", nullptr, seek},
    {"stop", nullptr, stop},
    {"state", nullptr, state},
    {"readTaste", readTaste},
    {"nowPlaying", nullptr, nowPlaying},
}};

constexpr bool handlersFollowTheTable() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kHandlers[i].name != kCommands[i].name) return false;
    if ((kHandlers[i].wait == nullptr) == (kHandlers[i].now == nullptr)) return false;
  }
  return true;
}
static_assert(handlersFollowTheTable(), "each command of the table has one handler, in order");

// The request's command, or null for an unknown one.
const CommandHandler* commandOf(const Json& request, std::string_view& cmd) {
  const Json* cmdValue = argument(request, "cmd");
  cmd = cmdValue != nullptr && cmdValue->is_string()
            ? std::string_view(cmdValue->get_ref<const std::string&>())
            : std::string_view();
  for (const CommandHandler& command : kHandlers) {
    if (command.name == cmd) return &command;
  }
  return nullptr;
}

[[noreturn]] void unknown(std::string_view cmd) {
  throw HelperError(kUnknownCommand + std::string(cmd));
}

}  // namespace

asio::awaitable<Json> handle(Agent& agent, const Json& request) {
  std::string_view cmd;
  const CommandHandler* command = commandOf(request, cmd);
  if (command == nullptr) unknown(cmd);
  if (command->now != nullptr) co_return Json::parse(command->now(agent, request));
  co_return co_await command->wait(agent, request);
}

std::optional<std::string> handleAtOnce(Agent& agent, const Json& request) {
  std::string_view cmd;
  const CommandHandler* command = commandOf(request, cmd);
  if (command == nullptr) unknown(cmd);
  if (command->now == nullptr) return std::nullopt;
  return command->now(agent, request);
}

}  // namespace sonovel
