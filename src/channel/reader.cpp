#include "channel/reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "channel/output.hpp"
#include "channel/request_line.hpp"

namespace sonovel {

void LineSplitter::skipLine() {
  std::string().swap(pending_);
  skipping_ = true;
  ++skipped_;
}

void LineSplitter::feed(std::string_view bytes,
                        const std::function<void(std::string_view)>& onLine) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (skipping_) {
      if (end == std::string_view::npos) return;
      skipping_ = false;
    } else if (end == std::string_view::npos) {
      try {
        pending_.append(bytes);
      } catch (const std::bad_alloc&) {
        skipLine();
      }
      return;
    } else if (pending_.empty()) {
      // The whole line lies in `bytes`: handed over without a copy.
      onLine(bytes.substr(0, end));
    } else {
      bool whole = true;
      try {
        pending_.append(bytes.substr(0, end));
      } catch (const std::bad_alloc&) {
        std::string().swap(pending_);
        ++skipped_;
        whole = false;
      }
      if (whole) onLine(pending_);
      pending_.clear();
      // A long line grows the buffer; give the memory back once it is done with.
      if (pending_.capacity() > (1u << 20)) std::string().swap(pending_);
    }
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& onLine) {
  if (!pending_.empty() && !skipping_) onLine(pending_);
  std::string().swap(pending_);
  skipping_ = false;
}

void RequestFlow::handedOver(std::size_t requests, std::size_t bytes) {
  std::lock_guard guard(lock_);
  batches_.emplace_back(requests, bytes);
  requests_ += requests;
  bytes_ += bytes;
}

void RequestFlow::batchServed() {
  {
    std::lock_guard guard(lock_);
    if (batches_.empty()) return;
    const auto [requests, bytes] = batches_.front();
    batches_.pop_front();
    requests_ -= requests;
    bytes_ -= bytes;
    served_ += requests;
  }
  changed_.notify_all();
}

void RequestFlow::waitForRoom() const {
  {
    std::unique_lock guard(lock_);
    changed_.wait(guard,
                  [&] { return requests_ <= kMaxWaitingRequests && bytes_ <= kMaxWaitingBytes; });
  }
  if (output_ != nullptr) output_->waitForRoom();
}

std::size_t RequestFlow::waitingRequests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::uint64_t RequestFlow::servedRequests() const {
  std::lock_guard guard(lock_);
  return served_;
}

void readRequestBatches(int fd, const std::function<void(std::vector<nlohmann::json>)>& onBatch,
                        const std::function<void()>& onEnd, RequestFlow* flow) {
  LineSplitter splitter;
  std::vector<nlohmann::json> batch;
  std::size_t batchBytes = 0;
  auto handOver = [&] {
    if (batch.empty()) return;
    if (flow != nullptr) flow->handedOver(batch.size(), batchBytes);
    batchBytes = 0;
    // A batch that cannot be handed over for want of memory is lost as a whole: its lines count
    // as skipped, and the reader goes on.
    try {
      onBatch(std::move(batch));
    } catch (const std::bad_alloc&) {
      if (flow != nullptr) flow->batchServed();
    }
    batch.clear();
  };
  auto onLine = [&](std::string_view line) {
    try {
      if (auto request = parseRequestLine(line)) {
        batch.push_back(std::move(*request));
        batchBytes += line.size() + 1;
        if (batch.size() >= kMaxRequestBatch) handOver();
      }
    } catch (const std::bad_alloc&) {
      // No memory for this line's request: it is skipped, and the reader goes on.
    }
  };
  // Left unfilled: read() writes what it returns, and zeroing 256 KiB would cost every start.
  constexpr std::size_t kChunkSize = 256 * 1024;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  for (;;) {
    // A host that writes faster than the agent answers, or reads none of it, waits here: its
    // writes fill the pipe and block.
    if (flow != nullptr) flow->waitForRoom();
    const ssize_t got = ::read(fd, chunk.get(), kChunkSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The host may hand us a non-blocking descriptor: "no data yet" is not the end.
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    if (got <= 0) break;  // end of input, or a read error, which counts as its end
    splitter.feed(std::string_view(chunk.get(), static_cast<std::size_t>(got)), onLine);
    // What this read completed goes over now: a request never waits for the next read.
    handOver();
  }
  splitter.finish(onLine);
  handOver();
  onEnd();
}

}  // namespace sonovel
