#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "assembly/platform.hpp"

namespace sonovel {

// Makes a platform of the main dispatch queue, whose start-up needs descriptors and threads the
// system may refuse (see apple::DispatchMainQueue): refused, the agent says which on standard
// error and makePlatform answers nullptr, so that it ends before its first line with a non-zero
// status instead of crashing or waiting for ever later.
template <class Make>
std::unique_ptr<Platform> startOnMainQueue(int argc, const char* const* argv, Make make) {
  try {
    return make();
  } catch (const std::system_error& e) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "sonovel-agent";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
    std::fprintf(stderr, "%s: cannot start: %s\n", program, e.what());
    return nullptr;
  }
}

}  // namespace sonovel
