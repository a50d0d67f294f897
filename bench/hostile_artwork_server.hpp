#pragma once

// An HTTP server on 127.0.0.1 that serves artwork the way a hostile or broken image host does,
// chosen by the first word of the path ("/cut-12.png" is a cut body):
// - "cut": 25 MiB without a length, sent as fast as the agent reads, which the agent cuts at its
//   20 MiB limit;
// - "drip": 1 MB announced, one byte every half second (never a stall; the agent ends it after
//   its 300 s limit, or when it lets it go);
// - "stall": the request read, nothing ever sent (the agent ends it after its 60 s without data);
// - "bomb": a 64-megapixel PNG of about 70 KiB, the largest image the agent decodes (67 MB of
//   pixel rows to inflate);
// - "huge": a PNG that announces 65536 x 65536 pixels, which the agent refuses unread;
// - anything else: a small valid PNG.
// It counts the connections it has open: each one the agent keeps is a download under way.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"
#include "proc.hpp"

namespace sonovel::bench {

namespace hostile_detail {

inline void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

inline void putChunk(std::string& png, const char* kind, const std::string& data) {
  putBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(kind, 4) + data;
  png += typed;
  putBigEndian(png, static_cast<std::uint32_t>(
                        ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                static_cast<uInt>(typed.size()))));
}

// A grayscale PNG of width x height black pixels; `rows` of them actually in its data (0: all).
inline std::string blackPng(std::uint32_t width, std::uint32_t height, std::uint32_t rows = 0) {
  std::string ihdr;
  putBigEndian(ihdr, width);
  putBigEndian(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grayscale, no interlace
  const std::size_t raw = (std::size_t{width} + 1) * (rows == 0 ? height : rows);
  const std::vector<Bytef> zeros(raw, 0);
  uLongf packed = ::compressBound(static_cast<uLong>(raw));
  std::vector<Bytef> data(packed);
  if (::compress2(data.data(), &packed, zeros.data(), static_cast<uLong>(raw), 9) != Z_OK) {
    throw std::runtime_error("zlib failed");
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(data.data()), packed));
  putChunk(png, "IEND", "");
  return png;
}

}  // namespace hostile_detail

class HostileArtworkServer {
 public:
  HostileArtworkServer()
      : bomb_(hostile_detail::blackPng(8192, 8192)),
        huge_(hostile_detail::blackPng(65536, 65536, 1)),
        small_(hostile_detail::blackPng(4, 4)) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileArtworkServer() {
    stop_ = true;
    thread_.join();
    for (const auto& [fd, connection] : connections_) ::close(fd);
    ::close(listener_);
  }
  HostileArtworkServer(const HostileArtworkServer&) = delete;
  HostileArtworkServer& operator=(const HostileArtworkServer&) = delete;

  int port() const { return port_; }
  int open() const { return open_.load(); }

  // The kinds of artwork, in the order a soak names them.
  static const std::vector<std::string>& kinds() {
    static const std::vector<std::string> all{"cut", "drip", "stall", "bomb", "huge", "good"};
    return all;
  }

 private:
  struct Connection {
    std::string request;
    std::string pending;  // bytes to send now
    std::string kind;     // empty until the request is read
    long long cutLeft = 0;
    double nextDrip = 0;
  };

  // Without a length the body runs until the connection closes, so its size is learnt only as
  // it comes.
  static std::string header(std::optional<std::size_t> length) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    if (length) text += "Content-Length: " + std::to_string(*length) + "\r\n";
    return text + "Connection: close\r\n\r\n";
  }

  void begin(Connection& c) {
    const std::size_t start = c.request.find(' ') + 2;
    const std::size_t end = c.request.find_first_of("-. ", start);
    c.kind = c.request.substr(start, end - start);
    if (c.kind == "cut") {
      c.cutLeft = 25ll << 20;
      c.pending = header(std::nullopt);
    } else if (c.kind == "drip") {
      c.pending = header(1'000'000);
    } else if (c.kind == "bomb") {
      c.pending = header(bomb_.size()) + bomb_;
    } else if (c.kind == "huge") {
      c.pending = header(huge_.size()) + huge_;
    } else if (c.kind != "stall") {
      c.pending = header(small_.size()) + small_;
    }
  }

  // Sends what the connection has to send now; false once it is done with or broken.
  bool pump(int fd, Connection& c) {
    const double now = monoNs();
    if (c.kind == "drip" && now >= c.nextDrip) {
      c.pending.push_back('\x42');
      c.nextDrip = now + 500e6;
    }
    while (true) {
      if (c.pending.empty() && c.cutLeft > 0) {
        const long long slice = std::min<long long>(c.cutLeft, 64 * 1024);
        c.pending.assign(static_cast<std::size_t>(slice), '\x42');
        c.cutLeft -= slice;
      }
      if (c.pending.empty()) break;
      const ssize_t n = ::send(fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN;
      c.pending.erase(0, static_cast<std::size_t>(n));
    }
    // A whole body sent: the connection closes, as its header said.
    const bool endless = c.kind == "drip" || c.kind == "stall";
    return endless || !c.pending.empty() || c.cutLeft > 0;
  }

  void serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const auto& [fd, c] : connections_) {
        const bool sending = !c.pending.empty() || c.cutLeft > 0;
        fds.push_back({fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0});
      }
      ::poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) connections_[fd] = Connection{};
      }
      std::vector<int> gone;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        Connection& c = connections_[fds[i].fd];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[4096];
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n == 0 || (n < 0 && errno != EAGAIN)) {
            gone.push_back(fds[i].fd);
            continue;
          }
          if (n > 0 && c.kind.empty()) {
            c.request.append(buffer, static_cast<std::size_t>(n));
            if (c.request.find("\r\n\r\n") != std::string::npos) begin(c);
          }
        }
        if (!c.kind.empty() && !pump(fds[i].fd, c)) gone.push_back(fds[i].fd);
      }
      for (int fd : gone) {
        if (connections_.erase(fd) > 0) ::close(fd);
      }
      open_ = static_cast<int>(connections_.size());
    }
  }

  const std::string bomb_;
  const std::string huge_;
  const std::string small_;
  int listener_ = -1;
  int port_ = 0;
  std::map<int, Connection> connections_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> open_ = 0;
  std::thread thread_;
};

}  // namespace sonovel::bench
