#include "channel/serve.hpp"

#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>

#include "channel/output.hpp"
#include "channel/request_line.hpp"
#include "platform/helper_error.hpp"
#include "support/main_thread.hpp"

namespace sonovel {
namespace {

using Json = nlohmann::json;

void appendJson(std::string& line, const Json& value) {
  // Integers, the usual ids, are written as the JSON writer writes them, without its set-up.
  char digits[24];
  std::to_chars_result written{};
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    written = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
  } else if (value.is_number_unsigned()) {
    written = std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>());
  } else {
    appendId(line, value);  // an id kept as its own text, or any other value
    return;
  }
  line.append(digits, written.ptr);
}

// The text of the error being handled: a HelperError's text, or what any other exception says.
std::string currentErrorText() {
  try {
    throw;
  } catch (const HelperError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "不明なエラー";
  }
}

// The compact JSON of a waiting command's result, or the unwritable-result error thrown.
std::string resultJson(const Json& result) {
  // A result that cannot be written (a measurement that overflowed to infinity) would be
  // dropped, and the host would wait for ever: answer with an error instead.
  if (!isWritable(result)) throw HelperError(kUnwritableResult);
  std::string json;
  appendJson(json, result);
  return json;
}

// Writes the reply to a request with `id`: `result` (its JSON), or the error `error` when there
// is none. An id that cannot be written (never one read from a line) drops the reply, as send
// drops any line that cannot be written; so does running out of memory.
void reply(const LineWriter& send, const Json& id, const std::optional<std::string>& result,
           std::string_view error) noexcept {
  try {
    if (!isWritable(id)) return;
    send.text(result ? successReply(id, *result) : errorReply(id, error));
  } catch (...) {
  }
}

Json takeId(Json& request) {
  // The id is only echoed; move it out rather than copy it (it may be large).
  Json id;
  if (auto it = request.find("id"); it != request.end()) {
    id = std::move(*it);
    request.erase(it);
  }
  return id;
}

}  // namespace

std::string successReply(const Json& id, std::string_view resultJson) {
  std::string line;
  line.reserve(32 + resultJson.size());
  line += "{\"id\":";
  appendJson(line, id);
  line += ",\"ok\":true,\"result\":";
  line += resultJson;
  line += '}';
  return line;
}

std::string errorReply(const Json& id, std::string_view error) {
  std::string line = "{\"error\":";
  appendJson(line, Json(error));
  line += ",\"id\":";
  appendJson(line, id);
  line += ",\"ok\":false}";
  return line;
}

namespace {

// Runs `command`, one that may wait, and writes its reply; none once the agent has cancelled it.
// The ticket is given back once the reply is written, or with the frame when it is cancelled.
asio::awaitable<void> serveWaiting(Agent& agent, LineWriter send, const Command& command,
                                   Json request, Json id, RequestFlow::Ticket ticket) {
  std::optional<std::string> result;
  std::string error;
  try {
    result = resultJson(co_await command.runWaiting(agent, request));
  } catch (...) {
    error = currentErrorText();
  }
  // The agent is going: nothing of it may be touched, and no reply is owed.
  co_await stopIfCancelled();
  reply(send, id, result, error);
  discardJson(id);
  discardJson(request);
  ticket.release();
}

// Looks the command of `request` up and, unless it may wait, runs it and writes its reply.
// Returns the command that may wait, still to run; none when the request is answered.
const Command* answerAtOnce(Agent& agent, const LineWriter& send, const Json& request,
                            const Json& id) {
  try {
    const Command& command = commandOf(request);
    if (command.handler.waits()) return &command;
    reply(send, id, command.runNow(agent, request), {});
  } catch (...) {
    reply(send, id, std::nullopt, currentErrorText());
  }
  return nullptr;
}

}  // namespace

void serve(Agent& agent, const LineWriter& send, Json request, RequestFlow::Ticket ticket) {
  SONOVEL_ASSERT_MAIN_THREAD(agent.runtime);
  // Out of the queue: its line no longer holds the reader back, though the request still counts
  // (a batch's tickets come here with their bytes given back already).
  ticket.startServing();
  Json id = takeId(request);
  const Command* waiting = answerAtOnce(agent, send, request, id);
  if (waiting == nullptr) {
    discardJson(id);
    discardJson(request);
    return;
  }
  // Called from a handler of the main loop, the task runs at once, up to its first wait.
  agent.requests.start(agent.runtime.executor(),
                       serveWaiting(agent, send, *waiting, std::move(request), std::move(id),
                                    std::move(ticket)));
}

void endOfInput(Music& music, const std::function<void()>& exit) {
  music.stop();
  music.reportState();
  exit();
}

}  // namespace sonovel
