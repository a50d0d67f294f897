#include "channel/reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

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

namespace {

using TicketedBatch =
    std::function<void(std::vector<nlohmann::json>, std::vector<RequestFlow::Ticket>)>;

// readRequestBatches, with tickets when there is a `flow`.
void readBatches(int fd, const TicketedBatch& onBatch, const std::function<void()>& onEnd,
                 RequestFlow* flow) {
  LineSplitter splitter;
  std::vector<nlohmann::json> batch;
  std::vector<RequestFlow::Ticket> tickets;
  auto handOver = [&] {
    if (batch.empty()) return;
    // A batch that cannot be handed over for want of memory is lost as a whole: its lines count
    // as skipped (their tickets go with them), and the reader goes on.
    try {
      onBatch(std::move(batch), std::move(tickets));
    } catch (const std::bad_alloc&) {
    }
    batch.clear();
    tickets.clear();
  };
  auto onLine = [&](std::string_view line) {
    try {
      if (auto request = parseRequestLine(line)) {
        if (flow != nullptr) {
          tickets.reserve(kMaxRequestBatch);
          tickets.push_back(flow->admit(line.size() + 1));
        }
        batch.push_back(std::move(*request));
        if (batch.size() >= kMaxRequestBatch) {
          handOver();
          // A read of short lines holds thousands of requests: the next batch of it waits for
          // room as the next read does.
          if (flow != nullptr) flow->waitForRoom();
        }
      }
    } catch (const std::bad_alloc&) {
      // No memory for this line's request: it is skipped, and the reader goes on.
      if (tickets.size() > batch.size()) tickets.pop_back();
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

}  // namespace

void readRequestBatches(int fd, const std::function<void(std::vector<nlohmann::json>)>& onBatch,
                        const std::function<void()>& onEnd) {
  readBatches(
      fd,
      [&onBatch](std::vector<nlohmann::json> batch, std::vector<RequestFlow::Ticket>) {
        onBatch(std::move(batch));
      },
      onEnd, nullptr);
}

void readRequestBatches(int fd, const TicketedBatch& onBatch, const std::function<void()>& onEnd,
                        RequestFlow& flow) {
  readBatches(fd, onBatch, onEnd, &flow);
}

}  // namespace sonovel
