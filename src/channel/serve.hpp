#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "channel/dispatcher.hpp"
#include "channel/event_writer.hpp"
#include "channel/request_flow.hpp"

namespace sonovel {

// The reply lines, in compact JSON with the keys in the order the JSON writer sorts them:
// {"id":…,"ok":true,"result":…} and {"error":"…","id":…,"ok":false}. `id` must be writable
// (isWritable); `resultJson` is the result already in compact JSON. Safe from any thread.
std::string successReply(const nlohmann::json& id, std::string_view resultJson);
std::string errorReply(const nlohmann::json& id, std::string_view error);

// Serves one accepted request on the main thread, from a handler of its loop: looks its command
// up, runs it and writes exactly one reply, {"id":…,"ok":true,"result":…} or
// {"error":"…","id":…,"ok":false}. A command that never waits is answered before this returns;
// one that may wait starts here as a task and runs up to its first wait before this returns. So
// requests start in the order they are given. `ticket`, the request's place in the reader's flow:
// its line's bytes are given back as serving starts; the request itself counts until this returns
// for a command answered at once (its reply written to `send`), or, for one that waits, until its
// reply has been written (or it is cancelled).
void serve(Agent& agent, const LineWriter& send, nlohmann::json request,
           RequestFlow::Ticket ticket = {});

// The last step, once standard input has ended: stop the player (a forced state event), then
// `exit`. Requests still waiting get no reply.
void endOfInput(Music& music, const std::function<void()>& exit);

}  // namespace sonovel
