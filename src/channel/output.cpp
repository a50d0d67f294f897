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
    return compactJson(value);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace {

// The batch open on the calling thread: the output it keeps lines for, and the lines so far.
struct Kept {
  Output* output = nullptr;
  std::string lines;
};
thread_local Kept kept;

// A batch writes what it holds early once it holds this much, so that long lines do not pile up.
constexpr std::size_t kEarlyWrite = 256 * 1024;

}  // namespace

void Output::send(const nlohmann::json& object) noexcept {
  std::optional<std::string> line;
  try {
    line = serializeLine(object);
  } catch (...) {
    return;  // out of memory: the line is dropped like any other that cannot be written
  }
  if (line) sendText(*line);
}

void Output::sendText(std::string_view json) noexcept {
  if (kept.output == this) {
    const std::size_t before = kept.lines.size();
    try {
      kept.lines.append(json);
      kept.lines.push_back('\n');
      if (kept.lines.size() >= kEarlyWrite) {
        writeAll(kept.lines);
        kept.lines.clear();
      }
      return;
    } catch (...) {
      // Out of memory: the lines kept so far go out, then this one on its own.
      kept.lines.resize(before);
      writeAll(kept.lines);
      kept.lines.clear();
    }
  }
  writeLine(json);
}

Output::Batch::Batch(Output& output) noexcept : output_(&output), opened_(kept.output == nullptr) {
  if (opened_) kept.output = output_;
}

Output::Batch::~Batch() {
  if (!opened_) return;
  kept.output = nullptr;
  output_->writeAll(kept.lines);
  kept.lines.clear();
  // One very long reply grows the buffer; give the memory back once it is written.
  if (kept.lines.capacity() > 4 * kEarlyWrite) std::string().swap(kept.lines);
}

void Output::writeLine(std::string_view json) noexcept {
  // The JSON and its line feed go out together, without copying a long line to append the LF.
  static const char kLineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(json.data()), json.size()},
                    {const_cast<char*>(&kLineFeed), 1}};
  write(parts, 2);
}

void Output::writeAll(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  write(&part, 1);
}

void Output::write(iovec* part, int count) noexcept {
  std::lock_guard lock(outLock);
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

}  // namespace sonovel
