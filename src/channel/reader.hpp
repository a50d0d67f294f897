#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace sonovel {

// Splits a byte stream into lines of any length. A line ends at a line feed; what is left when
// the input ends is the last line. Keeps only the unfinished line between calls.
// Not thread-safe; one reader owns it.
class LineSplitter {
 public:
  // Appends `bytes` and calls `onLine` for every line they complete (without the line feed).
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
  // Hands over the unfinished last line, if any bytes are left.
  void finish(const std::function<void(std::string_view)>& onLine);
  std::size_t buffered() const { return pending_.size(); }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ already searched for a line feed
};

// The most requests readRequestBatches hands over at once.
inline constexpr std::size_t kMaxRequestBatch = 128;

// The body of the reader thread: reads `fd` until its end (or a read error), turns each line into
// a request with parseRequestLine, and hands the accepted requests of each read to `onBatch`
// together, in the order of the lines and in batches of at most kMaxRequestBatch, so that a burst
// of requests costs the main thread one hand-over per batch; then calls `onEnd` once. Blocks;
// never touches the agent's state itself.
void readRequestBatches(int fd, const std::function<void(std::vector<nlohmann::json>)>& onBatch,
                        const std::function<void()>& onEnd);

}  // namespace sonovel
