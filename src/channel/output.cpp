#include "channel/output.hpp"

#include <fcntl.h>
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

Output::Output(int fd) : fd_(fd), writeFd_(fd) {}

Output::~Output() {
  {
    std::lock_guard lock(outLock);
    stopping_ = true;
  }
  changed_.notify_all();
  // What waits is written first: the writer ends only once nothing is left.
  if (writer_.joinable()) writer_.join();
  if (writeFd_ != fd_) ::close(writeFd_);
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
  if (kind == Kind::reply) repliesSent_.fetch_add(1, std::memory_order_relaxed);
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

void Output::chooseMode() {
  mode_ = Mode::blocking;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return;
  if (S_ISSOCK(status.st_mode)) {
    mode_ = Mode::socket;
    return;
  }
#if defined(__linux__)
  if (S_ISFIFO(status.st_mode)) {
    // A second opening of the pipe is a description of the agent's own: non-blocking there
    // changes nothing for whoever else holds the pipe (a shell, the host).
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    const int again = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (again < 0) return;
    struct stat reopened {};
    if (::fstat(again, &reopened) != 0 || reopened.st_ino != status.st_ino ||
        reopened.st_dev != status.st_dev) {
      ::close(again);
      return;
    }
    writeFd_ = again;
    mode_ = Mode::pipe;
  }
#endif
}

bool Output::writeNow(iovec*& part, int& count) {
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
      written = ::sendmsg(writeFd_, &message, flags);
    } else {
      written = ::writev(writeFd_, part, count);
    }
    if (written >= 0) {
      skipWritten(part, count, static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;  // the host has gone (EPIPE) or the descriptor failed
  }
  return true;
}

void Output::awaitWritable() const {
  pollfd pfd{writeFd_, POLLOUT, 0};
  ::poll(&pfd, 1, -1);
}

bool Output::keep(const iovec* part, int count) noexcept {
  try {
    if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
    for (int i = 0; i < count; ++i) {
      pending_.append(static_cast<const char*>(part[i].iov_base), part[i].iov_len);
    }
  } catch (...) {
    return false;  // no memory, or no thread: the caller writes it itself
  }
  changed_.notify_all();
  return true;
}

void Output::write(iovec* part, int count) noexcept {
  std::unique_lock lock(outLock);
  if (mode_ == Mode::unknown) chooseMode();
  if (gone_) return;
  if (mode_ != Mode::blocking) {
    if (pending_.empty() && writing_ == 0) {
      if (!writeNow(part, count)) {
        gone_ = true;
        changed_.notify_all();
        return;
      }
      if (count == 0) return;
    }
    const std::size_t before = pending_.size();
    if (keep(part, count)) return;
    // What could not be kept is written here, after what waits, however long that blocks.
    pending_.resize(before);
    changed_.wait(lock, [&] { return gone_ || (pending_.empty() && writing_ == 0); });
    if (gone_) return;
  }
  for (;;) {
    if (mode_ == Mode::blocking) {
      // The descriptor blocks (or is the host's own non-blocking one): write and wait in turn.
      while (count > 0) {
        const ssize_t written = ::writev(fd_, part, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) break;
        skipWritten(part, count, static_cast<std::size_t>(written));
      }
      if (count == 0) return;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    } else if (!writeNow(part, count)) {
      break;
    } else if (count == 0) {
      return;
    }
    awaitWritable();
  }
  // The host has gone (EPIPE) or the descriptor failed: drop the rest quietly.
  gone_ = true;
  changed_.notify_all();
}

void Output::writerLoop() {
  std::unique_lock lock(outLock);
  for (;;) {
    changed_.wait(lock, [&] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping, and everything is written
    std::string chunk;
    chunk.swap(pending_);
    writing_ = chunk.size();
    iovec whole{chunk.data(), chunk.size()};
    iovec* part = &whole;
    int count = 1;
    bool open = true;
    while (count > 0 && open && !gone_) {
      lock.unlock();
      open = writeNow(part, count);
      if (open && count > 0) awaitWritable();
      lock.lock();
      writing_ = count > 0 ? part->iov_len : 0;
      changed_.notify_all();
    }
    if (!open) {
      gone_ = true;
      pending_.clear();
      std::string().swap(pending_);
    }
    writing_ = 0;
    lock.unlock();
    // The memory of a backlog goes back once it is written.
    chunk = std::string();
    lock.lock();
    changed_.notify_all();
  }
}

Output& standardOutput() {
  static Output output(STDOUT_FILENO);
  return output;
}

}  // namespace sonovel
