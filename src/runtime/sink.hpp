#pragma once

#include <functional>
#include <nlohmann/json.hpp>

namespace sonovel {

// Where the agent's events go: one JSON object becomes one output line. Safe from any thread.
using Sink = std::function<void(const nlohmann::json&)>;

}  // namespace sonovel
