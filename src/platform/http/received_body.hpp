#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonovel::http {

// The bytes of a download as they arrive, kept in memory mapped for them alone rather than taken
// from the allocator. A body that grows to megabytes and is then dropped (cut at the size limit,
// let go, failed) gives all of it back to the system at once: from the allocator, a thread's
// arena would keep it, and the copies it grew through, for the rest of the session (glibc returns
// neither an arena's top nor, past its first large block, blocks of up to 32 MiB). Only a body
// that arrived whole is copied out, once, at its exact size.
// Not thread-safe; one thread at a time.
class ReceivedBody {
 public:
  ReceivedBody() = default;
  ~ReceivedBody() { release(); }
  ReceivedBody(const ReceivedBody&) = delete;
  ReceivedBody& operator=(const ReceivedBody&) = delete;

  std::size_t size() const { return size_; }
  // Adds `length` bytes; false, adding none, when no memory could be had for them.
  bool append(const char* data, std::size_t length);
  // The bytes as a vector of their size (throws std::bad_alloc), and lets the mapping go.
  std::vector<std::uint8_t> take();

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace sonovel::http
