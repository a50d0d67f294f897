// The floor of the agent's thread model, without JSON: a reader thread reads standard input, cuts
// it into lines and hands each line to the main thread through a queue and an eventfd; the main
// thread answers every line with a fixed "state" reply carrying the request's id, one write per
// reply. What the agent spends beyond this is its own work: parsing, dispatch, the reply's JSON.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The request's "id" value as written, up to the next comma or brace; "null" without one.
std::string_view idOf(std::string_view line) {
  constexpr std::string_view key = "\"id\":";
  const auto at = line.find(key);
  if (at == std::string_view::npos) return "null";
  const auto begin = at + key.size();
  const auto end = line.find_first_of(",}", begin);
  return line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

struct Handover {
  std::mutex lock;
  std::deque<std::string> lines;
  bool ended = false;
  int wake = ::eventfd(0, EFD_CLOEXEC);

  void push(std::string line) {
    {
      std::lock_guard guard(lock);
      lines.push_back(std::move(line));
    }
    signal();
  }
  void end() {
    {
      std::lock_guard guard(lock);
      ended = true;
    }
    signal();
  }
  void signal() {
    const std::uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

void readLines(Handover& handover) {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      handover.push(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  handover.end();
}

}  // namespace

int main() {
  Handover handover;
  if (handover.wake < 0) return 1;
  std::thread reader(readLines, std::ref(handover));
  std::deque<std::string> batch;
  std::string reply;
  for (bool ended = false; !ended;) {
    std::uint64_t count = 0;
    if (::read(handover.wake, &count, sizeof count) < 0 && errno != EINTR) break;
    {
      std::lock_guard guard(handover.lock);
      batch.swap(handover.lines);
      ended = handover.ended;
    }
    for (const std::string& line : batch) {
      reply.assign("{\"id\":");
      reply.append(idOf(line));
      reply.append(
          ",\"ok\":true,\"result\":{\"duration\":0.0,\"playing\":false,\"position\":0.0}}\n");
      writeAll(reply);
    }
    batch.clear();
  }
  reader.join();
  return 0;
}
