#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "channel/event_writer.hpp"

namespace sonovel::test {

// Collects the lines the code under test writes, the engine's reports as their event lines
// (main thread only). Give the engine `sink()`: the recorder must outlive it.
struct Recorder {
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<nlohmann::json> lines;
  const EventWriter& sink() const { return writer_; }
  // The lines whose "ev" is `event`.
  std::vector<nlohmann::json> events(const char* event) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines) {
      if (line.value("ev", "") == event) found.push_back(line);
    }
    return found;
  }

 private:
  EventWriter writer_{[this](const nlohmann::json& line) { lines.push_back(line); }};
};

}  // namespace sonovel::test
