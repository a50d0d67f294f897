#include "channel/serve.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "channel/helper_error.hpp"
#include "channel/output.hpp"
#include "platform/service_error.hpp"
#include "support/main_thread.hpp"

namespace sonovel {

asio::awaitable<void> serveRequest(Agent& agent, Sink send, nlohmann::json request,
                                   nlohmann::json id) {
  SONOVEL_ASSERT_MAIN_THREAD(agent.runtime);
  nlohmann::json reply(nlohmann::json::value_t::object);
  try {
    nlohmann::json result = co_await handle(agent, request);
    // A result that cannot be written (a measurement that overflowed to infinity) would be
    // dropped by send, and the host would wait for ever: answer with an error instead.
    if (!isWritable(result)) throw std::runtime_error(kUnwritableResult);
    reply["ok"] = true;
    reply["result"] = std::move(result);
  } catch (const HelperError& error) {
    reply["ok"] = false;
    reply["error"] = error.message();
  } catch (const ServiceError& error) {
    reply["ok"] = false;
    reply["error"] = error.text();
  } catch (const std::exception& error) {
    reply["ok"] = false;
    reply["error"] = error.what();
  } catch (...) {
    reply["ok"] = false;
    reply["error"] = "不明なエラー";
  }
  reply["id"] = std::move(id);
  send(reply);
}

void spawnRequest(Agent& agent, Sink send, nlohmann::json request) {
  // The id is only echoed; move it out rather than copy it (it may be large).
  nlohmann::json id;
  if (auto it = request.find("id"); it != request.end()) {
    id = std::move(*it);
    request.erase(it);
  }
  auto task = std::make_shared<std::pair<nlohmann::json, nlohmann::json>>(std::move(request),
                                                                          std::move(id));
  agent.runtime.post([&agent, send = std::move(send), task] {
    asio::co_spawn(agent.runtime.executor(),
                   serveRequest(agent, send, std::move(task->first), std::move(task->second)),
                   asio::detached);
  });
}

void endOfInput(Music& music, const std::function<void()>& exit) {
  music.stop();
  exit();
}

}  // namespace sonovel
