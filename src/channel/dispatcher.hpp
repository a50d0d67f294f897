#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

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

// The text of the unknown-command error, before the command.
inline constexpr const char* kUnknownCommand = "知らない命令: ";

// Runs the command of `request` and gives its result, or throws its error. Main thread only.
// `request` must outlive the call.
asio::awaitable<nlohmann::json> handle(Agent& agent, const nlohmann::json& request);

}  // namespace sonovel
