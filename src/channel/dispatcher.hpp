#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "music/music.hpp"
#include "nowplaying/now_playing.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// What the commands act on, and the requests that wait, owned here: an agent that goes cancels
// the requests still waiting (they write no reply), so none resumes into an engine that is gone.
struct Agent {
  Agent(Runtime& runtime, Music& music, NowPlaying& nowPlaying)
      : runtime(runtime), music(music), nowPlaying(nowPlaying) {}

  Runtime& runtime;
  Music& music;
  NowPlaying& nowPlaying;
  OwnedTasks requests;
};

// The error text of a result that holds a number JSON cannot carry (infinity).
inline constexpr const char* kUnwritableResult = "結果を JSON で書けません";

// The text of the unknown-command error, before the command.
inline constexpr const char* kUnknownCommand = "知らない命令: ";

// A command's handler. One that never waits runs at once and gives its result as compact JSON;
// one that may wait is a task giving its result as a value. Either throws its error (a
// ServiceError, whose text is the error reply). Both run on the main thread; the request must
// outlive the call (the task).
class CommandHandler {
 public:
  using AtOnce = std::string (*)(Agent&, const nlohmann::json& request);
  using Waiting = asio::awaitable<nlohmann::json> (*)(Agent&, const nlohmann::json& request);

  // Whether the command waits follows from its handler's type.
  constexpr CommandHandler(AtOnce now) : now_(now) {}      // NOLINT: a row names its function
  constexpr CommandHandler(Waiting wait) : wait_(wait) {}  // NOLINT: a row names its function

  constexpr bool waits() const { return wait_ != nullptr; }
  std::string runNow(Agent& agent, const nlohmann::json& request) const {
    return now_(agent, request);
  }
  asio::awaitable<nlohmann::json> runWaiting(Agent& agent, const nlohmann::json& request) const {
    return wait_(agent, request);
  }

 private:
  AtOnce now_ = nullptr;
  Waiting wait_ = nullptr;
};

// One command of the protocol: its name, its arguments with their defaults as the protocol
// document's table lists them, one example request line (as the document shows it), and its
// handler.
struct Command {
  std::string_view name;
  std::string_view arguments;
  std::string_view example;
  CommandHandler handler;
};

// Every command, in the order the protocol document lists them.
std::span<const Command> commands();

// The command `request` names in its "cmd". Throws ServiceError (kUnknownCommand and the name)
// when there is none. Safe from any thread.
const Command& commandOf(const nlohmann::json& request);

}  // namespace sonovel
