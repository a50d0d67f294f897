#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "channel/event_writer.hpp"
#include "channel/wire.hpp"
#include "music/music.hpp"
#include "nowplaying/now_playing.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// What the commands act on.
struct Agent {
  Runtime& runtime;
  Music& music;
  NowPlaying& nowPlaying;
};

// The error text of a result that holds a number JSON cannot carry (infinity).
inline constexpr const char* kUnwritableResult = "結果を JSON で書けません";

// The text of the unknown-command error, before the command.
inline constexpr const char* kUnknownCommand = "知らない命令: ";

// Runs the command of `request` and gives its result, or throws its error. Main thread only.
// `request` must outlive the call.
asio::awaitable<nlohmann::json> handle(Agent& agent, const nlohmann::json& request);

// The same for a command that never waits ("state", "stop", an unknown command...): runs it now
// and gives its result written as compact JSON, or throws its error (kUnwritableResult for a
// result that cannot be written). Runs nothing and gives none for a command that may wait, which
// only `handle` runs. Main thread only.
std::optional<std::string> handleAtOnce(Agent& agent, const nlohmann::json& request);

}  // namespace sonovel
