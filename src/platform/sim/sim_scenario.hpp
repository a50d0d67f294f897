#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/sim/simulator.hpp"

// Scenarios: a JSON file that turns the simulator's knobs from outside, so that a host reaches its
// own error paths (refused access, a failing play, a slow start...) in its tests by starting the
// simulated agent with `--scenario PATH`. docs/simulator.md lists every key.

namespace sonovel::sim {

// A scenario that cannot be used; what() names the file, the key and what was expected.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The default knobs with those `text` sets. `fileName` names the file in the messages. Throws
// ScenarioError for text that is not JSON, an unknown key, a value of the wrong type or out of its
// range; nothing is returned then, so nothing of a bad scenario is ever applied.
SimConfig parseScenario(std::string_view text, std::string_view fileName);

// The largest scenario file read: 16 MiB (a catalog of some 150,000 added songs).
inline constexpr std::size_t kMaxScenarioBytes = 16u << 20;

// parseScenario of the file at `path`. A ScenarioError too: a file that cannot be read, one that is
// not a regular file (a FIFO, a device such as /dev/zero, a directory), one larger than
// kMaxScenarioBytes. Never blocks on a FIFO, never reads more than the limit and a byte.
SimConfig loadScenario(const std::string& path);

// Start-up of an agent with the simulated player: reads `--scenario PATH` (or
// `--scenario=PATH`) from the command line into `config`; other arguments are ignored. On a
// missing path or a bad file writes one line naming the problem to standard error and returns
// false: the agent then exits with status 2 before writing anything.
bool applyScenarioArgument(int argc, const char* const* argv, SimConfig& config);

// Start-up of an agent whose player is not simulated: false, after a line on standard error, when
// the command line asks for a scenario, which such an agent cannot honour.
bool refuseScenarioArgument(int argc, const char* const* argv);

}  // namespace sonovel::sim
