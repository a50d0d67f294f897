#include "channel/reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channel/request_line.hpp"

namespace sonovel {

void LineSplitter::feed(std::string_view bytes,
                        const std::function<void(std::string_view)>& onLine) {
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const void* found = std::memchr(pending_.data() + scanned_, '\n', pending_.size() - scanned_);
    if (found == nullptr) break;
    const std::size_t end = static_cast<const char*>(found) - pending_.data();
    onLine(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
    scanned_ = start;
  }
  pending_.erase(0, start);
  scanned_ = pending_.size();
  // A long line grows the buffer; give the memory back once it is done with.
  if (pending_.empty() && pending_.capacity() > (1u << 20)) std::string().swap(pending_);
}

void LineSplitter::finish(const std::function<void(std::string_view)>& onLine) {
  if (!pending_.empty()) onLine(pending_);
  pending_.clear();
  scanned_ = 0;
}

void readRequestBatches(int fd, const std::function<void(std::vector<nlohmann::json>)>& onBatch,
                        const std::function<void()>& onEnd) {
  LineSplitter splitter;
  std::vector<nlohmann::json> batch;
  auto handOver = [&] {
    if (batch.empty()) return;
    onBatch(std::move(batch));
    batch.clear();
  };
  auto onLine = [&](std::string_view line) {
    if (auto request = parseRequestLine(line)) {
      batch.push_back(std::move(*request));
      if (batch.size() >= kMaxRequestBatch) handOver();
    }
  };
  std::string chunk(256 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The host may hand us a non-blocking descriptor: "no data yet" is not the end.
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    if (got <= 0) break;  // end of input, or a read error, which counts as its end
    splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)), onLine);
    // What this read completed goes over now: a request never waits for the next read.
    handOver();
  }
  splitter.finish(onLine);
  handOver();
  onEnd();
}

}  // namespace sonovel
