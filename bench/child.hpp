#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace sonovel::bench {

inline double monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// A child process whose requests go to `in` and whose lines come from `out`: either two pipes
// (stdin/stdout, as the host talks to the agent) or one socket on fd 3 (as mpv's IPC client).
// Not thread-safe, except that one other thread may write to `in` while this one reads.
class Child {
 public:
  enum class Link { pipes, socketFd3 };

  Child(const std::vector<std::string>& argv, Link link = Link::pipes) : link_(link) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int childEnds[2] = {-1, -1};
    if (link == Link::pipes) {
      int toChild[2], fromChild[2];
      if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
      }
      posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
      posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
      in_ = toChild[1];
      out_ = fromChild[0];
      childEnds[0] = toChild[0];
      childEnds[1] = fromChild[1];
    } else {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("socketpair failed");
      }
      posix_spawn_file_actions_adddup2(&actions, devNull, 0);
      posix_spawn_file_actions_adddup2(&actions, devNull, 1);
      posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
      in_ = pair[0];
      out_ = ::dup(pair[0]);
      childEnds[0] = pair[1];
    }
    posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : childEnds) {
      if (fd >= 0) ::close(fd);
    }
    ::close(devNull);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  ~Child() {
    closeInput();
    if (pid_ > 0) {
      // Give it a moment to leave on end of input, then make sure it is gone.
      for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(5000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("write to the child failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void closeInput() {
    if (in_ >= 0) {
      // A socket is shut down for writing, so the peer sees the end although out_ shares it.
      if (link_ == Link::socketFd3) ::shutdown(in_, SHUT_WR);
      ::close(in_);
      in_ = -1;
    }
  }

  // The next whole line (without its line feed), or nullopt at end of output or after
  // `timeoutMs` without one.
  std::optional<std::string> readLine(int timeoutMs = 5000) {
    const double deadline = monoNs() + timeoutMs * 1e6;
    for (;;) {
      if (const auto nl = buf_.find('\n', start_); nl != std::string::npos) {
        std::string line = buf_.substr(start_, nl - start_);
        start_ = nl + 1;
        if (start_ > (1u << 16)) {
          buf_.erase(0, start_);
          start_ = 0;
        }
        return line;
      }
      // Polled at least once, so that a time-out of 0 still takes what has arrived.
      const double left = (deadline - monoNs()) / 1e6;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, left > 0 ? static_cast<int>(left) + 1 : 0) <= 0) {
        if (left <= 0) return std::nullopt;
        continue;
      }
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  Link link_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
  std::size_t start_ = 0;
};

// The integer after `key` in `line` (e.g. key "\"id\":"), or -1.
inline long long numberAfter(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return -1;
  long long value = 0;
  bool any = false;
  for (std::size_t i = at + key.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    any = true;
  }
  return any ? value : -1;
}

}  // namespace sonovel::bench
