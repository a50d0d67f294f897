#pragma once

#include <memory>
#include <system_error>

#include "assembly/platform.hpp"
#include "channel/start_failure.hpp"

namespace sonovel {

// Makes a platform of the main dispatch queue, whose start-up needs descriptors and threads the
// system may refuse (see apple::DispatchMainQueue): refused, the agent says which on standard
// error and makePlatform answers nullptr, so that it ends before its first line with
// kCannotStartStatus instead of crashing or waiting for ever later.
template <class Make>
std::unique_ptr<Platform> startOnMainQueue(int argc, const char* const* argv, Make make) {
  try {
    return make();
  } catch (const std::system_error& e) {
    reportCannotStart(argc > 0 ? argv[0] : nullptr, e.what());
    return nullptr;
  }
}

}  // namespace sonovel
