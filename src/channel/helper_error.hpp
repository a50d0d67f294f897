#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace sonovel {

// The agent's own error: `message` is the complete text of the error reply. It is kept as a
// std::string, as a text from the host (a command name) may hold U+0000, where what() would end.
class HelperError : public std::runtime_error {
 public:
  explicit HelperError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace sonovel
