#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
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
  // Writes one line given as compact JSON text.
  using WriteText = std::function<void(std::string_view)>;

  template <class F>
  requires std::is_invocable_v<F&, const nlohmann::json&> &&
      (!std::is_same_v<std::remove_cvref_t<F>, EventWriter>)EventWriter(F write)
      : write_(std::move(write)) {}  // NOLINT: converts from any line writer
  // A writer that also takes lines already written as text (the replies): they go to
  // `writeText` as they are.
  EventWriter(Write write, WriteText writeText)
      : write_(std::move(write)), writeText_(std::move(writeText)) {}

  void operator()(const nlohmann::json& line) const { write_(line); }
  // Writes `json`, one object in compact JSON (valid UTF-8, no line feed). A writer of values
  // only is given the value read back from it.
  void text(std::string_view json) const {
    if (writeText_) {
      writeText_(json);
    } else {
      write_(nlohmann::json::parse(json));
    }
  }

  void stateChanged(const StateSnapshot& snapshot) const override { write_(stateEvent(snapshot)); }
  void started(double atMs, double target) const override { write_(startedEvent(atMs, target)); }
  void remote(RemoteAction action, std::optional<double> position) const override {
    write_(remoteEvent(action, position));
  }

 private:
  Write write_;
  WriteText writeText_;
};

// Where lines go: replies and events alike.
using Sink = EventWriter;

}  // namespace sonovel
