#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace sonovel {

// A failure whose description reaches the host unchanged. The text is kept as a std::string so that
// nothing cuts it short: a description may hold any character, U+0000 included, and what() (a C
// string) would end at the first NUL. Read it with text().
class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(std::string text) : std::runtime_error(text), text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace sonovel
