#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "channel/serve.hpp"
#include "runtime/virtual_runtime.hpp"

namespace sonovel::test {

// Serves `request` as the agent's loop does, by serve() from a handler of the loop, and drives
// virtual time in steps of a millisecond until its reply has been written to `send` (throws
// when none came within `limit`). Main thread only.
inline void serveAndWait(VirtualRuntime& runtime, Agent& agent, const LineWriter& send,
                         nlohmann::json request,
                         std::chrono::nanoseconds limit = std::chrono::seconds(30)) {
  // Shared with the writer, which a reply that comes after `limit` may still reach.
  auto replied = std::make_shared<bool>(false);
  const LineWriter counted{
      [replied, send](const nlohmann::json& line) {
        *replied = true;
        send(line);
      },
      [replied, send](std::string_view text) {
        *replied = true;
        send.text(text);
      }};
  runtime.post([&agent, counted, request = std::move(request)]() mutable {
    serve(agent, counted, std::move(request));
  });
  runtime.poll();
  const MonoTime end = runtime.monoNow() + limit;
  while (!*replied && runtime.monoNow() < end) runtime.runFor(std::chrono::milliseconds(1));
  if (!*replied) throw std::runtime_error("no reply within the time given");
}

}  // namespace sonovel::test
