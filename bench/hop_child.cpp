// The floor of the agent's own shape, without any JSON: a reader thread reads lines from
// standard input and posts each to an Asio io_context, whose thread writes it back. Against the
// plain echo child this shows what the hop between the two threads costs.
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <string>
#include <thread>

namespace {

void writeAll(const std::string& line) {
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  asio::io_context io(1);
  auto work = asio::make_work_guard(io);
  std::thread reader([&] {
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::read(0, chunk, sizeof chunk);
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        asio::post(io, [line = pending.substr(start, nl + 1 - start)] { writeAll(line); });
      }
      pending.erase(0, start);
    }
    asio::post(io, [&] { work.reset(); });
  });
  io.run();
  reader.join();
  return 0;
}
