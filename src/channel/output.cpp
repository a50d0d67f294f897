#include "channel/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace sonovel {

// Recursion is bounded: requests nest at most kMaxNestingDepth deep, and what the agent builds
// around them is shallow (the writer recurses as deep anyway).
bool isWritable(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (!isWritable(child)) return false;
    }
  }
  return true;
}

std::optional<std::string> serializeLine(const nlohmann::json& value) {
  if (!isWritable(value)) return std::nullopt;
  try {
    // Texts are UTF-8 by construction; should a platform ever hand us invalid bytes, they become
    // U+FFFD rather than costing the host its reply.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void Output::send(const nlohmann::json& object) noexcept {
  std::optional<std::string> line;
  try {
    line = serializeLine(object);
    if (!line) return;
    line->push_back('\n');
  } catch (...) {
    return;  // out of memory: the line is dropped like any other that cannot be written
  }
  std::lock_guard lock(outLock);
  writeLine(*line);
}

void Output::writeLine(const std::string& line) noexcept {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    return;  // the host has gone (EPIPE) or the descriptor failed: drop the rest quietly
  }
}

Output& standardOutput() {
  static Output output(STDOUT_FILENO);
  return output;
}

void send(const nlohmann::json& object) noexcept {
  standardOutput().send(object);
}

}  // namespace sonovel
