#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>

#include "channel/dispatcher.hpp"
#include "channel/event_writer.hpp"

namespace sonovel {

// The error text of a result that holds a number JSON cannot carry (infinity).
inline constexpr const char* kUnwritableResult = "結果を JSON で書けません";

// One task per accepted request, on the main thread: runs the command and writes exactly one
// reply, {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":"…"}.
asio::awaitable<void> serveRequest(Agent& agent, Sink send, nlohmann::json request,
                                   nlohmann::json id);

// Queues serveRequest for `request` on the main thread. Safe from any thread.
void spawnRequest(Agent& agent, Sink send, nlohmann::json request);

// The last step, once standard input has ended: stop the player (a forced state event), then
// `exit`. Requests still waiting get no reply.
void endOfInput(Music& music, const std::function<void()>& exit);

}  // namespace sonovel
