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

// Where the agent's lines go, replies and events alike: each is given as an object, or as compact
// JSON text already written. Safe from any thread when the functions it wraps are (the agent's
// output is).
class LineWriter {
 public:
  using Write = std::function<void(const nlohmann::json&)>;
  // Writes one line given as compact JSON text.
  using WriteText = std::function<void(std::string_view)>;

  // A writer of objects only: a line given as text reaches it read back into its object.
  template <class F>
  requires std::is_invocable_v<F&, const nlohmann::json&> &&
      (!std::is_same_v<std::remove_cvref_t<F>, LineWriter>)LineWriter(F write)
      : write_(std::move(write)) {}  // NOLINT: converts from any line writer
  // A writer that also takes lines already written as text: they go to `writeText` as they are.
  LineWriter(Write write, WriteText writeText)
      : write_(std::move(write)), writeText_(std::move(writeText)) {}

  void operator()(const nlohmann::json& line) const { write_(line); }
  // Writes `json`, one object in compact JSON (valid UTF-8, no line feed).
  void text(std::string_view json) const {
    if (writeText_) {
      writeText_(json);
    } else {
      write_(nlohmann::json::parse(json));
    }
  }

 private:
  Write write_;
  WriteText writeText_;
};

// Writes each report of the engine as its event line. Safe from any thread when its line writer
// is.
class EventWriter final : public EngineListener {
 public:
  explicit EventWriter(LineWriter lines) : lines_(std::move(lines)) {}
  template <class F>
  requires std::is_invocable_v<F&, const nlohmann::json&> &&
      (!std::is_same_v<std::remove_cvref_t<F>, EventWriter>)EventWriter(F write)
      : lines_(std::move(write)) {}  // NOLINT: converts from any line writer

  void stateChanged(const StateSnapshot& snapshot) const override {
    lines_.text(stateJson(snapshot, StateLine::event));
  }
  void started(double atMs, double target) const override { lines_(startedEvent(atMs, target)); }
  void remote(RemoteAction action, std::optional<double> position) const override {
    lines_(remoteEvent(action, position));
  }

 private:
  LineWriter lines_;
};

}  // namespace sonovel
