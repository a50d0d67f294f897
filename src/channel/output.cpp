#include "channel/output.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace sonovel {

namespace {

// Steps past the `done` bytes a write took: a partial write leaves the rest of the current part.
void skipWritten(iovec*& part, int& count, std::size_t done) {
  while (count > 0 && done >= part->iov_len) {
    done -= part->iov_len;
    ++part;
    --count;
  }
  if (count > 0) {
    part->iov_base = static_cast<char*>(part->iov_base) + done;
    part->iov_len -= done;
  }
}

}  // namespace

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

Output::Output(int fd) : fd_(fd) {}

Output::~Output() {
  {
    std::lock_guard lock(outLock);
    stopping_ = true;
  }
  work_.notify_all();
  // What waits is written first: the writer ends only once nothing is left.
  if (writer_.joinable()) writer_.join();
}

bool Output::start() noexcept {
  std::lock_guard lock(outLock);
  return startLocked();
}

bool Output::startLocked() noexcept {
  if (!tried_) {
    tried_ = true;
    try {
      writer_ = std::thread([this] { writerLoop(); });
    } catch (...) {
      // No thread: every sender writes its own lines, as a plain write does.
    }
  }
  return writer_.joinable();
}

void Output::send(const nlohmann::json& object, Kind kind) noexcept {
  std::optional<std::string> line;
  try {
    line = serializeLine(object);
  } catch (...) {
    return;  // out of memory: the line is dropped like any other that cannot be written
  }
  if (line) sendText(*line, kind);
}

void Output::sendText(std::string_view json, Kind kind) noexcept {
  // A host that has not read for long loses events, never replies.
  if (kind == Kind::event && waiting() > kDropEventsAbove) return;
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

std::size_t Output::waiting() const {
  std::lock_guard lock(outLock);
  return pending_.size() + writing_;
}

void Output::waitForRoom(std::size_t bytes) const {
  std::unique_lock lock(outLock);
  changed_.wait(lock, [&] { return gone_ || pending_.size() + writing_ <= bytes; });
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

bool Output::writeBlocking(iovec* part, int count) const {
  while (count > 0) {
    const ssize_t written = ::writev(fd_, part, count);
    if (written >= 0) {
      skipWritten(part, count, static_cast<std::size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The host handed us a non-blocking descriptor: wait until it takes more.
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      return false;  // the host has gone (EPIPE) or the descriptor failed
    }
  }
  return true;
}

bool Output::writeAtOnce(iovec*& part, int& count) {
  if (mode_ == Mode::unknown) {
    struct stat status {};
    mode_ = Mode::queued;
    if (::fstat(fd_, &status) == 0) {
      if (S_ISSOCK(status.st_mode)) mode_ = Mode::socket;
      if (S_ISFIFO(status.st_mode)) mode_ = Mode::pipe;
    }
  }
  if (mode_ == Mode::pipe) {
    std::size_t size = 0;
    for (int i = 0; i < count; ++i) size += part[i].iov_len;
    pollfd pfd{fd_, POLLOUT, 0};
    if (size > PIPE_BUF || ::poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLOUT) == 0) return true;
  } else if (mode_ != Mode::socket) {
    return true;
  }
  while (count > 0) {
    ssize_t written = -1;
    if (mode_ == Mode::socket) {
      msghdr message{};
      message.msg_iov = part;
      message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
      int flags = MSG_DONTWAIT;
#if defined(MSG_NOSIGNAL)
      flags |= MSG_NOSIGNAL;
#endif
      written = ::sendmsg(fd_, &message, flags);
    } else {
      written = ::writev(fd_, part, count);
    }
    if (written >= 0) {
      skipWritten(part, count, static_cast<std::size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return true;  // the rest waits for the writer thread
    } else if (errno != EINTR) {
      return false;  // the host has gone (EPIPE) or the descriptor failed
    }
  }
  return true;
}

void Output::write(iovec* part, int count) noexcept {
  std::unique_lock lock(outLock);
  if (gone_) return;
  if (pending_.empty() && writing_ == 0) {
    if (!writeAtOnce(part, count)) {
      gone_ = true;
      changed_.notify_all();
      return;
    }
    if (count == 0) return;
  }
  if (startLocked()) {
    const std::size_t before = pending_.size();
    try {
      for (int i = 0; i < count; ++i) {
        pending_.append(static_cast<const char*>(part[i].iov_base), part[i].iov_len);
      }
      const bool wake = idle_;
      idle_ = false;
      lock.unlock();
      if (wake) work_.notify_one();
      return;
    } catch (...) {
      // No memory to keep the line: it is written here, after what waits.
      pending_.resize(before);
    }
  }
  // Written by the sender itself, after what waits, however long that blocks.
  changed_.wait(lock, [&] { return gone_ || (pending_.empty() && writing_ == 0); });
  if (gone_) return;
  if (!writeBlocking(part, count)) {
    gone_ = true;
    changed_.notify_all();
  }
}

void Output::writerLoop() {
  // Lines are taken in turns: while one chunk is written, senders append to the other buffer.
  std::string chunk;
  std::unique_lock lock(outLock);
  for (;;) {
    idle_ = pending_.empty();
    work_.wait(lock, [&] { return !pending_.empty() || stopping_ || gone_; });
    idle_ = false;
    if (pending_.empty() || gone_) return;  // stopping, and everything is written
    chunk.swap(pending_);
    writing_ = chunk.size();
    lock.unlock();
    iovec whole{chunk.data(), chunk.size()};
    const bool open = writeBlocking(&whole, 1);
    // The memory of a backlog goes back once it is written.
    chunk.clear();
    if (chunk.capacity() > kMaxWaitingBytes) std::string().swap(chunk);
    lock.lock();
    writing_ = 0;
    if (!open) {
      gone_ = true;
      std::string().swap(pending_);
    }
    changed_.notify_all();
  }
}

Output& standardOutput() {
  static Output output(STDOUT_FILENO);
  return output;
}

}  // namespace sonovel
