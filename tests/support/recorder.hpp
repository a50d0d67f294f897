#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "runtime/sink.hpp"

namespace sonovel::test {

// Collects the lines the code under test writes (main thread only).
struct Recorder {
  std::vector<nlohmann::json> lines;
  Sink sink() {
    return [this](const nlohmann::json& line) { lines.push_back(line); };
  }
  // The lines whose "ev" is `event`.
  std::vector<nlohmann::json> events(const char* event) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines) {
      if (line.value("ev", "") == event) found.push_back(line);
    }
    return found;
  }
};

}  // namespace sonovel::test
