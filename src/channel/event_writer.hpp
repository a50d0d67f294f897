#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "channel/wire.hpp"
#include "music/engine_listener.hpp"

namespace sonovel {

// Writes lines: each object it is called with, and each report of the engine as its event line.
// Safe from any thread when the function it wraps is (the agent's output is).
class EventWriter final : public EngineListener {
 public:
  using Write = std::function<void(const nlohmann::json&)>;

  template <class F>
  requires std::is_invocable_v<F&, const nlohmann::json&> &&
      (!std::is_same_v<std::remove_cvref_t<F>, EventWriter>)EventWriter(F write)
      : write_(std::move(write)) {}  // NOLINT: converts from any line writer

  void operator()(const nlohmann::json& line) const { write_(line); }

  void stateChanged(const StateSnapshot& snapshot) const override { write_(stateEvent(snapshot)); }
  void started(double atMs, double target) const override { write_(startedEvent(atMs, target)); }
  void remote(RemoteAction action, std::optional<double> position) const override {
    write_(remoteEvent(action, position));
  }

 private:
  Write write_;
};

// Where lines go: replies and events alike.
using Sink = EventWriter;

}  // namespace sonovel
