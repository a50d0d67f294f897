#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "channel/argument_spec.hpp"
#include "channel/arguments.hpp"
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

// A command's handler, reading the request's arguments through its row. One that never waits
// runs at once and gives its result as compact JSON; one that may wait is a task giving its
// result as a value. Either throws its error (a HelperError, whose text is the error reply).
// Both run on the main thread; the arguments must outlive the call (the task).
class CommandHandler {
 public:
  using AtOnce = std::string (*)(Agent&, const RequestArguments&);
  using Waiting = asio::awaitable<nlohmann::json> (*)(Agent&, const RequestArguments&);

  // Whether the command waits follows from its handler's type.
  constexpr CommandHandler(AtOnce now) : now_(now) {}      // NOLINT: a row names its function
  constexpr CommandHandler(Waiting wait) : wait_(wait) {}  // NOLINT: a row names its function

  constexpr bool waits() const { return wait_ != nullptr; }

 private:
  friend struct Command;

  AtOnce now_ = nullptr;
  Waiting wait_ = nullptr;
};

// What a command that succeeded writes before its reply.
enum class Before {
  nothing,
  // A forced state event, showing the state the command left, even when it looks unchanged: the
  // host sees the new state before the reply. A failing command writes none.
  stateEvent,
};

// One command of the protocol: its name, its arguments (each with its default: the one place
// the defaults are written), one example request line (as the protocol document shows it), its
// handler, and what it writes before its reply.
struct Command {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;
  std::string_view example;
  CommandHandler handler;
  Before before = Before::nothing;

  bool waits() const { return handler.waits(); }
  // Runs the handler of a command that never waits on `request`, then, once it has succeeded,
  // writes what comes before the reply; gives the result as compact JSON.
  std::string runNow(Agent& agent, const nlohmann::json& request) const;
  // The same for a command that may wait, giving its result as a value. `request` must outlive
  // the task.
  asio::awaitable<nlohmann::json> runWaiting(Agent& agent, const nlohmann::json& request) const;

 private:
  void succeeded(Agent& agent) const;
};

// Every command, in the order the protocol document lists them.
std::span<const Command> commands();

// The command `request` names in its "cmd". Throws HelperError (kUnknownCommand and the name)
// when there is none. Safe from any thread.
const Command& commandOf(const nlohmann::json& request);

}  // namespace sonovel
