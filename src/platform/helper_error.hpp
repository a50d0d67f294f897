#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace sonovel {

// A failure whose message is the whole error reply the host reads: a service's own description of
// what went wrong, the engine's refusal of a start, or the protocol's refusal of a request (an
// unknown command, an integer out of range). The agent's one error type: any other exception
// reaches the host as its what(). The message is kept as a std::string so that nothing cuts it
// short: a description may hold any character, U+0000 included (a command name from the host may
// too), and what() (a C string) would end at the first NUL. Read it with message().
class HelperError : public std::runtime_error {
 public:
  explicit HelperError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace sonovel
