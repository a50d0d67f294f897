#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonovel::test {

// A small HTTP/1.1 server on 127.0.0.1 with fixed routes, one thread per connection. Every
// response closes its connection. It listens as soon as it is constructed.
//
// Routes: the paths given to serve(); any other path (404 "not found"), "/error" (500 "oops"),
// "/redirect?<location>" (302 to <location>), "/loop" (302 to itself), "/stream?<bytes>" (that many
// bytes without a length, ended by closing), "/declared?<bytes>" (claims that length), "/hang"
// (reads the request and never answers until the client or the server goes away).
//
// serve() before the first request; notify is called on connection threads with "hang open" and
// "hang closed".
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::function<void(const std::string&)> notify)
      : notify_(std::move(notify)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || !closedOnExec(listener_) ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(stop_) != 0 || !closedOnExec(stop_[0]) || !closedOnExec(stop_[1])) {
      throw std::runtime_error("loopback server could not listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackHttpServer() {
    // One byte that nobody reads keeps the pipe readable for every waiting thread.
    (void)!::write(stop_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  // Answers `path` with `body` and the status line `status` ("404 Not Found").
  void serve(std::string path, std::string body, std::string status = "200 OK") {
    routes_[std::move(path)] = Route{std::move(status), std::move(body)};
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  static bool closedOnExec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

  // A client that has gone makes a send fail with EPIPE rather than raise SIGPIPE: by the flag of
  // each send where the system has one, by an option of the socket where it has that instead.
#if defined(MSG_NOSIGNAL)
  static constexpr int kNoSignal = MSG_NOSIGNAL;
  static bool ignoresPeerGone(int) { return true; }
#else
  static constexpr int kNoSignal = 0;
  static bool ignoresPeerGone(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
  }
#endif

  // Waits until `fd` is readable; false when the server stops first.
  bool waitReadable(int fd) {
    pollfd fds[] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return !(fds[1].revents & POLLIN);
  }

  void acceptLoop() {
    while (waitReadable(listener_)) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      // Kept from the children a test starts, which would hold the connection open. (A child
      // started between the accept and this would inherit it: the death tests start their
      // servers inside the child, never beside one of the parent's.)
      if (!closedOnExec(client) || !ignoresPeerGone(client)) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] {
        handle(client);
        ::close(client);
      });
    }
  }

  static bool sendAll(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, kNoSignal);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::string head(const std::string& status, const std::string& fields) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + fields + "\r\n";
  }

  // Sends `bytes` bytes of body in pieces, stopping early when the client has gone.
  static void stream(int fd, std::size_t bytes) {
    const std::string piece(64 * 1024, 'z');
    while (bytes > 0) {
      const std::size_t n = std::min(bytes, piece.size());
      if (!sendAll(fd, piece.substr(0, n))) return;
      bytes -= n;
    }
  }

  void handle(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!waitReadable(fd)) return;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    const std::size_t mark = target.find('?');
    const std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);

    if (auto found = routes_.find(path); found != routes_.end()) {
      const Route& route = found->second;
      sendAll(fd,
              head(route.status, "Content-Length: " + std::to_string(route.body.size()) + "\r\n") +
                  route.body);
    } else if (path == "/redirect") {
      sendAll(fd, head("302 Found", "Location: " + query + "\r\nContent-Length: 0\r\n"));
    } else if (path == "/loop") {
      sendAll(fd, head("302 Found", "Location: /loop\r\nContent-Length: 0\r\n"));
    } else if (path == "/stream") {
      if (sendAll(fd, head("200 OK", ""))) stream(fd, std::stoull(query));
    } else if (path == "/declared") {
      if (sendAll(fd, head("200 OK", "Content-Length: " + query + "\r\n"))) {
        stream(fd, std::stoull(query));
      }
    } else if (path == "/hang") {
      notify_("hang open");
      // Returns when the client closes (readable with nothing to read) or the server stops.
      while (waitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      notify_("hang closed");
    } else if (path == "/error") {
      sendAll(fd, head("500 Internal Server Error", "Content-Length: 4\r\n") + "oops");
    } else {
      sendAll(fd, head("404 Not Found", "Content-Length: 9\r\n") + "not found");
    }
  }

  struct Route {
    std::string status;
    std::string body;
  };

  std::function<void(const std::string&)> notify_;
  std::map<std::string, Route> routes_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace sonovel::test
