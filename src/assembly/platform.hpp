#pragma once

#include <memory>

#include "channel/agent_assembly.hpp"

namespace sonovel {

// One agent's platform: the backends its build runs on, made and owned in one place per platform
// (the *_platform.cpp files here; the build gives each agent exactly one), and the main loop they
// run on. Not thread-safe; make it and use it on the main thread.
class Platform {
 public:
  virtual ~Platform() = default;

  // The backends, alive as long as this object.
  virtual Backends backends() = 0;
  // Runs the main loop; does not return.
  virtual void run() = 0;
};

// Makes this agent's platform from its command line; nullptr, after one line on standard error,
// for a command line it refuses (the agent then exits with status 2 before any line).
std::unique_ptr<Platform> makePlatform(int argc, const char* const* argv);

}  // namespace sonovel
