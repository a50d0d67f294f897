#include "channel/output.hpp"

#include <poll.h>
#include <sys/uio.h>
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
  } catch (...) {
    return;  // out of memory: the line is dropped like any other that cannot be written
  }
  if (!line) return;
  std::lock_guard lock(outLock);
  writeLine(*line);
}

void Output::writeLine(const std::string& json) noexcept {
  // The JSON and its line feed go out together, without copying a long line to append the LF.
  static const char kLineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(json.data()), json.size()},
                    {const_cast<char*>(&kLineFeed), 1}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(fd_, part, count);
    if (written >= 0) {
      // Skip what went out; a partial write leaves the rest of the current part.
      std::size_t done = static_cast<std::size_t>(written);
      while (count > 0 && done >= part->iov_len) {
        done -= part->iov_len;
        ++part;
        --count;
      }
      if (count > 0) {
        part->iov_base = static_cast<char*>(part->iov_base) + done;
        part->iov_len -= done;
      }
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
