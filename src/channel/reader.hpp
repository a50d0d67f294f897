#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "channel/request_flow.hpp"

namespace sonovel {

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

 private:
  // The unfinished line cannot grow: it is dropped, and so is the rest of it, up to its line feed.
  void skipLine();

  friend struct LineSplitterTestSeam;

  std::string pending_;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
};

// Reads what LineSplitter keeps between calls, for tests only.
struct LineSplitterTestSeam {
  // The bytes of the unfinished line held.
  static std::size_t buffered(const LineSplitter& splitter) { return splitter.pending_.size(); }
  // Lines skipped for want of memory.
  static std::size_t skipped(const LineSplitter& splitter) { return splitter.skipped_; }
};

// The most requests readRequestBatches hands over at once.
inline constexpr std::size_t kMaxRequestBatch = 128;

// The body of the reader thread: reads `fd` until its end (or a read error), turns each line into
// a request with parseRequestLine, and hands the accepted requests of each read to `onBatch`
// together, in the order of the lines and in batches of at most kMaxRequestBatch, so that a burst
// of requests costs the main thread one hand-over per batch; then calls `onEnd` once. A line
// there is no memory for is skipped, like a line that is not a request. Blocks; never touches the
// agent's state itself.
void readRequestBatches(int fd, const std::function<void(std::vector<nlohmann::json>)>& onBatch,
                        const std::function<void()>& onEnd);
// The same, with each request admitted to `flow`: its ticket goes with it, at the same place of
// the batch's tickets, and before each batch the reader waits for room there.
void readRequestBatches(
    int fd,
    const std::function<void(std::vector<nlohmann::json>, std::vector<RequestFlow::Ticket>)>&
        onBatch,
    const std::function<void()>& onEnd, RequestFlow& flow);

}  // namespace sonovel
