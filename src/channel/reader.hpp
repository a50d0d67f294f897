#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonovel {

class Output;

// Splits a byte stream into lines of any length. A line ends at a line feed; what is left when
// the input ends is the last line. Keeps only the unfinished line between calls. A line there is
// no memory for (std::bad_alloc while it grows) is skipped whole, up to its line feed.
// Not thread-safe; one reader owns it.
class LineSplitter {
 public:
  // Calls `onLine` for every line `bytes` complete (without the line feed), and keeps the rest.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
  // Hands over the unfinished last line, if any bytes are left.
  void finish(const std::function<void(std::string_view)>& onLine);
  std::size_t buffered() const { return pending_.size(); }
  // Lines skipped for want of memory.
  std::size_t skipped() const { return skipped_; }

 private:
  // The unfinished line cannot grow: it is dropped, and so is the rest of it, up to its line feed.
  void skipLine();

  std::string pending_;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
};

// The most requests readRequestBatches hands over at once.
inline constexpr std::size_t kMaxRequestBatch = 128;

// What the reader has handed to the main thread and the main thread has not served yet, so that
// a host writing faster than the agent answers (or not reading its answers at all) fills the
// pipe and has its own writes block, as a pipe does, instead of filling the agent's memory. The
// reader counts each batch it hands over, the main thread each batch it has served, in the same
// order; before each read the reader waits while more than kMaxWaitingRequests requests or
// kMaxWaitingBytes bytes of their lines wait to be served, and while more than
// Output::kMaxWaitingBytes of lines wait to be written to a host that does not read. Safe from
// any thread.
class RequestFlow {
 public:
  static constexpr std::size_t kMaxWaitingRequests = 1024;
  static constexpr std::size_t kMaxWaitingBytes = 1u << 20;  // 1 MiB of request lines

  // `output`, when given, is where the replies go: the reader waits for it too.
  explicit RequestFlow(const Output* output = nullptr) : output_(output) {}

  // The reader hands over a batch of `requests`, read from `bytes` bytes of lines.
  void handedOver(std::size_t requests, std::size_t bytes);
  // The main thread has served the oldest batch not yet counted as served.
  void batchServed();
  // The reader: blocks while the main thread or the output has too much waiting.
  void waitForRoom() const;
  // Requests handed over and not yet served.
  std::size_t waitingRequests() const;
  // Requests served so far.
  std::uint64_t servedRequests() const;

 private:
  const Output* output_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<std::pair<std::size_t, std::size_t>> batches_;  // requests, bytes; oldest first
  std::size_t requests_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t served_ = 0;
};

// The body of the reader thread: reads `fd` until its end (or a read error), turns each line into
// a request with parseRequestLine, and hands the accepted requests of each read to `onBatch`
// together, in the order of the lines and in batches of at most kMaxRequestBatch, so that a burst
// of requests costs the main thread one hand-over per batch; then calls `onEnd` once. With a
// `flow`, each batch is counted there and each read waits for room first (the caller reports
// each batch served). A line there is no memory for is skipped, like a line that is not a
// request. Blocks; never touches the agent's state itself.
void readRequestBatches(int fd, const std::function<void(std::vector<nlohmann::json>)>& onBatch,
                        const std::function<void()>& onEnd, RequestFlow* flow = nullptr);

}  // namespace sonovel
