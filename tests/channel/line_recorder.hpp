#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "channel/event_writer.hpp"

namespace sonovel::test {

// Collects the lines the code under test writes (main thread only): give an engine object
// `sink()`, which writes its reports as event lines, and the agent or a request `writer()`. The
// recorder must outlive them.
struct Recorder {
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<nlohmann::json> lines;
  const EventWriter& sink() const { return events_; }
  const LineWriter& writer() const { return writer_; }
  // The lines whose "ev" is `event`.
  std::vector<nlohmann::json> events(const char* event) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines) {
      if (line.value("ev", "") == event) found.push_back(line);
    }
    return found;
  }

 private:
  LineWriter writer_{[this](const nlohmann::json& line) { lines.push_back(line); }};
  EventWriter events_{writer_};
};

}  // namespace sonovel::test
