#pragma once

#include <stdexcept>
#include <string>

namespace sonovel {

// The agent's own error: `message` is the complete text of the error reply.
class HelperError : public std::runtime_error {
 public:
  explicit HelperError(const std::string& message) : std::runtime_error(message) {}
  const char* message() const noexcept { return what(); }
};

}  // namespace sonovel
