#pragma once

#include <string>

#include "channel/helper_error.hpp"

namespace sonovel {

// An operation that has not been built yet answers an error reply.
[[noreturn]] inline void notBuilt(const char* what) {
  throw HelperError(std::string("未実装: ") + what);
}

}  // namespace sonovel
